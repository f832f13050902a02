// The schedule read out of the schemes: the values that make a timed scheme, and the scheme that a plate
// camera's day/night rule goes to when its store holds few schemes.
#include <limits.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace {

// --- Any non-zero KEY_SCHEME_ENABLE makes a timed scheme.

struct EnableCase {
    const char* name;
    s32 enable;
    bool timed;
};
void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.name; }

// A controller built by hand at a pinned clock, its iterations' wait short.
class PinnedClockTest : public ProbeControllerTest {
protected:
    void SetUp() override
    {
        ProbeControllerTest::SetUp();
        simhost::setWaitScale(0.001);  // the iteration's one-second wait
        simhost::pinClock(12, 0);
    }
    void TearDown() override
    {
        simhost::unpinClock();
        ProbeControllerTest::TearDown();
    }
};

class EnableTest : public PinnedClockTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTest, AnyNonZeroValueMakesATimedScheme)
{
    const EnableCase& c = GetParam();
    // Scheme 1 has the window 8:00 to 18:00 and the value under test; scheme 0 and the factory scheme are
    // untimed. No scheme is current yet, so the iteration below switches whichever scheme it picks.
    const std::vector<KeyVal> untimed = withValues(schemeOf({{KEY_BRIGHTNESS, 50}}), {{KEY_SCHEME_END_HOUR, 24}});
    install({untimed,
             withValues(schemeOf({{KEY_BRIGHTNESS, 70}}),
                        {{KEY_SCHEME_ENABLE, c.enable}, {KEY_SCHEME_START_HOUR, 8}, {KEY_SCHEME_END_HOUR, 18}}),
             untimed},
            -1);
    int nScheme = -5;
    int nSchedule = -5;
    EXPECT_EQ(SNS_SUCCESS, m_controller.judgeCurScheme(nScheme, nSchedule));
    EXPECT_EQ(c.timed ? 1 : 0, nScheme);
    EXPECT_EQ(c.timed ? 1 : 0, nSchedule);

    // One iteration of an ordinary camera's thread runs the scheme the schedule picked.
    EXPECT_EQ(SNS_SUCCESS, m_controller.sensorThread());
    EXPECT_EQ(c.timed ? 1 : 0, m_probe.current());
    EXPECT_EQ(c.timed ? 70 : 50, simisp::value(KEY_BRIGHTNESS));
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnableTest,
    ::testing::Values(EnableCase{"One", 1, true}, EnableCase{"Two", 2, true}, EnableCase{"MinusOne", -1, true},
                      EnableCase{"Lowest", INT_MIN, true}, EnableCase{"Highest", INT_MAX, true},
                      EnableCase{"LowByteZero", 256, true}, EnableCase{"LowHalfZero", 65536, true},
                      EnableCase{"Zero", 0, false}),
    CaseName());

// --- The window rule the library exports is the one its sensor thread decides by.

struct WindowCase {
    const char* name;
    s32 enable, startHour, startMinute, endHour, endMinute;
    int hour, minute;  // the clock
    bool holds;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowRuleTest : public PinnedClockTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowRuleTest, TheExportedRuleIsTheScheduleOfTheSensorThread)
{
    const WindowCase& c = GetParam();
    const std::vector<KeyVal> timed = withValues(schemeOf({{KEY_BRIGHTNESS, 70}}),
                                                 {{KEY_SCHEME_ENABLE, c.enable},
                                                  {KEY_SCHEME_START_HOUR, c.startHour},
                                                  {KEY_SCHEME_START_MIN, c.startMinute},
                                                  {KEY_SCHEME_END_HOUR, c.endHour},
                                                  {KEY_SCHEME_END_MIN, c.endMinute}});
    const u32 time = (u32)(c.hour * 100 + c.minute);
    EXPECT_EQ(c.holds, schemeWindowHolds(timed.data(), (u32)timed.size(), time));
    EXPECT_FALSE(schemeWindowHolds(timed.data(), 4, time)) << "fewer pairs than the schedule keys";
    EXPECT_FALSE(schemeWindowHolds(nullptr, 5, time));

    // Scheme 0 is the timed one, and the thread's choice at that clock follows the rule.
    install({timed, withValues(schemeOf({{KEY_BRIGHTNESS, 50}}), {{KEY_SCHEME_END_HOUR, 24}})}, -1);
    simhost::pinClock(c.hour, c.minute);
    int nScheme = -5;
    int nSchedule = -5;
    EXPECT_EQ(SNS_SUCCESS, m_controller.judgeCurScheme(nScheme, nSchedule));
    EXPECT_EQ(0, nScheme);
    EXPECT_EQ(c.holds ? 1 : 0, nSchedule);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowRuleTest,
    ::testing::Values(WindowCase{"Inside", 1, 8, 0, 18, 0, 12, 0, true},
                      WindowCase{"AtTheStart", 1, 8, 30, 18, 0, 8, 30, true},
                      WindowCase{"AtTheEnd", 1, 8, 0, 18, 0, 18, 0, false},
                      WindowCase{"Disabled", 0, 8, 0, 18, 0, 12, 0, false},
                      WindowCase{"WholeDay", 1, 0, 0, 24, 0, 23, 59, true},
                      WindowCase{"StartAfterEnd", 1, 18, 0, 8, 0, 12, 0, false},
                      WindowCase{"MinutesPastTheHour", 1, 8, 0, 11, 70, 11, 59, true},
                      WindowCase{"NegativeStartIsUnsigned", 1, -1, 0, 18, 0, 12, 0, false},
                      WindowCase{"NegativeEndIsUnsigned", 1, 8, 0, -1, 0, 12, 0, true}),
    CaseName());

