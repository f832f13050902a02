// sensorsim run as its users run it: command lines, scripts and a session, checked by output and stored files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ImageRead.h"
#include "ProgramRun.h"
#include "Facility.h"
#include "SensorsimAnswers.h"
#include "SensorTypes.h"

namespace fs = std::filesystem;

namespace {

// The path is absolute because it is the device's own view of its files. Tests append it to the
// root's string: joining with the path operator / would drop the root, since an absolute
// right-hand side replaces the left.
const char kSchemeFolder[] = "/mnt/mtd/code/config_file";

using programs::Outcome;
using programs::readFile;
using programs::writeFile;
using namespace sensorsim_answers;

// Runs the program with the arguments and the input on stdin; stdout and stderr come back apart.
Outcome runProgram(std::vector<std::string> args, const std::string& input = "",
                   const std::vector<std::string>& extraEnv = {}, uid_t user = 0) {
    return programs::runProgram(commandLine(args), input, extraEnv, user);
}

// The scheme and version files byte for byte, by name.
std::map<std::string, std::string> storedFiles(const fs::path& root) {
    // Keyed by file name, so two snapshots compare equal whatever order the folder is listed in.
    // The iterator throws when the folder is missing, so a test must let the program make the
    // root, for instance with a status run, before it takes its first snapshot.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(root.string() + kSchemeFolder))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

using programs::Screen;

// Unlike the fixture's run, this adds neither a root nor a clock. The caller passes --root itself,
// or the session would work on the default state folder of whoever runs the tests.
Screen onTerminal(const std::vector<std::string>& options, const std::string& input,
                  const std::vector<std::string>& extraEnv = {}) {
    return programs::onTerminal(commandLine(options), input, extraEnv);
}

// Gives a test its own device root under /tmp. A run is a program start of its own, so what one
// run hands to the next is what it left in files under that root. Tests rely on this to tell
// stored settings from settings held in memory.
class SensorsimTest : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the six X characters, so the pattern has to be a
    // writable array and not a pointer to a literal. The folder starts out empty, and the program
    // fills it as a device tree on its first run.
    void SetUp() override {
        if (!fs::exists(kBinary))
            SKIP_WITHOUT_FACILITY("sensorsim is not built (" << kBinary << "): build the target sensorsim");
        char pattern[] = "/tmp/sensorsim-root-XXXXXX";
        m_root = mkdtemp(pattern);
    }
    // An empty m_root means that SetUp made no folder, so there is nothing to remove. The
    // error_code form keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    // A run on this test's root with the clock at noon, unless the arguments pin it otherwise.
    Outcome run(std::vector<std::string> args, const std::string& input = "") {
        // The defaults go in front so that a test can override them: with "--clock 12:00 --clock
        // 19:30" the later one counts, which the timed-scheme test depends on.
        args.insert(args.begin(), {"--root", m_root.string(), "--clock", "12:00"});
        return runProgram(args, input);
    }
    // The text reaches the program on stdin through "--script -", which is why messages about it
    // name their place as stdin:2 and the like. Extra options go before --script.
    Outcome script(const std::string& text, std::vector<std::string> options = {}) {
        options.push_back("--script");
        options.push_back("-");
        return run(options, text);
    }

    // The folder the program sees as its device root. Besides that tree, some tests put their own
    // files or further roots below it, so that they vanish with it in TearDown.
    fs::path m_root;
};

// Starts from an empty folder and checks both sides of the first run: what status answers, and
// which files it leaves. The second run then has to find these files good enough to stay silent on
// stderr.
TEST_F(SensorsimTest, FirstRunMakesTheRootAndTheSchemeFiles) {
    const Outcome first = run({"status"});
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_TRUE(hasLine(first.out, R"(device +camera +\(type 1, Hi3516CV300, QV-IPC-2100\))")) << first.out;
    EXPECT_TRUE(hasLine(first.out, R"(module +2100 .*\(max_scheme=4\).*)")) << first.out;
    EXPECT_EQ(0, currentSchemeIn(first.out)) << first.out;
    EXPECT_TRUE(hasLine(first.out, R"(mode +auto)")) << first.out;
    EXPECT_TRUE(hasLine(first.out, R"(ISP version +SIMISP-3516 V2\.1\.0)")) << first.out;
    EXPECT_NE(std::string::npos, first.err.find("created the device root")) << first.err;

    // Four user schemes of the same length; scheme 0 starts as the all-day timed scheme.
    const size_t length = schemePairs(m_root, 0).size();
    // The tests use five KEY_SCHEME_ keys for the enable flag and the window. More than five pairs
    // shows that a scheme file holds other settings as well.
    EXPECT_GT(length, 5u);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(length, schemePairs(m_root, s).size()) << "scheme " << s;
    // The user schemes are 0 to 3. Scheme 4 is the factory scheme, which is not stored, so a file
    // with its number must not appear.
    EXPECT_FALSE(fs::exists(m_root.string() + kSchemeFolder + "/sensor4.cfg"));
    EXPECT_EQ(1, storedValue(m_root, 0, KEY_SCHEME_ENABLE));
    EXPECT_EQ(0, storedValue(m_root, 1, KEY_SCHEME_ENABLE));
    // The length 4 is given because the constructor would otherwise stop at the first zero byte
    // and compare one byte in place of four.
    EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), readFile(m_root.string() + kSchemeFolder + "/snsversion.cfg"));

    const Outcome second = run({"status"});
    EXPECT_EQ(0, second.status);
    EXPECT_EQ("", second.err) << "an existing root is used as it is";
}

TEST_F(SensorsimTest, DiagnosticsStayOutOfTheAnswers) {
    // The debug command turns the traces up first, so the quiet run proves that they are held back
    // and not merely switched off. The level is kept in Debug.sign, where the run after this one
    // finds it too.
    const std::string commands = "debug 7\nset brightness=60\nget brightness\n";
    const Outcome quiet = script(commands);
    ASSERT_EQ(0, quiet.status) << quiet.err;
    EXPECT_EQ("7\n0\n", readFile(m_root / "mnt/mtd/sign/Debug.sign"));
    EXPECT_EQ(std::string::npos, quiet.out.find("[sensor")) << quiet.out;
    EXPECT_EQ(std::string::npos, quiet.out.find('\033')) << "no colour codes among the answers";
    EXPECT_EQ(60, valueRows(quiet.out)["KEY_BRIGHTNESS"]);

    // The first script did not flush, so this one starts from the same stored brightness and must
    // give the same answers. Comparing the whole of stdout catches a trace that lands there in
    // whatever form.
    const Outcome diag = script(commands, {"--diag"});
    ASSERT_EQ(0, diag.status) << diag.err;
    EXPECT_NE(std::string::npos, diag.err.find("[sensor dbg]")) << "--diag shows the library's traces";
    EXPECT_NE(std::string::npos, diag.err.find("[sensor info]"));
    EXPECT_EQ(quiet.out, diag.out) << "the answers are the same either way";
}

