// Every diagnostic text of the library, each from the report site that makes it: printed with its tag, unit,
// function and colours at the lowest level that lets its kind through, and absent one level below; assertion
// reports and the warning also in the error log. The directly printed lines appear at every level.
#include <gtest/gtest.h>

#include <errno.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Bounded.h"
#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "ISensorController.h"
#include "SensorFile.h"
#include "faultshim.h"
#include "simhost.h"
#include "simisp.h"

namespace {

// Checks each diagnostic text from a table of cases. A row names the report's kind, header and
// colour, and holds the steps that provoke it; TraceTest runs every row twice, once at the lowest
// debug level that lets the kind through and once one level below. Preparation runs silenced, the
// act runs with its output captured, and the expected message is built only afterwards, since it
// may depend on what the act produced. A last test holds the library's named expressions to their
// written texts.
const char* const kErrorLog = "/mnt/mtd/log/SensorError.log";
const char* const kController = "ISensorController.cpp";
const char* const kFiles = "SensorFile.cpp";

// The kind fixes three things: the level (gate), the tag (tag) and the shape of the expected text.
// Assert adds an expression line before the message, Bare has colours but no header, and Plain is
// searched for as bare text.
enum Kind { Assert, Warn, Err, Dbg, Bare, Info, Plain };

// The lowest level at which the kind is printed; Plain lines are printed at every level.
int gate(Kind kind)
{
    switch (kind) {
    // One level below this is -1, which is also the level the test uses to silence everything.
    case Assert: return 0;
    case Warn: return 4;
    case Err:
    case Dbg:
    case Bare: return 6;
    case Info: return 7;
    case Plain: return -1;
    }
    return 0;
}

// Bare and Plain reports carry no tag and fall to the default.
const char* tag(Kind kind)
{
    switch (kind) {
    case Assert: return "[sensor assert]";
    case Warn: return "[sensor warn]";
    case Err: return "[sensor err]";
    case Dbg: return "[sensor dbg]";
    case Info: return "[sensor info]";
    default: return "";
    }
}

// Step needs the class name before the class exists, and the class in turn needs TraceCase, which
// holds Steps. The forward declaration breaks that circle.
class TraceTest;
using Step = std::function<void(TraceTest&)>;

// A row may leave prepare null, but act and message are called without a check and must be set.
// The expression may be null except in an Assert row, where it is turned into a string.
struct TraceCase {
    const char* name;
    Kind kind;
    int colour;            // the second number of the colour pair
    const char* unit;      // the source file the header names
    const char* function;  // the plain name the header names
    const char* expression;  // assertion reports: the expression line's text
    Step prepare;          // made with every report silenced
    Step act;              // made at the level under test, its standard output captured
    std::function<std::string(TraceTest&)> message;  // the message (an assertion's detail), known after act
};

// GoogleTest finds this by the type of its argument and prints the row's name for the parameter,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

using Param = std::tuple<TraceCase, bool>;  // the case, and whether the level lets it through

// The steps are lambdas outside the class, so the public members here hand them the controller,
// the probe and the root that the fixture owns. Each test gets a fresh instance, so an answer
// never carries over from one row to the next.
class TraceTest : public ControllerTest, public ::testing::WithParamInterface<Param> {
public:
    void startManual()
    {
        start();
        // In mode 1 the sensor thread may switch schemes by itself, as the AutomaticSwitch row
        // shows. Mode 0 leaves the scheme where the row puts it, so the scheme numbers in the
        // expected texts hold.
        m_controller.setParamMode(0);
    }
    // Applies one pair as the host does, with caching on.
    int set(u32 key, s32 value)
    {
        KeyVal pair = {key, value};
        return m_controller.setParameters(&pair, 1, true);
    }
    // Reads the current scheme's copy through the probe. Messages use it for values a row did not
    // set itself, so those texts follow the stored defaults instead of repeating them.
    int storedValue(u32 key) { return valueOf(m_probe.schemeCopy(currentScheme()), key); }
    ISensorController& controller() { return m_controller; }
    SensorControllerProbe& probe() { return m_probe; }
    DeviceRoot& root() { return m_root; }
    std::string answer;  // what an act gave back, for its message
};

// Whether text holds `before`, a line number (one digit or more), then `after`. "@LINE@" in a Plain case's
// message stands for the number the same way.
bool holdsNumbered(const std::string& text, const std::string& before, const std::string& after)
{
    // A function may print several reports with the same header start, so a match with the wrong
    // ending does not settle it. With "line:" before and "\nok" after, the text "line:12\nno
    // line:7\nok" fails at the 12 and succeeds at the 7.
    for (size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        size_t end = at + before.size();
        const size_t digits = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // At least one digit is required, so a header with an empty line number does not count.
        if (end > digits && text.compare(end, after.size(), after) == 0) return true;
    }
    return false;
}

bool holdsPlain(const std::string& text, const std::string& message)
{
    const size_t line = message.find("@LINE@");
    if (line == std::string::npos) return contains(text, message);
    // The marker "@LINE@" is six characters long; what stands before and after it must surround
    // the number directly.
    return holdsNumbered(text, message.substr(0, line), message.substr(line + 6));
}

TEST_P(TraceTest, IsPrintedWithItsHeaderAtItsLevelOnly)
{
    const TraceCase& c = std::get<0>(GetParam());
    const bool passes = std::get<1>(GetParam());
    // At -1 even assertion reports, whose gate is 0, are held back, so the preparation prints
    // nothing.
    m_root.setDebug(-1);
    if (c.prepare) c.prepare(*this);
    // A fatal failure inside a helper only returns from that helper. This check stops the test
    // before it judges the output of a start that failed.
    ASSERT_FALSE(HasFatalFailure());
    // Whatever the log holds later was written by the act.
    m_root.removeFile(kErrorLog);
    // An Err row runs at 6 and at 5, an Assert row at 0 and at -1. A Plain row has no level that
    // hides it, so it runs at the two ends, 7 and -1.
    const int level = c.kind == Plain ? (passes ? 7 : -1) : (passes ? gate(c.kind) : gate(c.kind) - 1);
    m_root.setDebug(level);
    const std::string out = stdoutOf([&] { c.act(*this); });
    m_root.setDebug(-1);
    // Built after the act, because some messages quote the answer or a stored value, and with the
    // level back at -1, so that reading them prints nothing more.
    const std::string message = c.message(*this);
    const std::string log = m_root.errorLog();

    // Plain lines must appear in both runs, so there is no check for absence and none of the
    // header or the log.
    if (c.kind == Plain) {
        EXPECT_TRUE(holdsPlain(out, message)) << "level " << level << ": " << out;
        return;
    }
    // Each coloured piece starts with a reset and then its own colour: 31 gives "\033[0m\033[31m".
    // Colour 0 simply resets twice.
    const std::string prefix = "\033[0m\033[" + std::to_string(c.colour) + "m";
    const std::string header = std::string(tag(c.kind)) + " file:" + c.unit + " fun:" + c.function + " line:";
    // The header's line number, then the rest of the report.
    const std::string rest = c.kind == Assert ? "\n" + std::string(c.expression) + "   ~~~Assertion failed.\n\033[0m" +
                                                    prefix + message + "\033[0m"
                                              : "\n" + message + "\033[0m";
    // A Bare report has no header and so no line number to skip; its whole text is known and can
    // be searched for directly.
    const bool printed = c.kind == Bare ? contains(out, prefix + message + "\033[0m")
                                        : holdsNumbered(out, prefix + header, rest);
    if (passes) {
        EXPECT_TRUE(printed) << "level " << level << ", expected " << header << "N\n" << message << "\nin: " << out;
    } else {
        // The exact form alone would miss a report that still came out in another colour or with
        // another ending, so the message and the header are also looked for by themselves.
        EXPECT_FALSE(printed) << out;
        // An empty text is found in every string, so rows with an empty message would fail here
        // without this condition.
        if (!message.empty()) {
            EXPECT_FALSE(contains(out, message)) << out;
        }
        // The header names no message, so this also rules out any other report of the same kind
        // from the same function. That is right, since the level gates the kind as a whole.
        if (c.kind != Bare) {
            EXPECT_FALSE(contains(out, header)) << out;
        }
    }

    // Assertion reports and the warning go to the error log too, line by line, with their tag.
    if (c.kind == Assert || c.kind == Warn) {
        // The log differs from the console: it has no colour codes, each line of a report starts
        // with the tag, and a message without a final newline gets one.
        const std::string logged = std::string(tag(c.kind)) + " ";
        const std::string lines = "\n" + (c.kind == Assert ? logged + c.expression + "   ~~~Assertion failed.\n" : "") +
                                  logged + message + (message.empty() || message.back() != '\n' ? "\n" : "");
        // One comparison serves both runs: the entry must be there when the level lets the kind
        // through and must be missing one level below.
        EXPECT_EQ(passes, holdsNumbered(log, logged + "file:" + c.unit + " fun:" + c.function + " line:", lines))
            << log;
    }
}

// The scheme file's name of scheme 0, writable by the file functions.
char g_scheme0[64] = "/mnt/mtd/code/config_file/sensor0.cfg";

// The table is built on the first call and lives until the program ends, while the helpers below
// are locals of that call. Rows therefore hold copies of the helpers, and a lambda stored in a row
// must not capture a local by reference; atStart does so only because it is called while the table
// is being built.
const std::vector<TraceCase>& cases()
{
    auto start = [](TraceTest& t) { t.startManual(); };
    // Wraps a text known beforehand as a message function, for the rows whose message does not
    // depend on the run. The text is captured by value, so the row owns it.
    auto fixed = [](const std::string& text) { return [text](TraceTest&) { return text; }; };
    // The simulated ISP corrects value 5 of key 49 to 6, which is what the rows before and after
    // correction print.
    auto correct = [](TraceTest&) {
        KeyVal pair = {49, 5};
        keyval_correct(&pair, 1);
    };
    auto save = [](TraceTest&) {
        char name[] = "/mnt/mtd/none.bin";
        char data[] = "abc";
        saveToFile(name, data, 3);
    };
    // Asks for two pairs, 16 bytes. With no file this gives the report of the failed open; with
    // the 12 bytes that the SchemeShort row writes it gives the report of the short read.
    auto readScheme = [](TraceTest&) {
        KeyVal pairs[2];
        keyValFromFile(g_scheme0, pairs, 2);
    };
    // Key 2464 is not in the command table. Setting it once produces several reports, from the
    // failed search to the set line of the fallback row, and a row below checks each of them.
    auto unknownKey = [](TraceTest& t) { t.set(2464, 1); };
    // Started, with the ISP refusing the command in that direction.
    auto refusing = [](long cmd, int direction) -> Step {
        // The refusal is set after the start because the start sends commands too: the list of
        // dynamic parameters is fetched at every start and would otherwise be refused there,
        // before the act.
        return [cmd, direction](TraceTest& t) {
            t.startManual();
            simisp::failCommand(cmd, direction, -1);
        };
    };
    // Shared by the row where the ISP refuses the range query and the row where the offered values
    // are printed.
    auto range82 = [](TraceTest& t) {
        int defaultValue = 0;
        std::string range;
        t.controller().getSensorParamRange(82, defaultValue, range);
    };
    // A text that every start prints, in the default colours.
    auto atStart = [&](const char* name, Kind kind, const char* unit, const char* function, const std::string& text) {
        // There is no prepare step, because the start itself is the act and has to run at the
        // level under test. The expression is null, so this helper cannot make Assert rows.
        return TraceCase{name, kind, 0, unit, function, nullptr, nullptr, start, fixed(text)};
    };
    static const std::vector<TraceCase> table = {
        // --- Start, reset and the scheme store.
        {"KeyCount", Dbg, 0, kController, "init", nullptr, nullptr, [](TraceTest& t) { t.startManual(); },
         [](TraceTest& t) { return "m_nKeyValNum(" + std::to_string(t.probe().keyValSum()) + ")\n"; }},
        {"VersionWarning", Warn, 0, kController, "init", nullptr, nullptr, [](TraceTest& t) { t.startManual(); },
         fixed("check the sensor version,   local(0) --> libpraxel.so(8), source the cmd: rm -rf "
               "/mnt/mtd/code/config*/sensor*\n")},
        {"VersionNotWritten", Assert, 31, kController, "init", "SNS_SUCCESS == setVersion(m_nVersion)", nullptr,
         [](TraceTest& t) {
             // The fault is armed within the act, just before the start that writes the version
             // file, and cleared right after it, so that nothing later in the test meets the full
             // disk.
             faultshim::Fault full{faultshim::Write, "snsversion.cfg", ENOSPC};
             full.times = -1;
             faultshim::arm(full);
             t.startManual();
             faultshim::clear();
         },
         fixed("m_nVersion(8)\n")},
        atStart("InitDone", Dbg, kController, "init", "ISensorController::initSensor  success\n"),
        atStart("FirstSwitch", Dbg, kController, "switch_to", "switch_to(): -1 -> 0\n"),
        {"Resetting", Dbg, 0, kController, "resetParameters", nullptr, start,
         [](TraceTest& t) { t.controller().resetParameters(); }, fixed("resetting\n")},
        {"MachineType", Assert, 31, "sensor.cpp", "initSysConf",
         "DEVICE_TYPE_CAMERA == p_stSysConf->nDeviceType || DEVICE_TYPE_DOME == p_stSysConf->nDeviceType || "
         "DEVICE_TYPE_LPR == p_stSysConf->nDeviceType || DEVICE_TYPE_FISHEYE == p_stSysConf->nDeviceType || "
         "DEVICE_TYPE_DOMECORE == p_stSysConf->nDeviceType",
         [](TraceTest& t) {
             // The device type is read during the start, so the file has to be in place before it.
             // That is why this row writes it in prepare and starts only in the act.
             t.root().writeFile("/mnt/mtd/code/factory_setting/machineinfo.ini",
                                "[machine]\ndeviceType = 7\nhardwareModel = Hi3516CV300\nhardwareCode = QV-IPC-2100\n");
         },
         start, fixed("machineinfo, devicetype(7) error, must be 1 or 4 or 8 or 9 or 104\n")},

        // --- The dispatch.
        {"KeyNotInTable", Bare, 0, kController, "findFromKeyCmdMap", nullptr, start,
         unknownKey, fixed("cand not find key-cmd while key=2464\n")},
        {"KeyNotInTableReport", Assert, 31, kController, "setParameters",
         "-1 != findFromKeyCmdMap(m_pKeyCmdMap, p_pKeyval[i].key, stKeyCmdTmp)", start,
         unknownKey, fixed("p_pKeyval[0].key(2464)")},
        {"KeyNotFound", Bare, 32, kController, "setParameters", nullptr, start, unknownKey,
         fixed("not find (2464) \n")},
        {"SetLine", Bare, 31, kController, "setParameters", nullptr, start, [](TraceTest& t) { t.set(34, 61); },
         fixed("====================== set KEY_BRIGHTNESS (34,61) func:&ISensorController::doIaCmd ia_cmd:34 "
               "=====================\n")},
        {"SetLineOfTheFallbackRow", Bare, 31, kController, "setParameters", nullptr, start,
         unknownKey,
         fixed("====================== set unknow key (2464,1) func:ISensorController::doIaCmd ia_cmd:2464 "
               "=====================\n")},
        {"Newest", Bare, 0, kController, "setParameters", nullptr, start,
         [](TraceTest& t) { t.set(34, t.storedValue(34)); },
         fixed("ignore, (34,50) is newest, m_nFlags.switching_flag(0), m_nLastScheme(-1), m_nCurScheme(0)!!!\n")},
        {"RefusedPair", Err, 0, kController, "setParameters", nullptr,
         refusing(34, IA_CMD_OPT_SET),
         [](TraceTest& t) { t.set(34, 61); },
         fixed("set KEY_BRIGHTNESS (34,61) func:&ISensorController::doIaCmd ia_cmd:34 ~~~failed ia_ret=-1\n")},
        // The one-shot actions are in the table, not in the schemes.
        {"NotRecorded", Dbg, 0, kController, "setParameters", nullptr, start,
         [](TraceTest& t) { t.set(KEY_IRIS_UP, 1); },
         fixed("SET_KEY_VAL FAILED, m_nCurScheme(0), p_pKeyval[0].key(17), p_pKeyval[0].value(1),  maybe jixin\n")},
        {"NoSuchScheme", Bare, 0, kController, "getKeyValFromCache", nullptr, start,
         [](TraceTest& t) {
             u32 value = 0;
             t.controller().getKeyValFromCache(7, 34, value);
         },
         fixed("can not find val, invalid sheme(7) \n")},
        {"CommandBegins", Dbg, 0, kController, "doIaCmd", nullptr, start,
         [](TraceTest& t) {
             // The begin line shows the value handed in, so the 5 appears as it was passed, with
             // direction 0 for a set.
             s32 value = 5;
             t.controller().doIaCmd(34, IA_CMD_OPT_SET, &value);
         },
         fixed("====================== cmd:34 dir:0 val:5 =====================begin\n")},
        {"CommandEnds", Dbg, 0, kController, "doIaCmd", nullptr, start,
         [](TraceTest& t) {
             // The end line shows the value after the command. A get has replaced the 5 by then,
             // so the 50 read from the ISP is printed, with direction 1.
             s32 value = 5;
             t.controller().doIaCmd(34, IA_CMD_OPT_GET, &value);
         },
         fixed("====================== cmd:34 dir:1 val:50 =====================end\n")},
        {"UserActionWhileBusy", Dbg, 0, kController, "doIaCmd_User", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // Puts the controller in the state of a running restore, in which doIaCmd_User drops
             // the action and only prints that it did.
             t.probe().raiseFlags(SensorControllerProbe::kRestoring);
         },
         [](TraceTest& t) {
             s32 value = 1;
             t.controller().doIaCmd_User(1539, IA_CMD_OPT_SET, &value);
             // The flag is taken back within the act, so the controller is not left restoring when
             // the fixture ends.
             t.probe().dropFlags(SensorControllerProbe::kRestoring);
         },
         fixed("ignored auto focus once !!!\n")},
        {"ExecStatus", Dbg, 0, kController, "getCmdExecStatus", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // The trace prints the command in hexadecimal: 1539 is 0x603. The 2 set here comes
             // back as the value.
             simisp::setExecStatus(1539, 2);
         },
         [](TraceTest& t) {
             int status = 0;
             t.controller().getCmdExecStatus(1539, status);
         },
         fixed("=================  get exec status cmd(0x603)       value(2)   ======================\n")},