// --- The night scheme of a plate camera with no user scheme, one, or two.

struct NightCase {
    const char* name;
    int userSchemes;  // max_scheme of the module
    int dayNight;     // the ISP's day/night state
    int scheme;       // the scheme init's first iteration applies
};
void PrintTo(const NightCase& c, std::ostream* os) { *os << c.name; }

class NightSchemeTest : public ControllerTest, public ::testing::WithParamInterface<NightCase> {
protected:
    NightSchemeTest() : ControllerTest("lpr") {}
};

TEST_P(NightSchemeTest, TheDayNightRuleStaysInsideTheStore)
{
    const NightCase& c = GetParam();
    // A non-zero factory day/night mode, so that the mode the plate switch forces to 0 shows.
    const std::string stylePath = "/hd1/moduleConfig/sensorConfig/style/Style.xml";
    std::string style = m_root.readFile(stylePath);
    const std::string dnMode = "id=\"144\" value=\"0\"";
    ASSERT_NE(std::string::npos, style.find(dnMode));
    m_root.writeFile(stylePath, style.replace(style.find(dnMode), dnMode.size(), "id=\"144\" value=\"2\""));
    simisp::setDayNight(c.dayNight);
    start(makeModule(6200, "(max_scheme=" + std::to_string(c.userSchemes) + ")(sensor=imx290)(lens=motor)"));
    ASSERT_TRUE(m_probe.lprMode());
    ASSERT_EQ((u32)c.userSchemes, schemeSum());
    ASSERT_TRUE(m_controller.setParamMode(0));  // the thread leaves what init applied

    EXPECT_EQ(c.scheme, m_probe.current());
    // The plate switch sent that scheme whole, with the day/night mode forced to 0.
    const std::vector<KeyVal> applied = m_probe.schemeCopy(c.scheme);
    ASSERT_EQ(m_probe.keyValSum(), applied.size());
    EXPECT_EQ(2, valueOf(m_probe.schemeCopy((int)schemeSum()), KEY_DN_MODE));
    EXPECT_EQ(0, simisp::value(KEY_DN_MODE));
    for (const KeyVal& pair : applied) {
        if (isPlainKey(pair.key) && pair.key != KEY_DN_MODE) {
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key;
        }
    }
    // Only a store with a user scheme 1 has the night values; otherwise scheme 1 is the factory scheme.
    const bool nightValues = c.scheme == 1 && c.userSchemes >= 2;
    EXPECT_EQ(nightValues, valueOf(applied, KEY_MAX_SHUTTER) == 18) << pairsText(applied);
}

INSTANTIATE_TEST_SUITE_P(Stores, NightSchemeTest,
                         ::testing::Values(NightCase{"NoUserSchemeAtNight", 0, 1, 0},
                                           NightCase{"NoUserSchemeByDay", 0, 0, 0},
                                           NightCase{"OneUserSchemeAtNight", 1, 1, 1},
                                           NightCase{"OneUserSchemeByDay", 1, 0, 0},
                                           NightCase{"TwoUserSchemesAtNight", 2, 1, 1},
                                           NightCase{"TwoUserSchemesByDay", 2, 0, 0}),
                         CaseName());

}  // namespace
