// A video stream module that does what application modules do: it calls back into the controller from
// inside a notification, or keeps the notifying thread there, on the sensor thread or on a host thread.
#ifndef CALLBACK_MODULE_H
#define CALLBACK_MODULE_H

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "SensorTypes.h"
#include "simhost.h"

// True on the controller's sensor thread (named "SensorThread" by the host's thread object).
bool onSensorThread();

// Changes for ControllerTest::restartWithSchemes: scheme 0 untimed with mirror 0, scheme 1 timed from 8:00
// to 18:00 with mirror 1 (and beaway 0) and the given pairs, so that entering its window sends the mirror,
// and the mirror's handler notifies the module, on the sensor thread.
std::map<int, std::vector<KeyVal>> timedMirrorSchemes(const std::vector<KeyVal>& moreInSchemeOne = {});

class CallbackModule : public simhost::RecordingVideoModule {
public:
    enum Thread { kSensorThread, kHostThread };

    // At the next notification of key on that kind of thread, action runs there, once, before the
    // notification is recorded.
    void callBackAt(int key, Thread thread, const std::function<void()>& action);
    // At the next notification of key on that kind of thread, the thread stays there until release().
    void holdAt(int key, Thread thread);
    void release();

    // Waits until the armed notification has come (the action begun, or the thread held there), or until
    // the action has returned. False when it does not happen within the bound (a failure, not a pass
    // condition: a loaded machine gets long).
    bool waitEntered(double seconds = 30.0);
    bool waitReturned(double seconds = 30.0);
    // As waitReturned, but a notifying thread that never comes back stops the test program at once, with the
    // reason, instead of leaving a hung thread behind that no TearDown can stop.
    void requireReturned(const char* what, double seconds = 30.0);

    int notifySensorParam(int key, int value) override;

private:
    void arm(int key, Thread thread, const std::function<void()>& action, bool hold);

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_key = 0;
    Thread m_thread = kSensorThread;
    bool m_armed = false;
    bool m_hold = false;
    std::function<void()> m_action;
    bool m_entered = false;
    bool m_returned = false;
    bool m_released = false;
};

#endif