        // --- The handlers.
        {"Mirror", Dbg, 0, kController, "doMirror", nullptr, start, [](TraceTest& t) { t.set(2384, 2); },
         fixed("nMirror(2 --> 2), nBeaway:0\n")},
        {"DayNightThresholds", Bare, 0, kController, "doDNThr", nullptr, start, [](TraceTest& t) { t.set(145, 41); },
         [](TraceTest& t) {
             // Setting one threshold prints all three. Only the 41 comes from this row; the other
             // two are read from the scheme, so the text holds for whatever defaults are stored.
             return "m_nCurScheme(0) dn_thr_st.d2n_thr(41) dn_thr_st.n2d_thr(" + std::to_string(t.storedValue(146)) +
                    ")  dn_thr_st.dn_sensitivity(" + std::to_string(t.storedValue(154)) + ")\n";
         }},
        {"DayNightTimes", Bare, 0, kController, "doDNTime", nullptr, start, [](TraceTest& t) { t.set(152, 20); },
         [](TraceTest& t) {
             // The same holds for the switching times: key 152 supplies the 20, and the other
             // three parts come from the stored scheme.
             return "m_nCurScheme(0) dn_time_st.d2n_hour(" + std::to_string(t.storedValue(149)) +
                    ") dn_time_st.d2n_min(" + std::to_string(t.storedValue(150)) + ") dn_time_st.n2d_hour(" +
                    std::to_string(t.storedValue(151)) + ") dn_time_st.n2d_min(20) \n";
         }},

