// ispcheck against the simulated ISP: a sound ISP passes, every broken promise fails with its reason.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IspCheck.h"
#include "SensorTypes.h"
#include "simisp.h"

namespace {

// One check line of the output cut into its three columns: status is "pass", "fail" or "warn", and
// reason stays empty when the line ends after the check name.
struct Line {
    std::string status;
    std::string check;
    std::string reason;
};

// What one run printed, kept both cut up and raw. The raw text is what the assertions print on
// failure, so a broken expectation shows the whole run.
struct Outcome {
    // Holds the count returned by runIspChecks. Runs of the separate program pass 0 here, because
    // there the exit status is what the tests judge.
    int failures = 0;
    std::vector<Line> lines;          // the check lines
    std::vector<std::string> closing;  // the lines after them
    std::string text;

    // Returns the first line with exactly this check name, or null. The pointer aims into lines,
    // so it is good only while this Outcome lives and lines is unchanged; tests assert it is not
    // null before reading through it.
    const Line* find(const std::string& check) const {
        for (const Line& l : lines) {
            if (l.check == check) return &l;
        }
        return nullptr;
    }
    // Each comparison adds 0 or 1, so a status that never occurs gives 0.
    int count(const std::string& status) const {
        int n = 0;
        for (const Line& l : lines) n += l.status == status;
        return n;
    }
};

// A check line is "status  check  reason"; check names hold single blanks only.
Outcome parse(int failures, const std::string& text) {
    // Works line by line. For example "fail  attr 49  default 3 is not offered" gives the status
    // "fail", the check "attr 49" and the reason "default 3 is not offered".
    Outcome run;
    run.failures = failures;
    run.text = text;
    std::istringstream in(text);
    for (std::string raw; std::getline(in, raw);) {
        const std::string status = raw.substr(0, 4);
        const bool known = status == "pass" || status == "fail" || status == "warn";
        // A status word alone is not enough: two blanks must follow it and at least one character
        // after them. "0 warnings" starts with "0 wa" and so goes to the closing lines.
        if (known && raw.size() > 6 && raw.compare(4, 2, "  ") == 0) {
            // A non-fatal expectation, since a function that returns a value cannot use the fatal
            // kind; parsing goes on after it. Any other line printed ahead of the checks trips it,
            // so tests cut off a leading announcement first.
            EXPECT_TRUE(run.closing.empty()) << "check line after the closing lines: " << raw;
            const std::string rest = raw.substr(6);
            // The first double blank ends the check name, which is why names such as "setget
            // KEY_MIRROR" may hold single blanks.
            const std::string::size_type gap = rest.find("  ");
            Line line{status, rest.substr(0, gap), ""};
            // Skips the whole run of blanks, so the reason comes out the same however widely the
            // name column is padded.
            if (gap != std::string::npos) line.reason = rest.substr(rest.find_first_not_of(' ', gap));
            run.lines.push_back(line);
        } else {
            run.closing.push_back(raw);
        }
    }
    return run;
}

// Runs the checks inside the test process against whatever state the sim is in, so faults and
// values must be set before the call.
Outcome check(const IspCheckOptions& options = IspCheckOptions()) {
    std::ostringstream out;
    const int failures = runIspChecks(out, options);
    return parse(failures, out.str());
}

// The size is compared first because the subtraction is unsigned and would wrap round for a text
// shorter than the tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Both ends are included: span(6, 20) gives 15 values, and low above high gives none. The value
// high must stay below the largest s32, or the last increment overflows.
std::vector<s32> span(s32 low, s32 high) {
    std::vector<s32> v;
    for (s32 i = low; i <= high; ++i) v.push_back(i);
    return v;
}

// The sample camera's ISP: the four range commands with their offers, a few values, day, a version.
void configureSample() {
    // The arguments are command, default and offered values. The expected texts in the tests
    // derive from these numbers, such as "default 8, 18 values 6..23" for command 50, so a change
    // here means changing them too.
    simisp::setDynamic(49, 6, span(6, 20));
    simisp::setDynamic(50, 8, span(6, 23));
    simisp::setDynamic(82, 2, span(0, 10));
    simisp::setDynamic(1537, 3, span(1, 6));
    simisp::setValue(34, 50);
    simisp::setValue(2337, 40);
    simisp::setValue(1568, 16384);
    // Only the first word is set here, so the three-word record of KEY_DTN_THR is expected back as
    // (40,0,0).
    simisp::setValue(145, 40);
    simisp::setValue(152, 30);
    simisp::setDayNight(0);
    simisp::setVersionText("SIMISP-3516 V2.1.0");
}

// The macro must expand to a string literal, since the two parts are joined at compile time.
const char* const kSampleStyle = PRAXEL_SAMPLE_TREE "/hd1/moduleConfig/sensorConfig/style/Style.xml";

// Gives each test the sim in the sample state. Tests that run several cases in a loop call SetUp
// themselves to get back to that state between cases.
class IspCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the configuration, so faults and values left by an earlier case
        // do not mix with the sample's.
        simisp::reset(false);
        configureSample();
    }
    void TearDown() override { simisp::reset(); }
};

