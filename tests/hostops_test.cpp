// Host parameter operations on a running controller: texts, single keys, restoring, the stored scheme,
// the sensor check and the version text, and what hostile texts leave behind.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "SensorFile.h"

namespace {

// The line that getParameters and SensorCheck print for a refused id list: file name, line, text.
bool printedRefusal(const std::string& printed, const std::string& ids)
{
    // The ids are escaped because their parentheses would otherwise act as regex groups. The
    // source line number is matched as any digits, so edits to the controller do not break the
    // check.
    return std::regex_search(printed, std::regex("ISensorController\\.cpp[0-9]+ getParameters fail p_strIds = " +
                                                 regexLiteral(ids) + " \n"));
}

// Sorting makes the comparison independent of the sending order, while a command sent twice still
// counts twice.
std::vector<u32> commandsOf(const std::vector<KeyVal>& sets)
{
    std::vector<u32> commands;
    for (const KeyVal& set : sets) commands.push_back(set.key);
    std::sort(commands.begin(), commands.end());
    return commands;
}

class HostOpsTest : public ControllerTest {
protected:
    // A derived fixture passes another machine name to run the same operations on a different
    // camera.
    explicit HostOpsTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    // Started in manual mode with scheme 0 current, the ISP's record cleared.
    void SetUp() override
    {
        ControllerTest::SetUp();
        start();
        // Manual mode with scheme 0 gives every test the same starting point. The calls are
        // cleared last, so those made by start-up and by this switch do not count in a test. A
        // failed ASSERT here keeps the test body from running.
        ASSERT_TRUE(m_controller.setParamMode(0));
        ASSERT_EQ(0, currentScheme());
        simisp::clearCalls();
    }

    // This reads a copy of whichever scheme is current at the moment, so after a switch to scheme
    // 1 it answers from scheme 1.
    s32 stored(u32 key) { return valueOf(m_probe.schemeCopy(m_probe.current()), key); }
};

// --- Setting from text.

TEST_F(HostOpsTest, TheSchemeTextRoundTripsThroughTheCacheAndIsSentWholeWithoutIt)
{
    std::string text;
    ASSERT_TRUE(m_controller.getAllParameters(text));
    EXPECT_EQ(0u, text.find("(8000,1)(8001,0)(8002,0)(8003,24)(8004,0)(34,50)")) << text;
    // The copy is taken after getAllParameters, because that call may correct stored values; a
    // copy taken earlier could differ from the text.
    const std::vector<KeyVal> before = m_probe.schemeCopy(0);
    simisp::clearCalls();

    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(text, true));
    EXPECT_TRUE(ispSets().empty()) << "the current values are skipped: " << pairsText(ispSets());

    // Without the cache nothing is compared with the stored values, so each pair goes out except
    // the schedule keys, which have no ISP command to expect here. Keys are turned into their
    // commands first, since the ISP's record lists commands.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(text, false));
    std::vector<u32> expected;
    for (const KeyVal& pair : before)
        if (!isScheduleKey(pair.key)) expected.push_back(commandOfKey(pair.key));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, commandsOf(ispSets()));
    EXPECT_TRUE(samePairs(before, m_probe.schemeCopy(0))) << "nothing sent without the cache is recorded";
}

struct TextCase {
    const char* name;
    std::string text;
    // The pairs the ISP must receive, in this order. The same values must also end up in the
    // cache.
    std::vector<KeyVal> sent;
};
// Cases print by name; gtest would otherwise dump their bytes, padding included.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class LooseTextTest : public HostOpsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LooseTextTest, AppliesThePairsItCanRead)
{
    // Success does not mean that every pair was read: a pair that cannot be read is passed over,
    // and the rest of the text is still applied.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(GetParam().text, true));
    EXPECT_TRUE(samePairs(GetParam().sent, ispSets())) << pairsText(ispSets());
    for (const KeyVal& pair : GetParam().sent) EXPECT_EQ(pair.value, stored(pair.key)) << "key " << pair.key;
}

// Both values differ from the stored 50. With an equal value the cache would skip the pair, and a
// case could not tell a skipped pair from an unreadable one.
const std::vector<KeyVal> kTwo = {{KEY_BRIGHTNESS, 60}, {KEY_SATURATION, 61}};

// Blanks are accepted before a number but not between the key and the comma: "(34 ,60)(2337,61)"
// sets only 2337. A pair without its closing parenthesis is dropped, so "(34,60)(2337,61" sets
// only 34. Characters outside the parentheses do no harm.
INSTANTIATE_TEST_SUITE_P(
    Texts, LooseTextTest,
    ::testing::Values(TextCase{"Canonical", "(34,60)(2337,61)", kTwo},
                      TextCase{"CommaAndBlankBetween", "(34,60), (2337,61)\n", kTwo},
                      TextCase{"BlanksAround", "  (34,60) (2337,61)  ", kTwo},
                      TextCase{"BlanksBeforeNumbers", "( 34, 60)(2337,\t61)", kTwo},
                      TextCase{"LettersAround", "x(34,60)y(2337,61)z", kTwo},
                      TextCase{"Signs", "(+34,-5)", {{KEY_BRIGHTNESS, -5}}},
                      TextCase{"TrailingOpen", "(34,60)(", {{KEY_BRIGHTNESS, 60}}},
                      TextCase{"LastPairUnclosed", "(34,60)(2337,61", {{KEY_BRIGHTNESS, 60}}},
                      TextCase{"CloseBeforeOpen", ")(34,60)", {{KEY_BRIGHTNESS, 60}}},
                      TextCase{"BlankBeforeCommaSkipped", "(34 ,60)(2337,61)", {{KEY_SATURATION, 61}}},
                      TextCase{"LettersForKeySkipped", "(34,60)(abc,1)(2337,61)", kTwo},
                      TextCase{"KeyWithoutValueSkipped", "(34)(2337,61)", {{KEY_SATURATION, 61}}},
                      TextCase{"ValueMissingSkipped", "(34,)(2337,61)", {{KEY_SATURATION, 61}}},
                      TextCase{"Empty", "", {}}),
    CaseName());

