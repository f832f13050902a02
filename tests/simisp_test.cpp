// The simulated ISP: its configuration file, records, correction, failures, faults and call record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ia_ioctrl.h"
#include "simhost.h"
#include "simisp.h"

namespace {

// Wrapping PRAXEL_TEST_DATA in std::string first makes each + that follows join strings instead of
// working on character pointers.
std::string dataFile(const std::string& name) { return std::string(PRAXEL_TEST_DATA) + "/sim/" + name; }

// Reads a one-word command. The word starts at -12345, a value no test here expects, so a get that
// returns 0 without writing its answer still fails the caller's comparison. EXPECT is used because
// the fatal ASSERT macros need a function returning void.
s32 get(u32 cmd) {
    s32 v = -12345;
    EXPECT_EQ(0, ia_ioctrl(cmd, IA_CMD_OPT_GET, &v)) << cmd;
    return v;
}

// Gives each test a simulator in its starting state, since its records, faults and call record
// outlive a single test. Most tests start from reset(false); the two about loading on first use
// call reset() without an argument themselves.
class SimIspTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again before each test because the tests that build their own device tree point this
        // variable elsewhere and unset it when they finish.
        setenv("SENSOR_ROOT", "/", 1);  // the configurations are named by their paths on this machine
        simisp::reset(false);
    }
    // Runs even when an ASSERT ends the test body early, so injected failures and faults do not
    // reach the next test. A call observer survives a reset, so a test that installs one must
    // remove it itself.
    void TearDown() override { simisp::reset(); }
};

}  // namespace

TEST_F(SimIspTest, ConfigFileSetsEveryAnswer) {
    ASSERT_TRUE(simisp::loadConfig(dataFile("isp_good.conf")));
    EXPECT_EQ(50, get(34));
    EXPECT_EQ(1, get(IA_CMD_DN_STATE));
    EXPECT_EQ(0, get(35));  // never set

    char version[IA_VERSION_TEXT_LEN];
    // With no zero byte in the buffer beforehand, the terminator that the string comparison relies
    // on has to come from the call.
    std::memset(version, 'z', sizeof version);
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, version));
    EXPECT_STREQ("SIMISP-3516 V2.1.0", version);

    dnaCmdList list = {};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    ASSERT_EQ(2, list.cmd_cnt);
    EXPECT_EQ(49u, list.cmd_list[0]);
    EXPECT_EQ(1537u, list.cmd_list[1]);

    ia_dynamic_params_attr_st attr;
    // The 0x55 fill makes the zeros expected in attr_type and item[5] count: they can only be
    // there if the call wrote them.
    std::memset(&attr, 0x55, sizeof attr);
    ASSERT_EQ(0, ia_ioctrl(49, IA_CMD_OPT_GET_PARAM_RNAGE, &attr));
    EXPECT_EQ(0, attr.attr_type);
    EXPECT_EQ(2, attr.default_value);
    ASSERT_EQ(5, attr.items_cnt);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<s32>{1, 2, 4, 8, 16}), std::vector<s32>(attr.item, attr.item + 5));
    EXPECT_EQ(0, attr.item[5]);
    // attr still holds the five items of command 49, so a count of 0 shows that the answer
    // replaces the old one. A command can be listed as dynamic and yet offer nothing.
    ASSERT_EQ(0, ia_ioctrl(1537, IA_CMD_OPT_GET_PARAM_RNAGE, &attr));
    EXPECT_EQ(0, attr.items_cnt);
    EXPECT_EQ(-1, ia_ioctrl(34, IA_CMD_OPT_GET_PARAM_RNAGE, &attr));  // not a dynamic command

    s32 status = -1;
    ASSERT_EQ(0, ia_ioctrl(1539, IA_CMD_OPT_GET_EXEC_STATUS, &status));
    EXPECT_EQ(3, status);
    // status is still 3 from the call before, so the 0 for command 1536 was really written.
    ASSERT_EQ(0, ia_ioctrl(1536, IA_CMD_OPT_GET_EXEC_STATUS, &status));
    EXPECT_EQ(0, status);

    // The first three words add up to 6, but the configured answer 99 comes back. The end of this
    // test drops that answer and gets the sum for the same inputs.
    ia_sensor_check_st check = {{1, 2, 3, 0}};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check));
    EXPECT_EQ(99, check.word[3]);

    // The refused values of one command, from both of its lines; any other value, and other commands, pass.
    for (s32 value : {3, -1, 9}) {
        s32 word = value;
        EXPECT_EQ(-1, ia_ioctrl(2384, IA_CMD_OPT_SET, &word)) << value;
    }
    // Storing an accepted 1 first gives the refused 3 something to leave unchanged; the get below
    // must still answer 1.
    s32 word = 1;
    EXPECT_EQ(0, ia_ioctrl(2384, IA_CMD_OPT_SET, &word));
    word = 3;
    EXPECT_EQ(-1, ia_ioctrl(2384, IA_CMD_OPT_SET, &word));
    EXPECT_EQ(1, get(2384)) << "a refused set leaves the record as it was";
    EXPECT_EQ(0, ia_ioctrl(2385, IA_CMD_OPT_SET, &word));
    simisp::clearSensorCheckAnswer();
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check));
    // word[3] still held 99 on entry. The answer is 1 + 2 + 3 = 6, so the old fourth word takes no
    // part in the sum.
    EXPECT_EQ(6, check.word[3]);
}

