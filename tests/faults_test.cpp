// What the camera does when its flash, its ISP or its video stream module fails: the report, and nothing lost.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Facility.h"
#include "FileFaults.h"

namespace {

const char* const kSchemeFolder = "/mnt/mtd/code/config_file/";
const std::string kScheme0 = "/mnt/mtd/code/config_file/sensor0.cfg";
const char* const kWriteSizeExpr = fileReport::kSchemeWriteShort;
const char* const kReadOpenExpr = fileReport::kReadOpen;
const char* const kReadSizeExpr = fileReport::kSchemeReadShort;
const char* const kSwitchExpr = "SNS_SUCCESS == setParameters(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, true)";

// The error log with its rotated files, oldest first: a burst of reports can push a line out of the live file.
std::string wholeErrorLog(const DeviceRoot& root)
{
    const std::string live = "/mnt/mtd/log/SensorError.log";
    return root.readFile(live + ".2") + root.readFile(live + ".1") + root.readFile(live);
}

std::vector<u32> keysOf(const std::vector<KeyVal>& pairs)
{
    std::vector<u32> keys;
    for (const KeyVal& pair : pairs) keys.push_back(pair.key);
    return keys;
}

class FaultTest : public ControllerTest {
protected:
    explicit FaultTest(const std::string& machine = "camera") : ControllerTest(machine) {}

    std::string schemeBytes(int scheme) const { return m_root.readFile(schemeFilePath(scheme)); }

    std::vector<KeyVal> factory() const
    {
        return std::vector<KeyVal>(m_probe.factory(), m_probe.factory() + m_probe.keyValSum());
    }

    // Every scheme in memory holds the factory set's keys in the factory order: the dispatch, the schedule
    // and the files all rely on it.
    void expectFactoryLayoutEverywhere()
    {
        ASSERT_TRUE(m_probe.hasSchemeStore());
        const std::vector<u32> keys = keysOf(factory());
        ASSERT_FALSE(keys.empty());
        for (u32 s = 0; s < schemeSum(); ++s)
            EXPECT_EQ(keys, keysOf(m_probe.schemeCopy((int)s))) << "scheme " << s << " lost the factory keys";
    }

