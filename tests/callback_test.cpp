// A video stream module that calls the controller back from inside its notifications, as application modules
// do: every host operation returns there (runs, or fails at once), the work that notified goes on to its
// end, and the controller answers afterwards. And an application lock that the module takes in a
// notification of a sensor-thread switch, held by the application while it sets: nothing waits for it.
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "CallbackModule.h"
#include "DeviceFixture.h"

namespace {

// Where the notification comes from: a timed switch of the sensor thread, a day/night switch of the sensor
// thread on a plate-recognition camera, or a host operation (a mirror set) on the test's thread.
enum Source { kTimedSwitch, kDayNightSwitch, kHostSet };

struct OperationCase {
    const char* name;
    std::function<long(ISensorController&, Source)> call;
    long fromSwitch;  // the result inside a notification of a sensor-thread switch
    long fromHost;    // ... of a host operation
    u32 key;          // 0, or a key that the current scheme and the ISP hold as value once all has ended
    s32 value;
};

const long kNonEmpty = 1;

long text(bool ok, const std::string& out) { return ok && !out.empty() ? kNonEmpty : 0; }

const OperationCase kOperations[] = {
    {"GetParameter", [](ISensorController& c, Source) { int v = -1; return (long)c.getParameter(KEY_BRIGHTNESS, v); }, 1, 1, 0, 0},
    {"GetParameters", [](ISensorController& c, Source) { std::string out; return text(c.getParameters("(34,2384)", out), out); }, 1, 1, 0, 0},
    {"GetAllParameters", [](ISensorController& c, Source) { std::string out; return text(c.getAllParameters(out), out); }, 1, 1, 0, 0},
    {"GetParamScheme", [](ISensorController& c, Source) { int s = -2; return (long)(c.getParamScheme(s) && s >= 0); }, 1, 1, 0, 0},
    {"GetParamMode", [](ISensorController& c, Source) { int m = -1; return (long)c.getParamMode(m); }, 1, 1, 0, 0},
    {"GetUIStyleFile", [](ISensorController& c, Source) { return text(true, c.getUIStyleFile()); }, 1, 1, 0, 0},
    {"Flush", [](ISensorController& c, Source) { return (long)c.flush(); }, 0, 0, 0, 0},
    {"SetParameter", [](ISensorController& c, Source) { return (long)c.setParameter(KEY_BRIGHTNESS, 77, true); }, 0, 0, KEY_BRIGHTNESS, 77},
    {"SetParametersText", [](ISensorController& c, Source) { return (long)c.setParameters("(34,78)(2353,79)", true); }, 0, 0, KEY_CONTRAST, 79},
    // The key whose notification this is: its own set is under way.
    {"SetTheNotifiedKey", [](ISensorController& c, Source) { return (long)c.setParameter(KEY_MIRROR, 3, true); }, 0, 0, KEY_MIRROR, 3},
    {"Restore", [](ISensorController& c, Source) { return (long)c.restore(KEY_BRIGHTNESS); }, 0, 0, 0, 0},
    {"RestoreAeMode", [](ISensorController& c, Source) { return (long)c.restoreAeMode(); }, 1, 1, 0, 0},
    {"ResetToLastParameters", [](ISensorController& c, Source) { return (long)c.resetToLastParameters(); }, 1, 1, 0, 0},
    // Waiting for a switch of its own thread would never end: refused at once. After a host set nothing is busy.
    {"SetParamScheme", [](ISensorController& c, Source) { return (long)c.setParamScheme(0); }, 0, 1, 0, 0},
    {"SetParamMode", [](ISensorController& c, Source s) { return (long)c.setParamMode(s == kHostSet ? 0 : 1); }, 1, 1, 0, 0},
    // The reset would wait for the work that called it, or tear it down under it.
    {"ResetParameters", [](ISensorController& c, Source) { return (long)c.resetParameters(); }, 0, 0, 0, 0},
};

struct CallbackCase {
    Source source;
    OperationCase operation;
    std::string name;
};
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.name; }