TEST_F(SimIspTest, BadLinesAreRejectedByLineAndChangeNothing) {
    struct Case {
        const char* file;
        const char* where;
    } cases[] = {
        {"isp_bad_number.conf", "line 2"},   {"isp_bad_keyword.conf", "line 4"},
        {"isp_bad_daynight.conf", "line 1"}, {"isp_bad_version.conf", "line 1"},
        {"isp_bad_verb.conf", "line 2"},     {"isp_bad_refuse.conf", "line 2"},
        {"no_such.conf", "cannot read"},
    };
    for (const Case& c : cases) {
        // Set anew in each round, so that a load which fails but has already altered command 34 is
        // caught for the file that caused it.
        simisp::setValue(34, 7);
        // Only one stderr capture may be active at a time in googletest, so each round must end
        // its own with GetCapturedStderr before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(simisp::loadConfig(dataFile(c.file))) << c.file;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(c.where)) << c.file << ": " << err;
        EXPECT_NE(std::string::npos, err.find(c.file)) << err;
        EXPECT_EQ(7, simisp::value(34)) << c.file;  // the earlier configuration stands
    }
}

TEST_F(SimIspTest, SetThenGetRoundTripsTheRecords) {
    s32 v = 3;
    ASSERT_EQ(0, ia_ioctrl(2384, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(3, get(2384));
    // Reads the same record past ia_ioctrl, which shows that the set reached the simulator's
    // stored state.
    EXPECT_EQ(3, simisp::value(2384));

    dn_thr_st thr = {10, 20, 30};
    ASSERT_EQ(0, ia_ioctrl(146, IA_CMD_OPT_SET, &thr));
    dn_thr_st back = {};
    ASSERT_EQ(0, ia_ioctrl(146, IA_CMD_OPT_GET, &back));
    EXPECT_EQ(20u, back.n2d_thr);
    EXPECT_EQ(30u, back.dn_sensitivity);

    dn_time_st times = {6, 30, 18, 45};
    ASSERT_EQ(0, ia_ioctrl(150, IA_CMD_OPT_SET, &times));
    // The simulator keeps a record as plain words in field order, so the four fields of dn_time_st
    // come back as four entries.
    EXPECT_EQ((std::vector<s32>{6, 30, 18, 45}), simisp::record(150));

    simisp::setDayNight(1);
    EXPECT_EQ(1, get(IA_CMD_DN_STATE));
    simisp::setDayNight(0);
    EXPECT_EQ(0, get(IA_CMD_DN_STATE));

    dnaCmdList list = {};
    // Three kinds of bad call are refused with -1: a direction the command does not support, a
    // null record, and a direction value outside those in use. The cast is needed because C++ does
    // not convert an integer to an enum implicitly.
    EXPECT_EQ(-1, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_SET, &list));
    EXPECT_EQ(-1, ia_ioctrl(34, IA_CMD_OPT_GET, nullptr));
    EXPECT_EQ(-1, ia_ioctrl(34, static_cast<ia_cmd_opt_e>(9), &v));
}

TEST_F(SimIspTest, CorrectionMovesToTheNearestOfferTiesToTheLower) {
    // The offers are deliberately out of order. 12 is 4 away from both 16 and 8, so a search that
    // kept the first of two equally near offers would answer 16 instead of 8.
    simisp::setDynamic(49, 2, {16, 1, 2, 4, 8});
    const struct {
        // 3, 6 and 12 lie midway between two offers and go to the lower one. Values outside the
        // offers go to the nearest end: 100 becomes 16 and -5 becomes 1.
        s32 in, out;
    } cases[] = {{2, 2}, {3, 2}, {5, 4}, {6, 4}, {7, 8}, {12, 8}, {13, 16}, {100, 16}, {-5, 1}, {0, 1}};
    for (const auto& c : cases) {
        s32 v = c.in;
        ASSERT_EQ(0, ia_ioctrl(49, IA_CMD_OPT_CORRECT_PARAM, &v));
        EXPECT_EQ(c.out, v) << c.in;
    }
    s32 v = 5;
    EXPECT_EQ(-1, ia_ioctrl(50, IA_CMD_OPT_CORRECT_PARAM, &v));  // not dynamic
    EXPECT_EQ(5, v);
    // Command 50 is now dynamic with an empty list, which turns the earlier -1 into a success that
    // still leaves the word at 5.
    simisp::setDynamic(50, 0, {});
    EXPECT_EQ(0, ia_ioctrl(50, IA_CMD_OPT_CORRECT_PARAM, &v));  // nothing offered: left alone
    EXPECT_EQ(5, v);
}

TEST_F(SimIspTest, InjectedFailuresLeaveTheRecordAlone) {
    // An injected failure is tied to a command and a direction, and its last argument is the exact
    // value ia_ioctrl returns.
    simisp::failCommand(2384, IA_CMD_OPT_SET, 7);
    s32 v = 1;
    EXPECT_EQ(7, ia_ioctrl(2384, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(0, simisp::value(2384));
    EXPECT_EQ(0, ia_ioctrl(2384, IA_CMD_OPT_GET, &v));  // only that direction fails
    EXPECT_EQ(0, ia_ioctrl(2385, IA_CMD_OPT_SET, &v));

    simisp::failCommand(simisp::kAnyCommand, IA_CMD_OPT_GET, -3);
    dnaCmdList list = {};
    // The preset 9 shows that a failed get leaves the caller's record untouched as well.
    list.cmd_cnt = 9;
    EXPECT_EQ(-3, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    EXPECT_EQ(9, list.cmd_cnt);
    EXPECT_EQ(-3, ia_ioctrl(153, IA_CMD_OPT_GET, &v));

    simisp::clearFailures();
    EXPECT_EQ(0, ia_ioctrl(2384, IA_CMD_OPT_SET, &v));
    EXPECT_EQ(0, ia_ioctrl(153, IA_CMD_OPT_GET, &v));
}

// Each fault makes a call succeed with an answer that breaks the interface's rules, so callers can
// be tested against it. Faults add up until clearFaults, which restores the true answers without
// the records having to be set again.
TEST_F(SimIspTest, ContractFaults) {
    simisp::setDynamic(49, 2, {1, 2, 4});
    simisp::setValue(34, 50);
    simisp::setVersionText("V1");

    // The 40 is the count to report, although only one command is dynamic. The first entry stays
    // genuine, but a reader must not trust the count as a loop limit.
    simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 40);
    dnaCmdList list = {};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    EXPECT_EQ(40, list.cmd_cnt);
    EXPECT_EQ(49u, list.cmd_list[0]);

    simisp::setFault(simisp::FAULT_DEFAULT_NOT_OFFERED, true);
    simisp::setFault(simisp::FAULT_ITEMS_OVERFLOW, true);
    ia_dynamic_params_attr_st attr = {};
    ASSERT_EQ(0, ia_ioctrl(49, IA_CMD_OPT_GET_PARAM_RNAGE, &attr));
    EXPECT_NE(1, attr.default_value);
    EXPECT_NE(2, attr.default_value);
    EXPECT_NE(4, attr.default_value);
    // The count now exceeds the item array, so this test checks it without using it to index
    // attr.item.
    EXPECT_GT(attr.items_cnt, IA_DNA_ITEM_MAX);

    simisp::setFault(simisp::FAULT_CORRECTION_NOT_OFFERED, true);
    s32 v = 2;
    ASSERT_EQ(0, ia_ioctrl(49, IA_CMD_OPT_CORRECT_PARAM, &v));
    EXPECT_TRUE(v != 1 && v != 2 && v != 4) << v;

    simisp::setFault(simisp::FAULT_VERSION_UNTERMINATED, true);
    char version[IA_VERSION_TEXT_LEN] = {};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, version));
    // The buffer began as all zeros, so finding none means that every byte was overwritten. memchr
    // is bounded by the size, whereas a string function would run past the end.
    EXPECT_EQ(nullptr, std::memchr(version, 0, sizeof version));

    simisp::setFault(simisp::FAULT_GET_DISAGREES, true);
    EXPECT_NE(50, get(34));

    simisp::clearFaults();
    EXPECT_EQ(50, get(34));
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list));
    EXPECT_EQ(1, list.cmd_cnt);
}

