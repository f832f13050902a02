// The camera's state as the control panel shows it, numbered by change: what every answer of the panel's API
// carries and what /api/events pushes to every open page, whoever made the change (a page, a sensorsim
// client, the sensor thread, the clock).
#ifndef SENSORSIM_HTTP_EVENTS_H
#define SENSORSIM_HTTP_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Session.h"

namespace sensorsim {

using json = nlohmann::ordered_json;

// The status of the running camera: device, module, schemes, mode, windows, schedule, clock, day/night. Read
// without an ISP call, so that following it leaves the ISP log alone.
json panelStatus(Session& session, const std::vector<std::string>& machines);

// Made once per process: a page that sees another run's answers knows the server was restarted.
const std::string& panelRun();

class PanelEvents {
public:
    // `inspect` runs a look at the session while no command runs (the panel host's inspect); `machines`
    // lists the machines the camera may be restarted on, asked once, at the first state taken.
    using Inspect = std::function<void(const std::function<void(Session&)>&)>;
    PanelEvents(Inspect inspect, std::function<std::vector<std::string>()> machines);
    ~PanelEvents();

    // Follows the camera from a thread of its own, looking every `period`, until stop(). Started by the first
    // page that follows the events: without one, nobody is there to tell of a change made elsewhere.
    void watch(std::chrono::milliseconds period);
    // Ends the watch and every wait in next(), which then answers false.
    void stop();

    // The state now, numbered: the same number as the last state taken when nothing changed, the next one
    // when something did. Call it while the camera is held (from an inspect, or after a command), so that
    // states are taken and numbered in the order they were.
    json take(Session& session);
    // The last state taken.
    json latest();
    // The first state numbered after `seen`, as soon as there is one, waiting at most `most`. 1 with a
    // state, 0 when none came in time, -1 once stopping.
    int next(uint64_t seen, std::chrono::milliseconds most, json& state);

private:
    Inspect m_inspect;
    std::function<std::vector<std::string>()> m_listMachines;
    std::vector<std::string> m_machines;
    bool m_listed = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_revision = 0;
    std::string m_last;  // the last state as text, without its number
    json m_latest;
    bool m_stopping = false;
    std::thread m_watch;
};

}  // namespace sensorsim

#endif