TEST_F(SensorsimTest, FlushedSettingsSurviveARestartAndUnflushedOnesDoNot) {
    // One set command takes three notations at once: a short name, an id and value pair, and a
    // full key name. The contrast is changed after the flush, so the file must keep 50 while the
    // other three values reach it. Ending with an unstored setting is reported but is no error,
    // hence exit status 0.
    const Outcome first = script("set brightness=60 (2337,40) KEY_MIRROR=1\nflush\nset contrast=10\n");
    ASSERT_EQ(0, first.status) << first.err;
    EXPECT_TRUE(hasLine(first.out, R"(stored scheme 0 in /mnt/mtd/code/config_file/sensor0\.cfg)")) << first.out;
    EXPECT_EQ(60, storedValue(m_root, 0, KEY_BRIGHTNESS));
    EXPECT_EQ(40, storedValue(m_root, 0, KEY_SATURATION));
    EXPECT_EQ(1, storedValue(m_root, 0, KEY_MIRROR));
    EXPECT_EQ(50, storedValue(m_root, 0, KEY_CONTRAST)) << "set after the flush stays in memory";

    // A new process has no memory of contrast=10, so it reads 50 again from the file, next to the
    // three flushed values.
    const Outcome second = run({"get", "brightness", "saturation", "mirror", "contrast"});
    ASSERT_EQ(0, second.status) << second.err;
    std::map<std::string, int> values = valueRows(second.out);
    EXPECT_EQ(60, values["KEY_BRIGHTNESS"]);
    EXPECT_EQ(40, values["KEY_SATURATION"]);
    EXPECT_EQ(1, values["KEY_MIRROR"]);
    EXPECT_EQ(50, values["KEY_CONTRAST"]);
    EXPECT_TRUE(hasLine(second.out, R"(KEY_MIRROR +2384 +1 +Left to right)")) << "choices are named";
}

TEST_F(SensorsimTest, EveryFormOfSetAndGetMeansTheSame) {
    // The same assignment by full name, short name and id, as a parenthesised pair, with that pair
    // split over two words, and with the equals sign left out or standing alone. The words are
    // joined with blanks into one script line.
    const std::vector<std::vector<std::string>> setForms = {
        {"KEY_BRIGHTNESS=61"}, {"brightness=61"}, {"34=61"},         {"(34,61)"},
        {"(34,", "61)"},       {"brightness", "61"}, {"key_brightness", "=", "61"},
    };
    // Stays 61 for the whole loop. After a form has been checked, the reset stores 62, so the next
    // form starts from 62 and finding 61 in the file proves that this form did the work. The last
    // reset leaves 62 behind, which the raw reads below expect.
    int value = 61;
    for (const auto& form : setForms) {
        std::string line = "set";
        for (const std::string& word : form) line += " " + word;
        SCOPED_TRACE(line);
        const Outcome set = script(line + "\nflush\n");
        ASSERT_EQ(0, set.status) << set.err;
        EXPECT_EQ(value, storedValue(m_root, 0, KEY_BRIGHTNESS));
        // The next form sets another value, so that each form is seen to work.
        const Outcome reset = script("set brightness=" + std::to_string(value + 1) + "\nflush\n");
        ASSERT_EQ(0, reset.status) << reset.err;
    }

    // Reads the same three settings once by mixed names and ids and once as an id list. The raw
    // answer follows the order asked for, so both must give the identical line.
    const Outcome byNames = run({"--raw", "get", "brightness", "KEY_CONTRAST", "2384"});
    const Outcome byList = run({"--raw", "get", "(34,2353,2384)"});
    ASSERT_EQ(0, byNames.status) << byNames.err;
    EXPECT_EQ("(34,62)(2353,50)(2384,0)\n", byNames.out);
    EXPECT_EQ(byNames.out, byList.out);
}

TEST_F(SensorsimTest, TimedSchemeFollowsTheClockWithinARunAndAfterARestart) {
    // Manual mode comes first so that the clock does not choose the scheme while schemes 0 and 2
    // are being edited. A flush follows each edit because status reports the stored windows. After
    // the return to auto, 19:30 lies outside 06:00-18:00 and inside 18:00-24:00, so scheme 2 has
    // to take over.
    const Outcome tour = script(
        "mode manual\n"
        "set KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=18   # scheme 0 is timed all day out of the box\n"
        "flush\n"
        "scheme 2\n"
        "set KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=18 KEY_SCHEME_END_HOUR=24 brightness=30\n"
        "flush\n"
        "scheme 0\n"
        "mode auto\n"
        "clock 19:30\n"
        "wait 20\n"
        "status\n");
    ASSERT_EQ(0, tour.status) << tour.err;
    EXPECT_EQ(2, currentSchemeIn(tour.out)) << tour.out;
    EXPECT_TRUE(hasLine(tour.out, R"(timed +0 06:00-18:00, 2 18:00-24:00 +\(stored\))")) << tour.out;
    EXPECT_EQ(1, storedValue(m_root, 2, KEY_SCHEME_ENABLE));
    EXPECT_EQ(18, storedValue(m_root, 2, KEY_SCHEME_START_HOUR));
    EXPECT_EQ(24, storedValue(m_root, 2, KEY_SCHEME_END_HOUR));
    EXPECT_EQ(30, storedValue(m_root, 2, KEY_BRIGHTNESS));
    EXPECT_EQ(18, storedValue(m_root, 0, KEY_SCHEME_END_HOUR));

    // Restarts on the files of the tour: noon falls into scheme 0's window and 19:30 into scheme
    // 2's. 03:00 falls into neither window, and scheme 0 is then the one in force. The brightness,
    // 50 against 30, shows that the scheme's settings were loaded and not just its number.
    const struct {
        const char* clock;
        int scheme;
        int brightness;
    } restarts[] = {{"12:00", 0, 50}, {"19:30", 2, 30}, {"03:00", 0, 50}};
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.clock);
        const Outcome status = run({"--clock", restart.clock, "--script", "-"}, "status\nget brightness\n");
        ASSERT_EQ(0, status.status) << status.err;
        EXPECT_EQ(restart.scheme, currentSchemeIn(status.out)) << status.out;
        EXPECT_EQ(restart.brightness, valueRows(status.out)["KEY_BRIGHTNESS"]);
    }
}

TEST_F(SensorsimTest, FlushRefusesAnInvalidWindowAndKeepsTheFile) {
    // Makes the scheme files, so that the comparison below has real contents to hold against.
    ASSERT_EQ(0, run({"status"}).status);
    const std::map<std::string, std::string> before = storedFiles(m_root);
    // The windows build on the stored default 00:00-24:00. Start hour 25 gives 25:00-24:00, end
    // minute 1 gives 24:01, and 23:30-00:30 fails because a window may not run across midnight. A
    // refused flush leaves the file alone, so the cases do not affect each other.
    const struct {
        const char* window;
        const char* message;
    } cases[] = {
        {"KEY_SCHEME_START_HOUR=25", "window 25:00-24:00 is invalid, it starts after 24:00 (505)"},
        {"KEY_SCHEME_END_MIN=1", "window 00:00-24:01 is invalid, it ends after 24:00 (506)"},
        {"KEY_SCHEME_START_HOUR=23 KEY_SCHEME_START_MIN=30 KEY_SCHEME_END_HOUR=0 KEY_SCHEME_END_MIN=30",
         "window 23:30-00:30 is invalid, it does not start before it ends (507)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        // Unchecked: the style's range would refuse some of these windows before the flush sees them.
        const Outcome refused = script(std::string("set ") + c.window + "\nflush\n", {"--unchecked"});
        EXPECT_EQ(1, refused.status);
        // stderr carries the refusal and one note about settings left in memory. Taking the notes
        // off the line count leaves exactly the one refusal line.
        EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n') - unstoredNotes(refused.err))
            << refused.err;
        EXPECT_EQ(1, unstoredNotes(refused.err)) << "the refused window stays in memory only: " << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find("stdin:2: scheme 0 was not stored: its " + std::string(c.message)))
            << refused.err;
        EXPECT_TRUE(before == storedFiles(m_root));
    }
    // The valid neighbour of the refused windows: 23:00-24:00 starts before it ends and ends at
    // 24:00 exactly. It also passes the normal range check, as --unchecked is not given here.
    const Outcome lateEvening = script("set KEY_SCHEME_START_HOUR=23\nflush\n");
    EXPECT_EQ(0, lateEvening.status) << lateEvening.err;
    EXPECT_EQ(23, storedValue(m_root, 0, KEY_SCHEME_START_HOUR));
}