        // --- Schemes and the sensor thread.
        {"Switch", Dbg, 0, kController, "switch_to", nullptr, start,
         [](TraceTest& t) { t.controller().setParamScheme(2); }, fixed("switch_to(): 0 -> 2\n")},
        {"SwitchRefused", Assert, 31, kController, "switch_to",
         "SNS_SUCCESS == setParameters(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, true)",
         [](TraceTest& t) {
             t.startManual();
             // A switch skips values that are already in force, as the Newest row shows, so
             // without this difference command 34 would not be sent and could not be refused. The
             // refusal follows the set, or it would hit the set itself. The report names scheme 2:
             // the current scheme has already changed when the pairs are applied.
             t.set(34, 61);  // scheme 0 now differs from scheme 2 in brightness
             simisp::failCommand(34, IA_CMD_OPT_SET, -1);
         },
         [](TraceTest& t) { t.controller().setParamScheme(2); },
         [](TraceTest& t) { return "m_nCurScheme(2) m_nKeyValSum(" + std::to_string(t.probe().keyValSum()) + ")\n"; }},
        {"SchemeOutOfRange", Assert, 31, kController, "setParamScheme",
         "p_nScheme >= 0 && (u32)p_nScheme <= g_stSysConf.nSchemeSum", start,
         [](TraceTest& t) { t.controller().setParamScheme(-1); }, fixed("p_nScheme(-1)\n")},
        {"ModeOutOfRange", Assert, 31, kController, "setParamMode", "0 == p_nMode || 1 == p_nMode", start,
         [](TraceTest& t) {
             // Mode 2 gives the report. The second call ends the act in mode 0 again, the mode in
             // which the row began.
             t.controller().setParamMode(2);
             t.controller().setParamMode(0);
         },
         fixed("p_nMode(2)\n")},
        {"WindowStartsTooLate", Dbg, 0, kController, "paramCheck", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // Times are compared as hour * 100 + minute, so hour 25 with minute 0 gives 2500,
             // past the limit of 2400. The set runs silenced; flush in the act makes the check.
             t.set(KEY_SCHEME_START_HOUR, 25);
         },
         [](TraceTest& t) { t.controller().flush(); }, fixed("failed!!!! nParamSchemeStartTime(2500)\n")},
        {"WindowEndsTooLate", Dbg, 0, kController, "paramCheck", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // The end hour is 24 by default, so one minute more gives 24 * 100 + 1 = 2401.
             t.set(KEY_SCHEME_END_MIN, 1);
         },
         [](TraceTest& t) { t.controller().flush(); }, fixed("failed!!!! nParamSchemeEndTime(2401)\n")},
        {"WindowNotOrdered", Dbg, 0, kController, "paramCheck", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // A start of 2400 is itself within the limit, but it equals the end of 2400, and the
             // start has to lie before the end.
             t.set(KEY_SCHEME_START_HOUR, 24);
         },
         [](TraceTest& t) { t.controller().flush(); },
         fixed("failed!!!! nParamSchemeStartTime(2400) nParamSchemeEndTime(2400)\n")},
        {"AutomaticSwitch", Dbg, 0, kController, "sensorThread", nullptr,
         [](TraceTest& t) {
             t.startManual();
             // The thread has something to do only if the current scheme is not the one it would
             // choose, so the row leaves scheme 0 first.
             t.controller().setParamScheme(3);
         },
         [](TraceTest& t) {
             t.controller().setParamMode(1);
             // The switch is printed by another thread. Without the wait, the capture could end
             // before the line is written.
             EXPECT_TRUE(waitUntil("the sensor thread's switch back to scheme 0",
                                   [&] { return t.probe().current() == 0; }));
             t.controller().setParamMode(0);  // the iteration that switched has ended once the mode is taken
         },
         fixed("SCHEME: auto switch_to(0)\n")},

        // --- Host operations.
        {"SetByText", Dbg, 0, kController, "setParameters", nullptr, start,
         [](TraceTest& t) { t.controller().setParameters("(34,62)", true); },
         fixed("p_Parameters1111111111((34,62))\n")},
        {"SetOne", Dbg, 0, kController, "setParameter", nullptr, start,
         [](TraceTest& t) { t.controller().setParameter(34, 63, true); }, fixed("p_Parameters22222222222(34, 63)\n")},
        {"GetOne", Dbg, 0, kController, "getParameter", nullptr, start,
         [](TraceTest& t) {
             int value = 0;
             t.controller().getParameter(34, value);
         },
         fixed("p_nKey(34)\n")},
        {"GetOneTheIspRefuses", Assert, 31, kController, "getParameter",
         "SNS_SUCCESS == doIaCmd(p_nKey, IA_CMD_OPT_GET, &p_nVal)",
         refusing(4242, IA_CMD_OPT_GET),
         [](TraceTest& t) {
             int value = 0;
             t.controller().getParameter(4242, value);
         },
         fixed("get key(4242) val from 2a err")},
        {"RefusedIdList", Plain, 0, kController, "getParameters", nullptr, start,
         [](TraceTest& t) {
             // This line joins the file name directly to the line number and has no tag or
             // colours. So the row is Plain, and "@LINE@" stands for the number.
             std::string out;
             t.controller().getParameters("16,144", out);
         },
         fixed("ISensorController.cpp@LINE@ getParameters fail p_strIds = 16,144 \n")},
        {"AllParameters", Dbg, 0, kController, "getAllParameters", nullptr, start,
         [](TraceTest& t) { t.controller().getAllParameters(t.answer); },
         [](TraceTest& t) { return "current scheme: 0\n" + t.answer + "\n"; }},
        {"Restore", Dbg, 0, kController, "restore", nullptr, start, [](TraceTest& t) { t.controller().restore(34); },
         fixed("p_nKey(34)\n")},
        {"RestoreAKeyTheSchemeLacks", Assert, 31, kController, "restore", "-1 != nPos", start,
         [](TraceTest& t) { t.controller().restore(4242); },
         fixed("restore key(4242) failed! make sure it is sensor ui key \n")},

        // --- UI resources.
        {"Style", Info, 0, kController, "getUIStyleFile", nullptr, start,
         [](TraceTest& t) { t.answer = t.controller().getUIStyleFile(); },
         [](TraceTest& t) { return t.answer + "\n"; }},
        {"LanguageFile", Dbg, 0, kController, "getUILanguageFile", nullptr, start,
         [](TraceTest& t) { t.controller().getUILanguageFile(3); }, fixed("LanguageId(3)\n")},
        {"CommonFile", Dbg, 0, kController, "getUICommonFile", nullptr, start,
         [](TraceTest& t) { t.controller().getUICommonFile(4); }, fixed("LanguageId(4)\n")},
        {"RangeAttributesRefused", Assert, 31, kController, "getSensorParamRange",
         "SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&stDynamicParam))",
         refusing(82, IA_CMD_OPT_GET_PARAM_RNAGE),
         range82,
         fixed("")},
        {"CommandListRefused", Assert, 31, kFiles, "getDnaStyle",
         "SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))",
         refusing(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET),
         [](TraceTest& t) { t.controller().getUIStyleFile(); }, fixed("")},
        {"OfferedValues", Plain, 0, kController, "getSensorParamRange", nullptr, start,
         range82,
         fixed("cmd=82 DefaltParam=2 strParamRange=0 1 2 3 4 5 6 7 8 9 10\n")},

        // --- The dynamic-parameter style, made at every start and for every style query.
        atStart("DynamicCommandCount", Dbg, kFiles, "getDnaStyle", "dnaCmdList.cmd_cnt(5)\n"),
        atStart("DynamicCommand", Dbg, kFiles, "getDnaStyle", "dnaCmdList.cmd_list[4] = cmd(2528)\n"),
        atStart("DynamicCount", Plain, kFiles, "getDnaStyle", "dnaCmdList.cmd_list[0] = dnaParamList.items_cnt(15)\n"),
        atStart("DynamicItem", Plain, kFiles, "getDnaStyle", " dnaParamList.item[2] = 8 nVal = 8 \n"),
        atStart("DynamicDefault", Dbg, kFiles, "doDnaStyle", "_________________cmd(49) default(8)__________________\n"),
        atStart("DynamicItemDeleted", Dbg, kFiles, "doDnaStyle",
                "_________________delete comboitem(21)__________________\n"),

        // --- The style merge, made at every start.
        atStart("MergeSelector", Dbg, kFiles, "mergeStyle",
                "modi_attr->Name()(lens), modi_attr->Value()(fixed,pinhole)\n"),
        atStart("MergeSelectorMissed", Dbg, kFiles, "mergeStyle",
                "modi_attr->Name()(lens), modi_attr->Value()(fixed,pinhole) nVal(motor)\n"),
        {"MergedStyle", Info, 35, kFiles, "mergeStyle", nullptr, nullptr, start,
         [](TraceTest& t) { return t.root().readFile("/tmp/merge_style.xml") + "\n"; }},

        // --- Correction.
        {"BeforeCorrection", Dbg, 0, "SensorKeyVal.cpp", "keyval_correct", nullptr, start, correct,
         fixed("before correct: (49,5)\n")},
        {"AfterCorrection", Dbg, 0, "SensorKeyVal.cpp", "keyval_correct", nullptr, start, correct,
         fixed("after correct: (49,6)\n")},
        {"CorrectionOfAnUnlistedSet", Assert, 31, "SensorKeyVal.cpp", "keyval_correct", "-1 != index", start,
         [](TraceTest&) {
             // The set holds key 34 alone, so the search for a key to correct ends with -1 and the
             // assertion reports it. No ISP command has to be refused for this.
             KeyVal pair = {34, 5};
             keyval_correct(&pair, 1);
         },
         fixed("")},
        {"CorrectionRefused", Assert, 31, "SensorKeyVal.cpp", "keyval_correct",
         "SNS_SUCCESS == ia_ioctrl((ia_cmd_e)p_pKeyval[index].key, IA_CMD_OPT_CORRECT_PARAM, "
         "&p_pKeyval[index].value)",
         refusing(49, IA_CMD_OPT_CORRECT_PARAM),
         correct, fixed("")},

        // --- Files.
        {"Load", Dbg, 37, kFiles, "loadFromFile", nullptr, nullptr,
         [](TraceTest&) {
             // The path names no file. The trace announces the attempt to open, so it is printed
             // even though nothing can be loaded.
             char buffer[4];
             loadFromFile("/mnt/mtd/none.bin", buffer, sizeof buffer);
         },
         fixed("open file:/mnt/mtd/none.bin\n")},
        {"LengthOfAMissingFile", Assert, 31, kFiles, "getFileLen", "file.open(file_name)", nullptr,
         [](TraceTest&) { getFileLen("/mnt/mtd/none.bin"); }, fixed("file_name(/mnt/mtd/none.bin)")},
        {"SaveNotOpened", Assert, 31, kFiles, "saveToFile",
         "file.open(file_name, QVFile::modeWrite | QVFile::modeTruncate)",
         [](TraceTest&) { faultshim::failNext(faultshim::Open, "none.bin", EROFS); }, save,
         fixed("file_name(/mnt/mtd/none.bin)\n")},
        {"SaveShort", Assert, 31, kFiles, "saveToFile", "file_len == (nSize=file.write(data, file_len))",
         [](TraceTest&) { faultshim::failNext(faultshim::Write, "none.bin", ENOSPC); }, save, fixed("file_len(3)\n")},
        {"SchemeNotOpened", Assert, 31, kFiles, "keyValFromFile", "file.open(file_name)", nullptr, readScheme,
         fixed("file_name(/mnt/mtd/code/config_file/sensor0.cfg)\n")},
        {"SchemeShort", Assert, 31, kFiles, "keyValFromFile", "nSize == sizeof(KeyVal)*p_nKeyValNum",
         [](TraceTest& t) { t.root().writeFile(g_scheme0, std::string(12, '\0')); }, readScheme,
         fixed("file_name(/mnt/mtd/code/config_file/sensor0.cfg) nSize(12) sizeof(KeyVal) = 8, p_nKeyValNum(2)\n")},
        {"SchemeNotWritten", Assert, 31, kFiles, "keyValToFile", "nSize == sizeof(KeyVal)*p_nKeyValSum",
         [](TraceTest&) { faultshim::failNext(faultshim::Write, "sensor0.cfg", ENOSPC); },
         [](TraceTest&) {
             // The failed write stores nothing, hence nSize(0) in the message, where two pairs of
             // 8 bytes would have made 16.
             KeyVal pairs[2] = {{1, 2}, {3, 4}};
             keyValToFile(g_scheme0, pairs, 2);
         },
         fixed("nSize(0) sizeof(KeyVal) = 8, p_nKeyValNum(2)\n")},
    };
    return table;
}

