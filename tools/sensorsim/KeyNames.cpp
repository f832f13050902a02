// Key names beside key numbers, taken from the library's own row list so the two never disagree.
#include "KeyNames.h"

#include <cctype>
#include <cstdlib>
#include <cerrno>

#include "Parse.h"
#include "SensorTypes.h"
#include "ia_ioctrl.h"

namespace sensorsim {
namespace {

// The library's rows, walked as a range.
using Row = SensorKeyRow;
// Translates between key numbers, key names and ISP command numbers by walking the library's row
// list from the top, with no table or state of its own to keep in step. Where several rows fit,
// the first in list order wins. Lookups by command pass over schedule rows, which are sent with no
// command; RowList lets the loops below walk the rows as a range.
struct RowList {
    const Row* begin() const { return getSensorKeyRows(nullptr); }
    const Row* end() const {
        u32 count = 0;
        const Row* rows = getSensorKeyRows(&count);
        return rows + count;
    }
};
const RowList kRows;

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string keyName(u32 key) {
    const Row* row = findSensorKeyRow(key);
    return row != nullptr ? row->name : "";
}

bool parseKey(const std::string& text, u32& key, std::string& error) {
    if (text.empty()) {
        error = "a key is missing";
        return false;
    }
    // A leading digit settles that the text is a number, and it is not looked up in the rows: "34"
    // gives 34 whether or not a row has it.
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
        // Three separate refusals: text after the digits ("34x"), overflow of the 64-bit parse,
        // and values beyond 32 bits. 4294967295 passes, 4294967296 does not.
        if (end != text.c_str() + text.size() || errno != 0 || number > 0xFFFFFFFFull) {
            error = quoted(text) + " is not a key";
            return false;
        }
        key = static_cast<u32>(number);
        return true;
    }
    std::string wanted = upper(text);
    // "brightness" becomes "BRIGHTNESS", then "KEY_BRIGHTNESS"; text shorter than four characters
    // simply compares unequal and gets the prefix too.
    if (wanted.compare(0, 4, "KEY_") != 0) wanted = "KEY_" + wanted;
    for (const Row& row : kRows) {
        if (wanted == row.name) {
            key = row.key;
            return true;
        }
    }
    error = "unknown key " + quoted(text);
    return false;
}

bool isScheduleKey(u32 key) {
    const Row* row = findSensorKeyRow(key);
    return row != nullptr && row->kind == SENSOR_KIND_SCHEDULE;
}

std::vector<u32> knownKeys() {
    std::vector<u32> keys;
    for (const Row& row : kRows) keys.push_back(row.key);
    return keys;
}

bool keyOfCommand(u32 command, u32& key) {
    // A key named after its command first: several keys may share one command.
    for (const Row& row : kRows)
        if (row.command == command && row.key == command) return key = row.key, true;
    // No row is named after the command, so the first sendable row that uses it stands for it.
    for (const Row& row : kRows)
        if (row.command == command && row.kind != SENSOR_KIND_SCHEDULE) return key = row.key, true;
    return false;
}

bool commandOfKey(u32 key, u32& command) {
    for (const Row& row : kRows)
        if (row.key == key && row.kind != SENSOR_KIND_SCHEDULE) return command = row.command, true;
    return false;
}

std::string commandName(u32 command) {
    // Rows whose command differs from their key (iris steps, frame rate) are found by command, as the ISP sees them.
    for (const Row& row : kRows)
        if (row.command == command && row.kind != SENSOR_KIND_SCHEDULE) return row.name;
    // Reached only by commands that no sendable row carries; an empty name tells the caller there
    // is none.
    switch (command) {
        case 153: return "day/night state";
        case 1632: return "pan-tilt run state";
        case 1648: return "focus statistic";
        case 2496: return "camera version";
        case 2816: return "sensor check";
        case 4112: return "dynamic parameter list";
        default: return "";
    }
}

std::string directionName(int direction) {
    static const char* const kDirections[] = {"set", "get", "range", "correct", "status"};  // IA_CMD_OPT_* in order
    // The range check guards the array index; a new direction needs its name added in the same
    // position.
    if (direction >= IA_CMD_OPT_SET && direction <= IA_CMD_OPT_GET_EXEC_STATUS) return kDirections[direction];
    return "dir " + std::to_string(direction);
}

}  // namespace sensorsim