// The keys ispcheck sends: every row but the schedule's.
std::vector<SensorKeyRow> sentKeys() {
    // The table's length comes back through count, which has to be filled before the loop reads
    // it. Rows are copied, so the result does not depend on the table's storage.
    u32 count = 0;
    const SensorKeyRow* rows = getSensorKeyRows(&count);
    std::vector<SensorKeyRow> keys;
    for (u32 i = 0; i < count; ++i)
        if (rows[i].kind != SENSOR_KIND_SCHEDULE) keys.push_back(rows[i]);
    return keys;
}
// Filled during static initialisation, before main. The key table must therefore be usable that
// early and not rely on objects that another source file initialises at run time.
const std::vector<SensorKeyRow> kKeys = sentKeys();

// Takes a copy of each key's record, runs the checks, then compares the records again. This proves
// that the set-and-get trials put back what they changed, with and without the sample style.
TEST_F(IspCheckTest, SoundIspPassesEveryCheckAndKeepsItsValues) {
    for (const char* style : {"", kSampleStyle}) {
        SCOPED_TRACE(std::string("style \"") + style + "\"");
        // The second pass needs a new start, because the first may have left records that were
        // never set before, now written as zeros.
        SetUp();
        std::vector<std::vector<s32> > before;
        // Must be read before the checks run; the order follows kKeys, so index i below means the
        // same key in both loops.
        for (const SensorKeyRow& k : kKeys) before.push_back(simisp::record(k.command));

        IspCheckOptions options;
        options.stylePath = style;
        const Outcome run = check(options);

        EXPECT_EQ(0, run.failures) << run.text;
        EXPECT_EQ(0, run.count("fail")) << run.text;
        EXPECT_EQ(0, run.count("warn")) << run.text;
        // Fatal, because the next lines index closing and would read past its end otherwise.
        ASSERT_EQ(2u, run.closing.size()) << run.text;
        EXPECT_EQ("0 warnings", run.closing[0]);
        // With no failure and no warning, the remaining lines are passes, so the passed count must
        // equal the number of check lines.
        EXPECT_EQ(std::to_string(run.lines.size()) + " passed, 0 failed", run.closing[1]);

        ASSERT_NE(nullptr, run.find("dna-list"));
        EXPECT_EQ("4 commands: 49 50 82 1537", run.find("dna-list")->reason);
        ASSERT_NE(nullptr, run.find("attr 50"));
        EXPECT_EQ("type 0, default 8, 18 values 6..23", run.find("attr 50")->reason);
        ASSERT_NE(nullptr, run.find("correct-other 82"));
        // Command 82 offers 0..10, so the values tried are the neighbours just outside, 11 and -1,
        // and each is expected to move to the nearest end.
        EXPECT_EQ("11 becomes 10, -1 becomes 0", run.find("correct-other 82")->reason);
        ASSERT_NE(nullptr, run.find("setget KEY_MAX_SHUTTER"));
        EXPECT_EQ("command 49: set 6 (offered), get reads it back", run.find("setget KEY_MAX_SHUTTER")->reason);
        ASSERT_NE(nullptr, run.find("setget KEY_IRIS_SIZE"));
        // Finding the text at position 0 means "starts with"; the value tried for this key is left
        // open.
        EXPECT_EQ(0u, run.find("setget KEY_IRIS_SIZE")->reason.find("command 85: "));
        ASSERT_NE(nullptr, run.find("restore KEY_DTN_THR"));
        EXPECT_EQ("command 145: restored (40,0,0)", run.find("restore KEY_DTN_THR")->reason);
        ASSERT_NE(nullptr, run.find("version"));
        // The text has 18 characters, and 49 is the most that fits in the 50-byte buffer beside
        // its terminating zero.
        EXPECT_EQ("\"SIMISP-3516 V2.1.0\" (18 of at most 49 characters)", run.find("version")->reason);
        EXPECT_NE(nullptr, run.find("exec-status 1539"));
        EXPECT_NE(nullptr, run.find("daynight"));

        for (size_t i = 0; i < kKeys.size(); ++i) {
            const SensorKeyRow& k = kKeys[i];
            SCOPED_TRACE(k.name);
            // One-shot actions would move the lens; the checks never send them.
            const bool oneShot = k.kind == SENSOR_KIND_ACTION;
            // Checks both directions: a one-shot action must have no such line, and each other key
            // must have one.
            EXPECT_EQ(!oneShot, run.find(std::string("setget ") + k.name) != nullptr);
            EXPECT_EQ(!oneShot, run.find(std::string("restore ") + k.name) != nullptr);
            std::vector<s32> after = simisp::record(k.command);
            std::vector<s32> was = before[i];
            // Without the padding, a record that was empty before and is {0} after the restore
            // would count as changed.
            was.resize(after.size(), 0);  // a value never set reads as zeros and is restored as such
            EXPECT_EQ(was, after);
        }
    }
}

