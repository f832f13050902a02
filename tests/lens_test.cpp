// Direct lens and status commands: two-step actions, plain sets and gets, the zoom ratio, execution status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "ISensorController.h"
#include "simisp.h"

namespace {

// Each test calls controller methods and compares the simulated ISP's call log with the exact list
// of commands and values expected, so an extra, missing or reordered call fails too. Most tests
// are tables: a case names a method and its command numbers, and one body runs for each case.
// Where a test has several stages, it clears the log between them so that each list covers one
// stage, and refusals are injected per command and direction. The last test adds a scheme store to
// show what direct commands leave unrecorded.
typedef std::vector<std::pair<u32, s32>> Sets;  // (command, value) of every ISP call

// Every ISP call, each of which must have gone in the direction.
Sets callsIn(int direction)
{
    // The returned list holds only commands and values, so the direction has to be checked here;
    // otherwise a get in place of a set would go unnoticed.
    for (const simisp::Call& call : simisp::calls()) EXPECT_EQ(direction, call.direction) << simisp::formatCall(call);
    return ispCommandWords();
}

// Most lens commands need no scheme store; the one test that does installs its own.
class LensTest : public ProbeControllerTest {};

struct TwoStepCase {
    const char* name;
    // A pointer to member is enough because these actions take no arguments; the tables below
    // whose methods do take some use std::function.
    bool (ISensorController::*action)();
    u32 modeCmd;
    s32 modeValue;
    u32 stepCmd;
};

// gtest finds this overload through the argument's type and prints the case by name instead of
// dumping its bytes.
void PrintTo(const TwoStepCase& c, std::ostream* os) { *os << c.name; }

class TwoStepTest : public LensTest, public ::testing::WithParamInterface<TwoStepCase> {};

TEST_P(TwoStepTest, SetsTheModeThenStepsAndStopsWhenTheModeIsRefused)
{
    const TwoStepCase& c = GetParam();
    EXPECT_TRUE((m_controller.*c.action)());
    // The order matters as well as the content: the mode must be in place before the step is sent,
    // and the step's value is 1 for every action.
    EXPECT_EQ((Sets{{c.modeCmd, c.modeValue}, {c.stepCmd, 1}}), callsIn(IA_CMD_OPT_SET));

    simisp::clearCalls();
    // With the step refused, the action returns false, yet the mode has already been set. No third
    // call follows to put the old mode back.
    simisp::failCommand(c.stepCmd, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE((m_controller.*c.action)());
    EXPECT_EQ((Sets{{c.modeCmd, c.modeValue}, {c.stepCmd, 1}}), callsIn(IA_CMD_OPT_SET));

    simisp::clearCalls();
    simisp::failCommand(c.modeCmd, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE((m_controller.*c.action)());
    EXPECT_EQ((Sets{{c.modeCmd, c.modeValue}}), callsIn(IA_CMD_OPT_SET));  // the step is never sent
}

// Actions of a pair share the mode command and value, so only the step command tells them apart:
// 1554 for far and 1553 for near, 83 for up and 84 for down. Swapping the two would fail here.
INSTANTIATE_TEST_SUITE_P(
    Actions, TwoStepTest,
    ::testing::Values(TwoStepCase{"FocusFar", &ISensorController::focusFar, 1536, 1, 1554},
                      TwoStepCase{"FocusNear", &ISensorController::focusNear, 1536, 1, 1553},
                      TwoStepCase{"IrisUp", &ISensorController::irisUp, 16, 3, 83},
                      TwoStepCase{"IrisDown", &ISensorController::irisDown, 16, 3, 84}),
    CaseName());

struct SetCase {
    const char* name;
    // Each lambda fixes its method's argument, so methods with and without one fit the same table.
    std::function<bool(ISensorController&)> call;
    u32 cmd;
    s32 value;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetCommandTest : public LensTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetCommandTest, SendsOneCommandAndReportsItsResult)
{
    const SetCase& c = GetParam();
    EXPECT_TRUE(c.call(m_controller));
    EXPECT_EQ((Sets{{c.cmd, c.value}}), callsIn(IA_CMD_OPT_SET));
    // The ISP's code, here -3, is reduced to false, so callers of these methods cannot tell one
    // refusal from another.
    simisp::failCommand(c.cmd, IA_CMD_OPT_SET, -3);
    EXPECT_FALSE(c.call(m_controller));
}

// Arguments must arrive unchanged, including the negative focus value -40, while the zoom steps
// take no argument and send 1.
INSTANTIATE_TEST_SUITE_P(
    Commands, SetCommandTest,
    ::testing::Values(SetCase{"ZoomIn", [](ISensorController& s) { return s.zoomIn(); }, 1569, 1},
                      SetCase{"ZoomOut", [](ISensorController& s) { return s.zoomOut(); }, 1570, 1},
                      SetCase{"ZoomValue", [](ISensorController& s) { return s.setZoomValue(24576); }, 1568, 24576},
                      SetCase{"PtzRunState", [](ISensorController& s) { return s.setPTZRunState(2); }, 1632, 2},
                      SetCase{"FocusValue", [](ISensorController& s) { return s.setFocusValue(-40); }, 1552, -40},
                      SetCase{"FocusMode", [](ISensorController& s) { return s.setFocusMode(2); }, 1536, 2}),
    CaseName());

struct GetCase {
    const char* name;
    // The int reference is the caller's variable, which lets the test check both what the ISP
    // receives in it and what is left there afterwards.
    std::function<bool(ISensorController&, int&)> call;
    u32 cmd;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class GetCommandTest : public LensTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(GetCommandTest, WritesTheIspAnswerIntoTheCallersVariable)
{
    const GetCase& c = GetParam();
    simisp::setValue(c.cmd, 4321);
    // Differs from the answer 4321 and turns up in the call log below, which proves that the
    // method passes the caller's value on instead of a fresh zero.
    int value = -1;
    EXPECT_TRUE(c.call(m_controller, value));
    EXPECT_EQ(4321, value);
    EXPECT_EQ((Sets{{c.cmd, -1}}), callsIn(IA_CMD_OPT_GET));  // the ISP saw the caller's word on entry

    simisp::failCommand(c.cmd, IA_CMD_OPT_GET, -1);
    // A new value, different from both -1 and 4321, so that neither a reset nor a leftover answer
    // could pass for an untouched variable.
    value = 17;
    EXPECT_FALSE(c.call(m_controller, value));
    EXPECT_EQ(17, value);  // a refusal before the record is touched leaves the variable alone
}

INSTANTIATE_TEST_SUITE_P(
    Commands, GetCommandTest,
    ::testing::Values(GetCase{"FocusValue", [](ISensorController& s, int& v) { return s.getFocusValue(v); }, 1552},
                      GetCase{"FocusMode", [](ISensorController& s, int& v) { return s.getFocusMode(v); }, 1536},
                      GetCase{"DNMode", [](ISensorController& s, int& v) { return s.getDNMode(v); }, 153},
                      GetCase{"WDR", [](ISensorController& s, int& v) { return s.getWDR(v); }, 2368},
                      GetCase{"AFStatistic",
                              [](ISensorController& s, int& v) {
                                  // getAFStatistic takes an unsigned reference, which an int
                                  // cannot bind to, so the value is copied in and out. The -1
                                  // keeps its bits on the way and is still logged as -1.
                                  unsigned u = (unsigned)v;
                                  const bool ok = s.getAFStatistic(u);
                                  // Copied back even when the call failed, so the check for an
                                  // untouched variable also covers this method.
                                  v = (int)u;
                                  return ok;
                              },
                              1648}),
    CaseName());

struct ZoomCase {
    int position;
    // Thousandths as an integer: 1500 means a magnification of 1.5.
    int ratio;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << "position " << c.position; }

class ZoomRatioTest : public LensTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomRatioTest, MagnificationInThousandths)
{
    simisp::setValue(1568, GetParam().position);
    int position = 0;
    // No case expects a negative ratio, so a method that left it unwritten would fail.
    int ratio = -1;
    EXPECT_TRUE(m_controller.getZoomValue(position, ratio));
    EXPECT_EQ(GetParam().position, position);
    EXPECT_EQ(GetParam().ratio, ratio);
}

// Positions from 0 up to 16384 give 1000 and those from 31424 up give 16000; negative positions
// also give the upper end, not the lower. In between, the ratio is interpolated: 20480 lies
// halfway between 16384 and 24576 and gives 1500. At 16385, 8191000 / 8192 truncates to 999, hence
// 1001; rounding to nearest would give 1000.
INSTANTIATE_TEST_SUITE_P(Positions, ZoomRatioTest,
                         ::testing::Values(ZoomCase{16384, 1000}, ZoomCase{24576, 2000}, ZoomCase{20480, 1500},
                                           ZoomCase{31424, 16000}, ZoomCase{100, 1000}, ZoomCase{0, 1000},
                                           ZoomCase{16385, 1001},  // 2000 - 8191000 / 8192, the division truncating
                                           ZoomCase{27264, 3000}, ZoomCase{31328, 15500}, ZoomCase{31425, 16000},
                                           ZoomCase{40000, 16000}, ZoomCase{-1, 16000}, ZoomCase{-30000, 16000}),
                         [](const ::testing::TestParamInfo<ZoomCase>& info) {
                             // gtest allows only letters, digits and underscores in test names, so
                             // a negative position cannot appear as it is written.
                             return numberName("Position", info.param.position);
                         });

TEST_F(LensTest, ZoomRatioIsUntouchedWhenThePositionCannotBeRead)
{
    // The ratio is derived from the position, so without a reading there is nothing to compute and
    // the caller's old ratio has to survive.
    simisp::failCommand(1568, IA_CMD_OPT_GET, -1);
    int position = 5;
    int ratio = 4242;
    EXPECT_FALSE(m_controller.getZoomValue(position, ratio));
    EXPECT_EQ(4242, ratio);
}

TEST_F(LensTest, ExecStatusAsksForTheCommandAndTracesItInHex)
{
    // Command 1539 is 0x603, the form in which the trace prints it.
    simisp::setExecStatus(1539, 2);
    const std::string trace = "=================  get exec status cmd(0x603)       value(2)   ======================\n";
    // One level on each side of the threshold: the status is returned at both, but the trace
    // appears only from 6.
    for (int level : {5, 6}) {
        m_root.setDebug(level);
        simisp::clearCalls();
        int status = -1;
        const std::string out = stdoutOf([&] { EXPECT_TRUE(m_controller.getCmdExecStatus(1539, status)); });
        EXPECT_EQ(2, status);
        EXPECT_EQ((Sets{{1539, -1}}), callsIn(IA_CMD_OPT_GET_EXEC_STATUS));
        // Compares two truths: at level 6 the prefix and the trace text must both be present, and
        // at level 5 they must not both be.
        EXPECT_EQ(level >= 6, out.find("[sensor dbg] file:ISensorController.cpp fun:getCmdExecStatus line:") !=
                                      std::string::npos &&
                                  out.find(trace) != std::string::npos)
            << out;
    }

    // The loop has left the debug level at 6, so the missing trace below comes from the failed
    // call and not from the level.
    simisp::failCommand(1539, IA_CMD_OPT_GET_EXEC_STATUS, -1);
    int status = 0;
    const std::string out = stdoutOf([&] { EXPECT_FALSE(m_controller.getCmdExecStatus(1539, status)); });
    EXPECT_EQ(std::string::npos, out.find("get exec status"));
}

TEST_F(LensTest, LensCommandsBypassTheCache)
{
    // The scheme records focus mode 0; focusFar leaves the ISP in mode 1 without touching the record,
    // so applying the recorded 0 with caching on is taken as already applied and skipped.
    install({schemeOf({{1536, 0}}), schemeOf({{1536, 0}})}, 0);
    EXPECT_TRUE(m_controller.focusFar());
    // The record still holds 0 while the ISP holds 1, and the rest of the test depends on this
    // mismatch.
    EXPECT_EQ(0, m_probe.scheme(0)[5].value);
    EXPECT_EQ(1, simisp::value(1536));
    // Drops the two calls made by focusFar, so that an empty log below speaks for setParameters
    // alone.
    simisp::clearCalls();
    KeyVal pair = {1536, 0};
    // The last argument turns caching on: the requested 0 equals the recorded 0, so success is
    // returned although nothing is sent. Code that mixes lens commands with cached parameters
    // cannot take that success as proof of the ISP's state.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(&pair, 1, true));
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ(1, simisp::value(1536));
}

}  // namespace