TEST_F(HostOpsTest, AFailingHandlerStopsTheTextAndReturnsItsNegatedKey)
{
    // Pairs are handled from left to right and nothing is rolled back. Key 34 is sent and recorded
    // as 60, 2337 fails and gives the result -2337, and 2353 is not reached.
    simisp::failCommand(KEY_SATURATION, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(-(int)KEY_SATURATION, m_controller.setParameters("(34,60)(2337,61)(2353,62)", true));
    EXPECT_EQ(0u, countIspCalls(KEY_CONTRAST, IA_CMD_OPT_SET));
    EXPECT_EQ(60, stored(KEY_BRIGHTNESS));
    EXPECT_EQ(50, stored(KEY_SATURATION)) << "a refused value is not recorded";
    EXPECT_EQ(50, stored(KEY_CONTRAST));
}

// The work array holds one scheme's pairs: a text with more is refused whole, with a report, and nothing of
// it reaches the ISP or the cache; a text of exactly that many is applied.
TEST_F(HostOpsTest, ATextOfMorePairsThanTheWorkArrayHoldsIsRefusedWhole)
{
    const u32 capacity = m_probe.keyValSum();
    // The loop below uses 1000 pairs as a text far over the limit, which holds only while the
    // capacity is smaller than that.
    ASSERT_LT(capacity, 1000u);
    // Each pair sets the same key, to 0, 1, 2 and so on. Neighbouring values differ, so the cache
    // skips none of them, and the last stored value is the number of pairs minus one.
    auto text = [](u32 pairs) {
        std::string t;
        for (u32 i = 0; i < pairs; ++i) t += "(34," + std::to_string(i) + ")";
        return t;
    };
    for (u32 pairs : {capacity + 1, 1000u}) {
        for (bool cache : {false, true}) {
            simisp::clearCalls();
            StdoutCapture output;
            EXPECT_EQ(-1, m_controller.setParameters(text(pairs), cache)) << pairs;
            EXPECT_NE(std::string::npos, output.text().find("keyvalPairCount(p_Parameters) <= m_nKeyValSum   ~~~Assertion "
                                                            "failed.")) << output.text();
            EXPECT_NE(std::string::npos,
                      output.text().find("p_Parameters holds more than m_nKeyValSum(" + std::to_string(capacity) + ") pairs"))
                << output.text();
            EXPECT_TRUE(simisp::calls().empty()) << pairs;
            EXPECT_EQ(50, stored(KEY_BRIGHTNESS));
        }
    }
    // Text that is no pair does not count: one pair too many that does not read is no pair too many.
    simisp::clearCalls();
    // The text holds as many readable pairs as fit, plus "(x,1)". Counting each opening
    // parenthesis would refuse it; counting only readable pairs lets it through.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters(text(capacity) + "(x,1)", true));
    // As many sends as pairs show that repeated keys are not merged: each pair is applied in turn,
    // and the last one decides what is stored.
    EXPECT_EQ(capacity, countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_SET));
    EXPECT_EQ((s32)capacity - 1, stored(KEY_BRIGHTNESS));
}

// --- Refused id lists.

class RefusedIdListTest : public HostOpsTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RefusedIdListTest, IsPrintedAndAnswersNothing)
{
    const std::string ids = GetParam();
    // The preset text shows that a refused list leaves the output alone, rather than clearing it.
    std::string out = "kept";
    {
        StdoutCapture output;
        EXPECT_FALSE(m_controller.getParameters(ids, out));
        EXPECT_TRUE(printedRefusal(output.text(), ids)) << output.text();
    }
    EXPECT_EQ("kept", out);

    std::string check = ids;
    StdoutCapture output;
    // SensorCheck returns 0 for a refused list, the same as for success. A caller can tell the two
    // apart only by the printed line or by the unchanged text.
    EXPECT_EQ(0, m_controller.SensorCheck(check));
    EXPECT_TRUE(printedRefusal(output.text(), ids)) << output.text();
    EXPECT_EQ(ids, check);
    EXPECT_TRUE(simisp::calls().empty()) << "no ISP request for a refused list";
}

// The list must be one pair of parentheses around the whole text, with nothing before, after or
// nested inside. A hundred commas make 101 items even though they are all empty, so that list is
// over the limit as well.
INSTANTIATE_TEST_SUITE_P(IdLists, RefusedIdListTest,
                         ::testing::Values("", "()", "16,144", "(16,144", "(16)x", "(16)(144)", "x(16)", "((16))",
                                           " (16)", "(" + std::string(100, ',') + ")",
                                           "(" + [] {
                                               // One id and a hundred more give 101, the smallest
                                               // count that is refused.
                                               std::string ids = "16";
                                               for (int i = 0; i < 100; ++i) ids += ",16";
                                               return ids;
                                           }() + ")"));

// A list of as many ids as a scheme can hold keys is answered; one more is refused above.
TEST_F(HostOpsTest, AnIdListOfAHundredKeysIsAnswered)
{
    std::string ids = "(34";
    // One id is already in the text, so counting from 1 adds 99 and makes exactly 100. The
    // repeated key is answered once for each time it is listed.
    for (int i = 1; i < 100; ++i) ids += ",34";
    ids += ")";
    std::string out;
    EXPECT_TRUE(m_controller.getParameters(ids, out));
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "(34,50)";
    EXPECT_EQ(expected, out);
}