// Shows where the trial value comes from and how the reason names the source: "style item", "style
// range" or "offered".
TEST_F(IspCheckTest, StyleOffersValuesToTryWhereTheIspOffersNone) {
    IspCheckOptions options;
    options.stylePath = kSampleStyle;
    const Outcome run = check(options);
    ASSERT_NE(nullptr, run.find("setget KEY_EXPOSE_MODE")) << run.text;
    EXPECT_EQ("command 16: set 1 (style item), get reads it back", run.find("setget KEY_EXPOSE_MODE")->reason);
    ASSERT_NE(nullptr, run.find("setget KEY_BRIGHTNESS"));
    // The sample sets brightness to 50, so a value from the range that differs from the current
    // one is 51.
    EXPECT_EQ("command 34: set 51 (style range), get reads it back", run.find("setget KEY_BRIGHTNESS")->reason);
    ASSERT_NE(nullptr, run.find("setget KEY_NTD_M"));
    // For a record of several words the trial changes just the last one, from 0 to 1, and keeps
    // the 30 that the sample set in the first.
    EXPECT_EQ("command 152: set (30,0,0,1) (style range), get reads it back", run.find("setget KEY_NTD_M")->reason);
    // The ISP's offers win over the style's items.
    ASSERT_NE(nullptr, run.find("setget KEY_FIX_SHUTTER"));
    EXPECT_EQ("command 50: set 6 (offered), get reads it back", run.find("setget KEY_FIX_SHUTTER")->reason);
}

// A style that cannot be read counts as exactly one failure; the checks of the ISP itself still
// pass.
TEST_F(IspCheckTest, UnreadableStyleFails) {
    IspCheckOptions options;
    options.stylePath = "/nonexistent/Style.xml";
    const Outcome run = check(options);
    ASSERT_NE(nullptr, run.find("style")) << run.text;
    EXPECT_EQ("fail", run.find("style")->status);
    EXPECT_EQ(0u, run.find("style")->reason.find("cannot read /nonexistent/Style.xml"));
    // Exactly 1 also shows that the missing style does not drag other checks into failing.
    EXPECT_EQ(1, run.failures);
}