// Compares the formatted calls in order, with their words as they were on entry and the value
// returned. The sensor check is a get that also takes input, so its words appear with the last
// still 0 and not the sum 7; the list and version gets are recorded without words.
TEST_F(SimIspTest, RecordsEachCallAsTheIspSawIt) {
    simisp::setDynamic(49, 2, {1, 2, 4});
    simisp::failCommand(16, IA_CMD_OPT_SET, 5);
    s32 v = 7;
    ia_ioctrl(16, IA_CMD_OPT_SET, &v);
    dn_thr_st thr = {1, 2, 3};
    ia_ioctrl(145, IA_CMD_OPT_SET, &thr);
    dn_time_st times = {6, 0, 18, 30};
    ia_ioctrl(152, IA_CMD_OPT_SET, &times);
    ia_sensor_check_st check = {{4, 2, 1, 0}};
    ia_ioctrl(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check);
    dnaCmdList list = {};
    ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list);
    char version[IA_VERSION_TEXT_LEN] = {};
    ia_ioctrl(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, version);
    v = 3;
    ia_ioctrl(49, IA_CMD_OPT_CORRECT_PARAM, &v);  // the word on entry, before the correction

    const std::vector<simisp::Call> calls = simisp::calls();
    std::vector<std::string> text;
    for (const simisp::Call& c : calls) text.push_back(simisp::formatCall(c));
    EXPECT_EQ((std::vector<std::string>{
                  "cmd=16 dir=0 words=(7) -> 5",
                  "cmd=145 dir=0 words=(1,2,3) -> 0",
                  "cmd=152 dir=0 words=(6,0,18,30) -> 0",
                  "cmd=2816 dir=1 words=(4,2,1,0) -> 0",
                  "cmd=4112 dir=1 words=() -> 0",
                  "cmd=2496 dir=1 words=() -> 0",
                  "cmd=49 dir=3 words=(3) -> 0",
              }),
              text);
    // 3 lies midway between 2 and 4 and is corrected to 2, while the record above keeps the 3 that
    // was passed in.
    EXPECT_EQ(2, v);
    EXPECT_EQ(7u, simisp::callCount()) << "refused calls count too";
    simisp::clearCalls();
    EXPECT_TRUE(simisp::calls().empty());
    EXPECT_EQ(0u, simisp::callCount());
    // Brings the count back to 1, so that the 0 after the reset is the work of the reset and not
    // left over from clearCalls.
    ia_ioctrl(16, IA_CMD_OPT_SET, &v);
    EXPECT_EQ(1u, simisp::callCount());
    simisp::reset(false);
    EXPECT_EQ(0u, simisp::callCount());
}

