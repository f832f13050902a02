// UI resource queries on a running controller: the style document, the language files, the offered values.
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace {

// The tests expect this text in the style document only while the matching show flag is false, so
// finding it means the option is hidden.
const char* const kWdrNote = "Wide dynamic range is not available";
const char* const kBeawayNote = "Corridor view is not available";

// Starts a controller for each test and owns the language records that the global configuration
// points to. The range tests further down build on the same running controller.
class UiQueryTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        start();
        // A fatal failure in SetUp makes googletest skip the test body, so no query runs against a
        // controller that refused the mode.
        ASSERT_TRUE(m_controller.setParamMode(0));
    }

    // uinit releases the file names; the record array is the test's and must not outlive it in g_stSysConf.
    void TearDown() override
    {
        // The base teardown comes first because the file names are reached through pstLanguage.
        // Clearing the pointer before it would leave the strdup copies unreleased.
        ControllerTest::TearDown();
        g_stSysConf.pstLanguage = nullptr;
        g_stSysConf.nLanguageNum = 0;
    }

    // Each record needs three strings in the order id, language file, common file; they are
    // indexed without a check. The names are heap copies because the library, not the test,
    // releases them.
    void setLanguages(const std::vector<std::vector<std::string>>& records)
    {
        m_languages.assign(records.size(), UILanguageRes());
        for (size_t i = 0; i < records.size(); ++i) {
            m_languages[i].nLanguageId = atoi(records[i][0].c_str());
            m_languages[i].szLanguageFile = strdup(records[i][1].c_str());
            m_languages[i].szCommonFile = strdup(records[i][2].c_str());
        }
        // Taken only after the vector has its final size, since a later reallocation would leave
        // the global pointer stale.
        g_stSysConf.pstLanguage = m_languages.data();
        g_stSysConf.nLanguageNum = (u32)m_languages.size();
    }

    std::vector<UILanguageRes> m_languages;
};

TEST_F(UiQueryTest, TheStyleDocumentFollowsTheShowFlagsAndHoldsOnlyTheCurrentCall)
{
    const std::string shown = m_controller.getUIStyleFile();
    EXPECT_FALSE(contains(shown, kWdrNote));
    EXPECT_FALSE(contains(shown, kBeawayNote));
    // One opening tag shows that the text is a single document and not several joined together.
    EXPECT_EQ(1, occurrences(shown, "<ImageSetting"));

    m_controller.setShowWDRFalg(false);
    const std::string wdrHidden = m_controller.getUIStyleFile();
    EXPECT_TRUE(contains(wdrHidden, kWdrNote));
    EXPECT_FALSE(contains(wdrHidden, kBeawayNote));

    m_controller.setShowBeawayFalg(false);
    const std::string bothHidden = m_controller.getUIStyleFile();
    EXPECT_TRUE(contains(bothHidden, kWdrNote));
    EXPECT_TRUE(contains(bothHidden, kBeawayNote));

    m_controller.setShowWDRFalg(true);
    m_controller.setShowBeawayFalg(true);
    // After four calls and both flags switched back, the text must equal the first answer.
    // Anything left over from an earlier call, or a flag that does not reverse, breaks the
    // equality.
    EXPECT_EQ(shown, m_controller.getUIStyleFile());
}

TEST_F(UiQueryTest, LanguageQueriesFindTheRecordOrFallBackToTheFirst)
{
    setLanguages({{"1", "lang_en.xml", "common_en.xml"}, {"2", "lang_de.xml", "common_de.xml"}});
    // Id 2 sits in the second record, so a lookup that ignored the id and took the first record
    // would fail here.
    EXPECT_EQ("lang_de.xml", m_controller.getUILanguageFile(2));
    EXPECT_EQ("common_de.xml", m_controller.getUICommonFile(2));
    EXPECT_EQ("lang_en.xml", m_controller.getUILanguageFile(1));

    m_root.setDebug(6);
    StdoutCapture output;
    EXPECT_EQ("common_en.xml", m_controller.getUICommonFile(7));
    EXPECT_EQ("lang_en.xml", m_controller.getUILanguageFile(7));
    // Id 7 matches neither record. Each of the two lookups leaves one line, hence 2; the lookups
    // that succeeded ran before the capture began.
    EXPECT_EQ(2, occurrences(output.text(), "LanguageId(7)\n"));
}

TEST_F(UiQueryTest, LanguageQueriesWithoutRecordsAnswerEmpty)
{
    EXPECT_EQ(0u, g_stSysConf.nLanguageNum) << "the library never fills the records";
    EXPECT_EQ("", m_controller.getUILanguageFile(1));
    EXPECT_EQ("", m_controller.getUICommonFile(1));

    // A record array with a count of 0 is not read either.
    m_languages.assign(1, UILanguageRes());
    // The id equals the one queried, so only the count of 0 can keep this record from being found.
    m_languages[0].nLanguageId = 1;
    g_stSysConf.pstLanguage = m_languages.data();
    EXPECT_EQ("", m_controller.getUILanguageFile(1));
    EXPECT_EQ("", m_controller.getUICommonFile(1));
}