// Quiet drops the passing lines but keeps both closing lines, and a failing line still appears.
TEST_F(IspCheckTest, QuietShowsOnlyWhatIsWrong) {
    IspCheckOptions options;
    options.quiet = true;
    Outcome run = check(options);
    EXPECT_TRUE(run.lines.empty()) << run.text;
    ASSERT_EQ(2u, run.closing.size());
    EXPECT_EQ("0 warnings", run.closing[0]);
    EXPECT_TRUE(endsWith(run.closing[1], " passed, 0 failed")) << run.text;

    // The fault is added to the sim as the first run left it, so the single line expected below
    // also relies on that run having restored its values.
    simisp::setFault(simisp::FAULT_VERSION_UNTERMINATED, true);
    run = check(options);
    ASSERT_EQ(1u, run.lines.size()) << run.text;
    EXPECT_EQ("version", run.lines[0].check);
}

// Wrappers around the sim for breaches it has no fault for.
int dayNightBeyondOneWord(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    // The real call goes first, so the extra write lands on top of the sim's answer. It needs a
    // caller whose buffer has room after the first word; the other wrappers that write too far
    // rely on the same.
    const int r = ia_ioctrl(c, d, data);
    if (c == IA_CMD_DN_STATE && d == IA_CMD_OPT_GET) static_cast<s32*>(data)[1] = 7;
    return r;
}
int statusNotWritten(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    // Reports success and leaves data untouched, so the return value alone cannot reveal the
    // breach.
    return d == IA_CMD_OPT_GET_EXEC_STATUS ? 0 : ia_ioctrl(c, d, data);
}
int versionByte49(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    // Index 49 is the last of the 50 bytes. The sample text still has its own zero at index 18, so
    // this differs from the text without any terminating zero.
    if (c == IA_CMD_CAMERA_VERSION) static_cast<char*>(data)[49] = 'X';
    return r;
}
int versionBeyondBuffer(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    // Index 50 is the first byte after the 50-byte buffer.
    if (c == IA_CMD_CAMERA_VERSION) static_cast<char*>(data)[50] = 0;
    return r;
}
int listBeyondRecord(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    // The list is a count and 16 commands, 17 words or 68 bytes, so word 17 is the first one
    // beyond it.
    if (c == IA_CMD_DYNAMIC_PARAMS_CMDS_GET) static_cast<s32*>(data)[17] = 0;
    return r;
}
int attrTypeUntouched(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    if (d != IA_CMD_OPT_GET_PARAM_RNAGE) return ia_ioctrl(c, d, data);
    // The sim fills a local record, and the copy leaves out the first word, where attr_type sits.
    // The caller gets correct default and items beside a type that nobody wrote.
    ia_dynamic_params_attr_st attr;
    const int r = ia_ioctrl(c, d, &attr);
    std::memcpy(static_cast<char*>(data) + sizeof(s32), reinterpret_cast<char*>(&attr) + sizeof(s32),
                sizeof attr - sizeof(s32));
    return r;
}
int attrTypeOne(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    // Limited to command 49, so the attributes of the other commands stay as the sim gives them.
    if (d == IA_CMD_OPT_GET_PARAM_RNAGE && c == 49) static_cast<ia_dynamic_params_attr_st*>(data)->attr_type = 1;
    return r;
}
int offeredTwice(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    if (d == IA_CMD_OPT_GET_PARAM_RNAGE && c == 50) {
        ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
        // Command 50 offers 6, 7, 8 and so on; the second item becomes 6 again. The default 8 is
        // still offered, so the duplicate is the only thing wrong with the attribute.
        attr->item[1] = attr->item[0];
    }
    return r;
}
int getBeyondOneWord(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    if (c == 34 && d == IA_CMD_OPT_GET) static_cast<s32*>(data)[1] = 0;
    return r;
}
int correctionBeyondOneWord(ia_cmd_e c, ia_cmd_opt_e d, void* data) {
    const int r = ia_ioctrl(c, d, data);
    // Applies to each correction. The expected line names 24 for command 50, the value just above
    // its offers 6..23.
    if (d == IA_CMD_OPT_CORRECT_PARAM) static_cast<s32*>(data)[1] = 0;
    return r;
}