TEST_F(SensorsimTest, DiscardGoesBackToTheStoredSchemeAndResetToTheFactory) {
    // Stores 70, changes it to 80 in memory and discards, so get must show 70: neither the edit
    // nor the factory's 50. Scheme 1 is then changed and stored as well, which lets the reset
    // prove that it reaches a scheme other than the current one.
    const Outcome edits = script(
        "set brightness=70\nflush\nset brightness=80\ndiscard\nget brightness\n"
        "mode manual\nscheme 1\nset contrast=5\nflush\n");
    ASSERT_EQ(0, edits.status) << edits.err;
    EXPECT_TRUE(hasLine(edits.out, R"(KEY_BRIGHTNESS +34 +70)")) << edits.out;
    EXPECT_EQ(70, storedValue(m_root, 0, KEY_BRIGHTNESS));
    EXPECT_EQ(5, storedValue(m_root, 1, KEY_CONTRAST));

    // Runs in a process of its own, so it works on the files the first script left. Both schemes
    // must be back at 50 in the files, and the next run must read 50 from them.
    const Outcome reset = run({"reset"});
    ASSERT_EQ(0, reset.status) << reset.err;
    EXPECT_EQ(50, storedValue(m_root, 0, KEY_BRIGHTNESS));
    EXPECT_EQ(50, storedValue(m_root, 1, KEY_CONTRAST));
    EXPECT_EQ(1, storedValue(m_root, 0, KEY_SCHEME_ENABLE));
    const Outcome after = run({"get", "brightness"});
    EXPECT_EQ(50, valueRows(after.out)["KEY_BRIGHTNESS"]);
}

// The factory scheme records nothing: a set says it only reached the ISP, and a flush that stores nothing
// is refused with exit status 1 as any flush that stores nothing is.
TEST_F(SensorsimTest, TheFactorySchemeSaysThatItRecordsAndStoresNothing) {
    // Creates the root first, since the comparison at the end needs the four user schemes on disk.
    ASSERT_EQ(0, run({"status"}).status);
    const std::map<std::string, std::string> before = storedFiles(m_root);
    // Scheme 4 can be chosen by hand in manual mode. The flush is the fifth line of the script,
    // which is where the message has to point.
    const Outcome set = script("mode manual\nscheme 4\nset brightness=100\nisp-log\nflush\n");
    EXPECT_EQ(1, set.status) << set.err;
    EXPECT_EQ(100, valueRows(set.out)["KEY_BRIGHTNESS"]) << "what the ISP was sent, not the factory's 50: " << set.out;
    EXPECT_NE(std::string::npos, set.out.find("sent only: scheme 4 is the factory scheme")) << set.out;
    EXPECT_NE(std::string::npos, set.out.find("set  KEY_BRIGHTNESS  34   34  100   ok")) << set.out;
    EXPECT_NE(std::string::npos, set.err.find("stdin:5: scheme 4 is the factory scheme, which is never stored: "
                                              "nothing was stored (choose one of the user schemes 0..3"))
        << set.err;
    EXPECT_TRUE(before == storedFiles(m_root));
}

TEST_F(SensorsimTest, IspLogShowsWhatThePreviousCommandSent) {
    // A log covers the commands sent by the one command before it. The first isp-log therefore
    // shows the mirror setting but not the brightness. The second finds nothing, because isp-log
    // itself sends nothing to the ISP.
    const Outcome run1 = script("set brightness=61\nset mirror=1\nisp-log\nisp-log\n");
    ASSERT_EQ(0, run1.status) << run1.err;
    // Cuts the output at the log's mirror line. The answer to the earlier brightness set stands
    // before that point and would otherwise make the check for a missing KEY_BRIGHTNESS fail.
    const size_t firstLog = run1.out.find("set  KEY_MIRROR");
    ASSERT_NE(std::string::npos, firstLog) << run1.out;
    const std::string logs = run1.out.substr(firstLog);
    EXPECT_TRUE(hasLine(run1.out, R"(DIR +KEY +ID +CMD +SENT +RESULT)")) << run1.out;
    EXPECT_TRUE(hasLine(logs, R"(set +KEY_MIRROR +2384 +2384 +1 +ok)")) << logs;
    EXPECT_EQ(std::string::npos, logs.find("KEY_BRIGHTNESS")) << "the first set belongs to an earlier command";
    EXPECT_NE(std::string::npos, logs.find("1 ISP command\n0 ISP commands\n")) << logs;

    // In a run of its own, the log shows the start-up: every setting of scheme 0 went to the ISP.
    const Outcome startup = run({"--raw", "isp-log"});
    ASSERT_EQ(0, startup.status) << startup.err;
    EXPECT_TRUE(hasLine(startup.out, R"(cmd=34 dir=0 words=\(50\) -> 0)")) << startup.out;
    EXPECT_TRUE(hasLine(startup.out, R"(cmd=4112 dir=1 words=\(\) -> 0)")) << startup.out;
}

TEST_F(SensorsimTest, SendReachesOnlyTheIspAndRestoreSendsTheRecordedValueAgain) {
    // The three values tell the paths apart: 10 goes to the ISP without being recorded, get still
    // answers the recorded 50, and restore sends that 50, as the log right after it shows. The
    // final flush then has no 10 to write.
    const Outcome run1 = script("send brightness=10\nget brightness\nrestore brightness\nisp-log\nflush\n");
    ASSERT_EQ(0, run1.status) << run1.err;
    EXPECT_TRUE(hasLine(run1.out, R"(KEY_BRIGHTNESS +34 +50)")) << "a sent value is not recorded: " << run1.out;
    EXPECT_TRUE(hasLine(run1.out, R"(set +KEY_BRIGHTNESS +34 +34 +50 +ok)")) << run1.out;
    EXPECT_EQ(50, storedValue(m_root, 0, KEY_BRIGHTNESS));

    // Restore needs a recorded value to send again. KEY_FOCUS_NEAR is a command to the lens and
    // has none, so the request counts as bad input with exit status 2.
    const Outcome notASetting = run({"restore", "KEY_FOCUS_NEAR"});
    EXPECT_EQ(2, notASetting.status);
    EXPECT_NE(std::string::npos, notASetting.err.find("is not a setting of this module")) << notASetting.err;
}

// Commands whose answer is a whole record, asked for as keys: these once ended in SIGSEGV.
TEST_F(SensorsimTest, RecordCommandsAskedAsKeysAnswerTheirFirstWord) {
    // The first word is the record's first four bytes read as a little-endian number. The version
    // text begins with S, I, M, I, which are 0x53, 0x49, 0x4D and 0x49, so the word is 0x494D4953,
    // or 1229801811. The case with two keys checks that a record's answer does not spoil the value
    // read after it. The send case expects no particular line, just a normal end.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"get", "2496"}, {R"(key 2496 +2496 +1229801811)"}},  // "SIMI", the version text's first word
        {{"get", "4112"}, {R"(key 4112 +4112 +5)"}},           // the sample ISP lists five commands
        {{"get", "(2496,34)"}, {R"(key 2496 +2496 +1229801811)", R"(KEY_BRIGHTNESS +34 +50)"}},
        {{"send", "2816=1"}, {}},
    };
    for (const auto& c : cases) {
        const Outcome answer = run(c.args);
        EXPECT_EQ(0, answer.status) << c.args[1] << ": " << answer.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(answer.out, line)) << answer.out;
    }
}

