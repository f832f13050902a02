// A video stream module that calls the controller back from inside its notifications, as application modules
// do: every host operation returns there (runs, or fails at once), the work that notified goes on to its
// end, and the controller answers afterwards. And an application lock that the module takes in a
// notification of a sensor-thread switch, held by the application while it sets: nothing waits for it.
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "CallbackModule.h"
#include "DeviceFixture.h"

namespace {

// Where the notification comes from: a timed switch of the sensor thread, a day/night switch of the sensor
// thread on a plate-recognition camera, a host operation on the test's thread (a mirror set, or a choice of
// scheme in manual mode), the first switch that init makes on the thread that calls it, or the sensor thread
// sending again a pair the ISP refused in its switch, a parameter reset applying the factory scheme, or a
// discard of unsaved edits applying the scheme's file.
enum Source { kTimedSwitch, kDayNightSwitch, kHostSet, kHostSwitch, kInit, kRetry, kReset, kDiscard, kSources };

struct OperationCase {
    const char* name;
    std::function<long(ISensorController&, Source)> call;
    long expected[kSources];  // the result inside a notification from each source
    u32 key;                  // 0, or a key that the current scheme and the ISP hold as value once all has ended
    s32 value;
};

const long kNonEmpty = 1;

long text(bool ok, const std::string& out) { return ok && !out.empty() ? kNonEmpty : 0; }

// What every source answers alike.
#define ALL(result) {result, result, result, result, result, result, result, result}

// Each of the lens and status commands, all answered by the ISP.
long lensAndStatus(ISensorController& c)
{
    int a = 0;
    int b = 0;
    unsigned statistic = 0;
    const bool ok = c.focusFar() && c.focusNear() && c.irisUp() && c.irisDown() && c.zoomIn() && c.zoomOut() &&
                    c.setZoomValue(20000) && c.getZoomValue(a, b) && c.setPTZRunState(0) && c.setFocusValue(100) &&
                    c.getFocusValue(a) && c.setFocusMode(0) && c.getFocusMode(a) && c.getDNMode(a) &&
                    c.getAFStatistic(statistic) && c.getWDR(a) && c.getCmdExecStatus(1539, b);
    return ok;
}

const OperationCase kOperations[] = {
    {"GetParameter", [](ISensorController& c, Source) { int v = -1; return (long)c.getParameter(KEY_BRIGHTNESS, v); }, ALL(1), 0, 0},
    {"GetParameters", [](ISensorController& c, Source) { std::string out; return text(c.getParameters("(34,2384)", out), out); }, ALL(1), 0, 0},
    {"GetBeawayAndMirror", [](ISensorController& c, Source) { int a = -1, b = -1; return (long)(c.getBeaway(a) && c.getMirrorValue(b)); }, ALL(1), 0, 0},
    {"GetAllParameters", [](ISensorController& c, Source) { std::string out; return text(c.getAllParameters(out), out); }, ALL(1), 0, 0},
    {"GetParamScheme", [](ISensorController& c, Source) { int s = -2; return (long)(c.getParamScheme(s) && s >= 0); }, ALL(1), 0, 0},
    {"GetParamMode", [](ISensorController& c, Source) { int m = -1; return (long)c.getParamMode(m); }, ALL(1), 0, 0},
    {"GetUIStyleFile", [](ISensorController& c, Source) { return text(true, c.getUIStyleFile()); }, ALL(1), 0, 0},
    // The sample configuration lists no languages: both answer empty.
    {"GetUILanguageAndCommonFiles", [](ISensorController& c, Source) {
         return (long)(c.getUILanguageFile(0).size() + c.getUICommonFile(0).size()); }, ALL(0), 0, 0},
    {"GetSensorParamRange", [](ISensorController& c, Source) {
         int d = -1; std::string range; return text(c.getSensorParamRange(KEY_MAX_SHUTTER, d, range), range); }, ALL(1), 0, 0},
    {"GetSensorTypeAndStatus", [](ISensorController& c, Source) { return (long)(c.getSensorType() != 0 && c.getSensorStatus() >= 0); }, ALL(1), 0, 0},
    {"VersionAndSensorCheck", [](ISensorController& c, Source) {
         std::string version; std::string check = "(1,2,3)";
         return (long)(c.getCameraVerInf(version) && c.SensorCheck(check) == SNS_SUCCESS); }, ALL(1), 0, 0},
    {"ShowFlags", [](ISensorController& c, Source) {
         bool wdr = false, beaway = false; c.setShowWDRFalg(true); c.setShowBeawayFalg(true);
         return (long)(c.getShowWDRFalg(wdr) && c.getShowBeawayFalg(beaway) && wdr && beaway); }, ALL(1), 0, 0},
    {"LensAndStatusCommands", [](ISensorController& c, Source) { return lensAndStatus(c); }, ALL(1), 0, 0},
    {"Flush", [](ISensorController& c, Source) { return (long)c.flush(); }, ALL(0), 0, 0},
    {"SetParameter", [](ISensorController& c, Source) { return (long)c.setParameter(KEY_BRIGHTNESS, 77, true); }, ALL(0), KEY_BRIGHTNESS, 77},
    {"SetParametersText", [](ISensorController& c, Source) { return (long)c.setParameters("(34,78)(2353,79)", true); }, ALL(0), KEY_CONTRAST, 79},
    // The key whose notification this is: its own set is under way.
    {"SetTheNotifiedKey", [](ISensorController& c, Source) { return (long)c.setParameter(KEY_MIRROR, 3, true); }, ALL(0), KEY_MIRROR, 3},
    {"Restore", [](ISensorController& c, Source) { return (long)c.restore(KEY_BRIGHTNESS); }, ALL(0), 0, 0},
    {"RestoreAeMode", [](ISensorController& c, Source) { return (long)c.restoreAeMode(); }, ALL(1), 0, 0},
    {"ResetToLastParameters", [](ISensorController& c, Source) { return (long)c.resetToLastParameters(); }, ALL(1), 0, 0},
    // Waiting for a switch of its own thread would never end: refused at once. After a host set nothing is busy.
    {"SetParamScheme", [](ISensorController& c, Source) { return (long)c.setParamScheme(0); }, {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0},
    // Set at once where the sensor thread's own switch (or init's) keeps the controller busy; refused at once
    // inside a host switch. The host sources keep manual mode.
    {"SetParamMode", [](ISensorController& c, Source s) { return (long)c.setParamMode(s == kHostSet || s == kHostSwitch ? 0 : 1); },
     {1, 1, 1, 0, 1, 1, 0, 0}, 0, 0},
    // The reset would wait for the work that called it, or tear it down under it; so would a stop or a new
    // start: refused at once, the controller runs on.
    {"ResetParameters", [](ISensorController& c, Source) { return (long)c.resetParameters(); }, ALL(0), 0, 0},
    // (uinit gives no result: the work that notified ends and the controller answers afterwards, or not.)
    {"Uinit", [](ISensorController& c, Source) { c.uinit(); return 1L; }, ALL(1), 0, 0},
    {"Init", [](ISensorController& c, Source) { return (long)c.init(modulesForMachine().front()); }, ALL(0), 0, 0},
};

#undef ALL

struct CallbackCase {
    Source source;
    OperationCase operation;
    std::string name;
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

std::vector<CallbackCase> callbackCases()
{
    std::vector<CallbackCase> cases;
    const char* sources[] = {"FromTimedSwitch", "FromDayNightSwitch", "FromHostSet", "FromHostSwitch", "FromInit", "FromRetry", "FromReset", "FromDiscard"};
    for (int source = kTimedSwitch; source < kSources; ++source)
        for (const OperationCase& operation : kOperations)
            cases.push_back({(Source)source, operation, std::string(sources[source]) + "_" + operation.name});
    return cases;
}

class CallbackTest : public ControllerTest, public ::testing::WithParamInterface<CallbackCase> {
protected:
    CallbackTest() : ControllerTest(GetParam().source == kDayNightSwitch ? "lpr" : "camera") {}
    CallbackModule m_module;  // outlives the TearDown that stops the thread
};

TEST_P(CallbackTest, TheOperationReturnsTheWorkEndsAndTheControllerAnswers)
{
    const CallbackCase& c = GetParam();
    // Scheme 1 differs from scheme 0 in the mirror, so that its switch notifies the module.
    if (c.source == kTimedSwitch || c.source == kHostSwitch || c.source == kInit || c.source == kRetry) {
        simhost::pinClock(7, 0);
        restartWithSchemes(timedMirrorSchemes());
        if (c.source == kHostSwitch) {
            ASSERT_TRUE(m_controller.setParamMode(0));  // only the test switches
        }
    } else if (c.source == kReset) {
        // The factory scheme differs from scheme 0 in the mirror: the reset's switch to it notifies.
        simhost::pinClock(7, 0);
        restartWithSchemes({{0, {{KEY_MIRROR, 1}}}});
    } else if (c.source == kDayNightSwitch) {
        simisp::setDayNight(0);
        restartWithSchemes({{1, {{KEY_SCHEME_START_HOUR, 0}, {KEY_SCHEME_END_HOUR, 24}, {KEY_MIRROR, 1}, {KEY_BEAWAY, 0}}}});
    } else {
        start();
        ASSERT_TRUE(m_controller.setParamMode(0));  // only the test's operation notifies
        // An unsaved mirror, so that the discard sends the file's again.
        if (c.source == kDiscard) {
            ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MIRROR, 1, true));
        }
    }
    ASSERT_EQ(0, currentScheme());
    m_controller.setVideoStreamModule(&m_module);

    long result = -12345;
    const auto call = [&] { result = c.operation.call(m_controller, c.source); };
    // The scheme current once the work that notified has ended.
    int settled = 1;
    if (c.source == kHostSet || c.source == kHostSwitch || c.source == kInit || c.source == kReset || c.source == kDiscard) {
        m_module.callBackAt(KEY_MIRROR, CallbackModule::kHostThread, call);
        std::future<long> work = std::async(std::launch::async, [&]() -> long {
            if (c.source == kHostSet) return m_controller.setParameter(KEY_MIRROR, 2, true);
            if (c.source == kHostSwitch) return m_controller.setParamScheme(1) ? SNS_SUCCESS : -1;
            if (c.source == kReset) return m_controller.resetParameters() ? SNS_SUCCESS : -1;
            if (c.source == kDiscard) return m_controller.resetToLastParameters() ? SNS_SUCCESS : -1;
            // init sends every pair of scheme 0 on this thread, the mirror too.
            restartWithSchemes({});
            return SNS_SUCCESS;
        });
        m_module.requireReturned(c.name.c_str());
        ASSERT_EQ(std::future_status::ready, work.wait_for(std::chrono::seconds(30))) << "the host operation did not end";
        EXPECT_EQ(SNS_SUCCESS, work.get());
        if (c.source != kHostSwitch) settled = 0;
        ASSERT_TRUE(waitFor([&] {
            return m_probe.current() == settled && (m_probe.flags() & SensorControllerProbe::kBusy) == 0;
        }));
    } else if (c.source == kRetry) {
        // The ISP refuses the mirror in the switch; the thread sends it again, notifying again each time.
        simisp::failCommand(KEY_MIRROR, IA_CMD_OPT_SET, -1);
        simhost::pinClock(12, 0);
        ASSERT_TRUE(waitFor([&] { return m_probe.current() == 1 && (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
        ASSERT_NE(1, simisp::value(KEY_MIRROR));
        m_module.callBackAt(KEY_MIRROR, CallbackModule::kSensorThread, call);
        simisp::clearFailures();
        ASSERT_TRUE(m_module.waitEntered()) << "the thread did not send the mirror again";
        m_module.requireReturned(c.name.c_str());
        ASSERT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
    } else {
        m_module.callBackAt(KEY_MIRROR, CallbackModule::kSensorThread, call);
        if (c.source == kTimedSwitch) simhost::pinClock(12, 0);
        else simisp::setDayNight(1);
        ASSERT_TRUE(m_module.waitEntered()) << "the switch did not notify the mirror";
        m_module.requireReturned(c.name.c_str());
        // The switch goes on to its end.
        ASSERT_TRUE(waitFor([&] {
            return m_probe.current() == 1 && (m_probe.flags() & SensorControllerProbe::kBusy) == 0;
        }));
    }
    EXPECT_EQ(c.operation.expected[c.source], result);

    // An edit made in there is the current scheme's, and the ISP holds it (a reset goes on to rebuild every
    // scheme from the factory set).
    if (c.operation.key != 0 && c.source != kReset) {
        EXPECT_TRUE(waitFor([&] { return simisp::value(commandOfKey(c.operation.key)) == c.operation.value; }))
            << "the ISP holds " << simisp::value(commandOfKey(c.operation.key));
        EXPECT_EQ(c.operation.value, valueOf(m_probe.schemeCopy(settled), c.operation.key));
    }
    // And the controller answers.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    EXPECT_EQ(33, simisp::value(KEY_SATURATION));
    int saturation = -1;
    EXPECT_TRUE(m_controller.getParameter(KEY_SATURATION, saturation));
    EXPECT_EQ(33, saturation);
    m_controller.setVideoStreamModule(&m_video);
}

INSTANTIATE_TEST_SUITE_P(Notifications, CallbackTest, ::testing::ValuesIn(callbackCases()),
                         [](const ::testing::TestParamInfo<CallbackCase>& info) { return info.param.name; });

// The application edits or reads while it holds a lock of its own, and its module takes that lock inside the
// mirror notification of a sensor-thread switch. Each operation returns, without polling, while the switch
// waits in the notification: a key nobody is applying at once, the mirror (the key under way) left to the
// switch, which applies it after its own mirror. The edits land in the scheme the switch makes current; the
// scheme that was left keeps its own.
struct LockedCase {
    const char* name;
    std::function<bool(ISensorController&)> call;
    std::vector<KeyVal> expected;  // what scheme 1 and the ISP hold once the switch has ended
};
void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

const LockedCase kLockedCases[] = {
    {"SetAKeyNobodyApplies", [](ISensorController& c) { return c.setParameter(KEY_BRIGHTNESS, 71, true) == SNS_SUCCESS; },
     {{KEY_BRIGHTNESS, 71}}},
    {"SetTheKeyUnderWay", [](ISensorController& c) { return c.setParameter(KEY_MIRROR, 3, true) == SNS_SUCCESS; },
     {{KEY_MIRROR, 3}}},
    {"SetText", [](ISensorController& c) { return c.setParameters("(34,72)(2384,4)", true) == SNS_SUCCESS; },
     {{KEY_BRIGHTNESS, 72}, {KEY_MIRROR, 4}}},
    {"Restore", [](ISensorController& c) { return c.restore(KEY_MIRROR) == SNS_SUCCESS && c.restore(KEY_BRIGHTNESS) == SNS_SUCCESS; },
     {{KEY_BRIGHTNESS, 61}, {KEY_MIRROR, 1}}},
    {"RestoreAeMode", [](ISensorController& c) { return c.restoreAeMode(); }, {{KEY_MIRROR, 1}}},
    {"ResetToLastParameters", [](ISensorController& c) {
         return c.setParameter(KEY_BRIGHTNESS, 73, true) == SNS_SUCCESS && c.resetToLastParameters(); },
     {{KEY_BRIGHTNESS, 61}, {KEY_MIRROR, 1}}},
    {"Flush", [](ISensorController& c) { return c.setParameter(KEY_BRIGHTNESS, 74, true) == SNS_SUCCESS && c.flush() == SNS_SUCCESS; },
     {{KEY_BRIGHTNESS, 74}}},
    {"Readings", [](ISensorController& c) {
         int value = -1; int scheme = -1; std::string all; std::string some;
         return c.getParameter(KEY_BRIGHTNESS, value) && value == 61 && c.getAllParameters(all) &&
                c.getParameters("(34,2384)", some) && c.getParamScheme(scheme) && scheme == 1 &&
                !c.getUIStyleFile().empty() && c.getMirrorValue(value); },
     {{KEY_BRIGHTNESS, 61}, {KEY_MIRROR, 1}}},
};

class ApplicationLockTest : public ControllerTest, public ::testing::WithParamInterface<LockedCase> {
protected:
    CallbackModule m_module;
};

TEST_P(ApplicationLockTest, OperationsUnderTheApplicationsLockReturnWhileItsModuleWaitsForIt)
{
    simhost::pinClock(7, 0);
    restartWithSchemes(timedMirrorSchemes({{KEY_BRIGHTNESS, 61}}));
    ASSERT_EQ(0, currentScheme());
    const std::vector<KeyVal> zeroBefore = m_probe.schemeCopy(0);
    m_controller.setVideoStreamModule(&m_module);
    std::mutex applicationLock;
    m_module.callBackAt(KEY_MIRROR, CallbackModule::kSensorThread,
                        [&] { std::lock_guard<std::mutex> guard(applicationLock); });

    std::unique_lock<std::mutex> held(applicationLock);
    simhost::pinClock(12, 0);
    ASSERT_TRUE(m_module.waitEntered()) << "the switch did not notify the mirror";
    const unsigned long waits = simhost::waitCalls();
    std::future<bool> application = std::async(std::launch::async, [&] { return GetParam().call(m_controller); });
    if (application.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "ApplicationLockTest: %s under the application's lock never returned\n", GetParam().name);
        abort();  // the switch and the operation wait for each other: nothing can end them
    }
    EXPECT_TRUE(application.get());
    EXPECT_EQ(waits, simhost::waitCalls()) << "the operation polled while the switch was under way";
    EXPECT_EQ(1, m_probe.current()) << "the switch is still in its notification";

    held.unlock();
    m_module.requireReturned("the module's wait for the application's lock");
    ASSERT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
    const std::vector<KeyVal> one = m_probe.schemeCopy(1);
    const std::vector<KeyVal> zero = m_probe.schemeCopy(0);
    for (const KeyVal& pair : GetParam().expected) {
        EXPECT_TRUE(waitFor([&] { return simisp::value(commandOfKey(pair.key)) == pair.value; }))
            << "key " << pair.key << ": the ISP holds " << simisp::value(commandOfKey(pair.key));
        EXPECT_EQ(pair.value, valueOf(one, pair.key)) << "key " << pair.key;
        EXPECT_EQ(valueOf(zeroBefore, pair.key), valueOf(zero, pair.key)) << "the scheme that was left keeps its own";
    }
    m_controller.setVideoStreamModule(&m_video);
}

INSTANTIATE_TEST_SUITE_P(Operations, ApplicationLockTest, ::testing::ValuesIn(kLockedCases), CaseName());

// A module that guards its state with a lock of its own in every notification, as stream modules do, and
// calls the controller from the mirror notification of a sensor-thread switch while an application thread's
// setting (stabilisation, a key the switch does not hold) notifies it too and waits there for that lock,
// inside its operation. The call on the sensor thread must not wait for the application's operation.
class GuardedModule : public simhost::RecordingVideoModule {
public:
    void arm(const std::function<bool()>& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_call = call;
    }
    bool waitSensorIn()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_sensorIn; });
    }
    bool result()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_result;
    }

