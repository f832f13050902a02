// A suite that brings its own ia_ioctrl instead of the simulated ISP, as a camera port's tests would.
#include <gtest/gtest.h>

#include <vector>

#include "ControllerProbe.h"
#include "ISensorController.h"
#include "ia_ioctrl.h"

namespace {

struct Sent {
    u32 command;
    int direction;
    s32 value;
};
std::vector<Sent> g_sent;
int g_refuse = -1;  // the command this ISP refuses, -1 for none

}  // namespace

// This definition, not libsimisp's, is what libpraxel.so resolves ia_ioctrl to in this process.
extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data)
{
    g_sent.push_back({command, (int)direction, *static_cast<s32*>(data)});
    return (int)command == g_refuse ? -5 : 0;
}

TEST(CustomIspTest, TheLibraryTalksToTheIspOfItsHost)
{
    ISensorController controller;
    SensorControllerProbe probe(controller);
    probe.install({{{8000, 0}, {34, 0}, {2337, 0}}, {{8000, 0}, {34, 0}, {2337, 0}}}, 0);

    KeyVal pairs[] = {{8000, 1}, {34, 70}, {2337, 40}};
    g_refuse = 2337;
    EXPECT_EQ(-2337, controller.setParameters(pairs, 3, true));
    ASSERT_EQ(2u, g_sent.size());
    EXPECT_EQ(34u, g_sent[0].command);
    EXPECT_EQ(IA_CMD_OPT_SET, g_sent[0].direction);
    EXPECT_EQ(70, g_sent[0].value);
    EXPECT_EQ(2337u, g_sent[1].command);
    EXPECT_EQ(70, probe.scheme(0)[1].value);  // applied and recorded
    EXPECT_EQ(0, probe.scheme(0)[2].value);   // refused: not recorded

    int position = 0;
    int ratio = 0;
    EXPECT_TRUE(controller.getZoomValue(position, ratio));
    EXPECT_EQ(1568u, g_sent.back().command);
    EXPECT_EQ(IA_CMD_OPT_GET, g_sent.back().direction);
    probe.release();
}
