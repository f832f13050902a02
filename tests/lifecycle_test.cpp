// Controller lifecycle on the simulated camera: first start, stored versions, restarts, the reset, show flags.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Bounded.h"
#include "DeviceFixture.h"

namespace {

const char* const kVersion8 = "\x08\x00\x00\x00";
const char* const kWarningText =
    "check the sensor version,   local(%u) --> libpraxel.so(8), source the cmd: rm -rf "
    "/mnt/mtd/code/config*/sensor*";

std::string versionBytes(u32 version) { return std::string(reinterpret_cast<const char*>(&version), 4); }

std::string warningFor(u32 local)
{
    char text[200];
    snprintf(text, sizeof text, kWarningText, local);
    return text;
}

// The factory values that the plate-recognition night scheme overrides.
const std::vector<KeyVal> kNightValues = {{KEY_DN_MODE, 0},
                                          {KEY_MAX_SHUTTER, 18},
                                          {KEY_METER_AREA, 1},
                                          {KEY_IR_MODE, 2},
                                          {KEY_IR_MANUAL_STRG_NEAR, 40}};

class LifecycleTest : public ControllerTest {
protected:
    explicit LifecycleTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    // The factory scheme as init left it, and every user scheme file checked against the expected content.
    void expectSchemeFiles(const std::vector<std::vector<KeyVal>>& expected)
    {
        for (size_t s = 0; s < expected.size(); ++s) {
            const std::vector<KeyVal> file = readSchemeFile(m_root, (int)s);
            EXPECT_TRUE(samePairs(expected[s], file))
                << "scheme file " << s << "\n  expected " << pairsText(expected[s]) << "\n  found    " << pairsText(file);
            EXPECT_TRUE(samePairs(file, m_probe.schemeCopy((int)s))) << "scheme " << s << " in memory differs from its file";
        }
        EXPECT_FALSE(m_root.exists(schemeFilePath((int)expected.size()))) << "a file beyond the user schemes";
    }
};

TEST_F(LifecycleTest, FirstStartCreatesTheSchemeFilesAndTheVersionAndAppliesSchemeZero)
{
    ASSERT_FALSE(m_root.exists(kVersionFilePath));
    start();
    ASSERT_EQ(4u, schemeSum());
    const std::vector<KeyVal> factory = m_probe.schemeCopy((int)schemeSum());
    ASSERT_EQ(m_probe.keyValSum(), factory.size());
    ASSERT_GE(factory.size(), 5u);
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(KEY_SCHEME_ENABLE + i, factory[i].key) << "position " << i;
    EXPECT_EQ(0, factory[0].value) << "the factory scheme keeps KEY_SCHEME_ENABLE 0";
    EXPECT_EQ(50, valueOf(factory, KEY_BRIGHTNESS)) << "the factory set comes from the style";
    EXPECT_EQ(m_probe.factory(), m_probe.scheme((int)schemeSum()));

    std::vector<std::vector<KeyVal>> expected(schemeSum(), factory);
    expected[0] = withValues(factory, {{KEY_SCHEME_ENABLE, 1}});
    expectSchemeFiles(expected);
    EXPECT_EQ(std::string(kVersion8, 4), m_root.readFile(kVersionFilePath));

    // The iteration that init runs applies scheme 0 whole: there was no scheme before it to compare with.
    EXPECT_EQ(0, currentScheme());
    EXPECT_FALSE(m_probe.lprMode());
    std::vector<u32> sent;
    for (const KeyVal& set : ispSets()) sent.push_back(set.key);
    for (u32 command : busyCommandsFor(expected[0]))
        EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), command)) << "command " << command << " not sent";
    EXPECT_EQ(50, simisp::value(KEY_BRIGHTNESS));
}

TEST_F(LifecycleTest, StatusIsZeroUntilInitAndStaysOneAfterUinit)
{
    int scheme = 7;
    EXPECT_EQ(0, m_controller.getSensorStatus());
    EXPECT_TRUE(m_controller.getParamScheme(scheme));
    EXPECT_EQ(-1, scheme);
    start();
    EXPECT_EQ(1, m_controller.getSensorStatus());
    stop();
    EXPECT_EQ(1, m_controller.getSensorStatus());
}