// One row of the table: how to break the ISP, through the sim's state or through a wrapper, and
// the single check line that must report it.
struct Breach {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It runs after
    // SetUp and changes the sample state.
    void (*setup)();
    IspControlFn control;  // null: the sim itself
    const char* status;
    const char* check;
    // Compared as a whole, so any change to the wording of a message in the checks has to be
    // repeated here.
    const char* reason;
};

// A breach may upset several checks, but a row looks at one line, so some setups appear twice.
// Count 6 with four commands listed exposes two empty slots, hence "command 0 listed twice". The
// disagreeing get reads one too high: brightness 50 is read as 51, restored as 51 and then read as
// 52; for KEY_NTD_M the stored 30 is read as 31, set as 31 and read back as 32.
const Breach kBreaches[] = {
    {"list of 20 commands", [] { simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 20); }, nullptr, "fail",
     "dna-list", "cmd_cnt 20 outside 0..16; the attribute and correction checks are skipped"},
    {"negative command count", [] { simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, -1); }, nullptr, "fail",
     "dna-list", "cmd_cnt -1 outside 0..16; the attribute and correction checks are skipped"},
    {"count beyond the listed commands", [] { simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 6); }, nullptr,
     "fail", "dna-list", "command 0 listed twice"},
    {"list request refused", [] { simisp::failCommand(4112, 1, -5); }, nullptr, "fail", "dna-list",
     "request (4112, get) returns -5"},
    {"list written beyond its 68 bytes", [] {}, &listBeyondRecord, "fail", "dna-list",
     "writes beyond the 68-byte list"},
    {"listed command is no key", [] { simisp::setDynamic(4000, 1, {1, 2}); }, nullptr, "warn", "dna-keys",
     "command 4000 is no key of the key-command table"},
    {"listed command is a key of another command", [] { simisp::setDynamic(83, 1, {1, 2}); }, nullptr, "warn",
     "dna-keys", "command 83 is the key KEY_IRIS_SIZE of command 85"},
    {"default not offered", [] { simisp::setFault(simisp::FAULT_DEFAULT_NOT_OFFERED, true); }, nullptr, "fail",
     "attr 49", "default 21 is not offered"},
    {"more than 64 items", [] { simisp::setFault(simisp::FAULT_ITEMS_OVERFLOW, true); }, nullptr, "fail",
     "attr 49", "items_cnt 65 outside 0..64"},
    {"value offered twice", [] {}, &offeredTwice, "fail", "attr 50", "value 6 offered twice"},
    {"attribute query refused", [] { simisp::failCommand(82, 2, -3); }, nullptr, "fail", "attr 82",
     "attribute query (direction 2) returns -3"},
    {"attr_type left alone", [] {}, &attrTypeUntouched, "fail", "attr 49", "attr_type not written"},
    {"attr_type not a list", [] {}, &attrTypeOne, "warn", "attr 49",
     "attr_type 1: the range query hands out nothing, yet the style takes its default and values"},
    {"nothing offered", [] { simisp::setDynamic(1537, 0, {}); }, nullptr, "warn", "attr 1537",
     "offers no values (default 0): the style keeps no option"},
    {"nothing offered, nothing to correct", [] { simisp::setDynamic(1537, 0, {}); }, nullptr, "warn",
     "correct 1537", "not checked: no offered values to compare with"},
    {"correction moves an offered value", [] { simisp::setFault(simisp::FAULT_CORRECTION_NOT_OFFERED, true); },
     nullptr, "fail", "correct-offered 49", "offered 6 comes back as 21"},
    {"correction returns a value not offered",
     [] { simisp::setFault(simisp::FAULT_CORRECTION_NOT_OFFERED, true); }, nullptr, "fail", "correct-other 49",
     "21 (not offered) comes back as 21, which is not offered"},
    {"correction refused", [] { simisp::failCommand(1537, 3, -4); }, nullptr, "fail", "correct-offered 1537",
     "correction of 1 returns -4"},
    {"correction written beyond one word", [] {}, &correctionBeyondOneWord, "fail", "correct-other 50",
     "correction of 24 writes beyond one word"},
    {"get disagrees with the set", [] { simisp::setFault(simisp::FAULT_GET_DISAGREES, true); }, nullptr, "fail",
     "setget KEY_MAX_SHUTTER", "command 49: set 6 (offered), get reads 7"},
    {"get disagrees, so the restore too", [] { simisp::setFault(simisp::FAULT_GET_DISAGREES, true); }, nullptr,
     "fail", "restore KEY_BRIGHTNESS", "command 34: restoring 51, get reads 52"},
    {"get disagrees on a record", [] { simisp::setFault(simisp::FAULT_GET_DISAGREES, true); }, nullptr, "fail",
     "setget KEY_NTD_M", "command 152: set (31,0,0,0) (value read), get reads (32,0,0,0)"},
    {"set refused", [] { simisp::failCommand(2384, 0, -7); }, nullptr, "fail", "setget KEY_MIRROR",
     "command 2384: set 0 (value read) returns -7"},
    {"set refused, so the restore too", [] { simisp::failCommand(2384, 0, -7); }, nullptr, "fail",
     "restore KEY_MIRROR", "command 2384: restoring 0 returns -7"},
    {"get written beyond one word", [] {}, &getBeyondOneWord, "fail", "setget KEY_BRIGHTNESS",
     "command 34: get writes beyond one word"},
    {"key not answered", [] { simisp::failCommand(1568, 1, -1); }, nullptr, "warn", "keys-answered",
     "73 of 74 keys answer a get; not: KEY_MZ_POSITION (1568)"},
    {"version without its zero", [] { simisp::setFault(simisp::FAULT_VERSION_UNTERMINATED, true); }, nullptr,
     "fail", "version", "no terminating zero in the 50 bytes"},
    {"version with byte 49 set", [] {}, &versionByte49, "fail", "version", "byte 49 is not zero"},
    {"version written beyond 50 bytes", [] {}, &versionBeyondBuffer, "fail", "version",
     "writes beyond the 50-byte buffer"},
    {"version refused", [] { simisp::failCommand(2496, 1, -2); }, nullptr, "fail", "version",
     "request (2496, get) returns -2"},
    {"empty version", [] { simisp::setVersionText(""); }, nullptr, "warn", "version", "empty version text"},
    {"execution status refused", [] { simisp::failCommand(1539, 4, -1); }, nullptr, "fail", "exec-status 1539",
     "query (direction 4) returns -1"},
    {"execution status not written", [] {}, &statusNotWritten, "fail", "exec-status 1539",
     "the status is not written"},
    {"day/night state 2", [] { simisp::setDayNight(2); }, nullptr, "warn", "daynight",
     "state 2: 0 (day) or 1 (night) expected"},
    {"day/night written beyond one word", [] {}, &dayNightBeyondOneWord, "fail", "daynight",
     "writes beyond one word"},
    {"day/night refused", [] { simisp::failCommand(153, 1, -9); }, nullptr, "fail", "daynight",
     "request (153, get) returns -9"},
};