TEST_F(SensorsimTest, LensStatusAndRangeCommandsAnswerFromTheIsp) {
    // isp-log is asked twice because a log reaches back one command: the first shows what
    // focus-position sent, the second what focus near sent. The two daynight commands stand on
    // either side of isp-daynight 1, so the answer has to turn from day to night within the run.
    const Outcome lens = script(
        "zoom-position 24576\nfocus-position 1200\nisp-log\nfocus near\nisp-log\nrange KEY_MAX_SHUTTER\ndaynight\n"
        "isp-daynight 1\ndaynight\n");
    ASSERT_EQ(0, lens.status) << lens.err;
    EXPECT_TRUE(hasLine(lens.out, R"(zoom position 24576 +magnification 2\.000x)")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"(focus position 1200)")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"(set +KEY_MF_POSITION +1552 +1552 +1200 +ok)")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"(set +KEY_AUTO_FOCUS_MODE +1536 +1536 +1 +ok)")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"(set +KEY_FOCUS_NEAR +1553 +1553 +1 +ok)")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"(KEY_MAX_SHUTTER \(49\) +default 6 \(1/25\))")) << lens.out;
    EXPECT_TRUE(hasLine(lens.out, R"( +20 +1/4000)")) << lens.out;
    EXPECT_FALSE(hasLine(lens.out, R"( +21 +1/8000)")) << "the ISP does not offer it";
    EXPECT_TRUE(hasLine(lens.out, R"(day \(0\))"));
    EXPECT_TRUE(hasLine(lens.out, R"(night \(1\))"));

    // The range command answers for keys whose choices the ISP reports. A plain setting such as
    // brightness is refused as bad input, with a single line on stderr.
    const Outcome noRange = run({"range", "brightness"});
    EXPECT_EQ(2, noRange.status) << "brightness is no range command: bad input";
    EXPECT_EQ(1, std::count(noRange.err.begin(), noRange.err.end(), '\n')) << noRange.err;
    EXPECT_NE(std::string::npos, noRange.err.find("KEY_BRIGHTNESS (34) is not a range command")) << noRange.err;
}

TEST_F(SensorsimTest, ControlsListTheStyleAdaptedToTheIspAndTheModule) {
    // The brightness is moved off its default of 50 first, so that the table has a value to mark
    // with a star. The second tab is asked for in lower case, which has to find the tab headed
    // [Image].
    const Outcome exposure = script("set brightness=60\ncontrols Exposure\ncontrols image\n");
    ASSERT_EQ(0, exposure.status) << exposure.err;
    // The ISP offers the slowest shutter from 1/25 on: the style's slower choices are gone.
    EXPECT_TRUE(hasLine(exposure.out, R"( +KEY_MAX_SHUTTER +49 +Slowest shutter +combo +8 +8 +6=1/25, 7=1/30, .*)"))
        << exposure.out;
    EXPECT_EQ(std::string::npos, exposure.out.find("1=1/1,"));
    EXPECT_TRUE(hasLine(exposure.out, R"( +KEY_BRIGHTNESS +34 +Brightness +slider +60\* +50 +0\.\.100)"))
        << exposure.out;
    EXPECT_TRUE(hasLine(exposure.out, R"(\* differs from the default)"));
    EXPECT_EQ(std::string::npos, exposure.out.find("[WhiteBalance]")) << "one tab was asked for";

    // The same root is moved from machine to machine. What tells them apart is the set of tabs:
    // the dome has a combined zoom and focus tab where the camera has a lens tab, and the fixed
    // camera lacks both the lens and the infrared tab.
    const struct {
        const char* device;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } devices[] = {
        {"camera", {"[Lens]", "[Infrared]", "KEY_IRIS_POSITION"}, {"[ZoomFocus]"}},
        {"dome", {"[ZoomFocus]", "[Iris]", "KEY_MZ_POSITION"}, {"[Lens]"}},
        {"camera_fixed", {"[Image]"}, {"[Lens]", "[Infrared]"}},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.device);
        const Outcome controls = run({"--device", device.device, "controls"});
        ASSERT_EQ(0, controls.status) << controls.err;
        for (const std::string& text : device.present) EXPECT_NE(std::string::npos, controls.out.find(text)) << text;
        for (const std::string& text : device.absent) EXPECT_EQ(std::string::npos, controls.out.find(text)) << text;
    }
}

TEST_F(SensorsimTest, ChangingTheDeviceStartsTheSchemesAfresh) {
    // Stores a value other than the default, so that the return to 50 after the change of device
    // can be seen.
    ASSERT_EQ(0, script("set brightness=60\nflush\n").status);
    ASSERT_EQ(60, storedValue(m_root, 0, KEY_BRIGHTNESS));

    const Outcome dome = run({"--device", "dome", "status"});
    ASSERT_EQ(0, dome.status) << dome.err;
    EXPECT_TRUE(hasLine(dome.out, R"(device +dome +\(type 4, .*)")) << dome.out;
    EXPECT_NE(std::string::npos, dome.err.find("module changed")) << dome.err;
    EXPECT_EQ(50, storedValue(m_root, 0, KEY_BRIGHTNESS)) << "the camera's schemes do not fit the dome";

    // No --device is given, so the machine has to come from the root, where the previous run left
    // dome. The empty stderr shows that a repeated start on the same machine does not count as a
    // change and does not reset the schemes again.
    const Outcome again = run({"status"});
    EXPECT_TRUE(hasLine(again.out, R"(device +dome .*)")) << "the machine stays in the root";
    EXPECT_EQ("", again.err);
}

TEST_F(SensorsimTest, PlateRecognitionCameraFollowsTheIspDayNightState) {
    // The script gives no clock command, so the move to scheme 1 comes from the night state set in
    // the ISP. The wait gives the program time to notice that state before status is asked.
    const Outcome night = run({"--device", "lpr", "--script", "-"},
                              "isp-daynight 1\nwait 20\nstatus\nget KEY_DN_MODE KEY_MAX_SHUTTER\n");
    ASSERT_EQ(0, night.status) << night.err;
    EXPECT_EQ(1, currentSchemeIn(night.out)) << night.out;
    std::map<std::string, int> values = valueRows(night.out);
    EXPECT_EQ(0, values["KEY_DN_MODE"]);
    EXPECT_EQ(18, values["KEY_MAX_SHUTTER"]) << "scheme 1 of a plate-recognition camera is its night scheme";
}

