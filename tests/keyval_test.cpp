// Text forms of key/value lists, and the ISP's correction of dynamic-parameter values in an array.
#include <gtest/gtest.h>

#include <limits.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "SensorTypes.h"
#include "simisp.h"

namespace {

// Lists of pairs are pushed through the text writer and reader, and through the simulated ISP's
// correction, and compared whole with expected lists. The text tests share parse(), which checks
// on every reading that nothing lands beyond the stated capacity; this constant is the marker it
// looks for. The correction tests work on a fixture instead, because the ISP's settings and
// injected failures outlive a single call. They prepare the ISP first, run the correction under
// output capture, then compare both the array, which is changed in place, and the reports.
const KeyVal kUnwritten = {0xDEAD, 0xDEAD};

// The array gets one element more than the reader is told about, so an overrun by one pair hits
// the marker instead of foreign memory. This also gives a capacity of 0 a valid pointer to pass.
std::vector<KeyVal> parse(const std::string& text, u32 capacity, u32* countOut = nullptr) {
    std::vector<KeyVal> array(capacity + 1, kUnwritten);
    // Starts above the capacities used here, so a reader that never sets the count fails the check
    // below instead of passing as an empty result.
    u32 count = 99;
    keyval_str2st(text, array.data(), &count, capacity);
    EXPECT_LE(count, capacity);
    EXPECT_EQ(kUnwritten, array[capacity]) << "written past the capacity";
    if (countOut) *countOut = count;
    // Limited to the capacity so that a wrong count, already reported above, cannot bring the
    // marker or made-up elements into the result.
    array.resize(count <= capacity ? count : capacity);
    return array;
}

TEST(KeyValText, WritesEachPairInPrintfForm) {
    struct Case {
        const char* name;
        // The string's content before the call. The writer adds to it and does not clear it, so
        // callers that want only the pairs must pass an empty string.
        std::string before;
        std::vector<KeyVal> pairs;
        std::string after;
    };
    // Keys are unsigned but are written as signed numbers: 0x80000000 comes out as -2147483648.
    // The last case is the longest pair possible, two numbers of 11 characters plus three of
    // punctuation, 25 in all.
    const Case cases[] = {
        {"empty array", "", {}, ""},
        {"appends to what is there", "(1,2)", {{8000, 1}}, "(1,2)(8000,1)"},
        {"pairs one after another", "", {{16, 0}, {144, 2}}, "(16,0)(144,2)"},
        {"negative value", "", {{2304, -5}}, "(2304,-5)"},
        {"key of 2^31 or more appears negative", "", {{0x80000000u, 0}}, "(-2147483648,0)"},
        {"two full-width numbers", "", {{0x80000000u, INT_MIN}}, "(-2147483648,-2147483648)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = c.before;
        keyval_st2str(out, c.pairs.data(), (u32)c.pairs.size());
        EXPECT_EQ(c.after, out);
    }
}

// Each text, read with room for 8 pairs, gives exactly the pairs listed.
struct ParseCase {
    const char* text;
    std::vector<KeyVal> pairs;
};

// The text itself serves as the trace label, so a failing case shows the input that caused it.
void expectParses(std::initializer_list<ParseCase> cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.pairs, parse(c.text, 8));
    }
}

TEST(KeyValText, ReadsPairsOutOfLooserText) {
    // Signs and blanks in front of a number are accepted, and text after the second number is
    // ignored up to the ")". A pair counts only once it is closed, so "(16,0)(144,2" yields one
    // pair. A key of -1 is within the int range and keeps its bits, becoming 0xFFFFFFFF.
    expectParses({
        {"(16,0)(144,2)", {{16, 0}, {144, 2}}},
        {"(16,0), (144,2)", {{16, 0}, {144, 2}}},
        {"  (16,0) (144,2)\n", {{16, 0}, {144, 2}}},
        {"(16, 0)(144,\t2)", {{16, 0}, {144, 2}}},
        {"ab(16,0)cd(144,2)ef", {{16, 0}, {144, 2}}},
        {"( 16,+3)", {{16, 3}}},
        {"(2304,-5)", {{2304, -5}}},
        {"(-1,7)", {{0xFFFFFFFFu, 7}}},
        {"(16,0 trailing)", {{16, 0}}},
        {"(0000000000000000000000000000016,5)", {{16, 5}}},  // far longer than any fixed pair buffer
        {"(16,0)(", {{16, 0}}},
        {"(16,0)(144,2", {{16, 0}}},
        {"", {}},
        {"no pairs at all", {}},
    });
}

