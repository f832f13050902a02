// A continuous focus move on a lens that takes single steps: one step after another, on a thread of its own,
// until a stop, another move, a refused step or the end of the lens.
#ifndef SENSORSIM_ONVIF_FOCUS_MOVER_H
#define SENSORSIM_ONVIF_FOCUS_MOVER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace onvif {

class FocusMover {
public:
    // One step, towards far or near; false with why when it was refused, which ends the move.
    using Step = std::function<bool(bool far, std::string& error)>;

    // At full speed a step every `period`; a move ends by itself after `steps` steps, where a lens would
    // reach its end.
    explicit FocusMover(Step step, std::chrono::milliseconds period = std::chrono::milliseconds(100),
                        int steps = 100);
    ~FocusMover();
    FocusMover(const FocusMover&) = delete;
    FocusMover& operator=(const FocusMover&) = delete;

    // Starts moving (ending a move in progress first); speed from above 0 to 1 stretches the period.
    void start(bool far, double speed);
    // Ends the move; once it returns, no step of it runs or will run.
    void stop();

    bool moving();
    // Why the last move ended early: the refusal of its step, or "".
    std::string error();
    // The steps the last move made.
    int steps();

private:
    void run(bool far, std::chrono::nanoseconds period);
    void end();  // stop, with m_control held

    Step m_step;
    std::chrono::milliseconds m_period;
    int m_limit;
    std::mutex m_control;  // one start or stop at a time: they replace the thread
    std::mutex m_lock;     // the state the thread shares
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_moving = false;
    int m_steps = 0;
    std::string m_error;
    std::thread m_thread;
};

}  // namespace onvif

#endif