// --- Reading keys.

TEST_F(HostOpsTest, GetParameterAnswersFromTheCacheElseFromTheIsp)
{
    // A value that no answer here uses, so an untouched argument would be noticed.
    int value = -7;
    EXPECT_TRUE(m_controller.getParameter(KEY_BRIGHTNESS, value));
    EXPECT_EQ(50, value);
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MIRROR, 1, true));
    EXPECT_TRUE(m_controller.getMirrorValue(value));
    EXPECT_EQ(1, value);
    EXPECT_TRUE(m_controller.getBeaway(value));
    EXPECT_EQ(0, value);
    EXPECT_TRUE(ispCalls(IA_CMD_OPT_GET).empty()) << "cached keys are not read from the ISP";

    // 1648 is not a scheme key: the ISP answers it.
    EXPECT_TRUE(m_controller.getParameter(1648, value));
    // The key is not stored in the scheme, so the value comes from the simulated ISP and costs one
    // get.
    EXPECT_EQ(2048, value);
    EXPECT_EQ(1u, countIspCalls(1648, IA_CMD_OPT_GET));

    // With no cached value to fall back on, a failed get makes the whole call fail, with two
    // reports: the assertion and the line that names the key.
    simisp::failCommand(1648, IA_CMD_OPT_GET, -1);
    StdoutCapture output;
    EXPECT_FALSE(m_controller.getParameter(1648, value));
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, "SNS_SUCCESS == doIaCmd(p_nKey, IA_CMD_OPT_GET, &p_nVal)   ~~~Assertion failed."))
        << printed;
    EXPECT_TRUE(contains(printed, "get key(1648) val from 2a err")) << printed;
}

class NoInfraredTest : public HostOpsTest {
protected:
    // This machine's schemes lack the infrared keys, which is the state the test below needs.
    NoInfraredTest() : HostOpsTest("camera_fixed") {}
};

TEST_F(NoInfraredTest, InfraredKeysMissingFromTheSchemeReadAsMinusOneWithoutTheIsp)
{
    for (int key : {KEY_IR_SWITCH, KEY_IR_MODE, KEY_IR_MANUAL_STRG_NEAR, KEY_IR_MANUAL_STRG_MEDIUM,
                    KEY_IR_MANUAL_STRG_FAR}) {
        // If the scheme held the key, the answer would come from the cache and the check for -1
        // would test something else.
        ASSERT_FALSE(hasKey(m_probe.schemeCopy(0), (u32)key)) << "this camera has no infrared lights";
        int value = 5;
        // The call succeeds although the key is neither stored nor asked for: -1 is the answer for
        // these keys, not an error. Callers have to look at the value, not only at the result.
        EXPECT_TRUE(m_controller.getParameter(key, value)) << "key " << key;
        EXPECT_EQ(-1, value) << "key " << key;
    }
    EXPECT_TRUE(simisp::calls().empty());

    // The automatic strengths are no exception: they are read from the ISP.
    simisp::setValue(KEY_IR_AUTO_STRG_NEAR, 33);
    int value = 5;
    EXPECT_TRUE(m_controller.getParameter(KEY_IR_AUTO_STRG_NEAR, value));
    EXPECT_EQ(33, value);
}

TEST_F(HostOpsTest, GetParametersListsTheReadableKeysReadingABadItemAsKeyZero)
{
    // The old text is replaced here, while getAllParameters appends to what it is given.
    std::string out = "junk";
    EXPECT_TRUE(m_controller.getParameters("(16,144)", out));
    EXPECT_EQ("(16,0)(144,0)", out);

    simisp::setValue(0, 5);
    // The item x reads as number 0. Key 0 is not in the scheme, so it is asked of the ISP, which
    // holds the 5 set above.
    EXPECT_TRUE(m_controller.getParameters("(16,x)", out));
    EXPECT_EQ("(16,0)(0,5)", out);
    EXPECT_EQ(1u, countIspCalls(0, IA_CMD_OPT_GET));

    simisp::failCommand(1648, IA_CMD_OPT_GET, -1);
    // The call still succeeds when one key cannot be read. The answer can therefore be shorter
    // than the list, and values must be matched by key and not by position.
    EXPECT_TRUE(m_controller.getParameters("(16,1648,144)", out));
    EXPECT_EQ("(16,0)(144,0)", out) << "an unreadable key is left out";
}

// --- Keys that are commands with a record of more than one word. Each of these once wrote or read past
// a one-word value on the stack; AddressSanitizer stops the suite if that comes back.

s32 firstWordOf(const std::string& text)
{
    s32 word = 0;
    // At most one word is copied, and from a short text no more than its characters and the
    // terminator: "AB" gives three bytes, and the fourth stays 0 from the initialisation. Copying
    // the bytes keeps the host's byte order, as reading the start of the record as a word does.
    std::memcpy(&word, text.c_str(), std::min(sizeof word, text.size() + 1));
    return word;
}