std::vector<CallbackCase> callbackCases()
{
    std::vector<CallbackCase> cases;
    const char* sources[] = {"FromTimedSwitch", "FromDayNightSwitch", "FromHostSet"};
    for (int source = kTimedSwitch; source <= kHostSet; ++source)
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
    if (c.source == kTimedSwitch) {
        simhost::pinClock(7, 0);
        restartWithSchemes(timedMirrorSchemes());
    } else if (c.source == kDayNightSwitch) {
        simisp::setDayNight(0);
        restartWithSchemes({{1, {{KEY_SCHEME_START_HOUR, 0}, {KEY_SCHEME_END_HOUR, 24}, {KEY_MIRROR, 1}, {KEY_BEAWAY, 0}}}});
    } else {
        start();
        ASSERT_TRUE(m_controller.setParamMode(0));  // only the test's set notifies
    }
    ASSERT_EQ(0, currentScheme());
    m_controller.setVideoStreamModule(&m_module);

    long result = -12345;
    const auto call = [&] { result = c.operation.call(m_controller, c.source); };
    if (c.source == kHostSet) {
        m_module.callBackAt(KEY_MIRROR, CallbackModule::kHostThread, call);
        std::future<int> set = std::async(std::launch::async, [&] {
            return m_controller.setParameter(KEY_MIRROR, 2, true);
        });
        m_module.requireReturned(c.name.c_str());
        ASSERT_EQ(std::future_status::ready, set.wait_for(std::chrono::seconds(30))) << "the host set did not end";
        EXPECT_EQ(SNS_SUCCESS, set.get());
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
    EXPECT_EQ(c.source == kHostSet ? c.operation.fromHost : c.operation.fromSwitch, result);

    // An edit made in there is the current scheme's, and the ISP holds it.
    if (c.operation.key != 0) {
        const int scheme = m_probe.current();
        EXPECT_TRUE(waitFor([&] { return simisp::value(commandOfKey(c.operation.key)) == c.operation.value; }))
            << "the ISP holds " << simisp::value(commandOfKey(c.operation.key));
        EXPECT_EQ(c.operation.value, valueOf(m_probe.schemeCopy(scheme), c.operation.key));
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

// The application sets while it holds a lock of its own, and its module takes that lock inside the mirror
// notification of a sensor-thread switch. The sets return, without polling, while the switch waits in the
// notification: brightness (a key nobody is applying) at once, the mirror (the key under way) left to the
// switch, which applies it after its own mirror. Readings are not held up either.
class ApplicationLockTest : public ControllerTest {
protected:
    CallbackModule m_module;
};

TEST_F(ApplicationLockTest, SetsUnderTheApplicationsLockReturnWhileItsModuleWaitsForIt)
{
    simhost::pinClock(7, 0);
    restartWithSchemes(timedMirrorSchemes({{KEY_BRIGHTNESS, 61}}));
    ASSERT_EQ(0, currentScheme());
    m_controller.setVideoStreamModule(&m_module);
    std::mutex applicationLock;
    m_module.callBackAt(KEY_MIRROR, CallbackModule::kSensorThread,
                        [&] { std::lock_guard<std::mutex> guard(applicationLock); });

    std::unique_lock<std::mutex> held(applicationLock);
    simhost::pinClock(12, 0);
    ASSERT_TRUE(m_module.waitEntered()) << "the switch did not notify the mirror";
    const unsigned long waits = simhost::waitCalls();
    std::future<bool> application = std::async(std::launch::async, [&] {
        int value = -1;
        std::string all;
        return m_controller.setParameter(KEY_BRIGHTNESS, 71, true) == SNS_SUCCESS &&
               m_controller.setParameter(KEY_MIRROR, 3, true) == SNS_SUCCESS &&
               m_controller.getParameter(KEY_BRIGHTNESS, value) && value == 71 && m_controller.getAllParameters(all);
    });
    if (application.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "ApplicationLockTest: a set under the application's lock never returned\n");
        abort();  // the switch and the set wait for each other: nothing can end them
    }
    EXPECT_TRUE(application.get());
    EXPECT_EQ(waits, simhost::waitCalls()) << "a set polled while the switch was under way";
    EXPECT_EQ(1, m_probe.current()) << "the switch is still in its notification";
    EXPECT_EQ(71, simisp::value(KEY_BRIGHTNESS));

    held.unlock();
    m_module.requireReturned("the module's wait for the application's lock");
    ASSERT_TRUE(waitFor([&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
    EXPECT_TRUE(waitFor([&] { return simisp::value(KEY_MIRROR) == 3; })) << "the mirror left to the switch";
    const std::vector<KeyVal> one = m_probe.schemeCopy(1);
    EXPECT_EQ(71, valueOf(one, KEY_BRIGHTNESS));
    EXPECT_EQ(3, valueOf(one, KEY_MIRROR));
    const std::vector<KeyVal> zero = m_probe.schemeCopy(0);
    EXPECT_EQ(50, valueOf(zero, KEY_BRIGHTNESS)) << "the scheme that was left keeps its own (the sample's)";
    EXPECT_EQ(0, valueOf(zero, KEY_MIRROR));
    m_controller.setVideoStreamModule(&m_video);
}

}  // namespace
