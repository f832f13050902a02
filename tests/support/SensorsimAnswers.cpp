// Readers of sensorsim's answers and of the scheme files it leaves.
#include "SensorsimAnswers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "ProgramRun.h"

namespace sensorsim_answers {

// Turns what a sensorsim run leaves behind into values a test can compare. Scheme files are read
// whole and copied into KeyVal records, and storedValue searches that copy from the front. The
// other readers take text that is already captured and match it with regular expressions, mostly
// line by line, so they need no file and depend on no order of calls.
std::vector<KeyVal> schemePairs(const std::string& root, int scheme) {
    char path[64];
    schemeFilePath(scheme, path, sizeof path);
    const std::string bytes = programs::readFile(root + path);
    std::vector<KeyVal> pairs(bytes.size() / sizeof(KeyVal));
    if (!pairs.empty()) std::memcpy(pairs.data(), bytes.data(), pairs.size() * sizeof(KeyVal));
    return pairs;
}

s32 storedValue(const std::string& root, int scheme, u32 key) {
    for (const KeyVal& pair : schemePairs(root, scheme))
        if (pair.key == key) return pair.value;
    ADD_FAILURE() << "scheme " << scheme << " stores no key " << key;
    // ADD_FAILURE records the failure but does not leave the function, so a value still has to be
    // returned.
    return -9999;
}

std::map<std::string, int> valueRows(const std::string& out) {
    std::map<std::string, int> rows;
    // The whole line must match: "KEY_BRIGHTNESS  34  50" gives 50 under KEY_BRIGHTNESS. A name
    // that comes twice keeps its last value.
    static const std::regex row(R"(^(KEY_\w+) +\d+ +(-?\d+)( .*)?$)");
    std::istringstream lines(out);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_match(line, match, row)) rows[match[1]] = std::stoi(match[2]);
    return rows;
}

bool hasLine(const std::string& out, const std::string& pattern) {
    std::istringstream lines(out);
    std::string line;
    const std::regex wanted(pattern);
    while (std::getline(lines, line))
        if (std::regex_match(line, wanted)) return true;
    return false;
}

int unstoredNotes(const std::string& err) {
    static const std::regex note(R"(sensorsim: \d+ settings? not stored: run flush to keep them across restarts, or start sensorsim serve)");
    std::istringstream lines(err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count += std::regex_match(line, note) ? 1 : 0;
    return count;
}

int currentSchemeIn(const std::string& statusOut) {
    std::smatch match;
    // The number must be followed by a space.
    static const std::regex scheme(R"((^|\n)scheme +(\d+) )");
    return std::regex_search(statusOut, match, scheme) ? std::stoi(match[2]) : -1;
}

}  // namespace sensorsim_answers