TEST_F(HostOpsTest, RecordCommandsReadAsKeysGiveTheirRecordsFirstWord)
{
    simisp::setVersionText("ABCD version text of forty-nine characters at most");
    dnaCmdList list;
    std::memset(&list, 0, sizeof list);
    // The list is read straight from the ISP to learn its true count, which the controller's
    // answer is compared with below. The call is then cleared from the record so that it is not
    // counted.
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    ASSERT_GT(list.cmd_cnt, 0);
    simisp::clearCalls();

    int value = -7;
    EXPECT_TRUE(m_controller.getParameter(IA_CMD_CAMERA_VERSION, value));
    EXPECT_EQ(firstWordOf("ABCD"), value);
    EXPECT_TRUE(m_controller.getParameter(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, value));
    EXPECT_EQ(list.cmd_cnt, value);
    // The caller's value travels as the first word of the request, and this command hands it back.
    // The 9 therefore comes from the record and not from an argument left alone, which the zeroed
    // words after it confirm.
    value = 9;
    EXPECT_TRUE(m_controller.getParameter(IA_CMD_SENSOR_CHECK, value));
    EXPECT_EQ(9, value) << "the request word the get carried";
    ASSERT_EQ(1u, countIspCalls(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET));
    EXPECT_EQ((std::vector<s32>{9, 0, 0, 0}), ispCalls(IA_CMD_OPT_GET).back().words) << "a zeroed record";

    std::string out;
    // The list form takes the same path for the ISP key and the cached one, so the wide record
    // must not disturb the pair that follows it.
    EXPECT_TRUE(m_controller.getParameters("(2496,34)", out));
    EXPECT_EQ("(2496," + std::to_string(firstWordOf("ABCD")) + ")(34,50)", out);
}

struct UnknownKeyCase {
    const char* name;
    std::string text;
    int result;
    u32 command;
    // The length matters as much as the content: it is the size of the command's own record. It is
    // empty for a command whose set the ISP refuses.
    std::vector<s32> words;  // the record the ISP read
};
void PrintTo(const UnknownKeyCase& c, std::ostream* os) { *os << c.name; }

class UnknownKeyTest : public HostOpsTest, public ::testing::WithParamInterface<UnknownKeyCase> {};

// A key outside the key-command table goes to the command of its number in a zeroed record of that
// command, the value in its first word.
TEST_P(UnknownKeyTest, IsSentAsAZeroedRecordOfItsCommand)
{
    const UnknownKeyCase& c = GetParam();
    // Such a key has no place in the scheme, so the cache can neither skip it nor store it. Both
    // modes must therefore give the same single send.
    for (bool cache : {false, true}) {
        simisp::clearCalls();
        std::string printed;
        const int result = captured(printed, [&] { return m_controller.setParameters(c.text, cache); });
        EXPECT_EQ(c.result, result) << "cache " << cache;
        // The missing table entry is reported, but the key is sent all the same; the result is the
        // one the ISP gives.
        EXPECT_TRUE(contains(printed, "-1 != findFromKeyCmdMap(m_pKeyCmdMap, p_pKeyval[i].key, stKeyCmdTmp)"))
            << printed;
        const std::vector<simisp::Call> sets = ispCalls(IA_CMD_OPT_SET);
        ASSERT_EQ(1u, sets.size()) << "cache " << cache;
        EXPECT_EQ(c.command, sets[0].command);
        EXPECT_EQ(c.words, sets[0].words) << "cache " << cache;
    }
}

// A one-word value would be too short for command 2816, which takes four words, so 1 is followed
// by three zeros. Commands 5000 and 2464 take one word. The set of 4112 fails, and its negated
// number comes back.
INSTANTIATE_TEST_SUITE_P(
    Keys, UnknownKeyTest,
    ::testing::Values(UnknownKeyCase{"SensorCheck", "(2816,1)", SNS_SUCCESS, 2816, {1, 0, 0, 0}},
                      UnknownKeyCase{"UnknownCommand", "(5000,-3)", SNS_SUCCESS, 5000, {-3}},
                      UnknownKeyCase{"OneWordCommand", "(2464,30)", SNS_SUCCESS, 2464, {30}},
                      UnknownKeyCase{"ReadOnlyList", "(4112,1)", -4112, 4112, {}}),
    CaseName());

// A damaged scheme file that holds a key the style does not have (here a record command): start-up reads it
// by key, drops that key with a report, and the scheme keeps the style's keys; nothing of it reaches the ISP.
TEST_F(HostOpsTest, ASchemeFileHoldingAKeyTheStyleLacksStartsWithTheStylesKeys)
{
    std::vector<KeyVal> pairs = readSchemeFile(m_root, 0);
    KeyVal* brightness = nullptr;
    for (KeyVal& pair : pairs)
        if (pair.key == KEY_BRIGHTNESS) brightness = &pair;
    ASSERT_NE(nullptr, brightness);
    // Only the key of one pair is changed, so the file keeps its size and number of pairs. The
    // damage can be found only by looking at the keys.
    brightness->key = IA_CMD_SENSOR_CHECK;
    brightness->value = 6;
    // The file is rewritten while the controller is stopped, because start-up is what reads it.
    stop();
    writeSchemeFile(m_root, 0, pairs);
    simisp::clearCalls();
    std::string printed;
    captured(printed, [&] {
        start();
        return 0;
    });
    ASSERT_EQ(0, currentScheme());
    EXPECT_EQ(1, occurrences(printed, fileReport::kSchemeLayout)) << printed;
    EXPECT_FALSE(hasKey(m_probe.schemeCopy(0), IA_CMD_SENSOR_CHECK));
    // Brightness has lost its entry in file 0 and must still come out with a proper value. Scheme
    // 1's undamaged file supplies the value to compare with; the 6 from the damaged pair must not
    // appear.
    EXPECT_EQ(valueOf(readSchemeFile(m_root, 1), KEY_BRIGHTNESS), valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS));
    EXPECT_EQ(0u, countIspCalls(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_SET));
}

