// Key names beside key numbers, taken from the library's own row list so the two never disagree.
#include "KeyNames.h"

#include <cctype>
#include <cstdlib>
#include <cerrno>

#include "Parse.h"
#include "SensorTypes.h"

namespace sensorsim {
namespace {

struct Row {
    const char* name;
    u32 key;
    u32 command;  // 0 for the schedule keys: they are never sent
    SensorKeyKind kind;
};

const Row kRows[] = {
#define SENSORSIM_ROW(name, key, cmd, handler, kind) {#name, key, cmd, kind},
#define SENSORSIM_SCHEME(name, key) {#name, key, 0, SENSOR_KIND_SCHEDULE},
    SENSOR_KEY_ROWS(SENSORSIM_ROW, SENSORSIM_SCHEME)
#undef SENSORSIM_ROW
#undef SENSORSIM_SCHEME
};

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string keyName(u32 key) {
    for (const Row& row : kRows)
        if (row.key == key) return row.name;
    return "";
}

bool parseKey(const std::string& text, u32& key, std::string& error) {
    if (text.empty()) {
        error = "a key is missing";
        return false;
    }
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
        if (end != text.c_str() + text.size() || errno != 0 || number > 0xFFFFFFFFull) {
            error = quoted(text) + " is not a key";
            return false;
        }
        key = static_cast<u32>(number);
        return true;
    }
    std::string wanted = upper(text);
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
    for (const Row& row : kRows)
        if (row.key == key) return row.kind == SENSOR_KIND_SCHEDULE;
    return false;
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
    for (const Row& row : kRows)
        if (row.command == command && row.kind != SENSOR_KIND_SCHEDULE) return key = row.key, true;
    return false;
}

std::string commandName(u32 command) {
    // Rows whose command differs from their key (iris steps, frame rate) are found by command, as the ISP sees them.
    for (const Row& row : kRows)
        if (row.command == command && row.kind != SENSOR_KIND_SCHEDULE) return row.name;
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

}  // namespace sensorsim