// Combining with Bool() makes two tests of each row, such as KeyCountAtItsLevel and
// KeyCountBelowItsLevel. GoogleTest needs these names to be unique and made of letters, digits and
// underscores, so a new row's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(Texts, TraceTest, ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "AtItsLevel" : "BelowItsLevel");
                         });

// The file reports' expressions are named once in the library, and the other suites look for the names;
// here they are held to the texts themselves, written out.
TEST(FileReportTexts, AreTheTextsTheReportsPrint)
{
    // Each pair is the library's constant first and the written text second. The short-read and
    // short-write texts differ only in their last word, Num and Sum, so they are easily swapped.
    const std::vector<std::pair<const char*, const char*>> texts = {
        {fileReport::kReadOpen, "file.open(file_name)"},
        {fileReport::kWriteOpen, "file.open(file_name, QVFile::modeWrite | QVFile::modeTruncate)"},
        {fileReport::kSaveShort, "file_len == (nSize=file.write(data, file_len))"},
        {fileReport::kSchemeReadShort, "nSize == sizeof(KeyVal)*p_nKeyValNum"},
        {fileReport::kSchemeWriteShort, "nSize == sizeof(KeyVal)*p_nKeyValSum"},
        {fileReport::kSync, "0 == fsync(fd)"},
        {fileReport::kClose, "0 == close(fd)"},
        {fileReport::kRename, "0 == rename(tmp_name, file_name)"},
        {fileReport::kFolderSync, "0 == fsync(dir_fd)"},
        {fileReport::kUnlink, "0 == unlink(file_name)"},
        {fileReport::kVersionNotAFile, "S_ISREG(version file)"},
        {fileReport::kSchemeLayout, "stored keys == factory keys"},
    };
    // The written text is passed first, as the expected value, so a failure message shows the
    // library's constant as the actual one.
    for (const auto& text : texts) EXPECT_STREQ(text.second, text.first);
}

}  // namespace