    int notifySensorParam(int key, int value) override
    {
        if (key == KEY_MIRROR && onSensorThread()) {
            std::function<bool()> call;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                call.swap(m_call);
            }
            if (call) {
                std::lock_guard<std::mutex> state(m_state);
                bool hostIn = false;
                {
                    std::unique_lock<std::mutex> lock(m_lock);
                    m_sensorIn = true;
                    m_changed.notify_all();
                    hostIn = m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_hostIn; });
                }
                const bool ok = hostIn && call();
                std::lock_guard<std::mutex> guard(m_lock);
                m_result = ok;
            }
        } else if (key == KEY_ANTI_SHAKE_SWITCH && !onSensorThread()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_hostIn = true;
                m_changed.notify_all();
            }
            std::lock_guard<std::mutex> state(m_state);
        }
        return RecordingVideoModule::notifySensorParam(key, value);
    }

private:
    std::mutex m_state;  // the module's own
    std::mutex m_lock;   // the test's
    std::condition_variable m_changed;
    std::function<bool()> m_call;
    bool m_sensorIn = false;
    bool m_hostIn = false;
    bool m_result = false;
};

struct GuardedCase {
    const char* name;
    std::function<bool(ISensorController&)> call;
    s32 stabilisation = 1;  // what the ISP and scheme 1 end with: the set's, or the file's after a discard
};
void PrintTo(const GuardedCase& c, std::ostream* os) { *os << c.name; }