    // After the faults are gone, a restart loads every stored scheme as it is on flash and applies scheme 0:
    // the ISP then holds scheme 0's value of every plainly sent key.
    void expectCleanRestartAppliesTheStoredSchemes()
    {
        simhost::clearFileFaults();
        faultshim::clear();
        simisp::clearFailures();
        simisp::clearFaults();
        stop();
        simisp::clearCalls();
        start(m_module);
        ASSERT_TRUE(m_started);
        ASSERT_EQ(0, currentScheme());
        for (u32 s = 0; s < schemeSum(); ++s)
            EXPECT_TRUE(samePairs(readSchemeFile(m_root, (int)s), m_probe.schemeCopy((int)s))) << "scheme " << s;
        for (const KeyVal& pair : m_probe.schemeCopy(0)) {
            if (isPlainKey(pair.key)) {
                EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key;
            }
        }
    }
};

// --- Flushing onto a flash that fails: the stored scheme stays whole, the edit stays in memory, the next
// flush on a healthy flash stores it.

// Each step of the replacement failing as the kernel fails it, and a whole flash full, on which the error log
// cannot grow either.
std::vector<ReplacementFault> flushFaults()
{
    std::vector<ReplacementFault> faults = replacementFaults();
    faults.push_back({"WholeFlashFull",
                      [](const std::string&, int error) {
                          faultshim::Fault full{faultshim::Write, "/mnt/mtd/", error};
                          full.times = -1;
                          faultshim::arm(full);
                      },
                      nullptr, false, ENOSPC, "write"});
    return faults;
}

class FlushFaultTest : public FaultTest, public ::testing::WithParamInterface<ReplacementFault> {};

TEST_P(FlushFaultTest, StoredSchemeStaysWholeTheFailureIsReturnedAndTheEditIsStoredOnceTheFlashRecovers)
{
    ASSERT_TRUE(faultshim::interposed());
    start();
    ASSERT_EQ(0, currentScheme());
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    const std::string stored = schemeBytes(0);
    ASSERT_EQ(m_probe.keyValSum() * sizeof(KeyVal), stored.size());
    const std::string logBefore = wholeErrorLog(m_root);
    const bool logWritable = std::string(GetParam().name) != "WholeFlashFull";
    const std::string expression = GetParam().expression != nullptr ? GetParam().expression : kWriteSizeExpr;

    GetParam().arm(kScheme0);
    StdoutCapture output;
    const int result = m_controller.flush();
    const std::string printed = output.text();
    EXPECT_GT(faultshim::delivered(), 0) << "the fault never struck";
    faultshim::clear();
    EXPECT_EQ(-1, result) << "a flush that stored nothing must say so";

    EXPECT_TRUE(contains(printed, "[sensor assert]")) << printed;
    EXPECT_TRUE(contains(printed, expression)) << printed;
    const std::string logAfter = wholeErrorLog(m_root);
    if (logWritable) {
        EXPECT_TRUE(contains(logAfter.substr(std::min(logBefore.size(), logAfter.size())), expression)) << logAfter;
    } else {
        EXPECT_EQ(logBefore, logAfter);
    }
    if (GetParam().renamed) {
        EXPECT_EQ(77, valueOf(readSchemeFile(m_root, 0), KEY_BRIGHTNESS)) << "the new file is in place";
    } else {
        EXPECT_EQ(stored, schemeBytes(0)) << "the stored scheme changed under a failed write";
    }
    EXPECT_TRUE(m_root.temporariesOf(schemeFilePath(0)).empty()) << "a half-written copy was left behind";
    EXPECT_EQ(77, valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS)) << "the edit was lost from memory";

    EXPECT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(77, valueOf(readSchemeFile(m_root, 0), KEY_BRIGHTNESS));
    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(77, simisp::value(KEY_BRIGHTNESS));
}

INSTANTIATE_TEST_SUITE_P(Flash, FlushFaultTest, ::testing::ValuesIn(flushFaults()),
                         [](const ::testing::TestParamInfo<ReplacementFault>& info) {
                             return std::string(info.param.name);
                         });

// --- Start-up on a flash that fails.

TEST_F(FaultTest, SchemeFileThatReadsShortAtStartIsReportedAndKeptForTheNextStart)
{
    start();
    stop();
    writeSchemeFile(m_root, 1, withValues(readSchemeFile(m_root, 1), {{KEY_BRIGHTNESS, 61}, {KEY_CONTRAST, 62}}));
    const std::string stored = schemeBytes(1);

    simhost::shortReadsAfter(24, schemeFilePath(1));
    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, kReadSizeExpr)) << printed;
    EXPECT_TRUE(contains(printed, "sensor1.cfg) nSize(24)")) << printed;
    EXPECT_TRUE(contains(wholeErrorLog(m_root), kReadSizeExpr));
    EXPECT_EQ(0, currentScheme()) << "the camera still starts and runs scheme 0";
    EXPECT_EQ(stored, schemeBytes(1)) << "reading must not touch the file";
    const std::vector<KeyVal> loaded = m_probe.schemeCopy(1);
    const std::vector<KeyVal> onFlash = readSchemeFile(m_root, 1);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(onFlash[i].value, loaded[i].value) << "pair " << i << " was read";
    expectFactoryLayoutEverywhere();

    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(61, valueOf(m_probe.schemeCopy(1), KEY_BRIGHTNESS));
}