// Numbers beyond the int range in an id list read as the 32-bit board reads them: clamped, not wrapped.
TEST_F(HostOpsTest, IdListNumbersBeyondTheIntRangeAreClamped)
{
    std::string out;
    // 4294967297 is 2 to the power 32 plus 1. Cut to 32 bits it would read as key 1; clamped it is
    // 2147483647. The negative number would wrap to -1 and is clamped to -2147483648.
    EXPECT_TRUE(m_controller.getParameters("(4294967297,34,-4294967297)", out));
    EXPECT_EQ("(2147483647,0)(34,50)(-2147483648,0)", out);

    // Wrapped, the first number would be 2 and the last -1, giving a sum of 3. Clamped, the sum is
    // 2147483647 + 2 - 2147483648 = 1. The second word, 2, makes this a get, so the text is
    // replaced by the answer.
    std::string check = "(4294967298,2,-4294967297)";
    EXPECT_EQ(0, m_controller.SensorCheck(check));
    ASSERT_EQ(1u, countIspCalls(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET));
    EXPECT_EQ((std::vector<s32>{INT_MAX, 2, INT_MIN, 0}), ispCalls(IA_CMD_OPT_GET).back().words);
    EXPECT_EQ("1", check) << "the ISP's sum of the three words";

    check = "(2147483647,2,-2147483648)";
    EXPECT_EQ(0, m_controller.SensorCheck(check));
    EXPECT_EQ("1", check) << "the ends of the range themselves are read as they are";
}

// --- Putting values back.

TEST_F(HostOpsTest, RestoreSendsTheStoredValueEvenWhenTheIspHoldsIt)
{
    // Setting without the cache makes the two sides differ on purpose: the ISP has 77 while the
    // scheme keeps 50.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, false));
    EXPECT_EQ(77, simisp::value(KEY_BRIGHTNESS));
    EXPECT_EQ(50, stored(KEY_BRIGHTNESS));
    simisp::clearCalls();

    EXPECT_EQ(SNS_SUCCESS, m_controller.restore(KEY_BRIGHTNESS));
    // By now the ISP holds 50 again, so this second call shows that restore does not skip an equal
    // value.
    EXPECT_EQ(SNS_SUCCESS, m_controller.restore(KEY_BRIGHTNESS));
    EXPECT_TRUE(samePairs({{KEY_BRIGHTNESS, 50}, {KEY_BRIGHTNESS, 50}}, ispSets())) << pairsText(ispSets());

    StdoutCapture output;
    // A key outside the scheme gives -1, while a refused send gives the negated key, so the two
    // failures can be told apart.
    EXPECT_EQ(-1, m_controller.restore(9999));
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, "-1 != nPos   ~~~Assertion failed.")) << printed;
    EXPECT_TRUE(contains(printed, "restore key(9999) failed! make sure it is sensor ui key \n")) << printed;

    simisp::failCommand(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
    EXPECT_EQ(-(int)KEY_BRIGHTNESS, m_controller.restore(KEY_BRIGHTNESS));
}

TEST_F(HostOpsTest, RestoreAeModeSendsExposureThenFocusAndStopsAtAFailure)
{
    EXPECT_TRUE(m_controller.restoreAeMode());
    EXPECT_TRUE(samePairs({{KEY_EXPOSE_MODE, 0}, {KEY_AUTO_FOCUS_MODE, 0}}, ispSets())) << pairsText(ispSets());

    // The first failure ends the sequence, so focus is not touched when exposure was refused.
    simisp::clearCalls();
    simisp::failCommand(KEY_EXPOSE_MODE, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(m_controller.restoreAeMode());
    EXPECT_EQ(0u, countIspCalls(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_SET));

    // Exposure has to work again for the second half. Otherwise the call would stop there as
    // before, and a refused focus would not be tested.
    simisp::clearFailures();
    simisp::failCommand(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_SET, -1);
    EXPECT_FALSE(m_controller.restoreAeMode());
}

TEST_F(HostOpsTest, ResetToLastParametersSendsTheFilesValuesForUnsavedEdits)
{
    ASSERT_TRUE(m_controller.setParamScheme(1));
    // Exposure is edited before brightness, yet the reset sends brightness first: the order is not
    // that of the edits. Only the two keys that differ from the file are sent.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_EXPOSE_MODE, 2, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 70, true));
    ASSERT_EQ(2, stored(KEY_EXPOSE_MODE));
    simisp::clearCalls();

    EXPECT_TRUE(m_controller.resetToLastParameters());
    EXPECT_TRUE(samePairs({{KEY_BRIGHTNESS, 50}, {KEY_EXPOSE_MODE, 0}}, ispSets())) << pairsText(ispSets());
    EXPECT_EQ(0, stored(KEY_EXPOSE_MODE));
    EXPECT_EQ(50, stored(KEY_BRIGHTNESS));
    EXPECT_EQ(1, m_probe.current());
    // The busy flag must be down again once the operation has returned.
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);

    simisp::clearCalls();
    EXPECT_TRUE(m_controller.resetToLastParameters());
    EXPECT_TRUE(ispSets().empty()) << "memory and file agree again";
}

TEST_F(HostOpsTest, ResetToLastParametersWithAShortFileReappliesNoLeftoversOfAnEarlierText)
{
    // The work array first holds a text's pairs; the short file then covers only the schedule keys.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameters("(34,91)(2337,92)(2353,93)(2321,94)(16,1)(96,2)", false));
    const std::vector<KeyVal> file = readSchemeFile(m_root, 0);
    // The first two pairs are schedule keys, so the shortened file holds no value for the ISP.
    // Whatever is sent afterwards comes from somewhere else.
    writeSchemeFile(m_root, 0, std::vector<KeyVal>(file.begin(), file.begin() + 2));
    simisp::clearCalls();

    StdoutCapture output;
    EXPECT_TRUE(m_controller.resetToLastParameters());
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, std::string(fileReport::kSchemeReadShort) + "   ~~~Assertion failed.")) << printed;
    // The ISP gets back the stored values the text's uncached sends replaced, and none of the text's own.
    const std::vector<KeyVal> stored = m_probe.schemeCopy(0);
    std::vector<KeyVal> expected;
    // These are the keys of the text above, in the same order, with the values from memory in
    // place of those in the text. 34 must come back as its stored value, not as 91.
    for (u32 key : {34u, 2337u, 2353u, 2321u, 16u, 96u}) expected.push_back(KeyVal{key, valueOf(stored, key)});
    EXPECT_EQ(expected, ispSets()) << pairsText(ispSets());
    // The comparison uses the file as it was before it was cut, so a short read must leave all
    // stored values in place.
    EXPECT_TRUE(samePairs(file, stored));
}

