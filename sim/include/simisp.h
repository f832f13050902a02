// Control of the simulated ISP behind ia_ioctrl, for tests and tools: configuration, failures, faults, calls.
#ifndef SIM_ISP_H
#define SIM_ISP_H

#include "ia_ioctrl.h"
#include "qvtypes.h"

#include <map>
#include <string>
#include <vector>

namespace simisp {

// Command wildcard for failCommand: every command in that direction.
const long kAnyCommand = -1;

// Back to the state of a fresh process: no values, no dynamic commands, day, the default version text, no
// failures, no faults, no calls. With autoLoad the next ia_ioctrl loads machineConfig() under the device
// root (the one that machine names, or "/etc/simisp.conf" when it exists); any setter below or loadConfig
// cancels that load.
QV_HOST_API void reset(bool autoLoad = true);

// The configuration of the simulated ISP of the machine in the device root (a device path): what the machine
// information "/mnt/mtd/code/factory_setting/machineinfo.ini" names as ispConfig in its [sim] section, else
// "/etc/simisp.conf"; "" when the name is no device path that stays in the root (simhost::staysInRoot).
QV_HOST_API std::string machineConfig();

// Replaces the configuration (values, dynamic commands, day/night, version, sensor check, statuses) with a
// file's (device path, placed under the device root); failures, faults and recorded calls stay. False, with
// a message on stderr naming the line, when the file cannot be read or a line is bad; nothing changes then.
QV_HOST_API bool loadConfig(const std::string& devicePath);

// Lists cmd among the dynamic commands (in the order of first listing) with its default and offered values.
QV_HOST_API void setDynamic(u32 cmd, s32 defaultValue, const std::vector<s32>& offers);
QV_HOST_API void clearDynamic();

// The stored value of a single-value command (for the record commands: its first word).
QV_HOST_API void setValue(u32 cmd, s32 value);
QV_HOST_API s32 value(u32 cmd);
// The whole stored record of a command (1, 3 or 4 words; empty when never set).
QV_HOST_API std::vector<s32> record(u32 cmd);

QV_HOST_API void setDayNight(int state);  // 0 day, 1 night: answered by command 153
QV_HOST_API void setVersionText(const std::string& text);
// The answer word of the sensor check (2816 get); without it the answer is the sum of the three requests.
QV_HOST_API void setSensorCheckAnswer(s32 answer);
QV_HOST_API void clearSensorCheckAnswer();
// The execution status that direction 4 writes for cmd (0, done, unless set).
QV_HOST_API void setExecStatus(u32 cmd, s32 status);

// Makes cmd (or kAnyCommand) fail in the direction with the given non-zero result; the record is untouched.
QV_HOST_API void failCommand(long cmd, int direction, int result);
QV_HOST_API void clearFailures();

// Contract breaches, for checking how callers cope with a misbehaving ISP.
enum Fault {
    FAULT_RAW_CMD_COUNT,          // 4112 reports the fault's parameter as cmd_cnt, whatever is listed
    FAULT_DEFAULT_NOT_OFFERED,    // direction 2 reports a default that is not among the offered values
    FAULT_ITEMS_OVERFLOW,         // direction 2 reports the parameter (default 65) as items_cnt, above 64
    FAULT_CORRECTION_NOT_OFFERED, // direction 3 writes a value that is not offered
    FAULT_VERSION_UNTERMINATED,   // 2496 fills all 50 bytes without a terminating zero
    FAULT_GET_DISAGREES,          // get answers something other than the last set
    FAULT_COUNT
};
QV_HOST_API void setFault(Fault fault, bool on, long parameter = 0);
QV_HOST_API void clearFaults();

// One ia_ioctrl call as the ISP saw it: the record's words on entry (1 for single values and for directions
// 2 to 4, 3 or 4 for the day/night records, 4 for the sensor check, none for 4112 get and 2496 get).
struct Call {
    u32 command;
    int direction;
    int result;
    std::vector<s32> words;
};
QV_HOST_API std::vector<Call> calls();
QV_HOST_API void clearCalls();
// How many calls came since the last reset or clearCalls, however many calls() still holds. A lock-free
// read, so a signal handler (a dying death-test child) may call it.
QV_HOST_API unsigned long callCount();
// Called with every call as it is recorded, under the ISP's lock: it must be quick and must not call the ISP.
// Null stops it. reset() keeps it: it belongs to the program watching the ISP, not to the ISP's state, and
// clearCalls() does not touch what it has seen.
QV_HOST_API void setCallObserver(void (*observer)(const Call& call));
// What the picture shows, taken as one frame: the stored records, or, while the freeze command (2512) holds a
// value other than 0, the records as they stood when the freeze came on. Each take that is not frozen
// advances the frame number; a frozen picture keeps the number it had.
struct Picture {
    std::map<u32, std::vector<s32> > records;
    std::map<u32, unsigned long> setOrder;  // per command: which set stored its record (0: configured only)
    unsigned long frame;
    bool frozen;
    unsigned long changes;  // pictureChanges() as these records stood
};
QV_HOST_API Picture takePicture();
// How often the stored records have changed (a set, a configuring call, a reset): a lock-free read, for a
// viewer that waits for the picture to change.
QV_HOST_API unsigned long pictureChanges();

// "cmd=2384 dir=0 words=(1) -> 0", the form the tools print.
QV_HOST_API std::string formatCall(const Call& call);

}  // namespace simisp

#endif