TEST_F(FaultTest, SchemeFilesThatCannotBeOpenedAtStartAreReportedAndKept)
{
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    std::vector<std::string> stored;
    for (u32 s = 0; s < schemeSum(); ++s) stored.push_back(schemeBytes((int)s));

    simhost::failOpens("/mnt/mtd/code/config_file/sensor");
    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, kReadOpenExpr)) << printed;
    EXPECT_TRUE(contains(printed, "file_name(/mnt/mtd/code/config_file/sensor3.cfg)")) << printed;
    EXPECT_TRUE(contains(wholeErrorLog(m_root), kReadOpenExpr));
    EXPECT_EQ(0, currentScheme());
    for (u32 s = 0; s < schemeSum(); ++s) EXPECT_EQ(stored[s], schemeBytes((int)s)) << "scheme " << s;
    expectFactoryLayoutEverywhere();

    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(33, simisp::value(KEY_SATURATION));
}

TEST_F(FaultTest, FullFlashAtTheFirstStartCreatesNoBrokenFilesAndTheNextStartCreatesThem)
{
    faultshim::Fault full{faultshim::Write, kSchemeFolder, ENOSPC};
    full.times = -1;
    faultshim::arm(full);
    StdoutCapture output;
    start();
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, kWriteSizeExpr)) << printed;
    EXPECT_TRUE(contains(printed, fileReport::kSaveShort)) << "the version write";
    EXPECT_TRUE(contains(wholeErrorLog(m_root), kWriteSizeExpr));
    for (u32 s = 0; s < schemeSum(); ++s) {
        EXPECT_FALSE(m_root.exists(schemeFilePath((int)s))) << "scheme " << s;
        EXPECT_TRUE(m_root.temporariesOf(schemeFilePath((int)s)).empty()) << "scheme " << s;
    }
    EXPECT_FALSE(m_root.exists(kVersionFilePath));
    EXPECT_EQ(0, currentScheme());
    expectFactoryLayoutEverywhere();

    expectCleanRestartAppliesTheStoredSchemes();
    for (u32 s = 0; s < schemeSum(); ++s)
        EXPECT_EQ(m_probe.keyValSum() * sizeof(KeyVal), schemeBytes((int)s).size()) << "scheme " << s;
    EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), m_root.readFile(kVersionFilePath));
}

// --- Start-up on a flash whose writes fail, step by step: the version write (a first start makes it) and
// the creation of a missing scheme file. Nothing stored is lost, and the next start loads the old settings.

class StartupFaultTest : public FaultTest, public ::testing::WithParamInterface<ReplacementFault> {
protected:
    // A first start, an edit of scheme 0 stored, and a stop: what the flash holds before the faulty start.
    void storeAnEdit()
    {
        ASSERT_TRUE(faultshim::interposed());
        start();
        ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
        ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
        stop();
        for (u32 s = 0; s < schemeSum(); ++s) m_stored.push_back(schemeBytes((int)s));
        ASSERT_EQ(std::string("\x08\x00\x00\x00", 4), m_root.readFile(kVersionFilePath));
    }
    std::string expression() const { return GetParam().expression != nullptr ? GetParam().expression : ""; }

    std::vector<std::string> m_stored;
};

// A first start whose version write fails, step by step: the next flush writes the version before the
// scheme, so the next start takes the stored edit for this library's own format (and does not delete it).
TEST_P(StartupFaultTest, VersionThatCouldNotBeWrittenAtStartIsWrittenByTheNextFlush)
{
    ASSERT_TRUE(faultshim::interposed());
    if (GetParam().renamed) {
        // The folder's fsyncs of the scheme files created first come before the version's own.
        faultshim::Fault fault{faultshim::Fsync, "/mnt/mtd/code/config_file", GetParam().error};
        fault.skip = 2 * 4 + 1;
        faultshim::arm(fault);
    } else {
        GetParam().arm(kVersionFilePath);
    }
    StdoutCapture output;
    start();
    const std::string printed = output.text();
    EXPECT_GT(faultshim::delivered(), 0) << "the fault never struck";
    faultshim::clear();
    ASSERT_EQ(4u, schemeSum());
    EXPECT_TRUE(contains(printed, "SNS_SUCCESS == setVersion(m_nVersion)")) << printed;
    EXPECT_TRUE(contains(printed, expression())) << printed;
    EXPECT_EQ(GetParam().renamed, m_root.exists(kVersionFilePath));
    EXPECT_TRUE(m_root.temporariesOf(kVersionFilePath).empty());

    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), m_root.readFile(kVersionFilePath));
    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(33, simisp::value(KEY_SATURATION)) << "the next start took the stored edit for a foreign format";
}