TEST_F(HostOpsTest, ResetToLastParametersLeavesTheFactoryScheme)
{
    // The index equal to schemeSum() is the factory scheme, one past the ordinary ones.
    ASSERT_TRUE(m_controller.setParamScheme((int)schemeSum()));
    // This send leaves the ISP at 70 against a different intention in memory. On an ordinary
    // scheme the reset would send the stored value back; here it succeeds without a single
    // request.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 70, false));
    simisp::clearCalls();
    EXPECT_TRUE(m_controller.resetToLastParameters());
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ((int)schemeSum(), currentScheme());
}

TEST_F(HostOpsTest, OperationsOnTheCurrentSchemeBeforeAnyIsCurrentReadNothing)
{
    m_probe.setCurrent(-1);  // the thread is idle in manual mode
    std::string out = "kept";
    // With no current scheme the operations do not agree on a result: reading the text fails,
    // restore gives -1, and resetting and flushing count as done because there is nothing to do.
    EXPECT_FALSE(m_controller.getAllParameters(out));
    EXPECT_EQ("kept", out);
    EXPECT_EQ(-1, m_controller.restore(KEY_BRIGHTNESS));
    EXPECT_TRUE(m_controller.resetToLastParameters());
    EXPECT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_TRUE(ispSets().empty()) << pairsText(ispSets());
    EXPECT_EQ(-1, m_probe.current());
    // The probe forced the index, so the test puts it back itself before the fixture takes over.
    m_probe.setCurrent(0);
}

// --- The whole scheme as text, with the ISP's correction.

TEST_F(HostOpsTest, GetAllParametersCorrectsTheStoredValuesAndAppends)
{
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 21, true));  // offered: 6 to 20
    simisp::clearCalls();

    m_root.setDebug(6);
    // The leading X shows that the scheme text is appended and the old content kept.
    std::string out = "X";
    std::string printed;
    {
        StdoutCapture output;
        EXPECT_TRUE(m_controller.getAllParameters(out));
        printed = output.text();
    }
    EXPECT_TRUE(contains(printed, "before correct: (49,21)")) << printed.substr(0, 3000);
    EXPECT_TRUE(contains(printed, "after correct: (49,20)")) << printed.substr(0, 3000);
    // The trace prints the whole output text, including what the caller had in it before.
    EXPECT_TRUE(contains(printed, "current scheme: 0\nX(8000,1)")) << printed.substr(0, 3000);
    EXPECT_EQ(0u, out.find("X(8000,1)")) << out;
    EXPECT_TRUE(contains(out, "(49,20)")) << out;
    EXPECT_EQ(20, stored(KEY_MAX_SHUTTER)) << "the corrected value stays in memory";
    EXPECT_EQ(21, simisp::value(KEY_MAX_SHUTTER)) << "and is not sent";
    EXPECT_TRUE(ispSets().empty());
    // The exact number of correction requests is left open; what matters is that this key was
    // among them.
    EXPECT_GE(countIspCalls(KEY_MAX_SHUTTER, IA_CMD_OPT_CORRECT_PARAM), 1u);

    m_root.setDebug(5);
    std::string again = out;
    {
        StdoutCapture output;
        EXPECT_TRUE(m_controller.getAllParameters(again));
        printed = output.text();
    }
    EXPECT_FALSE(contains(printed, "before correct")) << "the traces need level 6";
    // The second text must equal the first without its X. The values no longer change, because 20
    // is already within the offered range.
    EXPECT_EQ(out + out.substr(1), again);
}

// Another writer of the current scheme landing while the ISP corrects (the call observer writes, as the
// sensor thread would record a value): only values the correction changed go back, and only where the array
// still holds what was read, so the other writer's values stay.
KeyVal* g_landingPairs = nullptr;  // where the observer writes: the current scheme's array
u32 g_landingCount = 0;
std::vector<KeyVal> g_landing;  // the values it writes, once, at the first correction
void landWrites(const simisp::Call& call)
{
    // The observer sees every ISP call, so it waits for the first correction. That is the moment
    // between the controller reading its values and writing back the corrected ones.
    if (call.direction != IA_CMD_OPT_CORRECT_PARAM || g_landingPairs == nullptr) return;
    // Only values are stored, and with atomic writes, so that the keys keep their places and a
    // reader in another thread does not meet half a value.
    for (const KeyVal& write : g_landing)
        for (u32 i = 0; i < g_landingCount; ++i)
            if (g_landingPairs[i].key == write.key) __atomic_store_n(&g_landingPairs[i].value, write.value, __ATOMIC_RELAXED);
    // Clearing the pointer makes the writes happen once, and the test later uses it to see that
    // they happened at all.
    g_landingPairs = nullptr;
}