// Numbers beyond the int range read as its nearest end, as the id lists' and the other readers' do, on every
// target: never modulo 2^32 (which would make a key of 4294967330 brightness).
TEST(KeyValText, ClampsNumbersToTheIntRange) {
    // Reduced modulo 2^32, 4294967297 would read as 1 and -4294967296 as 0, both plausible values;
    // the clamped results cannot be confused with them. Keys are clamped as signed numbers too, so
    // the largest key that positive text can give is 2147483647, and larger ones need the negative
    // form.
    expectParses({
        {"(4294967330,7)", {{(u32)INT_MAX, 7}}},
        {"(34,4294967297)", {{34, INT_MAX}}},
        {"(34,-4294967297)", {{34, INT_MIN}}},
        {"(-4294967296,1)", {{0x80000000u, 1}}},
        {"(2147483648,1)", {{(u32)INT_MAX, 1}}},
        {"(-2147483648,2147483647)", {{0x80000000u, INT_MAX}}},  // the ends themselves read as they are
        {"(99999999999999999999999,1)", {{(u32)INT_MAX, 1}}},
    });
}

TEST(KeyValText, SkipsPairsWithoutBothNumbers) {
    // A rejected pair costs only itself: reading resumes with the next one, and no gap is left in
    // the array. "((1,2)" yields nothing because the text after the first "(" does not begin with
    // a number, and the inner "(" is not tried as a new start.
    expectParses({
        {"(16 ,0)(144,2)", {{144, 2}}},  // a blank before the comma ends the reading after the key
        {"(1,2)(x,5)(3,4)", {{1, 2}, {3, 4}}},
        {"(1,2)(7)(3,4)", {{1, 2}, {3, 4}}},
        {"(1,2)(7,)(3,4)", {{1, 2}, {3, 4}}},
        {"(1,2)(,7)", {{1, 2}}},
        {"()(1,2)", {{1, 2}}},
        {"((1,2)", {}},
        {")(16,0)", {{16, 0}}},          // a ")" before the next "(" is stepped over
        {"(1,2))(3,4)", {{1, 2}, {3, 4}}},
    });
}