// A start with nothing to change writes nothing: the version file already holds the version, every scheme
// file is there, and the merged style is what the last start stored. Every write, fsync and rename of the
// whole device root is armed to fail; none may be tried.
TEST_F(FaultTest, StartWithNothingToChangeWritesNothing)
{
    ASSERT_TRUE(faultshim::interposed());
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    std::vector<std::string> stored;
    for (u32 s = 0; s < schemeSum(); ++s) stored.push_back(schemeBytes((int)s));
    const std::string merged = m_root.readFile("/tmp/merge_style.xml");
    for (faultshim::Call call : {faultshim::Write, faultshim::Fsync, faultshim::Rename}) {
        faultshim::Fault fault{call, m_root.root(), EIO};
        fault.times = -1;
        faultshim::arm(fault);
    }
    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();
    EXPECT_EQ(0, faultshim::delivered()) << "a start with nothing to change wrote to the flash";
    faultshim::clear();
    EXPECT_FALSE(contains(printed, "[sensor assert]")) << printed;
    for (u32 s = 0; s < schemeSum(); ++s) EXPECT_EQ(stored[s], schemeBytes((int)s)) << "scheme " << s;
    EXPECT_EQ(merged, m_root.readFile("/tmp/merge_style.xml"));
    EXPECT_EQ(33, valueOf(m_probe.schemeCopy(0), KEY_SATURATION));
}

TEST_P(StartupFaultTest, FailedCreationOfAMissingSchemeFileLeavesNoBrokenFile)
{
    storeAnEdit();
    const std::string missing = schemeFilePath(2);
    m_root.removeFile(missing);
    GetParam().arm(missing);
    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();
    EXPECT_GT(faultshim::delivered(), 0) << "the fault never struck";
    faultshim::clear();
    EXPECT_TRUE(contains(printed, expression().empty() ? kWriteSizeExpr : expression())) << printed;
    if (GetParam().renamed) {
        EXPECT_EQ(m_probe.keyValSum() * sizeof(KeyVal), schemeBytes(2).size()) << "the new file is in place whole";
    } else {
        EXPECT_FALSE(m_root.exists(missing)) << "a broken scheme file was left behind";
    }
    EXPECT_TRUE(m_root.temporariesOf(missing).empty());
    for (u32 s = 0; s < schemeSum(); ++s) {
        if (s == 2) continue;
        EXPECT_EQ(m_stored[s], schemeBytes((int)s)) << "scheme " << s;
    }
    expectFactoryLayoutEverywhere();

    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(m_probe.keyValSum() * sizeof(KeyVal), schemeBytes(2).size());
    EXPECT_EQ(33, simisp::value(KEY_SATURATION));
}

INSTANTIATE_TEST_SUITE_P(Flash, StartupFaultTest, ::testing::ValuesIn(replacementFaults()),
                         [](const ::testing::TestParamInfo<ReplacementFault>& info) {
                             return std::string(info.param.name);
                         });

// --- A real full flash: a 256 KB tmpfs mounted at the device root's /mnt/mtd and filled until the kernel says
// ENOSPC. Needs root (CI runs as root); skipped with the reason otherwise, failed in CI.