// The observer is a plain function with no state of its own, so it gathers its lines here. A test
// using it has to empty the vector first, or a repeated run would see the earlier lines.
std::vector<std::string> g_observed;
void observe(const simisp::Call& call) { g_observed.push_back(simisp::formatCall(call)); }

// A watcher sees every call once, whoever clears the record, and keeps watching across a reset.
TEST_F(SimIspTest, ObserverSeesEveryCallDespiteClearsAndResets) {
    g_observed.clear();
    simisp::setCallObserver(observe);
    s32 v = 7;
    ia_ioctrl(34, IA_CMD_OPT_SET, &v);
    simisp::clearCalls();
    simisp::reset(false);
    v = 8;
    ia_ioctrl(2384, IA_CMD_OPT_SET, &v);
    // Removed before the last get, which is why that call is missing from g_observed though it is
    // in the simulator's own record.
    simisp::setCallObserver(nullptr);
    ia_ioctrl(34, IA_CMD_OPT_GET, &v);
    EXPECT_EQ((std::vector<std::string>{"cmd=34 dir=0 words=(7) -> 0", "cmd=2384 dir=0 words=(8) -> 0"}),
              g_observed);
    // The two are the set of 2384 and the get of 34, both made after the reset; the first set was
    // dropped.
    EXPECT_EQ(2u, simisp::calls().size());  // the record itself was cleared by the reset
}

