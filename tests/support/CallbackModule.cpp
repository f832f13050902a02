// A video stream module that calls back into the controller from inside its notifications.
#include "CallbackModule.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

// Linux limits a thread name to 16 bytes with its terminator, so the buffer holds any name. If the
// call fails, the name stays empty and the answer is false.
bool onSensorThread()
{
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return strcmp(name, "SensorThread") == 0;
}

// Scheme 0 is disabled with mirror 0, scheme 1 enabled from 8 to 18 with mirror 1. The extra
// records go at the end of scheme 1, so a key already there appears twice.
std::map<int, std::vector<KeyVal>> timedMirrorSchemes(const std::vector<KeyVal>& moreInSchemeOne)
{
    std::vector<KeyVal> one = {{KEY_SCHEME_ENABLE, 1}, {KEY_SCHEME_START_HOUR, 8}, {KEY_SCHEME_END_HOUR, 18},
                               {KEY_MIRROR, 1}, {KEY_BEAWAY, 0}};
    one.insert(one.end(), moreInSchemeOne.begin(), moreInSchemeOne.end());
    return {{0, {{KEY_SCHEME_ENABLE, 0}, {KEY_MIRROR, 0}}}, {1, one}};
}

// There is one slot: arming again replaces the earlier key and action and clears all three
// progress flags, so a release() made before holdAt() is lost.
void CallbackModule::arm(int key, Thread thread, const std::function<void()>& action, bool hold)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_key = key;
    m_thread = thread;
    m_action = action;
    m_hold = hold;
    m_armed = true;
    m_entered = m_returned = m_released = false;
}

void CallbackModule::callBackAt(int key, Thread thread, const std::function<void()>& action)
{
    arm(key, thread, action, false);
}

void CallbackModule::holdAt(int key, Thread thread) { arm(key, thread, nullptr, true); }

// The release lasts until the next arming, so one that comes before the awaited notification lets
// it pass without stopping.
void CallbackModule::release()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_released = true;
    m_changed.notify_all();
}

// True as soon as the armed notification has arrived, before its action runs; false when the time
// runs out first.
bool CallbackModule::waitEntered(double seconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_entered; });
}

// Turns true only after the action and the hold are both over.
bool CallbackModule::waitReturned(double seconds)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return m_returned; });
}

void CallbackModule::requireReturned(const char* what, double seconds)
{
    if (waitReturned(seconds)) return;
    fprintf(stderr, "CallbackModule: %s did not return: the controller waits for the work that notified it\n", what);
    fflush(stderr);
    abort();
}

int CallbackModule::notifySensorParam(int key, int value)
{
    std::function<void()> action;
    bool hold = false;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Matches when both sides agree: kSensorThread on the sensor thread, or any other choice
        // off it.
        const bool threadMatches = (m_thread == kSensorThread) == onSensorThread();
        if (m_armed && key == m_key && threadMatches) {
            // Disarming before the action makes it fire once, so a notification the action itself
            // causes passes straight through instead of recursing.
            m_armed = false;
            m_entered = true;
            m_changed.notify_all();
            action = m_action;
            hold = m_hold;
        }
    }
    // The action runs from a local copy with the mutex free, because it may lead back into this
    // method, which locks the same mutex.
    if (action) action();
    if (hold) {
        std::unique_lock<std::mutex> lock(m_lock);
        // This wait has no bound: the notifying thread stays here until release() is called.
        m_changed.wait(lock, [&] { return m_released; });
    }
    if (action || hold) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_returned = true;
        m_changed.notify_all();
    }
    // The base class gets every notification, matched or not, but a matched one only after its
    // action and hold.
    return RecordingVideoModule::notifySensorParam(key, value);
}