class FullFlashTest : public FaultTest {
protected:
    void SetUp() override
    {
        FaultTest::SetUp();
        if (geteuid() != 0) SKIP_WITHOUT_FACILITY("mounting a tmpfs needs root");
        m_flash = m_root.hostPath("/mnt/mtd");
        const std::string saved = m_root.root() + "-mtd";
        std::filesystem::rename(m_flash, saved);
        std::filesystem::create_directories(m_flash);
        if (mount("tmpfs", m_flash.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
            const int error = errno;
            std::filesystem::remove(m_flash);
            std::filesystem::rename(saved, m_flash);
            SKIP_WITHOUT_FACILITY("the kernel refused the tmpfs mount: " << strerror(error));
        }
        m_mounted = true;
        std::filesystem::copy(saved, m_flash, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(saved);
    }
    void TearDown() override
    {
        FaultTest::TearDown();
        if (m_mounted && umount2(m_flash.c_str(), 0) != 0) umount2(m_flash.c_str(), MNT_DETACH);
    }

    // Fills the flash with one file until a write fails, which must be for want of space.
    void fill()
    {
        const int fd = ::open((m_flash + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {0};
        ssize_t n;
        while ((n = ::write(fd, block, sizeof block)) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(ENOSPC, error) << "the filler stopped for another reason";
    }
    void unfill() { ASSERT_EQ(0, unlink((m_flash + "/filler").c_str())); }

    std::string m_flash;
    bool m_mounted = false;
};

TEST_F(FullFlashTest, FirstStartFlushAndRestartOnAFullFlashLoseNothing)
{
    // A first start on a full flash: nothing can be created, nothing half-made is left, the camera runs.
    fill();
    StdoutCapture first;
    start();
    const std::string printed = first.text();
    EXPECT_TRUE(contains(printed, kWriteSizeExpr)) << printed;
    EXPECT_TRUE(contains(printed, "SNS_SUCCESS == setVersion(m_nVersion)")) << printed;
    EXPECT_EQ(0, currentScheme());
    for (u32 s = 0; s < schemeSum(); ++s) EXPECT_FALSE(m_root.exists(schemeFilePath((int)s))) << "scheme " << s;
    EXPECT_FALSE(m_root.exists(kVersionFilePath));
    EXPECT_NE(SNS_SUCCESS, m_controller.flush());
    stop();

    // Room again: the next start creates everything, and an edit is stored.
    unfill();
    start(m_module);
    for (u32 s = 0; s < schemeSum(); ++s) ASSERT_TRUE(m_root.exists(schemeFilePath((int)s))) << "scheme " << s;
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    std::vector<std::string> stored;
    for (u32 s = 0; s < schemeSum(); ++s) stored.push_back(schemeBytes((int)s));
    const std::string version = m_root.readFile(kVersionFilePath);
    ASSERT_EQ(std::string("\x08\x00\x00\x00", 4), version);

    // Full again: start, edit, flush. The flush says it failed; every file stays as it was.
    fill();
    start(m_module);
    EXPECT_EQ(33, valueOf(m_probe.schemeCopy(0), KEY_SATURATION));
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    EXPECT_EQ(-1, m_controller.flush());
    stop();
    for (u32 s = 0; s < schemeSum(); ++s) EXPECT_EQ(stored[s], schemeBytes((int)s)) << "scheme " << s;
    EXPECT_EQ(version, m_root.readFile(kVersionFilePath));
    EXPECT_TRUE(m_root.temporariesOf(schemeFilePath(0)).empty());
    EXPECT_TRUE(m_root.temporariesOf(kVersionFilePath).empty());

    // The restart on the still full flash loads the stored edit, not the factory set.
    simisp::clearCalls();
    start(m_module);
    EXPECT_EQ(33, valueOf(m_probe.schemeCopy(0), KEY_SATURATION));
    EXPECT_EQ(33, simisp::value(KEY_SATURATION));
    stop();
    unfill();
}

// The issue of a version write that failed at start: a first start on a full flash, room comes back while
// the camera runs, an edit is flushed. The next start keeps it (the flush wrote the version too).
TEST_F(FullFlashTest, RoomThatComesBackWhileTheCameraRunsKeepsTheFlushedEdit)
{
    fill();
    StdoutCapture first;
    start();
    EXPECT_TRUE(contains(first.text(), "SNS_SUCCESS == setVersion(m_nVersion)"));
    EXPECT_FALSE(m_root.exists(kVersionFilePath));
    unfill();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_BRIGHTNESS, 77, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    EXPECT_EQ(std::string("\x08\x00\x00\x00", 4), m_root.readFile(kVersionFilePath));

    simisp::clearCalls();
    start(m_module);
    EXPECT_EQ(77, valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS)) << "the next start deleted the flushed edit";
    EXPECT_EQ(77, simisp::value(KEY_BRIGHTNESS));
}

// An unreadable version file counts as a format change: start-up rebuilds every scheme from the factory set
// and says so in the error log. This is the one file fault after which stored edits are gone.
TEST_F(FaultTest, UnreadableVersionFileRebuildsTheSchemesWithAWarning)
{
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SATURATION, 33, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    m_root.setDebug(4);

    simhost::failOpens(kVersionFilePath);
    start(m_module);
    EXPECT_TRUE(contains(wholeErrorLog(m_root), "check the sensor version,   local(0) --> libpraxel.so(8)"))
        << wholeErrorLog(m_root);
    EXPECT_EQ(valueOf(factory(), KEY_SATURATION), valueOf(readSchemeFile(m_root, 0), KEY_SATURATION));
    expectFactoryLayoutEverywhere();
    m_root.clearDebug();
}

// --- An ISP that refuses: the camera starts, says so, records nothing it could not apply, and applies the
// stored scheme at the next start.

TEST_F(FaultTest, IspThatRefusesEverySetLeavesTheStoredSchemesAlone)
{
    start();
    ASSERT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_SHARPNESS, 44, true));
    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    stop();
    const std::string stored = schemeBytes(0);

    simisp::failCommand(simisp::kAnyCommand, IA_CMD_OPT_SET, -5);
    StdoutCapture output;
    start(m_module);
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, kSwitchExpr)) << printed;
    EXPECT_TRUE(contains(wholeErrorLog(m_root), kSwitchExpr));
    EXPECT_EQ(0, currentScheme()) << "the scheme counts as current even though applying it failed";
    EXPECT_TRUE(samePairs(readSchemeFile(m_root, 0), m_probe.schemeCopy(0))) << "nothing refused was recorded";

