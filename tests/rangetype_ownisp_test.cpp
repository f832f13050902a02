// The offered values of a range command from an ISP whose attributes are not a list (attr_type other than 0).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ISensorController.h"
#include "ia_ioctrl.h"

namespace {

s32 g_attrType = 0;

}  // namespace

// Lists command 49 and describes it with g_attrType, a default of 6 and the values 6 and 8; refuses the rest.
extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data)
{
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET && direction == IA_CMD_OPT_GET) {
        dnaCmdList* list = static_cast<dnaCmdList*>(data);
        list->cmd_cnt = 1;
        list->cmd_list[0] = KEY_MAX_SHUTTER;
        return 0;
    }
    if (command == (ia_cmd_e)KEY_MAX_SHUTTER && direction == IA_CMD_OPT_GET_PARAM_RNAGE) {
        ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
        attr->attr_type = g_attrType;
        attr->default_value = 6;
        attr->items_cnt = 2;
        attr->item[0] = 6;
        attr->item[1] = 8;
        return 0;
    }
    return -1;
}

namespace {

struct TypeCase {
    const char* name;
    s32 attrType;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class RangeTypeTest : public ::testing::TestWithParam<TypeCase> {
protected:
    // The reports of the query read their control file under a device root of the test's own.
    void SetUp() override
    {
        char pattern[] = "/tmp/rangetype_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
        setenv("SENSOR_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SENSOR_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::string m_root;
};

TEST_P(RangeTypeTest, AnswersTrueButReadsOnlyAListOfValues)
{
    g_attrType = GetParam().attrType;
    const bool list = g_attrType == 0;
    ISensorController controller;
    int defaultValue = -9;
    std::string range = "kept";
    ::testing::internal::CaptureStdout();
    const bool answered = controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered);
    EXPECT_EQ(list ? 6 : -9, defaultValue);
    EXPECT_EQ(list ? "kept6 8" : "kept", range);
    EXPECT_EQ(list ? "cmd=49 DefaltParam=6 strParamRange=kept6 8\n" : "", printed);
}

INSTANTIATE_TEST_SUITE_P(Types, RangeTypeTest,
                         ::testing::Values(TypeCase{"List", 0}, TypeCase{"One", 1}, TypeCase{"Two", 2},
                                           TypeCase{"MinusOne", -1}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

}  // namespace
