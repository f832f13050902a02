// The key-command table: its rows, their texts and handlers, the lookup, and its builds around init.
#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ControllerProbe.h"
#include "DeviceFixture.h"
#include "ISensorController.h"
#include "SensorKeyIndex.h"
#include "simisp.h"

namespace {

// The globals as the library left them before any test code ran.
const u32 kKeyCmdNumAtLoad = g_nKeyCmdNum;
const keycmd* const kKeyCmdMapAtLoad = g_pKeyCmdMap;

const std::vector<std::pair<std::string, SensorKeyHandler>>& handlers()
{
    static const std::vector<std::pair<std::string, SensorKeyHandler>> all = {
        {"doIaCmd", &ISensorController::doIaCmd},         {"doIaCmd_User", &ISensorController::doIaCmd_User},
        {"doImageAdjust", &ISensorController::doImageAdjust}, {"doDNThr", &ISensorController::doDNThr},
        {"doDNTime", &ISensorController::doDNTime},       {"doHwdr", &ISensorController::doHwdr},
        {"doDIS", &ISensorController::doDIS},             {"doMirror", &ISensorController::doMirror},
        {"doBeaway", &ISensorController::doBeaway}};
    return all;
}

// The handler's name, "" for none and "?" for a pointer that is no handler.
std::string handlerName(SensorKeyHandler func)
{
    if (func == nullptr) return "";
    for (const auto& handler : handlers())
        if (handler.second == func) return handler.first;
    return "?";
}

// Every byte after the text's terminating zero is zero as well.
template <size_t N>
bool zeroPadded(const char (&field)[N])
{
    const size_t length = strnlen(field, N);
    if (length == N) return false;
    for (size_t i = length; i < N; ++i)
        if (field[i] != '\0') return false;
    return true;
}

class KeyTableTest : public ProbeControllerTest {
protected:
    keycmd* build()
    {
        install({{{8000, 0}}, {{8000, 0}}}, 0);
        return m_probe.table();
    }
};

// Must be the first build of the process: ctest runs every test in a process of its own, and in a
// whole-binary run this test comes first.
TEST_F(KeyTableTest, FirstBuildAllocatesOneHundredRowsButScansEightyEight)
{
    EXPECT_EQ(100u, kKeyCmdNumAtLoad);
    EXPECT_EQ(nullptr, kKeyCmdMapAtLoad);
    ASSERT_EQ(100u, g_nKeyCmdNum) << "another build ran earlier in this process";

    const keycmd* table = build();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(table, g_pKeyCmdMap);
    EXPECT_EQ(88u, g_nKeyCmdNum);
    ASSERT_GE(malloc_usable_size(const_cast<keycmd*>(table)), 100 * sizeof(keycmd));
    const std::vector<char> zeros(sizeof(keycmd), 0);
    for (int i = 88; i < 100; ++i) EXPECT_EQ(0, memcmp(&table[i], zeros.data(), sizeof(keycmd))) << "row " << i;

    // Key 0 matches every zero-filled row behind row 87, yet only the first 88 rows are scanned.
    keycmd row;
    memset(&row, 0x5a, sizeof row);
    keycmd before = row;
    EXPECT_EQ(-1, m_controller.findFromKeyCmdMap(table, 0, row));
    EXPECT_EQ(0, memcmp(&before, &row, sizeof row));
}

TEST_F(KeyTableTest, RowsNameTheirHandlersAndCarryPaddedTexts)
{
    const keycmd* table = build();
    std::map<std::string, int> perHandler;
    std::set<std::string> names;
    std::set<u32> keys;
    const std::set<int> otherCommand = {13, 14, 15, 84, 69, 70, 71, 72, 73};
    for (int i = 0; i < 88; ++i) {
        const keycmd& row = table[i];
        SCOPED_TRACE("row " + std::to_string(i) + " " + row.key_name);
        const std::string handler = handlerName(row.func);
        ASSERT_NE("?", handler);
        ++perHandler[handler.empty() ? "none" : handler];
        EXPECT_EQ(handler.empty() ? std::string("NULL") : "&ISensorController::" + handler, row.func_name);
        EXPECT_TRUE(zeroPadded(row.key_name));
        EXPECT_TRUE(zeroPadded(row.func_name));
        EXPECT_EQ(0, strncmp(row.key_name, "KEY_", 4));
        EXPECT_TRUE(names.insert(row.key_name).second) << "name given twice";
        EXPECT_TRUE(keys.insert(row.key).second) << "key given twice";
        EXPECT_EQ(otherCommand.count(i) == 0, row.key == row.ia_cmd);
        const bool schedule = i >= 69 && i <= 73;
        EXPECT_EQ(schedule, handler.empty());
        if (schedule) {
            EXPECT_EQ(8000u + (u32)(i - 69), row.key);
            EXPECT_EQ(0u, row.ia_cmd);
        }
    }
    EXPECT_EQ((std::map<std::string, int>{{"doIaCmd", 60},
                                          {"doIaCmd_User", 9},
                                          {"doImageAdjust", 3},
                                          {"doDNThr", 3},
                                          {"doDNTime", 4},
                                          {"doHwdr", 1},
                                          {"doDIS", 1},
                                          {"doMirror", 1},
                                          {"doBeaway", 1},
                                          {"none", 5}}),
              perHandler);
    EXPECT_STREQ("KEY_BRIGHTNESS", table[0].key_name);
    EXPECT_EQ(34u, table[0].key);
    EXPECT_STREQ("KEY_DN_AF_MODE", table[87].key_name);
    EXPECT_EQ(2560u, table[87].key);
}

// The kinds the rows declare, held to keys written out here, and to the handlers of the built table.
TEST_F(KeyTableTest, RowsDeclareTheKindOfTheirKey)
{
    struct Declared {
        u32 key;
        SensorKeyKind kind;
    };
#define KIND_ROW(name, key, cmd, handler, kind) {key, kind},
#define KIND_SCHEME(name, key) {key, SENSOR_KIND_SCHEDULE},
    const std::vector<Declared> declared = {SENSOR_KEY_ROWS(KIND_ROW, KIND_SCHEME)};
#undef KIND_ROW
#undef KIND_SCHEME
    ASSERT_EQ(88u, declared.size());
    EXPECT_EQ(88, SENSOR_KEY_ROW_COUNT);

    std::map<SensorKeyKind, std::vector<u32>> byKind;
    for (const Declared& row : declared)
        if (row.kind != SENSOR_KIND_VALUE) byKind[row.kind].push_back(row.key);
    // The groups in the order of their record's fields.
    EXPECT_EQ((std::vector<u32>{17, 18, 1539, 1616, 1570, 1569, 1553, 1554, 2497}), byKind[SENSOR_KIND_ACTION]);
    EXPECT_EQ((std::vector<u32>{145, 146, 154}), byKind[SENSOR_KIND_DN_THR]);
    EXPECT_EQ((std::vector<u32>{149, 150, 151, 152}), byKind[SENSOR_KIND_DN_TIME]);
    EXPECT_EQ((std::vector<u32>{8000, 8001, 8002, 8003, 8004}), byKind[SENSOR_KIND_SCHEDULE]);

    const keycmd* table = build();
    for (size_t i = 0; i < declared.size(); ++i) {
        SCOPED_TRACE(table[i].key_name);
        EXPECT_EQ(declared[i].key, table[i].key);
        const std::string handler = handlerName(table[i].func);
        EXPECT_EQ(declared[i].kind == SENSOR_KIND_ACTION, handler == "doIaCmd_User");
        EXPECT_EQ(declared[i].kind == SENSOR_KIND_DN_THR, handler == "doDNThr");
        EXPECT_EQ(declared[i].kind == SENSOR_KIND_DN_TIME, handler == "doDNTime");
        EXPECT_EQ(declared[i].kind == SENSOR_KIND_SCHEDULE, handler.empty());
    }
}

// The rows the library exports for the tools are the rows of the table init builds, in its order, each
// with the kind of handler the built row calls.
TEST_F(KeyTableTest, ExportedRowsDescribeTheBuiltTable)
{
    const std::map<SensorHandlerKind, std::string> handlerOfKind = {
        {SENSOR_HANDLER_NONE, ""},          {SENSOR_HANDLER_IA_CMD, "doIaCmd"},
        {SENSOR_HANDLER_IA_CMD_USER, "doIaCmd_User"}, {SENSOR_HANDLER_HWDR, "doHwdr"},
        {SENSOR_HANDLER_DIS, "doDIS"},      {SENSOR_HANDLER_MIRROR, "doMirror"},
        {SENSOR_HANDLER_BEAWAY, "doBeaway"}, {SENSOR_HANDLER_DN_THR, "doDNThr"},
        {SENSOR_HANDLER_DN_TIME, "doDNTime"}, {SENSOR_HANDLER_IMAGE_ADJUST, "doImageAdjust"}};
    const keycmd* table = build();
    u32 count = 0;
    const SensorKeyRow* rows = getSensorKeyRows(&count);
    ASSERT_EQ(88u, count);
    EXPECT_EQ(rows, getSensorKeyRows(nullptr));
    for (u32 i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].key_name);
        EXPECT_STREQ(table[i].key_name, rows[i].name);
        EXPECT_EQ(table[i].key, rows[i].key);
        EXPECT_EQ(table[i].ia_cmd, rows[i].command);
        ASSERT_EQ(1u, handlerOfKind.count(rows[i].handler));
        EXPECT_EQ(handlerName(table[i].func), handlerOfKind.at(rows[i].handler));
        EXPECT_EQ(rows[i].handler == SENSOR_HANDLER_NONE, rows[i].kind == SENSOR_KIND_SCHEDULE);
        EXPECT_EQ(&rows[i], findSensorKeyRow(rows[i].key));
    }
    for (u32 unknown : {0u, 85u, 153u, 7999u, 8005u, 0xFFFFFFFFu}) EXPECT_EQ(nullptr, findSensorKeyRow(unknown)) << unknown;
}