    const int before = valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS);
    EXPECT_EQ(-(int)KEY_BRIGHTNESS, m_controller.setParameter(KEY_BRIGHTNESS, before + 1, true));
    EXPECT_EQ(before, valueOf(m_probe.schemeCopy(0), KEY_BRIGHTNESS)) << "a refused value must not be cached";
    EXPECT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(stored, schemeBytes(0));

    expectCleanRestartAppliesTheStoredSchemes();
    EXPECT_EQ(44, simisp::value(KEY_SHARPNESS));
}

// The ISP refuses a pair while init applies the scheme: the switch stops there. The sensor thread then sends
// what was not applied, each pair on its own, so that the refused one does not hold back those after it; the
// refused one again at a growing interval, reported once; and once the ISP takes it, no more.
TEST_F(FaultTest, PairsRefusedAtStartUpReachTheIspByThemselves)
{
    start();
    const std::vector<KeyVal> changes = {{KEY_BRIGHTNESS, 61}, {KEY_SATURATION, 62}, {KEY_CONTRAST, 63}, {KEY_SHARPNESS, 64}};
    ASSERT_EQ(KEY_BRIGHTNESS, m_probe.schemeCopy(0)[5].key) << "brightness is the first key sent";
    m_root.setDebug(4);  // warnings on
    simisp::failCommand(KEY_BRIGHTNESS, IA_CMD_OPT_SET, -1);
    restartWithSchemes({{0, changes}});
    for (const KeyVal& pair : changes) ASSERT_NE(pair.value, simisp::value(pair.key)) << "init's switch stopped";

    // The pairs after the refused one arrive with the next iteration, the refused one stays out.
    const std::vector<KeyVal> scheme = m_probe.schemeCopy(0);
    settle(1);
    for (const KeyVal& pair : scheme) {
        if (isPlainKey(pair.key) && pair.key != KEY_BRIGHTNESS) {
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << "key " << pair.key << " after the refused one";
        }
    }
    EXPECT_NE(61, simisp::value(KEY_BRIGHTNESS));

    // Refused again and again: sent at a doubling interval, not every second, and reported once.
    settle(40);
    size_t attempts = 0;
    for (const simisp::Call& call : ispCalls(IA_CMD_OPT_SET))
        if (call.command == KEY_BRIGHTNESS) ++attempts;
    EXPECT_GE(attempts, 4u);
    EXPECT_LE(attempts, 8u) << "init's try, then at most one a power of two of iterations";
    EXPECT_EQ(1, occurrences(wholeErrorLog(m_root), "is still refused by the ISP")) << wholeErrorLog(m_root);

    simisp::clearFailures();
    ASSERT_TRUE(waitFor([&] { return simisp::value(KEY_BRIGHTNESS) == 61; })) << "the ISP took it at last";
    const size_t taken = countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_SET);
    settle(70);
    EXPECT_EQ(taken, countIspCalls(KEY_BRIGHTNESS, IA_CMD_OPT_SET)) << "sent again after the ISP took it";
    EXPECT_EQ(0, currentScheme());
    for (const KeyVal& pair : scheme) {
        if (isPlainKey(pair.key)) {
            EXPECT_EQ(pair.value, simisp::value(commandOfKey(pair.key))) << pair.key;
        }
    }
}