TEST_F(SensorsimTest, BadInputIsRefusedWithOneLineAndChangesNothing) {
    // 60 differs from the factory's 50 and from the 99 that the failing scripts try to set. A
    // later read of 60 therefore rules out both a leaked value and a silent reset.
    ASSERT_EQ(0, script("set brightness=60\nflush\n").status);
    const std::map<std::string, std::string> before = storedFiles(m_root);

    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* script;  // fed on stdin with --script - when not null
        const char* message;
    } cases[] = {
        {"unknown command", {"frobnicate"}, nullptr, "unknown command \"frobnicate\""},
        {"unknown key", {"set", "KEY_NOPE=1"}, nullptr, "unknown key \"KEY_NOPE\""},
        {"list without its end", {"set", "(34,60"}, nullptr, "malformed key/value list"},
        {"value that is no number", {"set", "(34,x)"}, nullptr, "\"x\" is not a 32-bit whole number"},
        {"id list without its end", {"get", "(34,"}, nullptr, "malformed id list"},
        {"scheme above the factory scheme", {"scheme", "5"}, nullptr, "scheme 5 is out of range"},
        {"negative scheme", {"scheme", "-1"}, nullptr, "scheme -1 is out of range"},
        {"unknown mode", {"mode", "sometimes"}, nullptr, "auto or manual"},
        {"clock past midnight", {"clock", "24:00"}, nullptr, "HH:MM"},
        {"unknown tab", {"controls", "Garden"}, nullptr, "no tab \"Garden\""},
        {"unknown option", {"--frob", "status"}, nullptr, "unknown option --frob"},
        {"unknown device", {"--device", "toaster", "status"}, nullptr, "unknown device \"toaster\""},
        {"module of another machine", {"--module", "4230", "status"}, nullptr, "module 4230 is not listed"},
        {"script stops at its first failing line", {}, "mode manual\nset brightness=99\nscheme 9\nflush\n",
         "stdin:3: scheme 9 is out of range"},
        {"a bad line anywhere stops the script before it starts", {}, "set brightness=99\nflush\nbogus\n",
         "stdin:3: unknown command \"bogus\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome refused = c.script ? script(c.script, c.args) : run(c.args);
        EXPECT_EQ(2, refused.status) << refused.out;
        ASSERT_FALSE(refused.err.empty());
        // A script that ran lines before the refused one also names the settings it leaves unstored.
        EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n') - unstoredNotes(refused.err))
            << refused.err;
        EXPECT_EQ('\n', refused.err.back());
        // Position 0 means that the message opens with the program's name and nothing was printed
        // ahead of it.
        EXPECT_EQ(0u, refused.err.find("sensorsim: ")) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find(c.message)) << refused.err;
        EXPECT_TRUE(before == storedFiles(m_root)) << "the stored files changed";
    }
    EXPECT_EQ(60, valueRows(run({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
}

// No control byte reaches a command, whatever brought it: a script line (a NUL once made the parser loop for
// ever), a word of the command line. The message shows the byte instead of sending it to the terminal.
TEST_F(SensorsimTest, ControlBytesAreRefusedInScriptsAndArgumentsBeforeAnythingRuns) {
    ASSERT_EQ(0, script("set brightness=60\nflush\n").status);
    const std::map<std::string, std::string> before = storedFiles(m_root);
    const std::string plain = ": commands are plain text\n";
    // Byte positions count from 1. The scripts with a NUL are built with an explicit length, as
    // the text would otherwise end at the NUL: 33 is 18 bytes for the first line, 10 up to the
    // NUL, the NUL itself and the four letters after it. The escape sequence behind the # shows
    // that a comment in a script is checked as well.
    const struct {
        std::vector<std::string> args;
        std::string script;
        std::string message;
    } cases[] = {
        {{}, std::string("set brightness=61\nget bright\0ness\n", 33),
         "sensorsim: stdin:2: the line holds the control byte 0x00 at byte 11" + plain},
        {{}, std::string("scheme \0\n", 9),
         "sensorsim: stdin:1: the line holds the control byte 0x00 at byte 8" + plain},
        {{}, "set brightness=61\n# \x1b[2J\n",
         "sensorsim: stdin:2: the line holds the control byte 0x1B at byte 3" + plain},
        {{}, "set brightness=61\rflush\n",
         "sensorsim: stdin:1: the line holds the control byte 0x0D at byte 18" + plain},
        {{"get", "\x1b[2Jbrightness"}, "",
         "sensorsim: the argument \"\\x1B[2Jbrightness\" holds the control byte 0x1B at byte 1" + plain},
        {{"set", "brightness=61\n"}, "",
         "sensorsim: the argument \"brightness=61\\x0A\" holds the control byte 0x0A at byte 14" + plain},
        {{"\x7fstatus"}, "", "sensorsim: the command \"\\x7Fstatus\" holds the control byte 0x7F at byte 1" + plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script + (c.args.empty() ? "" : c.args.back()));
        // A case has either arguments or a script. Empty arguments choose the script.
        const Outcome refused = c.args.empty() ? script(c.script) : run(c.args);
        EXPECT_EQ(2, refused.status) << refused.out;
        // The whole of stderr is compared. A note about unstored settings would show up here, so
        // equality also proves that the valid first line, set brightness=61, did not run.
        EXPECT_EQ(c.message, refused.err);
        EXPECT_EQ("", refused.out) << "nothing ran";
        EXPECT_TRUE(before == storedFiles(m_root)) << "the stored files changed";
    }
    EXPECT_EQ(60, valueRows(run({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
    // A script written with CR LF line ends runs as before.
    const Outcome crlf = script("set brightness=62\r\nget brightness\r\n");
    EXPECT_EQ(0, crlf.status) << crlf.err;
    EXPECT_EQ(62, valueRows(crlf.out)["KEY_BRIGHTNESS"]);
}

TEST_F(SensorsimTest, UnusableRootsAreRefused) {
    const fs::path plainFile = m_root / "plain";
    writeFile(plainFile, "not a device\n");
    const fs::path strange = m_root / "strange";
    writeFile(strange / "notes.txt", "a folder of something else\n");

    // These runs bring their own --root, so they call the program directly and not through the
    // fixture. The cases cover a root that is a file, one that cannot be created, one that holds
    // something else, and one whose source tree lacks the module configuration.
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"a plain file", {"--root", plainFile.string()}, "is not a folder"},
        {"below a plain file", {"--root", (plainFile / "root").string()}, "cannot create the device root"},
        {"a folder that is no device tree", {"--root", strange.string()}, "is no device tree"},
        {"a new root from a missing tree", {"--root", (m_root / "new").string(), "--tree", (m_root / "none").string()},
         "has no /hd1/moduleConfig/moduleConfig.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.push_back("status");
        const Outcome refused = runProgram(args);
        EXPECT_EQ(2, refused.status);
        EXPECT_EQ("", refused.out);
        EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n')) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find(c.message)) << refused.err;
    }
    // A refusal must not leave traces: the file keeps its text, the foreign folder still has its
    // single entry, and the root that could not be filled is not left behind half made.
    EXPECT_EQ("not a device\n", readFile(plainFile));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(strange), fs::directory_iterator()));
    EXPECT_FALSE(fs::exists(m_root / "new"));
}

TEST_F(SensorsimTest, DefaultStateFolderIsMadeOnceAndKept) {
    // Without --root the program takes its folder from XDG_STATE_HOME. Pointing that at the test's
    // folder keeps the run away from the real state folder of the user.
    const std::string stateHome = "XDG_STATE_HOME=" + m_root.string();
    const Outcome first = runProgram({"--clock", "12:00", "--script", "-"}, "set brightness=66\nflush\n", {stateHome});
    ASSERT_EQ(0, first.status) << first.err;
    const fs::path folder = m_root / "praxel/sensorsim";
    EXPECT_NE(std::string::npos, first.err.find("created the device root " + folder.string())) << first.err;
    EXPECT_EQ(66, storedValue(folder, 0, KEY_BRIGHTNESS));

    // The same environment must lead to the same folder. An empty stderr shows that it was not
    // created again, and 66 that its files were read.
    const Outcome second = runProgram({"--clock", "12:00", "get", "brightness"}, "", {stateHome});
    ASSERT_EQ(0, second.status) << second.err;
    EXPECT_EQ("", second.err);
    EXPECT_EQ(66, valueRows(second.out)["KEY_BRIGHTNESS"]);
}

TEST_F(SensorsimTest, SessionOnATerminalPromptsAndGoesOnAfterErrors) {
    // In a session a bad line is reported and the next one is still read, whereas a script ends at
    // its first failure. The exit status after quit is therefore 0 in spite of two errors.
    const Screen screen = onTerminal({"--root", m_root.string(), "--clock", "12:00"},
                                     "set brightness=64\nbogus\nscheme 9\nget brightness\nquit\n");
    EXPECT_EQ(0, screen.status) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("sensorsim> ")) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("unknown command \"bogus\"")) << screen.text;
    EXPECT_NE(std::string::npos, screen.text.find("scheme 9 is out of range")) << screen.text;
    // Both the set and the later get answer 64: one controller served every line.
    const std::regex answer(R"(KEY_BRIGHTNESS +34 +64)");
    // Counts the value rows in the whole screen text. The typed line "set brightness=64" does not
    // fit the pattern, so an echo of the input does not add to the two answers.
    EXPECT_EQ(2, std::distance(std::sregex_iterator(screen.text.begin(), screen.text.end(), answer),
                               std::sregex_iterator()))
        << screen.text;
}

TEST_F(SensorsimTest, OptionsMayStandAnywhereOnTheLine) {
    // Calls the program directly, because the fixture's run would put the options in front and
    // defeat the test. It also covers the spelling with an equals sign, --clock=12:00.
    const Outcome after = runProgram({"get", "brightness", "--root", m_root.string(), "--raw", "--clock=12:00"});
    ASSERT_EQ(0, after.status) << after.err;
    EXPECT_EQ("(34,50)\n", after.out);
    const Outcome between = runProgram({"status", "--root", m_root.string()});
    EXPECT_EQ(0, between.status) << between.err;
    // A word that starts with one dash is a value, not an option.
    const Outcome negative = run({"set", "brightness", "-5"});
    EXPECT_EQ(2, negative.status);
    EXPECT_NE(std::string::npos, negative.err.find("KEY_BRIGHTNESS (34) takes 0..100, not -5")) << negative.err;
    // --version takes precedence over the command, wherever it stands: the answer begins with the
    // version line and not with a status.
    const Outcome version = runProgram({"status", "--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^sensorsim \d+\.\d+\n)"))) << version.out;
}

TEST_F(SensorsimTest, EveryCommandHasItsFullHelpWithAnExample) {
    const Outcome list = runProgram({"help"});
    ASSERT_EQ(0, list.status) << list.err;
    std::istringstream lines(list.out);
    std::string line;
    std::vector<std::string> names;
    // Command names are taken from lines indented by two blanks, up to the next blank. For "  set
    // ..." the blank is found at 5, so 5 - 2 = 3 characters give "set". A deeper indent would
    // yield an empty name, so the list has to keep to two.
    while (std::getline(lines, line))
        if (line.compare(0, 2, "  ") == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    // A lower bound guards the loop below: if the list changed its layout and no names were found,
    // the loop would check nothing and still pass.
    ASSERT_GE(names.size(), 25u) << list.out;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Outcome help = runProgram({"help", name});
        EXPECT_EQ(0, help.status);
        EXPECT_EQ(0u, help.out.find("usage: " + name)) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("\nExample: ")) << help.out;
        EXPECT_GE(std::count(help.out.begin(), help.out.end(), '\n'), 4) << "more than the one-line summary";
    }
    EXPECT_TRUE(hasLine(runProgram({"help", "set"}).out, R"(Example: sensorsim set brightness=60 mirror=1)"));
}

