// One controller started on the device root, and the handlers of the command table that drive it.
#ifndef SENSORSIM_SESSION_H
#define SENSORSIM_SESSION_H

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "DeviceSetup.h"
#include "ISensorController.h"
#include "Output.h"
#include "StyleView.h"
#include "simhost.h"

namespace sensorsim {

// A user scheme's timed window as the schedule reads it: the first scheme whose window holds the time wins.
struct SchemeWindow {
    int scheme;
    s32 bound[4];  // start hour, start minute, end hour, end minute
};

// Not thread-safe on its own: one caller at a time (Camera serialises its clients), except that wait and
// snapshot (which use no part of the session) may run beside the others.
class Session {
public:
    Session(const Device& device, bool clockPinned);
    ~Session();

    void start();  // init
    void stop();   // uinit

    // The checks that need the started controller: values against the adapted style, writes on a read-only
    // root. kOk, or kBadInput and why. run makes them too; a script runner makes them for every line first.
    Status check(const Command& command, const RunOptions& options, std::string& error);

    // Runs a command that passed checkCommand. kOk, or a status and a one-line reason in error.
    Status run(const Command& command, Output& out, const RunOptions& options, std::string& error);

    // Settings recorded in memory that the scheme files do not hold: what a stop would lose.
    int unstoredSettings();

    // Ends a wait in progress at once, for a stopping server.
    void interrupt() { m_interrupted = true; }

    bool readOnly() const { return m_readOnly; }
    bool clockPinned() const { return m_clockPinned; }
    const Device& device() const { return m_device; }
    ISensorController& controller() { return m_controller; }
    // The video stream module the controller was given: the streams it reports.
    simhost::RecordingVideoModule& videoModule() { return m_video; }
    // The style adapted to the ISP, as read once after the start (and after a reset).
    const StyleView& adaptedStyle();
    // The style as the library merged it at the start, parsed once per start.
    const StyleView& mergedStyle();

    // The rules the sensor thread chooses a scheme by, as status prints them.
    std::string scheduleRules() const;
    // The windows that can never win (an earlier scheme's window covers them), as status warns of them: of
    // the stored windows, or of the windows as they are in memory.
    std::vector<std::string> windowWarnings(bool stored);
    // The day as the windows in memory divide it, in minutes from 00:00: each part with the scheme whose
    // window wins there, -1 where no window holds the time (the rules say what is chosen then).
    struct Span {
        int start;
        int end;
        int scheme;
    };
    std::vector<Span> scheduleSpans();

    // The command table's handlers.
    Status status(Call& call);
    Status controls(Call& call);
    Status set(Call& call);
    Status send(Call& call);
    Status get(Call& call);
    Status all(Call& call);
    Status restore(Call& call);
    Status scheme(Call& call);
    Status mode(Call& call);
    Status flush(Call& call);
    Status discard(Call& call);
    Status reset(Call& call);
    Status style(Call& call);
    Status range(Call& call);
    Status lens(Call& call);
    Status zoomPosition(Call& call);
    Status focusPosition(Call& call);
    Status daynight(Call& call);
    Status clock(Call& call);
    Status wait(Call& call);
    Status ispDaynight(Call& call);
    Status debug(Call& call);
    Status ispLog(Call& call);
    Status snapshot(Call& call);

    // The command table's checks that need the started controller: its module's schemes, settings and tabs,
    // and the adapted style's ranges (those --unchecked skips). False with why.
    bool checkSchemeArgs(const Command& command, const RunOptions& options, std::string& error);
    bool checkRestoreArgs(const Command& command, const RunOptions& options, std::string& error);
    bool checkTabArgs(const Command& command, const RunOptions& options, std::string& error);
    bool checkPairValues(const Command& command, const RunOptions& options, std::string& error);
    bool checkZoomPositionValue(const Command& command, const RunOptions& options, std::string& error);
    bool checkFocusPositionValue(const Command& command, const RunOptions& options, std::string& error);

private:
    bool checkPositionValue(u32 key, const Command& command, const RunOptions& options, std::string& error);
    // The rows of status, in the order it prints them.
    void addDeviceRows(Table& table) const;
    void addSchemeRows(Table& table);
    void addStoredWindowRows(Table& table) const;
    void addIspRows(Table& table);
    Status setPairs(Call& call, bool cache);
    bool checkValue(u32 key, s32 value, bool hint, std::string& error);
    bool checkScheme(const std::string& arg, std::string& error) const;
    bool checkRestore(const std::string& arg, std::string& error);
    bool checkTab(const std::string& arg, std::string& error);
    int currentScheme();
    std::vector<KeyVal> schemeInMemory(u32 scheme);
    void takeBaseline();
    std::vector<SchemeWindow> memoryWindows();
    // The scheme's file holds the scheme as it is in memory.
    bool holdsScheme(int scheme);
    std::string hostPath(const std::string& devicePath) const { return m_device.root + devicePath; }

    Device m_device;
    bool m_clockPinned;
    bool m_started = false;
    bool m_readOnly = false;
    std::atomic<bool> m_interrupted{false};
    std::unique_ptr<StyleView> m_adapted;
    std::unique_ptr<StyleView> m_merged;
    // Each user scheme as the start left it: what the next start loads where a scheme file cannot be read.
    std::vector<std::vector<KeyVal>> m_baseline;
    simhost::RecordingVideoModule m_video;
    ISensorController m_controller;
};

}  // namespace sensorsim

#endif