TEST_F(FaultTest, IspThatRefusesTheDynamicParameterQueriesStillGivesAFactorySetAndAStyle)
{
    simisp::failCommand(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, -2);
    simisp::failCommand(simisp::kAnyCommand, IA_CMD_OPT_GET_PARAM_RNAGE, -2);
    StdoutCapture output;
    start();
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, "SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET")) << printed;
    ASSERT_GT(m_probe.keyValSum(), 5u) << "the style's own defaults make the factory set";
    EXPECT_EQ(KEY_SCHEME_ENABLE, (int)factory()[0].key);
    expectFactoryLayoutEverywhere();
    EXPECT_TRUE(contains(m_controller.getUIStyleFile(), "<tab key=\"Image\"")) << "the style still reaches the UI";
    int defaultValue = -1;
    std::string range;
    EXPECT_FALSE(m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range));
    EXPECT_EQ("", range);

    expectCleanRestartAppliesTheStoredSchemes();
}

// --- An ISP that answers outside its contract: nothing is read or written past a record, the schemes
// keep the factory layout, and a flush stores a whole scheme.

struct IspBreach {
    const char* name;
    simisp::Fault fault;
    long parameter;
};

void PrintTo(const IspBreach& breach, std::ostream* out) { *out << breach.name; }

class IspBreachTest : public FaultTest, public ::testing::WithParamInterface<IspBreach> {};

TEST_P(IspBreachTest, CameraRunsOnAndStoresWholeSchemes)
{
    simisp::setFault(GetParam().fault, true, GetParam().parameter);
    start();
    ASSERT_EQ(0, currentScheme());
    ASSERT_GT(m_probe.keyValSum(), 5u);
    ASSERT_LE(m_probe.keyValSum(), 100u);
    expectFactoryLayoutEverywhere();

    const std::string style = m_controller.getUIStyleFile();
    EXPECT_TRUE(contains(style, "<ImageSetting")) << style.substr(0, 200);
    std::string all;
    EXPECT_TRUE(m_controller.getAllParameters(all));
    u32 count = 0;
    std::vector<KeyVal> parsed(m_probe.keyValSum());
    keyval_str2st(all, parsed.data(), &count, (u32)parsed.size());
    EXPECT_EQ(m_probe.keyValSum(), count);
    std::string version;
    if (m_controller.getCameraVerInf(version)) {
        EXPECT_LE(version.size(), (size_t)IA_VERSION_TEXT_LEN);
    }
    // Reads an answer record of the breaching ISP; under the sanitizers any read past it is a failure.
    int defaultValue = 0;
    std::string range;
    m_controller.getSensorParamRange(KEY_MAX_SHUTTER, defaultValue, range);

    ASSERT_EQ(SNS_SUCCESS, m_controller.flush());
    EXPECT_EQ(keysOf(factory()), keysOf(readSchemeFile(m_root, 0)));
    EXPECT_TRUE(samePairs(readSchemeFile(m_root, 0), m_probe.schemeCopy(0)));
    expectCleanRestartAppliesTheStoredSchemes();
}