TEST_F(IspCheckTest, EachBreachFailsWithItsReason) {
    for (const Breach& b : kBreaches) {
        SCOPED_TRACE(b.name);
        // Clears the previous row's fault. It must come before setup, which would otherwise be
        // wiped out.
        SetUp();
        b.setup();
        IspCheckOptions options;
        // A null control keeps the function that the options already hold by default.
        if (b.control != nullptr) options.control = b.control;
        const Outcome run = check(options);

        const Line* line = run.find(b.check);
        // Being fatal, this ends the whole loop, so the rows after a missing line are not tried in
        // that run.
        ASSERT_NE(nullptr, line) << run.text;
        EXPECT_EQ(b.status, line->status) << run.text;
        EXPECT_EQ(b.reason, line->reason);

        // The count returned, the closing lines and the lines agree.
        EXPECT_EQ(run.count("fail"), run.failures);
        // A row that expects a warning must cause no failure at all, and a row that expects "fail"
        // must cause at least one.
        EXPECT_EQ(std::string(b.status) == "fail", run.failures > 0);
        ASSERT_EQ(2u, run.closing.size()) << run.text;
        const int warns = run.count("warn");
        // The singular is used for exactly 1; zero takes the plural, as in "0 warnings".
        EXPECT_EQ(std::to_string(warns) + (warns == 1 ? " warning" : " warnings"), run.closing[0]);
        EXPECT_EQ(std::to_string(run.count("pass")) + " passed, " + std::to_string(run.failures) + " failed",
                  run.closing[1]);
    }
}