TEST_F(SensorsimTest, DiagnosticsAreColouredOnlyOnATerminalAndNeverWithNoColor) {
    // The level has to be stored in the root first, because the runs below are separate processes
    // and the traces looked for depend on it.
    ASSERT_EQ(0, run({"debug", "7"}).status);
    const Outcome piped = run({"--diag", "get", "brightness"});
    ASSERT_EQ(0, piped.status) << piped.err;
    EXPECT_NE(std::string::npos, piped.err.find("[sensor dbg]")) << piped.err;
    EXPECT_EQ(std::string::npos, piped.err.find('\033')) << "no colour codes into a pipe";

    // Both terminal runs share these arguments, so NO_COLOR is the one difference between them and
    // must account for the missing colour codes. The traces themselves have to appear in both.
    const std::vector<std::string> args = {"--root", m_root.string(), "--clock", "12:00", "--diag", "get",
                                           "brightness"};
    const Screen coloured = onTerminal(args, "");
    EXPECT_EQ(0, coloured.status) << coloured.text;
    EXPECT_NE(std::string::npos, coloured.text.find("[sensor dbg]")) << coloured.text;
    EXPECT_NE(std::string::npos, coloured.text.find("\033[")) << "a terminal gets the library's colours";
    const Screen plain = onTerminal(args, "", {"NO_COLOR=1"});
    EXPECT_EQ(0, plain.status) << plain.text;
    EXPECT_NE(std::string::npos, plain.text.find("[sensor dbg]")) << plain.text;
    EXPECT_EQ(std::string::npos, plain.text.find('\033')) << plain.text;
}

TEST_F(SensorsimTest, DevicesListsTheMachinesAndTheirModulesWithoutTouchingTheRoot) {
    // A path that does not exist yet. If the devices command opened or created its root, the
    // folder would be there at the end.
    const fs::path unmade = m_root / "unmade";
    const Outcome devices = runProgram({"--root", unmade.string(), "devices"});
    ASSERT_EQ(0, devices.status) << devices.err;
    EXPECT_TRUE(hasLine(devices.out, R"(camera \(type 1, Hi3516CV300, QV-IPC-2100\):)")) << devices.out;
    // Written as an ordinary string because the pattern needs a real tab character, so the
    // backslashes of the regular expression are doubled.
    EXPECT_TRUE(hasLine(devices.out, "\t--module 2100  \\(max_scheme=4\\).*")) << devices.out;
    // Takes the expected names from the machine files themselves, so a machine added to the folder
    // is checked without a change here. The file name without .ini is the device's name.
    for (const auto& entry : fs::directory_iterator(PRAXEL_SAMPLE_TREE "/../machines")) {
        if (entry.path().extension() != ".ini") continue;
        EXPECT_TRUE(hasLine(devices.out, entry.path().stem().string() + R"( \(type \d+, .*\):)")) << entry.path();
    }
    EXPECT_FALSE(fs::exists(unmade));
}

TEST_F(SensorsimTest, ValuesOutsideTheAdaptedStyleAreRefusedUnlessUnchecked) {
    ASSERT_EQ(0, script("set brightness=60\nflush\n").status);
    const std::map<std::string, std::string> before = storedFiles(m_root);
    const struct {
        std::vector<std::string> args;
        const char* script;
        const char* message;
    } cases[] = {
        {{"set", "brightness=101"}, nullptr, "KEY_BRIGHTNESS (34) takes 0..100, not 101"},
        {{"set", "(34,-1)"}, nullptr, "KEY_BRIGHTNESS (34) takes 0..100, not -1"},
        {{"set", "mirror=7"}, nullptr,
         "KEY_MIRROR (2384) takes one of 0=Off, 1=Left to right, 2=Top to bottom, 3=Both (rotate 180), not 7"},
        // The style as adapted to the ISP: it offers the slowest shutter from 1/25 on.
        {{"set", "KEY_MAX_SHUTTER=1"}, nullptr, "KEY_MAX_SHUTTER (49) takes one of 6=1/25, 7=1/30"},
        {{"send", "brightness=101"}, nullptr, "KEY_BRIGHTNESS (34) takes 0..100, not 101"},
        {{"zoom-position", "99999999"}, nullptr, "KEY_MZ_POSITION (1568) takes 16384..31424, not 99999999"},
        {{"focus-position", "65536"}, nullptr, "KEY_MF_POSITION (1552) takes 0..65535, not 65536"},
        {{}, "set brightness=70\nflush\nset mirror=9\n", "stdin:3: KEY_MIRROR (2384) takes one of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome refused = c.script ? script(c.script, c.args) : run(c.args);
        EXPECT_EQ(2, refused.status);
        // Counted without allowing for notes on unstored settings: as nothing ran, there can be
        // none.
        EXPECT_EQ(1, std::count(refused.err.begin(), refused.err.end(), '\n')) << "refused before anything ran";
        EXPECT_NE(std::string::npos, refused.err.find(c.message)) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find("(--unchecked sends it anyway)")) << refused.err;
        EXPECT_TRUE(before == storedFiles(m_root));
    }
    // Unchecked, the value goes to the ISP as it is.
    const Outcome unchecked = script("set brightness=101\nisp-log\n", {"--unchecked"});
    ASSERT_EQ(0, unchecked.status) << unchecked.err;
    EXPECT_TRUE(hasLine(unchecked.out, R"(set +KEY_BRIGHTNESS +34 +34 +101 +ok)")) << unchecked.out;
}