INSTANTIATE_TEST_SUITE_P(
    Isp, IspBreachTest,
    ::testing::Values(IspBreach{"CommandCountFarTooHigh", simisp::FAULT_RAW_CMD_COUNT, 100000},
                      IspBreach{"CommandCountNegative", simisp::FAULT_RAW_CMD_COUNT, -7},
                      IspBreach{"ItemCountFarTooHigh", simisp::FAULT_ITEMS_OVERFLOW, 1 << 30},
                      IspBreach{"DefaultNotOffered", simisp::FAULT_DEFAULT_NOT_OFFERED, 0},
                      IspBreach{"CorrectionNotOffered", simisp::FAULT_CORRECTION_NOT_OFFERED, 0},
                      IspBreach{"VersionUnterminated", simisp::FAULT_VERSION_UNTERMINATED, 0},
                      IspBreach{"GetDisagrees", simisp::FAULT_GET_DISAGREES, 0}),
    [](const ::testing::TestParamInfo<IspBreach>& info) { return std::string(info.param.name); });

// --- A video stream module that fails.

TEST_F(FaultTest, FailedMirrorNotificationIsReportedAndTheIspStillGetsTheMirror)
{
    start();
    m_video.failNotification(KEY_MIRROR);
    StdoutCapture output;
    EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(KEY_MIRROR, 1, true));
    const std::string printed = output.text();
    EXPECT_TRUE(contains(printed, "SNS_SUCCESS == notifyToVideo(p_nKey, nMirror)")) << printed;
    EXPECT_TRUE(contains(wholeErrorLog(m_root), "SNS_SUCCESS == notifyToVideo(p_nKey, nMirror)"));
    EXPECT_EQ(1, simisp::value(KEY_MIRROR));
    EXPECT_EQ(1, valueOf(m_probe.schemeCopy(0), KEY_MIRROR));
}

TEST_F(FaultTest, FailedWdrNotificationFailsTheSettingAndKeepsTheStoredValue)
{
    start();
    const int stored = valueOf(m_probe.schemeCopy(0), KEY_WDR_MODE);
    m_video.failNotification(KEY_WDR_MODE);
    EXPECT_EQ(-(int)KEY_WDR_MODE, m_controller.setParameter(KEY_WDR_MODE, stored + 1, true));
    EXPECT_EQ(stored, valueOf(m_probe.schemeCopy(0), KEY_WDR_MODE)) << "a failed setting must not be cached";
    // The handler sends the mode to the ISP whatever the module said, so the two now differ until the next
    // application of the scheme; the negated key tells the caller.
    EXPECT_EQ(stored + 1, simisp::value(KEY_WDR_MODE));
    // The stream is resumed even though the mode change failed.
    const std::vector<simhost::RecordingVideoModule::Notification> sent = m_video.notifications();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(simhost::RecordingVideoModule::Notification(2370, 1), sent.back());
}

TEST_F(FaultTest, FailedStreamQueryAtStartKeepsBothFeaturesShown)
{
    m_video.setStreams({AVStreamParam(60, 1, 240)});
    m_video.failQuery(true);
    start();
    bool show = false;
    EXPECT_TRUE(m_controller.getShowWDRFalg(show));
    EXPECT_TRUE(show) << "nothing is hidden on an unanswered query";
    EXPECT_TRUE(m_controller.getShowBeawayFalg(show));
    EXPECT_TRUE(show);
    EXPECT_EQ(0, currentScheme());
}

}  // namespace