// The program itself: options, the sim's configuration, the exit status.
class IspCheckProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place with the unique
        // name it picked.
        char dir[] = "/tmp/ispcheck_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
    }
    void TearDown() override {
        // The file goes first, since rmdir removes only an empty directory. A test that creates
        // more below m_dir has to delete it itself.
        std::remove((m_dir + "/isp.conf").c_str());
        rmdir(m_dir.c_str());
    }

    // Runs ispcheck with the configuration text under the device root m_dir; the exit status and the output.
    // Without a root, SENSOR_ROOT is unset for the program.
    int runProgram(const std::string& config, const std::string& args, std::string& output, bool root = true) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the program starts.
        std::ofstream(m_dir + "/isp.conf") << config;
        // The shell splits args at its blanks, so one string can hold several options. Error
        // output is merged into the same pipe, so messages and check lines arrive in one text.
        const std::string command =
            (root ? "SENSOR_ROOT='" + m_dir + "' " : std::string("env -u SENSOR_ROOT ")) + ISPCHECK_PROGRAM " " +
            args + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buf[4096];
        output.clear();
        // Reads until the program closes its end; only then is pclose called for the status, so
        // the program is not cut off while still writing.
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
        const int status = pclose(pipe);
        // A program that ended by a signal gives -1, which cannot match the 0, 1 or 2 that the
        // tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Has no trailing slash. It is also the device root, which is why the tests pass "/isp.conf"
    // for a file stored at m_dir + "/isp.conf".
    std::string m_dir;
};

// The exit status is 0 when nothing failed, 1 when a check failed, and 2 when an option or the
// configuration is not understood.
TEST_F(IspCheckProgramTest, ExitStatusFollowsTheFailures) {
    std::string out;
    EXPECT_EQ(0, runProgram("version = CAM V1\ndynamic 49 default 2 offers 1 2 4\n", "--config /isp.conf --quiet",
                            out));
    Outcome clean = parse(0, out);
    EXPECT_TRUE(clean.lines.empty()) << out;
    ASSERT_EQ(2u, clean.closing.size()) << out;
    EXPECT_EQ("0 warnings", clean.closing[0]);
    EXPECT_TRUE(endsWith(clean.closing[1], " passed, 0 failed")) << out;
    // atoi reads the number in front of " passed". As quiet hides the passing lines, this is the
    // proof that checks ran at all.
    EXPECT_LT(0, std::atoi(clean.closing[1].c_str())) << out;

    // The default 3 is missing from the offers 1 2 4, so one check fails and quiet shows just that
    // line.
    EXPECT_EQ(1, runProgram("dynamic 49 default 3 offers 1 2 4\n", "--config /isp.conf --quiet", out));
    const Outcome run = parse(0, out);
    ASSERT_EQ(1u, run.lines.size()) << out;
    EXPECT_EQ("attr 49", run.lines[0].check);
    EXPECT_EQ("default 3 is not offered", run.lines[0].reason);
    ASSERT_EQ(2u, run.closing.size()) << out;
    EXPECT_TRUE(endsWith(run.closing[1], " passed, 1 failed")) << out;

    EXPECT_EQ(2, runProgram("", "--bogus", out));
    EXPECT_EQ(2, runProgram("nonsense line\n", "--config /isp.conf", out));
}