// Long runs of one parenthesis around a pair, the shapes whose reading once grew with the square of the length.
TEST(KeyValText, LongRunsOfParenthesesReadAsShortOnes) {
    // 81920 characters. Rescanning the rest of the text from each of them would take billions of
    // steps, while a single pass stays short.
    const size_t kRun = 80 * 1024;
    struct Case {
        const char* name;
        std::string text;
        std::vector<KeyVal> pairs;
    };
    const Case cases[] = {
        {"closes, then a pair", std::string(kRun, ')') + "(16,0)", {{16, 0}}},
        {"opens, then a pair", std::string(kRun, '(') + "(16,0)", {}},
        {"a pair, closes, a pair", "(1,2)" + std::string(kRun, ')') + "(3,4)", {{1, 2}, {3, 4}}},
        {"pairs, then opens", "(1,2)(3,4)" + std::string(kRun, '('), {{1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pairs, parse(c.text, 8));
    }
}

TEST(KeyValText, StoresNoMoreThanTheCapacity) {
    u32 count = 0;
    // The third pair is dropped without an error, and the count tells how many were stored, not
    // how many the text holds.
    EXPECT_EQ((std::vector<KeyVal>{{1, 2}, {3, 4}}), parse("(1,2)(3,4)(5,6)", 2, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(std::vector<KeyVal>{}, parse("(1,2)", 0, &count));
    EXPECT_EQ(0u, count);
}

TEST(KeyValText, RoundTrip) {
    // The keys above the int range are written as -1 and -2147483648 and must come back as the
    // same unsigned values. The capacity equals the number of pairs, so the last one has to fit
    // exactly.
    const std::vector<KeyVal> pairs = {{8000, 1},      {8001, 23},         {34, -128},
                                       {0, 0},         {0xFFFFFFFFu, INT_MAX}, {0x80000000u, INT_MIN}};
    std::string text;
    keyval_st2str(text, pairs.data(), (u32)pairs.size());
    EXPECT_EQ(pairs, parse(text, (u32)pairs.size()));
}

// ---------------------------------------------------------------- value correction

class KeyValCorrectTest : public ::testing::Test {
protected:
    // The simulated ISP is shared by all tests in the process, so it is reset on both sides:
    // before, against leftovers, and after, so that this test's settings reach no other.
    void SetUp() override { simisp::reset(false); }
    void TearDown() override { simisp::reset(false); }
    // Reports read the control file and write the error log in it.
    DeviceRoot root{""};
};

TEST_F(KeyValCorrectTest, ListedCommandsAreMovedToAcceptedValues) {
    // The before and after lines checked below are debug output, so the level is raised first.
    root.setDebug(7);
    simisp::setDynamic(49, 1, {1, 3, 5});
    simisp::setDynamic(50, 0, {0, 10});
    // Key 34 is not among the ISP's listed commands and must pass through without a report. Key 49
    // appears twice to show which of its pairs the lookup finds.
    std::vector<KeyVal> pairs = {{34, 7}, {49, 4}, {50, 10}, {49, 4}};
    std::string out;
    EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyval_correct(pairs.data(), (u32)pairs.size()); }));
    // Only the first pair of a key is corrected; an accepted value stays as it was.
    EXPECT_EQ((std::vector<KeyVal>{{34, 7}, {49, 3}, {50, 10}, {49, 4}}), pairs);
    EXPECT_NE(std::string::npos, out.find("before correct: (49,4)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("after correct: (49,3)\n")) << out;
    // A value that is already accepted is still sent for correction and traced, with the same
    // number before and after.
    EXPECT_NE(std::string::npos, out.find("before correct: (50,10)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("after correct: (50,10)\n")) << out;
    EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
}

TEST_F(KeyValCorrectTest, FailuresAreReportedAndPassedOver) {
    struct Case {
        const char* name;
        void (*arrange)();
        std::vector<KeyVal> after;
        std::vector<std::string> reports;
        // Counted apart from the texts because one report can repeat, as in the last case, where a
        // single text appears 15 times.
        int reportCount;
    };
    const Case cases[] = {
        {"no listed command", [] {}, {{49, 4}, {50, 7}}, {}, 0},
        {"list query fails",
         [] {
             // With the list query refused, no command is known, so even 49, which has accepted
             // values, keeps its 4.
             simisp::setDynamic(49, 1, {1, 3});
             simisp::failCommand(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -1);
         },
         {{49, 4}, {50, 7}},
         {"SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))   ~~~Assertion failed."},
         1},
        {"one correction fails, the next still runs",
         [] {
             // Both commands are listed. 49 keeps its 4 because its correction is refused, while
             // 50 still moves from 7 to 10.
             simisp::setDynamic(49, 1, {1, 3});
             simisp::setDynamic(50, 0, {0, 10});
             simisp::failCommand(49, IA_CMD_OPT_CORRECT_PARAM, -1);
         },
         {{49, 4}, {50, 10}},
         {"SNS_SUCCESS == ia_ioctrl((ia_cmd_e)p_pKeyval[index].key, IA_CMD_OPT_CORRECT_PARAM, &p_pKeyval[index].value)"
          "   ~~~Assertion failed."},
         1},
        {"listed command missing from the array",
         [] {
             simisp::setDynamic(1537, 1, {1});
             simisp::setDynamic(50, 0, {0, 10});
         },
         {{49, 4}, {50, 10}},
         {"-1 != index   ~~~Assertion failed."},
         1},
        // 40 claimed commands: the record's 16 entries are read, 15 of them zero and not in the array.
        {"count beyond the record",
         [] {
             simisp::setDynamic(50, 0, {0, 10});
             simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 40);
         },
         {{49, 4}, {50, 10}},
         {"-1 != index   ~~~Assertion failed."},
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so failures and faults from one case would carry
        // over into the next without this. It has to come before arrange(), whose settings it
        // would otherwise wipe.
        simisp::reset(false);
        c.arrange();
        std::vector<KeyVal> pairs = {{49, 4}, {50, 7}};
        std::string out;
        // Success is returned even when the query or a correction fails, so callers learn of a
        // failure only from the reports.
        EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return keyval_correct(pairs.data(), (u32)pairs.size()); }));
        EXPECT_EQ(c.after, pairs);
        EXPECT_EQ(c.reportCount, occurrences(out, "[sensor assert]")) << out;
        for (const std::string& report : c.reports) EXPECT_NE(std::string::npos, out.find(report)) << out;
    }
}

TEST_F(KeyValCorrectTest, NullArrayIsReportedWithoutAskingTheIsp) {
    simisp::setDynamic(49, 1, {1, 3});
    // Empties the call log after the set-up, so that whatever it holds at the end came from the
    // correction.
    simisp::clearCalls();
    std::string out;
    // The length of 4 shows that the pointer itself is checked, not just an empty range.
    EXPECT_EQ(SNS_SUCCESS, captured(out, [] { return keyval_correct(nullptr, 4); }));
    EXPECT_NE(std::string::npos, out.find("NULL != p_pKeyval   ~~~Assertion failed.")) << out;
    EXPECT_TRUE(simisp::calls().empty());
}

}  // namespace