TEST_F(SensorsimTest, StatusFlagsATimedWindowThatAnEarlierWindowCovers) {
    // In the first case 00:00-24:00 covers 06:00-08:00 by itself. In the second, scheme 1 covers
    // 06:00-07:00 and scheme 0 the rest, so the two do it together. In the third, scheme 0 starts
    // at 09:00, which leaves 06:00-09:00 to scheme 2, so there is no warning. The cases share one
    // root and build on each other's stored windows, so their order matters, and scheme 1 is
    // switched on or off explicitly.
    const struct {
        const char* windows;  // set for schemes 0, 1, 2 in turn
        const char* warning;  // null: no warning
    } cases[] = {
        {"KEY_SCHEME_END_HOUR=24|KEY_SCHEME_ENABLE=0|KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=8",
         "warning: scheme 2's window 06:00-08:00 never wins: the earlier window 0 00:00-24:00 covers it"},
        {"KEY_SCHEME_START_HOUR=7|KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=7|"
         "KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=8",
         "warning: scheme 2's window 06:00-08:00 never wins: the earlier windows 0 07:00-24:00 and 1 06:00-07:00 "
         "cover it"},
        {"KEY_SCHEME_START_HOUR=9|KEY_SCHEME_ENABLE=0|KEY_SCHEME_ENABLE=1 KEY_SCHEME_START_HOUR=6 KEY_SCHEME_END_HOUR=10",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        std::string commands = "mode manual\n";
        std::stringstream windows(c.windows);
        std::string settings;
        // The piece before the first bar goes to scheme 0, the next to scheme 1, and so on. A
        // flush follows each one, as status judges the stored windows.
        for (int scheme = 0; std::getline(windows, settings, '|'); ++scheme)
            commands += "scheme " + std::to_string(scheme) + "\nset " + settings + "\nflush\n";
        const Outcome status = script(commands + "status\n");
        ASSERT_EQ(0, status.status) << status.err;
        const bool warned = status.out.find("warning: ") != std::string::npos;
        EXPECT_EQ(c.warning != nullptr, warned) << status.out;
        if (c.warning) {
            // The pattern puts a backslash before brackets and dots, so that the warning is
            // matched as literal text. The leading " +" stands for the indent of the line in the
            // status answer.
            EXPECT_TRUE(hasLine(status.out, " +" + std::regex_replace(c.warning, std::regex(R"([().])"), R"(\$&)")))
                << status.out;
        }
    }
}

TEST_F(SensorsimTest, AnErrorQuotesAtMostSixtyCharactersOfABadWord) {
    ASSERT_EQ(0, run({"status"}).status);
    // A command-line word is at most 128 KiB long; a script line may be of any length.
    const std::string word(100000, 'x');
    const std::string huge(20000000, 'x');
    const struct {
        std::vector<std::string> args;
        std::string script;
    } cases[] = {{{word}, ""},           {{"set", word + "=1"}, ""},      {{"get", word}, ""},
                 {{"--clock", word, "status"}, ""}, {{"help", word}, ""},
                 {{"--device", word, "status"}, ""}, {{"controls", word}, ""}, {{"--script", word}, ""}, {{}, "status\n" + huge + "\n"},
                 {{}, "set brightness=" + huge + "\n"}};
    for (const auto& c : cases) {
        // Keeps the failure trace short: where the long word itself is the first argument, a label
        // stands in for it.
        SCOPED_TRACE(c.args.empty() ? "script" : c.args.front().size() > 80 ? "the word first" : c.args.front());
        const Outcome refused = c.script.empty() ? run(c.args) : script(c.script);
        EXPECT_EQ(2, refused.status);
        // The first check bounds the whole message, so the word cannot slip in by another route.
        // The next two fix the cut exactly: 60 characters followed by three dots are quoted, and a
        // run of 61 appears nowhere.
        EXPECT_LT(refused.err.size(), 500u) << refused.err.substr(0, 500);
        EXPECT_NE(std::string::npos, refused.err.find("\"" + std::string(60, 'x') + "...\"")) << refused.err;
        EXPECT_EQ(std::string::npos, refused.err.find(std::string(61, 'x'))) << refused.err;
    }
}

TEST_F(SensorsimTest, ARunThatEndsWithSettingsInMemoryOnlySaysSo) {
    ASSERT_EQ(0, run({"status"}).status);
    // The count is the number of settings, not of commands: one set with two settings gives 2. The
    // third case leaves scheme 1 before it ends, and its change still counts. A sent value is not
    // recorded, so it leaves nothing to store.
    const struct {
        const char* script;
        int unstored;
    } cases[] = {
        {"set brightness=60\n", 1},
        {"set brightness=61 contrast=3\n", 2},
        {"mode manual\nscheme 1\nset contrast=4\nscheme 0\n", 1},
        {"set brightness=62\nflush\n", 0},
        {"send brightness=63\nget brightness\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const Outcome ran = script(c.script);
        ASSERT_EQ(0, ran.status) << ran.err;
        if (c.unstored == 0) {
            EXPECT_EQ("", ran.err);
            continue;
        }
        // The whole of stderr is compared, including the singular for a count of 1 and the plural
        // above it.
        EXPECT_EQ("sensorsim: " + std::to_string(c.unstored) + (c.unstored == 1 ? " setting" : " settings") +
                      " not stored: run flush to keep them across restarts, or start sensorsim serve\n",
                  ran.err);
    }
}

TEST_F(SensorsimTest, SnapshotWritesThePictureTheSettingsMakeInTheFormatOfItsName) {
    ASSERT_EQ(0, run({"status"}).status);  // the root is made first: a folder of its own is no device tree
    const std::string shots = m_root.string() + "/shots";
    fs::create_directories(shots);
    // Three pictures in one run: a small PNG, a JPEG without a size, which gets the default
    // 1280x720, and a PNG taken after the saturation was set to 0. The first and the last differ
    // in that one setting, so the loss of colour comes from it.
    const Outcome ran = script("snapshot " + shots + "/a.png 64x36\nsnapshot " + shots +
                               "/b.jpg\nset saturation=0\nsnapshot " + shots + "/c.png 64x36\n");
    ASSERT_EQ(0, ran.status) << ran.err;
    EXPECT_NE(std::string::npos, ran.out.find("wrote " + shots + "/a.png: 64x36 PNG, ")) << ran.out;
    images::Image a, b, c;
    ASSERT_TRUE(images::readImage(shots + "/a.png", a));
    EXPECT_EQ(64, a.width);
    EXPECT_EQ(36, a.height);
    // Proves that the picture has colour to begin with. Without this, the later check for a chroma
    // of 0 would also pass on a picture that is grey anyway.
    EXPECT_GT(images::maxChroma(a.rgb), 20);
    // The opening bytes of a file identify its format whatever its name, so they show that the
    // extension chose the encoder.
    EXPECT_EQ("\x89PNG", readFile(shots + "/a.png").substr(0, 4));
    EXPECT_EQ("\xff\xd8\xff", readFile(shots + "/b.jpg").substr(0, 3)) << "JPEG by its name";
    ASSERT_TRUE(images::readImage(shots + "/b.jpg", b));
    EXPECT_EQ(1280, b.width);
    EXPECT_EQ(720, b.height);
    ASSERT_TRUE(images::readImage(shots + "/c.png", c));
    EXPECT_EQ(0, images::maxChroma(c.rgb)) << "the picture follows the settings the ISP holds";

    // The size may also come from the --size option in place of the word after the file name.
    const Outcome sized = run({"--size", "32x18", "snapshot", shots + "/d.png"});
    ASSERT_EQ(0, sized.status) << sized.err;
    images::Image d;
    ASSERT_TRUE(images::readImage(shots + "/d.png", d));
    EXPECT_EQ(32, d.width);
    EXPECT_EQ(18, d.height);
}

TEST_F(SensorsimTest, SnapshotRefusesOtherNamesAndSizesAndSaysWhyAFileWasNotWritten) {
    const std::string x = m_root.string() + "/x";  // where a snapshot let through would land
    // Exit status 2 marks a request that is wrong in itself: a file ending without a format, 15x15
    // just below the smallest size, a size without a height, or --size with a command that takes
    // no picture. Status 1 marks a proper request that failed while being carried out, here for
    // want of the folder.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"snapshot", x + ".gif"}, 2,
         "the snapshot's file name ends in .jpg, .jpeg or .png (its format), not \"" + x + ".gif\""},
        {{"snapshot", x + ".png", "15x15"}, 2, "the size is WIDTHxHEIGHT, 16x16 to 3840x2160, not \"15x15\""},
        {{"snapshot", x + ".png", "640"}, 2, "the size is WIDTHxHEIGHT"},
        {{"--size", "64x36", "status"}, 2, "--size goes with snapshot"},
        {{"snapshot", m_root.string() + "/no/such/folder/x.png"}, 1,
         "cannot write into " + m_root.string() + "/no/such/folder: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome refused = run(c.args);
        EXPECT_EQ(c.status, refused.status);
        EXPECT_NE(std::string::npos, refused.err.find("sensorsim: " + c.message)) << refused.err;
    }
}

// A folder the program cannot write, whoever runs the tests: as root, the program runs as nobody.
class ReadOnlyTest : public SensorsimTest {
protected:
    // Makes the device root with 61 stored while it is still writable, then hands it over to the
    // user the program will run as. The tests take the write permission away afterwards.
    void SetUp() override {
        SensorsimTest::SetUp();
        // A skip in the base SetUp ends that function but not this one, so it has to be asked for
        // here before a program that is not there is run.
        if (IsSkipped()) return;
        // Permission bits do not hold root back, so under root the program has to run as another
        // user. 65534 is the usual id of nobody. 0 means that no change of user is needed, because
        // the tests already run without root's rights.
        m_user = geteuid() == 0 ? 65534 : 0;
        const Outcome first = script("set brightness=61\nflush\n");
        ASSERT_EQ(0, first.status) << first.err;
        if (m_user == 0) return;
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            // lchown changes a symbolic link itself and not what it points to, so nothing outside
            // the test's folder changes its owner.
            ASSERT_EQ(0, lchown(entry.path().c_str(), m_user, m_user));
        }
        // The recursive iterator visits what lies below the folder but not the folder itself.
        ASSERT_EQ(0, chown(m_root.c_str(), m_user, m_user));
    }
    // Deleting an entry needs write permission on the folder that holds it, so the folders get
    // their owner's rights back before the base class removes the tree. Files need no change for
    // that.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_root, ignored))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
        SensorsimTest::TearDown();
    }
    // The counterpart of run that passes m_user on. Once the permissions are taken away, these
    // tests have to use it: run and script keep the user of the tests, and as root that user could
    // still write.
    Outcome runAs(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--root", m_root.string(), "--clock", "12:00"});
        return runProgram(args, input, {}, m_user);
    }
    uid_t m_user = 0;
};