// In a device root, the ISP checked is the one the root's machine names.
TEST_F(IspCheckProgramTest, InADeviceRootItChecksTheIspTheMachineNames) {
    const std::string folder = m_dir + "/mnt/mtd/code/factory_setting";
    std::filesystem::create_directories(folder);
    // Names the configuration by its path inside the root. The program gets no --config below, so
    // this entry is its only pointer to the file.
    std::ofstream(folder + "/machineinfo.ini") << "[machine]\ndeviceType = 1\n[sim]\nispConfig = /isp.conf\n";
    std::string out;
    EXPECT_EQ(0, runProgram("version = LENS V1\ndynamic 49 default 2 offers 1 2 4\n", "", out)) << out;
    EXPECT_EQ(0u, out.find("ispcheck: the simulated ISP with the configuration of the device root's machine, " + m_dir +
                           "/isp.conf"))
        << out;
    // Cuts off the announcement line, which parse would otherwise take for a closing line ahead of
    // the checks.
    const Outcome run = parse(0, out.substr(out.find('\n') + 1));
    ASSERT_NE(nullptr, run.find("dna-list")) << out;
    EXPECT_EQ("1 commands: 49", run.find("dna-list")->reason);
    // Needed before TearDown, which deletes only isp.conf and then an empty directory.
    std::filesystem::remove_all(m_dir + "/mnt");
}

// Runs with SENSOR_ROOT unset, so the configuration written to m_dir plays no part and the program
// falls back to its samples.
TEST_F(IspCheckProgramTest, WithoutArgumentsItChecksTheSampleCamerasIspAndSaysSo) {
    std::string out;
    EXPECT_EQ(0, runProgram("", "", out, false)) << out;
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_EQ(0u, first.find("ispcheck: the simulated ISP with the sample configuration ")) << first;
    // Only the end of the path is compared, so the test does not depend on where the source tree
    // lies.
    EXPECT_NE(std::string::npos, first.find("/sim/device/etc/simisp.conf and the sample style")) << first;
    const Outcome run = parse(0, out.substr(first.size() + 1));
    // Configured: the sample ISP lists its dynamic parameters and tells its version.
    ASSERT_NE(nullptr, run.find("dna-list")) << out;
    // This list comes from the sample configuration file, not from configureSample, and has one
    // command more, 2528.
    EXPECT_EQ("5 commands: 49 50 82 1537 2528", run.find("dna-list")->reason);
    ASSERT_NE(nullptr, run.find("version")) << out;
    EXPECT_NE(std::string::npos, run.find("version")->reason.find("SIMISP-3516")) << out;
    EXPECT_EQ(0, run.count("fail")) << out;
}

// An empty list is a warning and not a failure, so the exit status stays 0.
TEST_F(IspCheckProgramTest, AnIspThatListsNoDynamicParametersGetsAWarning) {
    std::string out;
    EXPECT_EQ(0, runProgram("version = CAM V1\n", "--config /isp.conf", out)) << out;
    const Outcome run = parse(0, out);
    const Line* warning = run.find("dna-list-empty");
    ASSERT_NE(nullptr, warning) << out;
    EXPECT_EQ("warn", warning->status);
    EXPECT_EQ("the ISP lists no dynamic parameters: the style's choices for them are offered unchecked",
              warning->reason);
    ASSERT_EQ(2u, run.closing.size()) << out;
    EXPECT_EQ(std::to_string(run.count("warn")) + (run.count("warn") == 1 ? " warning" : " warnings"),
              run.closing[0])
        << "the warning is counted";

    // The counterpart: a single dynamic parameter is enough for the warning to go away.
    EXPECT_EQ(0, runProgram("version = CAM V1\ndynamic 49 default 2 offers 1 2 4\n", "--config /isp.conf", out));
    EXPECT_EQ(nullptr, parse(0, out).find("dna-list-empty")) << out;
}

}  // namespace
