// Reading sensorsim's answers and the scheme files it leaves, for the suites that run the program.
#ifndef SENSORSIM_ANSWERS_H
#define SENSORSIM_ANSWERS_H

#include <map>
#include <string>
#include <vector>

#include "SensorTypes.h"

namespace sensorsim_answers {

// The pairs of a user scheme's file under the root, as they lie in it.
std::vector<KeyVal> schemePairs(const std::string& root, int scheme);

// The stored value of key in a scheme file; fails the test when the file lacks the key.
s32 storedValue(const std::string& root, int scheme, u32 key);

// The rows "NAME  ID  VALUE [MEANING]" of get, set and all, by key name.
std::map<std::string, int> valueRows(const std::string& out);

// Some whole line of out matches the regular expression.
bool hasLine(const std::string& out, const std::string& pattern);

// The closing notes of a run that leaves settings in memory only.
int unstoredNotes(const std::string& err);

// The scheme that status names as current; -1 when it names none.
int currentSchemeIn(const std::string& statusOut);

#ifdef SENSORSIM_LAUNCHER
// The program of this build, and the command line that starts it: through the launcher when the build runs
// under an emulator. Only the suites that start the program know the launcher.
const std::string kBinary = PRAXEL_BINARY_DIR "/tools/sensorsim/sensorsim";

inline std::vector<std::string> commandLine(std::vector<std::string> args) {
    args.insert(args.begin(), kBinary);
    if (*SENSORSIM_LAUNCHER) args.insert(args.begin(), SENSORSIM_LAUNCHER);
    return args;
}
#endif

}  // namespace sensorsim_answers

#endif