// --- The values that the ISP offers for the range commands.

class RangeTest : public UiQueryTest {
protected:
    void SetUp() override
    {
        UiQueryTest::SetUp();
        // Clearing comes after the base setup has started the controller, so that the list holds
        // just KEY_MAX_SHUTTER. The call log is cleared last, which makes countIspCalls count from
        // the test body on.
        simisp::clearDynamic();
        simisp::setDynamic(KEY_MAX_SHUTTER, 2, {1, 2, 4});
        simisp::clearCalls();
    }
};

TEST_F(RangeTest, AnswersTheDefaultAndAppendsTheOfferedValues)
{
    // -9 is not among the offered values, so it shows whether the query wrote the default or left
    // it alone.
    int defaultValue = -9;
    std::string range;
    {
        StdoutCapture output;
        EXPECT_TRUE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
        EXPECT_EQ("cmd=49 DefaltParam=2 strParamRange=1 2 4\n", output.text());
    }
    EXPECT_EQ(2, defaultValue);
    EXPECT_EQ("1 2 4", range);

    StdoutCapture output;
    EXPECT_TRUE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    // The string is not cleared by the query and no separator is put between the calls: "1 2 4"
    // followed by "1 2 4" gives "1 2 41 2 4". A caller wanting a fresh list must pass an empty
    // string.
    EXPECT_EQ("1 2 41 2 4", range);
    EXPECT_EQ("cmd=49 DefaltParam=2 strParamRange=1 2 41 2 4\n", output.text());
}

TEST_F(RangeTest, OnlyListedRangeCommandsAreAnswered)
{
    simisp::setDynamic(KEY_BRIGHTNESS, 50, {10, 50, 90});  // listed, but no range command
    int defaultValue = -9;
    std::string range = "kept";
    EXPECT_FALSE(m_controller.getSensorParamRange(KEY_BRIGHTNESS, defaultValue, range));
    EXPECT_FALSE(m_controller.getSensorParamRange(KEY_IRIS_POSITION, defaultValue, range));  // not listed
    EXPECT_EQ(-9, defaultValue);
    EXPECT_EQ("kept", range);
    // A count of 0 shows that both refusals happen before the ISP is asked for the attributes.
    EXPECT_EQ(0u, countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_GET_PARAM_RNAGE) +
                      countIspCalls(KEY_IRIS_POSITION, IA_CMD_OPT_GET_PARAM_RNAGE));

    // Listing the command is the only change, and now the same call succeeds: "kept" plus "3"
    // gives "kept3".
    simisp::setDynamic(KEY_IRIS_POSITION, 3, {3});
    EXPECT_TRUE(m_controller.getSensorParamRange(KEY_IRIS_POSITION, defaultValue, range));
    EXPECT_EQ("kept3", range);
}

struct RangeCommandCase {
    const char* name;
    int cmd;
    bool answered;
};
// googletest finds this overload by argument-dependent lookup and prints the name in failure
// messages in place of the raw bytes of the struct.
void PrintTo(const RangeCommandCase& c, std::ostream* os) { *os << c.name; }

// The fixture already descends from the googletest base class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class RangeCommandTest : public RangeTest, public ::testing::WithParamInterface<RangeCommandCase> {};

TEST_P(RangeCommandTest, ExactlyTheFourRangeCommandsAreAnswered)
{
    const RangeCommandCase& c = GetParam();
    simisp::setDynamic((u32)c.cmd, 7, {5, 7, 9});  // listed, whatever the command
    int defaultValue = -9;
    std::string range;
    std::string printed;
    const bool answered =
        captured(printed, [&] { return m_controller.getSensorParamRange(c.cmd, defaultValue, range); });
    EXPECT_EQ(c.answered, answered);
    // The list the library exports for tools names exactly the commands it answers.
    EXPECT_EQ(c.answered, std::count(SNS_RANGE_CMDS, SNS_RANGE_CMDS + SNS_RANGE_CMD_NUM, (u32)c.cmd) == 1);
    if (c.answered) {
        EXPECT_EQ(7, defaultValue);
        EXPECT_EQ("5 7 9", range);
        EXPECT_EQ("cmd=" + std::to_string(c.cmd) + " DefaltParam=7 strParamRange=5 7 9\n", printed);
    } else {
        EXPECT_EQ(-9, defaultValue);
        EXPECT_EQ("", range);
        EXPECT_EQ("", printed);
        EXPECT_EQ(0u, countIspCalls((u32)c.cmd, IA_CMD_OPT_GET_PARAM_RNAGE));
    }
}