const GuardedCase kGuardedCases[] = {
    {"GetBeaway", [](ISensorController& c) { int v = -1; return c.getBeaway(v); }},
    {"GetAllParameters", [](ISensorController& c) { std::string out; return c.getAllParameters(out) && !out.empty(); }},
    {"GetParamSchemeAndMode", [](ISensorController& c) { int s = -1, m = -1; return c.getParamScheme(s) && s == 1 && c.getParamMode(m); }},
    {"GetUIStyleFile", [](ISensorController& c) { return !c.getUIStyleFile().empty(); }},
    {"SetParameter", [](ISensorController& c) { return c.setParameter(KEY_BRIGHTNESS, 77, true) == SNS_SUCCESS; }},
    {"SetParametersText", [](ISensorController& c) { return c.setParameters("(34,78)(2353,79)", true) == SNS_SUCCESS; }},
    {"Restore", [](ISensorController& c) { return c.restore(KEY_BRIGHTNESS) == SNS_SUCCESS; }},
    // Applied beside the application's set of the same key, the discard comes last: the file's value holds.
    {"ResetToLastParameters", [](ISensorController& c) { return c.resetToLastParameters(); }, 0},
    {"Flush", [](ISensorController& c) { return c.flush() == SNS_SUCCESS; }},
    {"SetParamMode", [](ISensorController& c) { return c.setParamMode(1); }},
};

