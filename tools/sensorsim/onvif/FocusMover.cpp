// The stepping thread of a continuous focus move.
#include "FocusMover.h"

#include <algorithm>

namespace onvif {

FocusMover::FocusMover(Step step, std::chrono::milliseconds period, int steps)
    : m_step(std::move(step)), m_period(period), m_limit(steps) {}

FocusMover::~FocusMover() { stop(); }

void FocusMover::start(bool far, double speed) {
    std::lock_guard<std::mutex> control(m_control);
    end();
    const double share = std::min(1.0, std::max(speed, 0.01));
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(m_period / share);
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = false;
    m_moving = true;
    m_steps = 0;
    m_error.clear();
    m_thread = std::thread(&FocusMover::run, this, far, period);
}

void FocusMover::stop() {
    std::lock_guard<std::mutex> control(m_control);
    end();
}

void FocusMover::end() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined here, so that a stop that has returned leaves no step behind it.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    m_moving = false;
}

bool FocusMover::moving() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_moving;
}

std::string FocusMover::error() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_error;
}

int FocusMover::steps() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_steps;
}

void FocusMover::run(bool far, std::chrono::nanoseconds period) {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping && m_steps < m_limit) {
        // The step runs without the lock: it drives the camera, which a stop must not wait behind.
        hold.unlock();
        std::string why;
        const bool done = m_step(far, why);
        hold.lock();
        if (!done) {
            m_error = why;
            break;
        }
        ++m_steps;
        m_wake.wait_for(hold, period, [this] { return m_stopping; });
    }
    m_moving = false;
}

}  // namespace onvif