// A style or diversity document nested 100 000 levels deep once overflowed the XML parser's stack at
// start-up; now it is refused with a report and counts as a document that does not parse.
TEST_F(LifecycleTest, ADocumentNestedTooDeepIsRefusedAndStartUpGoesOn)
{
    start();
    const size_t keys = m_probe.keyValSum();
    stop();
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    const struct {
        const char* path;
        bool styleKept;
    } cases[] = {{"/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml", true},
                 {"/hd1/moduleConfig/sensorConfig/style/Style.xml", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string original = m_root.readFile(c.path);
        m_root.writeFile(c.path, deep);
        m_root.removeFile("/mnt/mtd/log/SensorError.log");
        start();
        EXPECT_EQ(1, m_controller.getSensorStatus());
        EXPECT_NE(std::string::npos, m_root.errorLog().find("nested deeper than 256 levels at byte 768"))
            << m_root.errorLog().substr(0, 2000);
        EXPECT_EQ(c.styleKept ? keys : 0u, m_probe.keyValSum());
        stop();
        m_root.writeFile(c.path, original);
    }
}

TEST_F(LifecycleTest, InitAfterUinitRebuildsTheSameControllerWithoutStalePointers)
{
    start();
    const std::vector<keycmd> rowsBefore(m_probe.table(), m_probe.table() + g_nKeyCmdNum);
    std::vector<std::vector<KeyVal>> schemesBefore;
    for (u32 s = 0; s <= schemeSum(); ++s) schemesBefore.push_back(m_probe.schemeCopy((int)s));
    ASSERT_TRUE(m_controller.setParamMode(0));
    ASSERT_TRUE(m_controller.setParamScheme(2));

    stop();
    EXPECT_EQ(nullptr, m_probe.table());
    EXPECT_EQ(nullptr, g_pKeyCmdMap);
    EXPECT_FALSE(m_probe.hasSchemeStore());
    EXPECT_EQ(nullptr, m_probe.factory());
    EXPECT_EQ(0u, m_probe.keyValSum());
    EXPECT_EQ(-1, m_probe.current());
    EXPECT_EQ(-1, m_probe.last());
    EXPECT_EQ(1, m_probe.paramMode()) << "uinit returns to automatic mode";

    start(m_module);
    ASSERT_EQ(88u, g_nKeyCmdNum);
    ASSERT_EQ(rowsBefore.size(), (size_t)g_nKeyCmdNum);
    EXPECT_EQ(g_pKeyCmdMap, m_probe.table());
    for (size_t i = 0; i < rowsBefore.size(); ++i) {
        const keycmd& row = m_probe.table()[i];
        EXPECT_EQ(rowsBefore[i].key, row.key) << "row " << i;
        EXPECT_EQ(rowsBefore[i].ia_cmd, row.ia_cmd) << "row " << i;
        EXPECT_TRUE(rowsBefore[i].func == row.func) << "row " << i;
        EXPECT_STREQ(rowsBefore[i].key_name, row.key_name) << "row " << i;
        EXPECT_STREQ(rowsBefore[i].func_name, row.func_name) << "row " << i;
    }
    for (u32 s = 0; s <= schemeSum(); ++s)
        EXPECT_TRUE(samePairs(schemesBefore[s], m_probe.schemeCopy((int)s))) << "scheme " << s;
    EXPECT_EQ(m_probe.factory(), m_probe.scheme((int)schemeSum()));
    EXPECT_EQ(0, currentScheme());

    // The restarted thread is at work again: in automatic mode it takes back a host's choice.
    ASSERT_TRUE(m_controller.setParamScheme(3));
    EXPECT_TRUE(waitUntil("the sensor thread's switch back to scheme 0", [&] { return m_probe.current() == 0; }));
}

// A table whose cases name the machine the controller starts on.
template <class Case>
class MachineTable : public LifecycleTest, public ::testing::WithParamInterface<Case> {
protected:
    MachineTable() : LifecycleTest(::testing::WithParamInterface<Case>::GetParam().machine) {}
};

// --- Plate-recognition mode and the night scheme of the first start.

struct LprCase {
    const char* name;
    const char* machine;
    const char* detail;
    bool lpr;
};
// Cases print by name; gtest would otherwise dump their bytes, padding included.
void PrintTo(const LprCase& c, std::ostream* os) { *os << c.name; }

class LprModeTest : public MachineTable<LprCase> {};

TEST_P(LprModeTest, DecidesTheModeAndTheContentOfNewSchemeFiles)
{
    // A non-zero factory day/night mode, so that the night scheme's 0 shows.
    const std::string stylePath = "/hd1/moduleConfig/sensorConfig/style/Style.xml";
    std::string style = m_root.readFile(stylePath);
    const std::string dnMode = "id=\"144\" value=\"0\"";
    ASSERT_NE(std::string::npos, style.find(dnMode));
    style.replace(style.find(dnMode), dnMode.size(), "id=\"144\" value=\"2\"");
    m_root.writeFile(stylePath, style);

    start(makeModule(6200, GetParam().detail, "(sensor=imx290)(lens=motor)"));
    EXPECT_EQ(GetParam().lpr, m_probe.lprMode());
    // The decision as tools ask it, from the same machine and module.
    EXPECT_EQ(GetParam().lpr, isLprMode(std::string(GetParam().machine) == "lpr" ? DEVICE_TYPE_LPR : DEVICE_TYPE_CAMERA,
                                        GetParam().detail));
    const std::vector<KeyVal> factory = m_probe.schemeCopy((int)schemeSum());
    ASSERT_EQ(2, valueOf(factory, KEY_DN_MODE));
    std::vector<std::vector<KeyVal>> expected(schemeSum(), factory);
    if (GetParam().lpr) {
        for (const KeyVal& night : kNightValues)
            ASSERT_NE(night.value, valueOf(factory, night.key)) << "key " << night.key << " would not show";
        expected[1] = withValues(factory, kNightValues);
    } else {
        expected[0] = withValues(factory, {{KEY_SCHEME_ENABLE, 1}});
    }
    expectSchemeFiles(expected);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, LprModeTest,
    ::testing::Values(LprCase{"PlateCameraWithoutMarker", "lpr", "(max_scheme=4)(sensor=imx290)(lens=motor)", true},
                      LprCase{"PlateCameraMarkedInfrared", "lpr",
                              "(max_scheme=4)(sensor=imx290)(lens=motor)(isInfrared=1)", false},
                      LprCase{"PlateCameraMarkedNotInfrared", "lpr",
                              "(max_scheme=4)(sensor=imx290)(lens=motor)(isInfrared=0)(ir=none)", false},
                      LprCase{"OrdinaryCameraWithoutMarker", "camera", "(max_scheme=4)(sensor=imx290)(lens=motor)",
                              false}),
    CaseName());

// --- The stored format version.

struct VersionCase {
    const char* name;
    bool present;
    u32 stored;
    int level;
    bool warned;
    bool recreated;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionTest : public LifecycleTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, AForeignOrMissingVersionRecreatesTheSchemeFiles)
{
    const VersionCase& c = GetParam();
    start();
    const std::vector<KeyVal> factory = m_probe.schemeCopy((int)schemeSum());
    stop();
    // An edited scheme 2 shows whether the files survived.
    writeSchemeFile(m_root, 2, withValues(factory, {{KEY_BRIGHTNESS, 77}}));
    if (c.present)
        m_root.writeFile(kVersionFilePath, versionBytes(c.stored));
    else
        m_root.removeFile(kVersionFilePath);
    m_root.removeFile("/mnt/mtd/log/SensorError.log");
    m_root.setDebug(c.level);

    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();

    const std::string warning = warningFor(c.present ? c.stored : 0);
    EXPECT_EQ(c.warned, printed.find(warning) != std::string::npos) << printed.substr(0, 2000);
    EXPECT_EQ(c.warned, m_root.errorLog().find("[sensor warn] " + warning) != std::string::npos) << m_root.errorLog();
    EXPECT_EQ(c.recreated ? 50 : 77, valueOf(readSchemeFile(m_root, 2), KEY_BRIGHTNESS));
    EXPECT_EQ(c.recreated ? 50 : 77, valueOf(m_probe.schemeCopy(2), KEY_BRIGHTNESS));
    EXPECT_EQ(1, valueOf(readSchemeFile(m_root, 0), KEY_SCHEME_ENABLE));
    EXPECT_EQ(std::string(kVersion8, 4), m_root.readFile(kVersionFilePath));
}

INSTANTIATE_TEST_SUITE_P(
    StoredVersions, VersionTest,
    ::testing::Values(VersionCase{"Version7AtLevel4", true, 7, 4, true, true},
                      VersionCase{"Version7AtLevel3", true, 7, 3, false, true},
                      VersionCase{"MissingAtLevel4", false, 0, 4, true, true},
                      VersionCase{"Version8AtLevel4", true, 8, 4, false, false}),
    CaseName());

// --- The parameter reset.

struct ResetCase {
    const char* name;
    int level;
    bool foreignModuleList;  // the module file lists no module for this machine
    int moduleId;
    u32 schemeSum;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetTest : public LifecycleTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, ReturnsToFactorySchemesWithSchemeZeroCurrent)
{
    const ResetCase& c = GetParam();
    // A module of its own, so that the module configuration the reset uses shows.
    start(makeModule(777, "(max_scheme=3)(sensor=imx290)(lens=motor)(isInfrared=1)", "(sensor=imx290)(lens=motor)"));
    ASSERT_EQ(3u, schemeSum());
    ASSERT_TRUE(m_controller.setParamMode(0));
    ASSERT_TRUE(m_controller.setParamScheme(2));
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    ASSERT_EQ(77, valueOf(readSchemeFile(m_root, 2), KEY_BRIGHTNESS));
    if (c.foreignModuleList)
        m_root.writeFile("/hd1/moduleConfig/moduleConfig.xml",
                         "<moduleConfig><module id=\"9\" hardwareModel=\"Hi9999\" hardwareCode=\"QV-NONE\">"
                         "<detail>(max_scheme=2)</detail></module></moduleConfig>");
    m_root.setDebug(c.level);

    EXPECT_TRUE(m_controller.resetParameters());
    m_root.clearDebug();
    EXPECT_EQ(0, currentScheme());
    EXPECT_EQ(c.moduleId, m_controller.getSensorType());
    ASSERT_EQ(c.schemeSum, schemeSum());
    // The reset's own bits are clear when it returns; by then the sensor thread may be inside a switch of
    // its own, so its bit only has to clear, not be clear already.
    EXPECT_EQ(0u, m_probe.flags() & (SensorControllerProbe::kResetting | SensorControllerProbe::kRestoring));
    EXPECT_TRUE(waitUntil("the busy bits to clear", [&] { return (m_probe.flags() & SensorControllerProbe::kBusy) == 0; }));
    EXPECT_EQ(1, m_probe.paramMode());

    const std::vector<KeyVal> factory = m_probe.schemeCopy((int)schemeSum());
    std::vector<std::vector<KeyVal>> expected(schemeSum(), factory);
    expected[0] = withValues(factory, {{KEY_SCHEME_ENABLE, 1}});
    expectSchemeFiles(expected);
    EXPECT_EQ(50, simisp::value(KEY_BRIGHTNESS)) << "the factory scheme was applied";
}

INSTANTIATE_TEST_SUITE_P(
    DebugLevels, ResetTest,
    ::testing::Values(ResetCase{"StoredCopyAtLevel5", 5, false, 777, 3},
                      ResetCase{"ModuleFileAtLevel6", 6, false, 2100, 4},
                      ResetCase{"EmptyModuleListAtLevel6", 6, true, 777, 3}),
    CaseName());

// --- The show flags that init takes from the video streams.

struct StreamCase {
    const char* name;
    const char* machine;
    std::vector<AVStreamParam> streams;
    bool wdrShown;
    bool beawayShown;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ShowFlagTest : public MachineTable<StreamCase> {};

TEST_P(ShowFlagTest, FollowTheStreams)
{
    m_video.setStreams(GetParam().streams);
    setshowWDRFalg(false);
    setshowBeawayFalg(false);
    start();
    EXPECT_EQ(GetParam().wdrShown, getshowWDRFalg());
    EXPECT_EQ(GetParam().beawayShown, getshowBeawayFalg());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ShowFlagTest,
    ::testing::Values(
        StreamCase{"Plain25Fps", "camera", {AVStreamParam(25, 0, 1080)}, true, true},
        StreamCase{"Stream60Fps", "camera", {AVStreamParam(60, 0, 1080)}, false, true},
        StreamCase{"SecondStream50Fps", "camera", {AVStreamParam(25, 0, 1080), AVStreamParam(50, 0, 720)}, false,
                   true},
        StreamCase{"SmallEncoder1OnOtherModel", "camera", {AVStreamParam(25, 1, 240)}, true, true},
        StreamCase{"SmallEncoder1OnAV200", "camera_starlight", {AVStreamParam(25, 1, 240)}, true, false},
        StreamCase{"Height255OnAV200", "camera_starlight", {AVStreamParam(25, 0, 1080), AVStreamParam(25, 1, 255)},
                   true, false},
        StreamCase{"Height256OnAV200", "camera_starlight", {AVStreamParam(25, 1, 256)}, true, true},
        StreamCase{"Encoder0OnAV200", "camera_starlight", {AVStreamParam(25, 0, 240)}, true, true}),
    CaseName());

TEST_F(LifecycleTest, WithoutAVideoModuleBothFeaturesStayShown)
{
    setshowWDRFalg(false);
    setshowBeawayFalg(false);
    std::list<ModuleConfigure> modules = modulesForMachine();
    ASSERT_FALSE(modules.empty());
    startUnregistered(modules.front());
    EXPECT_TRUE(getshowWDRFalg());
    EXPECT_TRUE(getshowBeawayFalg());
    EXPECT_EQ(0, currentScheme());
}

// "max_scheme" comes from the module configuration. On a 32-bit board the store's size used to wrap into a
// small block that the scheme loop overran; now a store that cannot exist ends the process with a report.
// (With 64-bit sizes nothing wraps; whether such a block is granted there depends on the host's overcommit.)
TEST_F(LifecycleTest, ASchemeCountBeyondMemoryStopsWithAReport)
{
    if (sizeof(size_t) > 4) GTEST_SKIP() << "sizes cannot wrap with a 64-bit size_t";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* detail : {"(max_scheme=-1)", "(max_scheme=999999999)"}) {
        EXPECT_EXIT(
            {
                fflush(stdout);
                dup2(2, 1);  // the report goes to standard output; the death test reads stderr
                start(makeModule(2100, detail));
            },
            ::testing::KilledBySignal(SIGABRT), "NULL != calloc\\(count, size\\)")
            << detail;
    }
}

}  // namespace
