// One controller started on the device root, and the commands that people and scripts give it.
#ifndef SENSORSIM_SESSION_H
#define SENSORSIM_SESSION_H

#include <string>
#include <vector>

#include "DeviceSetup.h"
#include "ISensorController.h"
#include "Output.h"
#include "simhost.h"

namespace sensorsim {

// Exit statuses: bad input is refused before the library is asked; a failure is the library's or the ISP's no.
enum Status { kOk = 0, kFailed = 1, kBadInput = 2 };

struct Command {
    std::string name;
    std::vector<std::string> args;
};

// Splits a command line at blanks; "#" starts a comment. An empty name means there was nothing to do.
Command splitCommand(const std::string& line);

// Checks a command's name and the form of its arguments without a controller: kOk, or kBadInput and why.
Status checkCommand(const Command& command, std::string& error);

std::string helpText();

class Session {
public:
    Session(const Device& device, Output& out, bool raw, bool clockPinned);
    ~Session();

    void start();  // init
    void stop();   // uinit

    // Runs a command that passed checkCommand. kOk, or a status and a one-line reason.
    Status run(const Command& command, std::string& error);
    bool quitRequested() const { return m_quit; }

    // For the control panel, which reads the camera's state directly while no command runs.
    ISensorController& controller() { return m_controller; }
    const Device& device() const { return m_device; }
    bool clockPinned() const { return m_clockPinned; }

private:
    Status status(std::string& error);
    Status controls(const Command& command, std::string& error);
    Status setPairs(const Command& command, bool cache, std::string& error);
    Status get(const Command& command, std::string& error);
    Status all(std::string& error);
    Status restore(const Command& command, std::string& error);
    Status scheme(const Command& command, std::string& error);
    Status mode(const Command& command, std::string& error);
    Status flush(std::string& error);
    Status discard(std::string& error);
    Status reset(std::string& error);
    Status style(std::string& error);
    Status range(const Command& command, std::string& error);
    Status lens(const Command& command, std::string& error);
    Status zoomPosition(const Command& command, std::string& error);
    Status daynight(std::string& error);
    Status clock(const Command& command, std::string& error);
    Status wait(const Command& command, std::string& error);
    Status ispDaynight(const Command& command, std::string& error);
    Status debug(const Command& command, std::string& error);
    Status ispLog(std::string& error);

    int currentScheme();
    std::string hostPath(const std::string& devicePath) const { return m_device.root + devicePath; }

    Device m_device;
    Output& m_out;
    bool m_raw;
    bool m_clockPinned;
    bool m_started = false;
    bool m_quit = false;
    simhost::RecordingVideoModule m_video;
    ISensorController m_controller;
};

}  // namespace sensorsim

#endif