// The false cases sit directly beside the answered numbers: 48 and 51 around 49 and 50, 81 and 83
// around 82, 1536 and 1538 around 1537. A comparison widened by one would be caught.
INSTANTIATE_TEST_SUITE_P(
    Commands, RangeCommandTest,
    ::testing::Values(RangeCommandCase{"MaxShutter49", KEY_MAX_SHUTTER, true},
                      RangeCommandCase{"FixShutter50", KEY_FIX_SHUTTER, true},
                      RangeCommandCase{"IrisPosition82", KEY_IRIS_POSITION, true},
                      RangeCommandCase{"AutoFocusNearLimit1537", KEY_AUTO_FOCUS_NEAR_LIMIT, true},
                      RangeCommandCase{"Neighbour48", 48, false}, RangeCommandCase{"Neighbour51", 51, false},
                      RangeCommandCase{"Neighbour81", 81, false}, RangeCommandCase{"Neighbour83", 83, false},
                      RangeCommandCase{"Neighbour1536", 1536, false}, RangeCommandCase{"Neighbour1538", 1538, false}),
    CaseName());

TEST_F(RangeTest, NoOfferedValuesSetsTheDefaultAndLeavesTheRange)
{
    simisp::setDynamic(KEY_FIX_SHUTTER, 9, {});
    int defaultValue = -9;
    std::string range = "abc";
    StdoutCapture output;
    EXPECT_TRUE(m_controller.getSensorParamRange(KEY_FIX_SHUTTER, defaultValue, range));
    // The printed line carries the caller's whole string, so "abc" appears although nothing was
    // offered.
    EXPECT_EQ("cmd=50 DefaltParam=9 strParamRange=abc\n", output.text());
    EXPECT_EQ(9, defaultValue);
    EXPECT_EQ("abc", range);
}

TEST_F(RangeTest, FailedQueriesAreReportedAndAnswerNothing)
{
    int defaultValue = -9;
    std::string range = "kept";
    simisp::failCommand(KEY_MAX_SHUTTER, IA_CMD_OPT_GET_PARAM_RNAGE, -1);
    {
        StdoutCapture output;
        // The attributes were not delivered: answered false, as documented, rather than true with a default
        // the ISP never gave.
        EXPECT_FALSE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
        // The expected text quotes the library's source expression, so renaming a variable inside
        // that assertion changes what this test must look for.
        EXPECT_TRUE(contains(output.text(), "SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_GET_PARAM_RNAGE, "
                                            "(void*)(&stDynamicParam))   ~~~Assertion failed."))
            << output.text();
        EXPECT_FALSE(contains(output.text(), "cmd=")) << "no offered values were printed: " << output.text();
    }
    EXPECT_EQ(-9, defaultValue);
    EXPECT_EQ("kept", range);

    // The first failure is lifted so that the second part fails at fetching the command list,
    // before any attribute query.
    simisp::clearFailures();
    simisp::failCommand(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
    StdoutCapture output;
    EXPECT_FALSE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    EXPECT_TRUE(contains(output.text(), "SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, "
                                        "(void*)(&dnaCmdList))   ~~~Assertion failed."))
        << output.text();
    EXPECT_EQ("kept", range);
}

TEST_F(RangeTest, CountsBeyondTheRecordsAreNotFollowed)
{
    int defaultValue = -9;
    std::string range;
    // The count claims 1000 while one command is listed; the command must still be found and
    // answered normally.
    simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 1000);
    EXPECT_TRUE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    EXPECT_EQ("1 2 4", range);

    // Only the first 16 commands count, whatever the count claims.
    simisp::clearDynamic();
    // Commands 3000 to 3015 take the 16 places, which makes KEY_MAX_SHUTTER the 17th. Even with a
    // count of 17 it must be treated as not listed.
    for (u32 cmd = 3000; cmd < 3016; ++cmd) simisp::setDynamic(cmd, 0, {0});
    simisp::setDynamic(KEY_MAX_SHUTTER, 2, {1, 2, 4});
    simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 17);
    range.clear();
    EXPECT_FALSE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    simisp::clearFaults();

    simisp::clearDynamic();
    std::vector<s32> offers;
    for (s32 v = 1; v <= 64; ++v) offers.push_back(v);
    simisp::setDynamic(KEY_MAX_SHUTTER, 1, offers);
    // 64 values are offered while the count claims 65. Reading the range back must give 64 numbers
    // ending in 64, with nothing from behind the last item.
    simisp::setFault(simisp::FAULT_ITEMS_OVERFLOW, true, 65);
    range.clear();
    EXPECT_TRUE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    std::istringstream numbers(range);
    std::vector<int> read;
    for (int n; numbers >> n;) read.push_back(n);
    EXPECT_EQ(64u, read.size()) << range;
    EXPECT_EQ(64, read.back());
}

}  // namespace