class GuardedModuleTest : public ControllerTest, public ::testing::WithParamInterface<GuardedCase> {
protected:
    GuardedModule m_guarded;  // outlives the TearDown that stops the thread
};

TEST_P(GuardedModuleTest, ACallOnTheSensorThreadDoesNotWaitForAnApplicationOperation)
{
    simhost::pinClock(7, 0);
    restartWithSchemes(timedMirrorSchemes());
    ASSERT_EQ(0, currentScheme());
    m_controller.setVideoStreamModule(&m_guarded);
    m_guarded.arm([&] { return GetParam().call(m_controller); });
    simhost::pinClock(12, 0);
    ASSERT_TRUE(m_guarded.waitSensorIn()) << "the switch did not notify the mirror";
    // The application's set holds the controller's lock while its notification waits for the module's.
    std::future<int> set = std::async(std::launch::async, [&] { return m_controller.setParameter(KEY_ANTI_SHAKE_SWITCH, 1, true); });
    if (set.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "GuardedModuleTest: %s on the sensor thread waits for the application's set, which waits for the module\n",
                GetParam().name);
        abort();  // the two threads wait for each other: nothing can end them
    }
    EXPECT_EQ(SNS_SUCCESS, set.get());
    ASSERT_TRUE(waitFor([&] { return m_probe.current() == 1 && (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
    EXPECT_TRUE(m_guarded.result());
    EXPECT_EQ(GetParam().stabilisation, simisp::value(KEY_ANTI_SHAKE_SWITCH));
    EXPECT_EQ(GetParam().stabilisation, valueOf(m_probe.schemeCopy(1), KEY_ANTI_SHAKE_SWITCH));
    m_controller.setVideoStreamModule(&m_video);
}

INSTANTIATE_TEST_SUITE_P(Calls, GuardedModuleTest, ::testing::ValuesIn(kGuardedCases), CaseName());

}  // namespace