TEST_F(HostOpsTest, GetAllParametersWritesBackOnlyItsCorrectionsAndKeepsWritesThatLandedMeanwhile)
{
    // The correction turns 21 into 20, but by then the observer has put 15 in the array. The array
    // no longer holds the 21 that was read, so 20 must be dropped.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 21, true));  // corrected to 20
    // Brightness is not corrected, so writing back the whole copy would undo the 77 that lands
    // meanwhile and restore 40.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 40, true));   // not a dynamic parameter
    g_landing = {{KEY_BRIGHTNESS, 77}, {KEY_MAX_SHUTTER, 15}};
    g_landingCount = m_probe.keyValSum();
    g_landingPairs = m_probe.scheme(0);
    simisp::setCallObserver(&landWrites);
    std::string out;
    EXPECT_TRUE(m_controller.getAllParameters(out));
    // The observer is removed at once so that later calls do not run it.
    simisp::setCallObserver(nullptr);
    EXPECT_EQ(nullptr, g_landingPairs) << "no correction was asked for";
    EXPECT_EQ(77, stored(KEY_BRIGHTNESS)) << "a value the correction did not change was written back";
    EXPECT_EQ(15, stored(KEY_MAX_SHUTTER)) << "the correction overwrote a value written after it was read";
    // The text shows the value that landed during the call, so it is built from the array as it
    // stands after the correction.
    EXPECT_TRUE(contains(out, "(34,77)")) << out;
}

// A video stream module that asks the controller for the sensor type from inside its notification, which
// comes while a host operation holds the controller's mutex.
class AskingModule : public simhost::RecordingVideoModule {
public:
    ISensorController* controller = nullptr;
    // Atomic, so that the answer may be written by whichever thread delivers the notification; -1
    // marks that no question was asked.
    std::atomic<int> answer{-1};
    int notifySensorParam(int key, int value) override
    {
        // The question is put before the base class records the notification, while the operation
        // that sent it is still in progress.
        if (controller != nullptr) answer = controller->getSensorType();
        return RecordingVideoModule::notifySensorParam(key, value);
    }
};

// The correction changes memory only: the ISP still holds the value that was set. Setting the corrected value
// is sent; setting the held value again is recorded without a send.
TEST_F(HostOpsTest, AValueTheCorrectionChangedIsNotTakenForTheIspsState)
{
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 5, true));  // offered: 6 to 20
    std::string all;
    ASSERT_TRUE(m_controller.getAllParameters(all));
    ASSERT_EQ(6, stored(KEY_MAX_SHUTTER));
    ASSERT_EQ(5, simisp::value(KEY_MAX_SHUTTER));
    simisp::clearCalls();

    // The stored value is already 6, so comparing with the cache alone would skip the send and
    // leave the ISP at 5.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 6, true));
    EXPECT_EQ(1u, countIspCalls(KEY_MAX_SHUTTER, IA_CMD_OPT_SET));
    EXPECT_EQ(6, simisp::value(KEY_MAX_SHUTTER));

    ASSERT_TRUE(m_controller.getAllParameters(all));
    // Setting 5 again and correcting again brings back the split state, with 6 stored and 5 in the
    // ISP, this time for the opposite question.
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 5, true));
    ASSERT_TRUE(m_controller.getAllParameters(all));  // 6 again in memory, 5 in the ISP
    simisp::clearCalls();
    // Here the stored 6 differs from 5, yet no send is needed because the ISP already has it. What
    // is compared is the value last sent, not the value in memory.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MAX_SHUTTER, 5, true));
    EXPECT_EQ(0u, countIspCalls(KEY_MAX_SHUTTER, IA_CMD_OPT_SET)) << "the ISP holds 5";
    EXPECT_EQ(5, stored(KEY_MAX_SHUTTER));
}

TEST_F(HostOpsTest, SensorTypeCanBeAskedFromInsideANotification)
{
    AskingModule module;
    module.controller = &m_controller;
    m_controller.setVideoStreamModule(&module);
    // With a lock here the set would never return: the test then ends by its time limit.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MIRROR, 1, true));
    // The local module is about to go out of scope, so the controller must be pointed back at the
    // fixture's module before its pointer is left dangling.
    m_controller.setVideoStreamModule(&m_video);
    EXPECT_EQ(m_module.getModuleId(), module.answer.load());
}

// --- Raw ISP requests.

TEST_F(HostOpsTest, SensorCheckGetsOrSetsByItsSecondWord)
{
    simisp::setSensorCheckAnswer(42);
    // The second number chooses the direction: 2 makes a get, whose answer replaces the text, and
    // 1 makes a set, which leaves the text as it was.
    std::string text = "(5,2,7)";
    EXPECT_EQ(0, m_controller.SensorCheck(text));
    EXPECT_EQ("42", text);
    std::vector<simisp::Call> checks = ispCalls(IA_CMD_OPT_GET);
    ASSERT_EQ(1u, checks.size());
    EXPECT_EQ((u32)IA_CMD_SENSOR_CHECK, checks[0].command);
    ASSERT_EQ(4u, checks[0].words.size());
    // The record has four words, but only the first three come from the text, so only those are
    // compared.
    EXPECT_EQ((std::vector<s32>{5, 2, 7}), std::vector<s32>(checks[0].words.begin(), checks[0].words.begin() + 3));

    simisp::clearCalls();
    // A fourth number is accepted, and three numbers are the minimum: the shorter list further
    // down returns -1.
    text = "(5,1,7,9)";
    EXPECT_EQ(0, m_controller.SensorCheck(text));
    EXPECT_EQ("(5,1,7,9)", text);
    checks = ispCalls(IA_CMD_OPT_SET);
    ASSERT_EQ(1u, checks.size());
    EXPECT_EQ((std::vector<s32>{5, 1, 7}), std::vector<s32>(checks[0].words.begin(), checks[0].words.begin() + 3));

    simisp::clearCalls();
    text = "(5,2)";
    EXPECT_EQ(-1, m_controller.SensorCheck(text));
    EXPECT_EQ("(5,2)", text);
    EXPECT_TRUE(simisp::calls().empty()) << "a short list makes no request";

    simisp::failCommand(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, -3);
    text = "(5,2,7)";
    // The text no longer holds the caller's list after a failed get, so the result has to be
    // checked before the text is used.
    EXPECT_EQ(-3, m_controller.SensorCheck(text));
    EXPECT_NE("(5,2,7)", text) << "a get replaces the text whatever the ISP answered";
}