// The first call after a reset loads "/etc/simisp.conf" under the device root, unless the test configured
// the ISP itself.
TEST_F(SimIspTest, LoadsTheDeviceConfigurationOnFirstUse) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/simisp_test.XXXXXX";
    const std::string root = mkdtemp(pattern);
    mkdir((root + "/etc").c_str(), 0755);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // simulator reads it.
    std::ofstream(root + "/etc/simisp.conf") << "value 34 77\n";
    setenv("SENSOR_ROOT", root.c_str(), 1);

    simisp::reset();
    EXPECT_EQ(77, get(34));

    simisp::reset();
    // Setting any value counts as configuring the ISP, so the file is not loaded and command 34
    // answers 0 instead of 77.
    simisp::setValue(35, 1);
    EXPECT_EQ(0, get(34));

    unsetenv("SENSOR_ROOT");
    std::remove((root + "/etc/simisp.conf").c_str());
    rmdir((root + "/etc").c_str());
    rmdir(root.c_str());
}

// The machine information names the configuration of its simulated ISP; the first call loads that one, and
// only without a name the tree's "/etc/simisp.conf".
TEST_F(SimIspTest, LoadsTheConfigurationTheMachineNamesOnFirstUse) {
    char pattern[] = "/tmp/simisp_test.XXXXXX";
    const std::string root = mkdtemp(pattern);
    // Parents come before their children because mkdir creates one level only.
    for (const char* folder : {"/etc", "/mnt", "/mnt/mtd", "/mnt/mtd/code", "/mnt/mtd/code/factory_setting"})
        mkdir((root + folder).c_str(), 0755);
    const std::string machineInfo = root + "/mnt/mtd/code/factory_setting/machineinfo.ini";
    std::ofstream(root + "/etc/simisp.conf") << "value 34 77\n";
    std::ofstream(root + "/etc/lens.conf") << "value 34 66\n";
    setenv("SENSOR_ROOT", root.c_str(), 1);
    // The key counts only under [sim]; under [machine] it is ignored and the default file answers
    // 77. A named file that is missing, or a path that climbs out of the root, does not fall back
    // to the default: the get answers 0 and stderr says why.
    const struct {
        const char* machine;
        const char* config;  // what machineConfig() gives
        s32 brightness;      // what the first get answers
        const char* said;    // on stderr
    } cases[] = {
        {"[machine]\ndeviceType = 1\n[sim]\nispConfig = /etc/lens.conf\n", "/etc/lens.conf", 66, ""},
        {"[machine]\ndeviceType = 1\n", "/etc/simisp.conf", 77, ""},
        {"[machine]\ndeviceType = 1\nispConfig = /etc/lens.conf\n", "/etc/simisp.conf", 77, ""},
        {"[sim]\nispConfig = /etc/gone.conf\n", "/etc/gone.conf", 0, "simisp: cannot read /etc/gone.conf\n"},
        {"[sim]\nispConfig = /etc/../../lens.conf\n", "", 0,
         "simisp: /mnt/mtd/code/factory_setting/machineinfo.ini names /etc/../../lens.conf as its ISP configuration, "
         "which is no device path inside the root\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        std::ofstream(machineInfo) << c.machine;
        // Called before the capture starts, so anything it prints is not part of the text compared
        // below.
        EXPECT_EQ(c.config, simisp::machineConfig());
        simisp::reset();
        ::testing::internal::CaptureStderr();
        // The get triggers the load and its message, so it has to run inside the capture; the
        // value is kept and checked afterwards.
        const s32 brightness = get(34);
        EXPECT_EQ(c.said, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.brightness, brightness);
    }

    unsetenv("SENSOR_ROOT");
    for (const char* file : {"/etc/simisp.conf", "/etc/lens.conf", "/mnt/mtd/code/factory_setting/machineinfo.ini"})
        std::remove((root + file).c_str());
    // Deepest folder first, since rmdir removes only empty ones; the empty name at the end is the
    // root itself.
    for (const char* folder : {"/mnt/mtd/code/factory_setting", "/mnt/mtd/code", "/mnt/mtd", "/mnt", "/etc", ""})
        rmdir((root + folder).c_str());
}

// A get writes the whole record of its command, as the record table gives it, and nothing beyond: a caller's
// record that is too short shows at once under AddressSanitizer.
TEST_F(SimIspTest, AGetWritesTheWholeRecordOfItsCommandAndNothingBeyond) {
    simisp::setDynamic(49, 2, {1, 2, 4});
    simisp::setVersionText("V1");
    // A written byte that happened to equal the fill would be counted as unwritten, so the values
    // set above must not contain 0x5A.
    const unsigned char kFillByte = 0x5A;
    const struct {
        u32 command;
        size_t bytes;
    } cases[] = {{34, 4}, {5000, 4} /* not in the table: one word */, {145, 12}, {149, 16}, {4112, 68}, {2496, 50}};
    for (const auto& c : cases) {
        unsigned char room[IA_RECORD_MAX_SIZE];
        std::memset(room, kFillByte, sizeof room);
        ASSERT_EQ(0, ia_ioctrl(c.command, IA_CMD_OPT_GET, room)) << c.command;
        size_t written = 0;
        for (size_t i = 0; i < c.bytes; ++i) written += room[i] != kFillByte;
        EXPECT_EQ(c.bytes, written) << "command " << c.command;
        // ASSERT stops at the first stray byte instead of reporting each one in the rest of the
        // buffer.
        for (size_t i = c.bytes; i < sizeof room; ++i) ASSERT_EQ(kFillByte, room[i]) << "command " << c.command;
    }
}

// Sums and the disagreeing get wrap as the board's arithmetic does, without undefined behaviour.
TEST_F(SimIspTest, AnswersWrapAtTheEndsOfTheIntRange) {
    ia_sensor_check_st check = {{INT32_MAX, 2, 1, 0}};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check));
    // INT32_MAX + 1 wraps to INT32_MIN, and the remaining 2 of the 3 added gives INT32_MIN + 2.
    EXPECT_EQ(INT32_MIN + 2, check.word[3]);
    EXPECT_EQ((std::vector<s32>{INT32_MAX, 2, 1}), std::vector<s32>(check.word, check.word + 3));
    check = {{INT32_MIN, -1, INT32_MIN, 0}};
    ASSERT_EQ(0, ia_ioctrl(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET, &check));
    // INT32_MIN - 1 wraps to INT32_MAX, and adding INT32_MIN to that gives -1, so this sum wraps
    // downwards.
    EXPECT_EQ(-1, check.word[3]);

    simisp::setValue(34, INT32_MAX);
    simisp::setFault(simisp::FAULT_GET_DISAGREES, true);
    // The disagreeing answer here is one above the stored value, which wraps from the largest
    // integer to the smallest.
    EXPECT_EQ(INT32_MIN, get(34));
}