TEST_F(ReadOnlyTest, FlushAndResetSayWhatWasNotStoredWhenTheSchemeFolderCannotBeWritten) {
    // Takes the write permission from the scheme folder alone. The rest of the root stays
    // writable, so the commands start as usual and fail at the store with status 1, unlike the
    // wholly read-only root further down, which is refused at once with status 2.
    fs::permissions(m_root.string() + kSchemeFolder, fs::perms::owner_write | fs::perms::group_write |
                    fs::perms::others_write, fs::perm_options::remove);
    const std::map<std::string, std::string> before = storedFiles(m_root);
    const Outcome flush = runAs({"--script", "-"}, "set brightness=62\nflush\n");
    EXPECT_EQ(1, flush.status) << flush.out;
    EXPECT_NE(std::string::npos, flush.err.find("stdin:2: scheme 0 was not stored in /mnt/mtd/code/config_file/sensor0.cfg"))
        << flush.err;
    EXPECT_NE(std::string::npos, flush.err.find("the folder config_file cannot be written")) << flush.err;
    EXPECT_EQ(std::string::npos, flush.out.find("stored scheme")) << flush.out;

    // The old files cannot be replaced here, so the stored scheme comes back. The command has to
    // say so and must not report that the schemes were made afresh.
    const Outcome reset = runAs({"reset"});
    EXPECT_EQ(1, reset.status) << reset.out;
    EXPECT_EQ(std::string::npos, reset.out.find("made afresh")) << reset.out;
    EXPECT_NE(std::string::npos, reset.err.find("the factory settings did not take: the stored scheme 0 came back, its "
                                                "file could not be replaced (the folder config_file cannot be "
                                                "written"))
        << reset.err;
    EXPECT_EQ(std::string::npos, reset.err.find("rm:")) << "the shell's complaints stay out: " << reset.err;
    EXPECT_TRUE(before == storedFiles(m_root)) << "the stored schemes stay as they were";
    // 61 is the value that SetUp stored: neither the flushed 62 nor the factory's 50 got through.
    EXPECT_EQ(61, storedValue(m_root, 0, KEY_BRIGHTNESS));
}

// The cause of a failed store is the library's own: the step that failed and its errno, not a guess from
// the folder (which is writable here). A folder planted at the scheme file's name makes the rename fail.
TEST_F(SensorsimTest, AFailedFlushNamesTheStepAndTheErrnoTheLibraryMet) {
    ASSERT_EQ(0, run({"status"}).status);
    const fs::path scheme = m_root.string() + kSchemeFolder + "/sensor0.cfg";
    // The regular file has to go first, since a folder cannot be created under a name that is
    // taken. Renaming a file onto a folder fails with EISDIR, and this is the error text expected
    // in the message.
    fs::remove(scheme);
    fs::create_directories(scheme / "planted");
    const Outcome flush = script("set brightness=62\nflush\n");
    EXPECT_EQ(1, flush.status) << flush.out;
    EXPECT_NE(std::string::npos,
              flush.err.find("stdin:2: scheme 0 was not stored in /mnt/mtd/code/config_file/sensor0.cfg: the library "
                             "could not write it, result -1 (the rename of /mnt/mtd/code/config_file/sensor0.cfg "
                             "failed: " + std::string(std::strerror(EISDIR)) + "); the settings stay in memory"))
        << flush.err;
    EXPECT_TRUE(fs::is_directory(scheme / "planted")) << "the planted folder stays";
}

TEST_F(ReadOnlyTest, AReadOnlyRootAnswersTheReadingCommandsAndRefusesTheWritingOnes) {
    // Removes the write bits and leaves those for reading and searching, so that the iterator can
    // go on into the subfolders and the reading commands still find their files.
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    fs::permissions(m_root, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const std::vector<std::string>& reading :
         std::vector<std::vector<std::string>>{{"status"}, {"get", "brightness"}, {"controls", "Video"}, {"isp-log"}}) {
        SCOPED_TRACE(reading.front());
        const Outcome answered = runAs(reading);
        EXPECT_EQ(0, answered.status) << answered.err;
        // Reading must not warn either: a complaint about the root belongs to commands that would
        // write to it.
        EXPECT_EQ("", answered.err);
    }
    EXPECT_EQ(61, valueRows(runAs({"get", "brightness"}).out)["KEY_BRIGHTNESS"]);
    for (const std::vector<std::string>& writing :
         std::vector<std::vector<std::string>>{{"flush"}, {"reset"}, {"debug", "7"}}) {
        SCOPED_TRACE(writing.front());
        const Outcome refused = runAs(writing);
        EXPECT_EQ(2, refused.status);
        EXPECT_EQ("sensorsim: the device root " + m_root.string() + " is read-only: " + writing.front() +
                      " writes under it (the reading commands work)\n",
                  refused.err);
    }
    // A set changes memory and the ISP, not the root, so it succeeds. The closing note gives the
    // read-only root as the reason and leaves out the usual advice to run flush, which would be
    // refused here.
    const Outcome set = runAs({"set", "brightness=62"});
    EXPECT_EQ(0, set.status) << set.err;
    EXPECT_NE(std::string::npos, set.err.find("1 setting not stored: the device root is read-only")) << set.err;
}

}  // namespace