struct LookupCase {
    u32 key;
    int index;
    u32 command;
    const char* handler;
    const char* keyName;
    const char* funcName;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << "key " << c.key; }

class KeyLookupTest : public KeyTableTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(KeyLookupTest, FindsTheRowOfTheKeyAndCopiesItWhole)
{
    const LookupCase& c = GetParam();
    const keycmd* table = build();
    keycmd row;
    memset(&row, 0x5a, sizeof row);
    ASSERT_EQ(c.index, m_controller.findFromKeyCmdMap(table, c.key, row));
    EXPECT_EQ(0, memcmp(&row, &table[c.index], sizeof row));
    EXPECT_EQ(c.key, row.key);
    EXPECT_EQ(c.command, row.ia_cmd);
    EXPECT_EQ(c.handler, handlerName(row.func));
    EXPECT_STREQ(c.keyName, row.key_name);
    EXPECT_STREQ(c.funcName, row.func_name);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLookupTest,
    ::testing::Values(
        LookupCase{2337, 1, 2337, "doIaCmd", "KEY_SATURATION", "&ISensorController::doIaCmd"},
        LookupCase{17, 14, 83, "doIaCmd_User", "KEY_IRIS_UP", "&ISensorController::doIaCmd_User"},
        LookupCase{83, 13, 85, "doIaCmd", "KEY_IRIS_SIZE", "&ISensorController::doIaCmd"},
        LookupCase{18, 15, 84, "doIaCmd_User", "KEY_IRIS_DOWN", "&ISensorController::doIaCmd_User"},
        LookupCase{2497, 84, 2464, "doIaCmd_User", "KEY_SENSOR_FPS", "&ISensorController::doIaCmd_User"},
        LookupCase{8002, 71, 0, "", "KEY_SCHEME_START_MIN", "NULL"},
        LookupCase{2368, 37, 2368, "doHwdr", "KEY_WDR_MODE", "&ISensorController::doHwdr"},
        LookupCase{2385, 50, 2385, "doBeaway", "KEY_BEAWAY", "&ISensorController::doBeaway"},
        LookupCase{154, 53, 154, "doDNThr", "KEY_DN_SENSITIVITY", "&ISensorController::doDNThr"},
        LookupCase{152, 57, 152, "doDNTime", "KEY_NTD_M", "&ISensorController::doDNTime"},
        LookupCase{2439, 83, 2439, "doImageAdjust", "KEY_CAP_OFF_ADJ_V_CUR", "&ISensorController::doImageAdjust"},
        LookupCase{2560, 87, 2560, "doIaCmd", "KEY_DN_AF_MODE", "&ISensorController::doIaCmd"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return "Key" + std::to_string(info.param.key); });

TEST_F(KeyTableTest, UnknownKeyIsTracedAndLeavesTheRowAlone)
{
    const keycmd* table = build();
    m_root.setDebug(6);
    for (u32 key : {2464u, 85u, 153u, 9999u}) {
        keycmd row;
        memset(&row, 0x5a, sizeof row);
        const keycmd before = row;
        const std::string out = stdoutOf([&] { EXPECT_EQ(-1, m_controller.findFromKeyCmdMap(table, key, row)) << key; });
        EXPECT_EQ("\033[0m\033[0mcand not find key-cmd while key=" + std::to_string(key) + "\n\033[0m", out);
        EXPECT_EQ(0, memcmp(&before, &row, sizeof row));
    }
}

class KeyTableInitTest : public ControllerTest {};

TEST_F(KeyTableInitTest, InitAfterUinitBuildsTheSameTableInEightyEightRows)
{
    start();
    ASSERT_NE(nullptr, g_pKeyCmdMap);
    EXPECT_EQ(88u, g_nKeyCmdNum);
    const std::vector<keycmd> first(g_pKeyCmdMap, g_pKeyCmdMap + 88);
    stop();
    EXPECT_EQ(88u, g_nKeyCmdNum);

    start();
    ASSERT_NE(nullptr, g_pKeyCmdMap);
    EXPECT_EQ(88u, g_nKeyCmdNum);
    const size_t usable = malloc_usable_size(g_pKeyCmdMap);
    EXPECT_GE(usable, 88 * sizeof(keycmd));
    EXPECT_LT(usable, 100 * sizeof(keycmd));
    for (int i = 0; i < 88; ++i) {
        EXPECT_EQ(first[i].key, g_pKeyCmdMap[i].key) << i;
        EXPECT_EQ(first[i].ia_cmd, g_pKeyCmdMap[i].ia_cmd) << i;
        EXPECT_TRUE(first[i].func == g_pKeyCmdMap[i].func) << i;
        EXPECT_EQ(0, memcmp(first[i].key_name, g_pKeyCmdMap[i].key_name, sizeof first[i].key_name)) << i;
        EXPECT_EQ(0, memcmp(first[i].func_name, g_pKeyCmdMap[i].func_name, sizeof first[i].func_name)) << i;
    }
}

// The first row of key among the first rows of table, as the specified scan finds it; -1 for none.
int scannedRow(const keycmd* table, u32 rows, u32 key)
{
    for (u32 i = 0; i < rows; ++i)
        if (table[i].key == key) return (int)i;
    return -1;
}

int scannedPosition(const std::vector<KeyVal>& scheme, u32 key)
{
    for (size_t j = 0; j < scheme.size(); ++j)
        if (scheme[j].key == key) return (int)j;
    return -1;
}

// A started controller finds rows and cached values by index: every answer as the scan gives it.
TEST_F(KeyTableInitTest, AStartedControllerFindsEveryKeyWhereTheScanFindsIt)
{
    start();
    const keycmd* table = g_pKeyCmdMap;
    ASSERT_NE(nullptr, table);
    std::set<u32> keys = {0u, 1u, 85u, 153u, 2464u, 9999u, 0xFFFFFFFFu};
    for (u32 i = 0; i < g_nKeyCmdNum; ++i) keys.insert(table[i].key);
    const std::vector<KeyVal> scheme = m_probe.schemeCopy(currentScheme());
    for (const KeyVal& pair : scheme) keys.insert(pair.key);
    for (u32 key : keys) {
        keycmd row;
        EXPECT_EQ(scannedRow(table, g_nKeyCmdNum, key), m_controller.findFromKeyCmdMap(table, key, row)) << key;
        u32 value = 0xDEAD;
        const int position = scannedPosition(scheme, key);
        EXPECT_EQ(position, m_controller.getKeyValFromCache((u32)currentScheme(), key, value)) << key;
        if (position >= 0) {
            EXPECT_EQ((u32)scheme[(size_t)position].value, value) << key;
        }
    }
}

// The table is the host's to read through g_pKeyCmdMap, and to write: a rewritten row and a shorter count
// are found as the scan finds them.
TEST_F(KeyTableInitTest, RowsTheHostRewritesAreFoundAsTheScanFindsThem)
{
    start();
    keycmd* table = g_pKeyCmdMap;
    ASSERT_NE(nullptr, table);
    const u32 moved = table[5].key;
    table[5].key = 9999;
    keycmd row;
    EXPECT_EQ(5, m_controller.findFromKeyCmdMap(table, 9999, row));
    EXPECT_EQ(scannedRow(table, g_nKeyCmdNum, moved), m_controller.findFromKeyCmdMap(table, moved, row));
    table[5].key = moved;
    EXPECT_EQ(5, m_controller.findFromKeyCmdMap(table, moved, row));

    const u32 rows = g_nKeyCmdNum;
    const u32 late = table[40].key;
    g_nKeyCmdNum = 10;
    EXPECT_EQ(scannedRow(table, 10, late), m_controller.findFromKeyCmdMap(table, late, row));
    g_nKeyCmdNum = rows;
    EXPECT_EQ(40, m_controller.findFromKeyCmdMap(table, late, row));
}

// A scheme file written under another key order: whatever order the loaded array holds, every lookup in it
// finds a key where the scan of that array finds it, with the file's value for that key.
TEST_F(KeyTableInitTest, SchemeFileOfAnotherKeyOrderIsSearchedWhereItsKeysLie)
{
    start();
    std::vector<KeyVal> reversed = readSchemeFile(m_root, 1);
    ASSERT_GT(reversed.size(), 10u);
    std::reverse(reversed.begin() + 5, reversed.end());  // the schedule keys stay first
    for (size_t j = 5; j < reversed.size(); ++j) reversed[j].value += (s32)j;
    stop();
    writeSchemeFile(m_root, 1, reversed);
    start();
    const std::vector<KeyVal> held = m_probe.schemeCopy(1);
    for (size_t j = 5; j < reversed.size(); ++j) {
        u32 value = 0xDEAD;
        const int position = m_controller.getKeyValFromCache(1, reversed[j].key, value);
        EXPECT_EQ(scannedPosition(held, reversed[j].key), position) << reversed[j].key;
        EXPECT_EQ((u32)reversed[j].value, value) << reversed[j].key;
    }
    const u32 key = reversed[7].key;
    const int position = scannedPosition(held, key);
    ASSERT_GE(position, 0);
    EXPECT_EQ(position, m_controller.setKeyValToCache(1, key, 4242, false));
    EXPECT_EQ(4242, m_probe.schemeCopy(1)[(size_t)position].value);
}

// The index holds keys in 16 bits (the table's end below 9000): a key above that, even one the factory set
// holds, is left to the scan, never answered as held by no scheme; nor is a key 65536 above an indexed one.
TEST(KeyIndexTest, KeysBeyondSixteenBitsAreLeftToTheScan)
{
    keycmd table[3] = {};
    table[0].key = KEY_BRIGHTNESS;
    table[1].key = 70000;
    table[2].key = KEY_CONTRAST;
    KeyVal factory[4] = {{KEY_SCHEME_ENABLE, 0}, {70000, 5}, {KEY_BRIGHTNESS, 50}, {0x10000u + KEY_BRIGHTNESS, 1}};
    KeyVal* schemes[1] = {factory};
    SensorKeyIndex index;
    index.build(table, 3, schemes, 1, factory, 4);
    EXPECT_EQ(SensorKeyIndex::kUnknown, index.position(factory, 4, 70000));
    EXPECT_EQ(SensorKeyIndex::kUnknown, index.position(factory, 4, 0x10000u + KEY_BRIGHTNESS));
    EXPECT_EQ(2, index.position(factory, 4, KEY_BRIGHTNESS));
    EXPECT_EQ(SensorKeyIndex::kNone, index.position(factory, 4, KEY_CONTRAST));  // a row, no pair
    EXPECT_EQ(SensorKeyIndex::kNone, index.row(table, 3, 70000));                // the scan decides
    EXPECT_EQ(0, index.row(table, 3, KEY_BRIGHTNESS));
    EXPECT_EQ(2, index.row(table, 3, KEY_CONTRAST));
}

// The dispatch finds a key's position once and records there in the current scheme while that scheme's pair
// there still holds the key. Pairs the host moved in the current scheme's array since init (as it may rewrite
// the table's rows) are recorded where the scan finds them, and the pair at the found position keeps its
// value; the skipped send of the same value records there too.
TEST_F(KeyTableInitTest, ASetIsRecordedWhereTheCurrentSchemeHoldsItsKeyAfterTheArrayChanged)
{
    start();
    ASSERT_TRUE(m_controller.setParamMode(0));
    ASSERT_TRUE(m_controller.setParamScheme(1));
    ASSERT_EQ(1, currentScheme());
    KeyVal* scheme = m_probe.scheme(1);
    const int brightness = scannedPosition(m_probe.schemeCopy(1), KEY_BRIGHTNESS);
    const int contrast = scannedPosition(m_probe.schemeCopy(1), KEY_CONTRAST);
    ASSERT_GE(brightness, 0);
    ASSERT_GE(contrast, 0);
    std::swap(scheme[brightness], scheme[contrast]);  // brightness now lies where contrast was
    const s32 contrastValue = scheme[brightness].value;
    for (s32 value : {scheme[contrast].value == 70 ? 71 : 70, scheme[contrast].value == 70 ? 71 : 70}) {
        ASSERT_EQ(0, m_controller.setParameter(KEY_BRIGHTNESS, value, true));  // the second one is skipped
        EXPECT_EQ(value, scheme[contrast].value);
        EXPECT_EQ(KEY_CONTRAST, scheme[brightness].key);
        EXPECT_EQ(contrastValue, scheme[brightness].value) << "contrast took brightness's value";
    }
    std::swap(scheme[brightness], scheme[contrast]);
}

}  // namespace