TEST_F(HostOpsTest, TheVersionTextIsCutAtItsBuffer)
{
    std::string out = "kept";
    simisp::setVersionText("SIMISP-3516 V2.1.0");
    EXPECT_TRUE(m_controller.getCameraVerInf(out));
    EXPECT_EQ("SIMISP-3516 V2.1.0", out);

    // This fault makes the ISP fill the whole buffer without a terminating NUL, repeating its
    // text. The result must stop at the buffer's length instead of reading on until a NUL turns
    // up.
    simisp::setFault(simisp::FAULT_VERSION_UNTERMINATED, true);
    EXPECT_TRUE(m_controller.getCameraVerInf(out));
    EXPECT_EQ((size_t)IA_VERSION_TEXT_LEN, out.size());
    EXPECT_EQ(0u, out.find("SIMISP-3516 V2.1.0SIMISP")) << out;
    simisp::clearFaults();

    out = "kept";
    simisp::failCommand(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, -1);
    EXPECT_FALSE(m_controller.getCameraVerInf(out));
    EXPECT_EQ("kept", out);
}

// --- Hostile texts for every text operation.

struct HostileCase {
    const char* name;
    std::string text;
    // Whether the text passes as an id list. That is a separate question from whether it holds
    // readable pairs.
    bool idListAccepted;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileTextTest : public HostOpsTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTextTest, LeavesTheControllerIntact)
{
    const std::string& text = GetParam().text;
    std::vector<std::vector<KeyVal>> before;
    // The limit is inclusive because the factory scheme sits at index schemeSum().
    for (u32 s = 0; s <= schemeSum(); ++s) before.push_back(m_probe.schemeCopy((int)s));

    const int cached = m_controller.setParameters(text, true);
    // The exact result depends on the text, so only the contract is checked: success or a negative
    // number.
    EXPECT_TRUE(cached == SNS_SUCCESS || cached < 0) << cached;
    const int uncached = m_controller.setParameters(text, false);
    EXPECT_TRUE(uncached == SNS_SUCCESS || uncached < 0) << uncached;
    std::string out;
    EXPECT_EQ(GetParam().idListAccepted, m_controller.getParameters(text, out));
    std::string check = text;
    const int checked = m_controller.SensorCheck(check);
    // Nothing is asserted for an accepted list, because its outcome depends on how many numbers it
    // has: "(34,999...)" has only two and is too short for a request.
    if (!GetParam().idListAccepted) {
        EXPECT_EQ(0, checked);
        EXPECT_EQ(0u, countIspCalls(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET) +
                          countIspCalls(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_SET));
    }

    ASSERT_EQ(before[0].size(), (size_t)m_probe.keyValSum());
    for (u32 s = 0; s <= schemeSum(); ++s) {
        const std::vector<KeyVal> now = m_probe.schemeCopy((int)s);
        // The keys and their order must be the same in every scheme, the current one included;
        // only values may have changed, and only in scheme 0.
        for (size_t i = 0; i < now.size(); ++i) ASSERT_EQ(before[s][i].key, now[i].key) << "scheme " << s;
        if (s != 0) {
            EXPECT_TRUE(samePairs(before[s], now)) << "only the current scheme records values";
        }
    }
    // An ordinary set and read at the end show that the controller still works and is not merely
    // undamaged in memory.
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameters("(34,42)", true));
    int value = 0;
    EXPECT_TRUE(m_controller.getParameter(KEY_BRIGHTNESS, value));
    EXPECT_EQ(42, value);
    EXPECT_EQ(0u, m_probe.flags() & SensorControllerProbe::kBusy);
}

// A literal with its NULs, without the terminating one.
template <size_t N>
std::string bytes(const char (&literal)[N])
{
    // N includes the terminator of the literal. Giving the length keeps the NULs inside the text,
    // while building from a plain pointer would stop at the first one.
    return std::string(literal, N - 1);
}

std::string repeated(const std::string& unit, size_t bytes)
{
    // Whole units are added, so the text may run past the wanted size. The 14 characters of
    // "(34,1)(2337,2)" reach 102400 after 7315 copies, at 102410 characters.
    std::string text;
    while (text.size() < bytes) text += unit;
    return text;
}

// In the binary case the literal is split after \0 because the digit that follows would otherwise
// join the octal escape. Number100K passes as an id list since it is just two items, however long
// the second one is.
INSTANTIATE_TEST_SUITE_P(
    Texts, HostileTextTest,
    ::testing::Values(HostileCase{"Opens100K", std::string(100 * 1024, '('), false},
                      HostileCase{"Closes100K", std::string(100 * 1024, ')'), false},
                      HostileCase{"Pairs100K", repeated("(34,1)(2337,2)", 100 * 1024), false},
                      HostileCase{"IdList100K", "(" + repeated("16,", 100 * 1024) + "16)", false},
                      HostileCase{"Number100K", "(34," + std::string(100 * 1024, '9') + ")", true},
                      HostileCase{"Unbalanced", ")))(((34,60)", false},
                      HostileCase{"Nested", "((34,60)(2337,61))", false},
                      HostileCase{"DeeplyNested", repeated("(", 5000) + "34,1" + repeated(")", 5000), false},
                      HostileCase{"BinaryWithNuls", bytes("(34,6\0" "0)(2337,61)\xff\xfe(\0)\x01"), false},
                      HostileCase{"NulInsideIdList", bytes("(16,\0,144)"), true}),
    CaseName());

}  // namespace
