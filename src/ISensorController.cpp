// The controller: lifecycle, key-command table, dispatch, schemes, sensor thread and host operations.
#include "ISensorController.h"

#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "DeviceFile.h"
#include "SensorCount.h"
#include "SensorDebug.h"
#include "SensorDecimal.h"
#include "SensorKeyVal.h"
#include "SensorFile.h"
#include "SensorKeyTable.h"
#include "SensorRuntime.h"
#include "host.h"
#include "ia_ioctrl.h"

SNS_API keycmd* g_pKeyCmdMap = NULL;
SNS_API u32 g_nKeyCmdNum = 100;
SNS_API bool g_bShowWDRFalg = true;
SNS_API bool g_bShoWBeawayFalg = true;

// Single bytes read by the dispatch on any thread: accessed atomically.
SNS_API void setshowWDRFalg(bool show) { __atomic_store_n(&g_bShowWDRFalg, show, __ATOMIC_RELAXED); }
SNS_API void setshowBeawayFalg(bool show) { __atomic_store_n(&g_bShoWBeawayFalg, show, __ATOMIC_RELAXED); }
SNS_API bool getshowWDRFalg() { return __atomic_load_n(&g_bShowWDRFalg, __ATOMIC_RELAXED); }
SNS_API bool getshowBeawayFalg() { return __atomic_load_n(&g_bShoWBeawayFalg, __ATOMIC_RELAXED); }

namespace {

// Told to the video stream module around a change of the wide-dynamic-range mode: 0 before, 1 after, so
// that the stream pauses while the sensor changes its mode.
const int kVideoWdrChanging = 2370;
const u32 kKeyCmdRows = kSensorKeyCmdRows;
const u32 kScheduleKeys = 5;   // keys 8000 to 8004 lead every scheme array
const u32 kDayEnd = 2400;      // 24:00 as a window bound, hour * 100 + minute
// The longest interval, in sensor iterations (seconds), at which a pair the ISP keeps refusing is sent again.
const u32 kRetryMaxInterval = 60;
static_assert(kRetryMaxInterval <= 255, "the interval is kept in a byte per position (SensorRuntime.h)");

// Heap blocks. The library raises no exceptions, and a camera that cannot get a few hundred bytes at
// start-up cannot run at all, so a failed allocation ends the process. Counts come from the module
// configuration ("max_scheme"), so a product too large for the address space counts as a failure too
// rather than wrapping into a small block.
void* allocBlock(uint64_t count, size_t size)
{
    void* block = NULL;
    if (count == 0) count = 1;
    if (count <= SIZE_MAX / size) block = calloc((size_t)count, size);
    if (block == NULL) {
        SNS_ASSERT_REPORT("NULL != calloc(count, size)", "count(%llu) size(%u)\n", (unsigned long long)count,
                          (unsigned)size);
        abort();
    }
    return block;
}

KeyVal* allocPairs(uint64_t count) { return static_cast<KeyVal*>(allocBlock(count, sizeof(KeyVal))); }

// The sensor thread reads and switches the scheme arrays while the host edits them under the mutex, so
// every value that both sides may touch is loaded and stored atomically. Keys never change after init.
s32 loadValue(const KeyVal& pair) { return __atomic_load_n(&pair.value, __ATOMIC_RELAXED); }
void storeValue(KeyVal& pair, s32 value) { __atomic_store_n(&pair.value, value, __ATOMIC_RELAXED); }
void copyPairs(KeyVal* to, const KeyVal* from, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        to[i].key = from[i].key;
        to[i].value = loadValue(from[i]);
    }
}

// The module id that getSensorType gives, copied from g_stSysConf once it is built: a parameter reset
// clears and rebuilds g_stSysConf while other threads may ask.
int g_nPublishedSensorType = 0;

// A window bound: hour * 100 + minute, in unsigned arithmetic as the schedule compares it.
u32 windowStart(const KeyVal* scheme) { return (u32)loadValue(scheme[1]) * 100u + (u32)loadValue(scheme[2]); }
u32 windowEnd(const KeyVal* scheme) { return (u32)loadValue(scheme[3]) * 100u + (u32)loadValue(scheme[4]); }

// The first position of key in a scheme array of the store: by the store's index where it can tell, by the
// scan otherwise; -1 when the array lacks the key.
int schemePosition(KeyVal** store, const KeyVal* scheme, u32 pairs, u32 key)
{
    const SensorRuntime* runtime = sensorRuntimeOf(store);
    const int indexed = runtime != NULL ? runtime->keys.position(scheme, pairs, key) : (int)SensorKeyIndex::kUnknown;
    if (indexed != SensorKeyIndex::kUnknown) return indexed;
    for (u32 j = 0; j < pairs; ++j)
        if (scheme[j].key == key) return (int)j;
    return -1;
}

// The position of key in a scheme array, given pos, where positionOf found it in the first array: the index
// answers for every array whose pair there still holds the key, so that position serves them without a
// second lookup; otherwise, as for a store without the index, the array is asked.
inline int schemePositionAt(KeyVal** store, const KeyVal* scheme, u32 pairs, u32 key, int pos)
{
    const SensorRuntime* runtime = sensorRuntimeOf(store);
    if (pos >= 0 && runtime != NULL && runtime->keys.built && runtime->keys.uniform && scheme[pos].key == key)
        return pos;
    return schemePosition(store, scheme, pairs, key);
}

// setKeyValToCache(scheme, pair.key, pair.value, false) for the dispatch, which has found the pair's
// position pos already (positionOf): the index of the pair recorded, -1 when the scheme lacks the key, -2
// for a scheme beyond the user schemes.
inline int recordPairAt(KeyVal** store, u32 pairs, u32 scheme, u32 key, s32 value, int pos)
{
    if (scheme >= g_stSysConf.nSchemeSum) return -2;
    if (store == NULL) return -1;
    KeyVal* schemeArray = store[scheme];
    const int j = schemePositionAt(store, schemeArray, pairs, key, pos);
    if (j >= 0) storeValue(schemeArray[j], value);
    return j;
}

KeyVal* findPair(KeyVal* pairs, u32 count, u32 key)
{
    for (u32 i = 0; i < count; ++i)
        if (pairs[i].key == key) return &pairs[i];
    return NULL;
}

// Mirror modes 1 and 2 trade places while the beaway setting is on.
u32 adjustMirror(u32 mirror, u32 beaway)
{
    if (beaway == 0) return mirror;
    if (mirror == 1) return 2;
    if (mirror == 2) return 1;
    return mirror;
}

// The zoom positions of the ratios 1x to 16x; ratios are given in thousandths.
const u32 kZoomSteps = 16;
const u32 kRatioOne = 1000;
const u32 kZoomTable[kZoomSteps] = {16384, 24576, 27264, 28672, 29056, 29440, 29728, 30016,
                            30208, 30400, 30560, 30720, 30912, 31104, 31232, 31424};

bool isInfraredKey(int key)
{
    return key == KEY_IR_SWITCH || key == KEY_IR_MODE || key == KEY_IR_MANUAL_STRG_NEAR ||
           key == KEY_IR_MANUAL_STRG_MEDIUM || key == KEY_IR_MANUAL_STRG_FAR;
}

bool isRangeCommand(int cmd)
{
    for (u32 i = 0; i < SNS_RANGE_CMD_NUM; ++i)
        if ((u32)cmd == SNS_RANGE_CMDS[i]) return true;
    return false;
}

void printIdListFailure(int line, const std::string& ids)
{
    printf("%s%d getParameters fail p_strIds = %s \n", sensorBaseName(__FILE__), line, ids.c_str());
    fflush(stdout);
}

// A refused key as the dispatch returns it: negated with the same bits, without a signed overflow for the
// keys of 2^31 and more.
int negatedKey(u32 key)
{
    const u32 negated = 0u - key;
    return negated <= (u32)INT_MAX ? (int)negated : -(int)~negated - 1;
}

// ---------------------------------------------------------------------------------------------
// Which of the controller's operations this thread is inside, so that a module called back from a
// notification never waits for the operation that notified it.

// kFrameReset marks a parameter reset's own stop and start of the controller.
enum { kFrameHostLock = 1, kFrameSensor = 2, kFrameReset = 3 };

struct ThreadFrame {
    const ISensorController* controller;
    int kind;
    ThreadFrame* previous;
};

thread_local ThreadFrame* t_frames = NULL;

// Puts a frame on top of the calling thread's list. Out of line: the frame lives on its owner's stack, and an
// optimiser that sees a local's address stored in a thread-local warns of a dangling pointer, not seeing that
// the owner's destructor takes it off again.
__attribute__((noinline)) void pushFrame(ThreadFrame* frame)
{
    frame->previous = t_frames;
    t_frames = frame;
}

bool inFrame(const ISensorController* controller, int kind)
{
    for (const ThreadFrame* frame = t_frames; frame != NULL; frame = frame->previous)
        if (frame->controller == controller && frame->kind == kind) return true;
    return false;
}

// inFrame of either kind, in one walk (every host operation asks it on its way in).
bool inFrameOf(const ISensorController* controller, int kind, int other)
{
    for (const ThreadFrame* frame = t_frames; frame != NULL; frame = frame->previous)
        if (frame->controller == controller && (frame->kind == kind || frame->kind == other)) return true;
    return false;
}

// True while this thread is inside work of the controller that a stop or a new start would tear down under it:
// a host operation holding its lock, or a sensor iteration (a module called back from their notifications).
// A parameter reset's own stop and start are not.
bool insideOwnWork(const ISensorController* controller)
{
    for (const ThreadFrame* frame = t_frames; frame != NULL; frame = frame->previous)
        if (frame->controller == controller) return frame->kind != kFrameReset;
    return false;
}

// Marks this thread as inside an operation of the controller for the life of the object.
class FrameScope {
public:
    FrameScope(const ISensorController* controller, int kind)
    {
        m_frame.controller = controller;
        m_frame.kind = kind;
        pushFrame(&m_frame);
    }
    ~FrameScope() { t_frames = m_frame.previous; }

private:
    FrameScope(const FrameScope&);
    FrameScope& operator=(const FrameScope&);
    ThreadFrame m_frame;
};

// The controller's mutex for a host operation, through the host's guard. A thread that holds it already (a
// module called back from a notification that a host operation of this thread sent) runs the operation under
// the lock it has: taking it again would wait for itself. A sensor iteration (a module called back from a
// notification of its switch) runs it without the lock: taking it would wait for the application's operation
// that holds it, which may itself wait in a notification for the module that called (a module guards its
// state with a lock of its own). Nothing the lock guards is torn down meanwhile: a reset waits for the
// switch to end, and the host's shared work array is left to the host (nested() is true).
class HostLock {
public:
    HostLock(const ISensorController* controller, QVMutex& mutex, const char* file, int line)
        : m_controller(controller), m_mutex(mutex), m_file(file), m_line(line),
          m_nested(inFrameOf(controller, kFrameHostLock, kFrameSensor)), m_locked(false), m_frame()
    {
        acquire();
    }
    ~HostLock() { release(); }

    // True when the operation runs without taking the lock: this thread held it already, or is inside a
    // sensor iteration.
    bool nested() const { return m_nested; }

    void acquire()
    {
        if (m_nested || m_locked) return;
        new (m_guard) QVMutexManager(m_mutex, m_file, m_line);
        m_locked = true;
        m_frame.controller = m_controller;
        m_frame.kind = kFrameHostLock;
        pushFrame(&m_frame);
    }
    void release()
    {
        if (!m_locked) return;
        t_frames = m_frame.previous;
        reinterpret_cast<QVMutexManager*>(m_guard)->~QVMutexManager();
        m_locked = false;
    }

private:
    HostLock(const HostLock&);
    HostLock& operator=(const HostLock&);

    const ISensorController* m_controller;
    QVMutex& m_mutex;
    const char* m_file;
    int m_line;
    bool m_nested;
    bool m_locked;
    ThreadFrame m_frame;
    alignas(QVMutexManager) unsigned char m_guard[sizeof(QVMutexManager)];
};

// A bit of m_nFlags held for the life of the object; one that was set already stays with its holder.
class FlagHold {
public:
    FlagHold(std::atomic<u32>& flags, u32 bit, bool hold = true) : m_flags(flags), m_bit(bit), m_owned(false)
    {
        if (hold) m_owned = (flags.fetch_or(bit) & bit) == 0;
    }
    ~FlagHold()
    {
        if (m_owned) m_flags.fetch_and(~m_bit);
    }

private:
    FlagHold(const FlagHold&);
    FlagHold& operator=(const FlagHold&);
    std::atomic<u32>& m_flags;
    u32 m_bit;
    bool m_owned;
};

// Where a reset waits, without the controller's mutex, for a switch under way to end.
struct SwitchEnd {
    std::mutex lock;
    std::condition_variable ended;
};

SwitchEnd& switchEnd()
{
    static SwitchEnd* instance = new SwitchEnd;  // never destroyed: the sensor thread may end during exit
    return *instance;
}

// --- The ISP's state per position, kept in the controller's record (SensorRuntime.h).

void setIspHolds(SensorRuntime* runtime, int pos, s32 value)
{
    if (runtime == NULL || pos < 0) return;
    runtime->ispValue[pos].store(value, std::memory_order_relaxed);
    runtime->ispState[pos].store(SNS_ISP_HOLDS_VALUE, std::memory_order_release);
}

void setIspUnknown(SensorRuntime* runtime, int pos)
{
    if (runtime == NULL || pos < 0) return;
    runtime->ispState[pos].store(SNS_ISP_UNKNOWN, std::memory_order_release);
}

// Takes pos when nobody holds it, in one step: a position's word is 0 while it is not held.
inline bool claimIdle(SensorRuntime* runtime, int pos)
{
    u32 idle = 0;
    return runtime->claim[pos].compare_exchange_strong(idle, SNS_CLAIM_HELD);
}

// Takes pos for the caller (true), or leaves the caller's pair to the party that holds it (false): bits say
// how (SensorClaimBits), value is the pair's value for SNS_CLAIM_VALUE.
__attribute__((noinline)) bool claimOrLeave(SensorRuntime* runtime, int pos, u32 bits, s32 value)
{
    std::atomic<u32>& claim = runtime->claim[pos];
    u32 word = claim.load();
    for (;;) {
        if ((word & SNS_CLAIM_HELD) == 0) {
            if (claim.compare_exchange_weak(word, word | SNS_CLAIM_HELD)) return true;
            continue;
        }
        u32 left = word | bits;
        if (bits & SNS_CLAIM_VALUE) {
            // The latest pair left wins; the holder reads the value after it took the bit.
            runtime->pendingValue[pos].store(value);
            left = (word & ~(u32)SNS_CLAIM_CACHED) | bits;
        }
        if (claim.compare_exchange_weak(word, left)) return false;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifecycle

SNS_API bool isLprMode(s32 p_nDeviceType, const char* p_szDetail)
{
    if (p_nDeviceType != DEVICE_TYPE_LPR) return false;
    const char* detail = p_szDetail != NULL ? p_szDetail : "";
    return strstr(detail, "(isInfrared=0)") == NULL && strstr(detail, "(isInfrared=1)") == NULL;
}

SNS_API bool schemeWindowHolds(const KeyVal* p_pScheme, u32 p_nPairs, u32 p_nTime)
{
    if (p_pScheme == NULL || p_nPairs < kScheduleKeys) return false;
    return loadValue(p_pScheme[0]) != 0 && windowStart(p_pScheme) <= p_nTime && p_nTime < windowEnd(p_pScheme);
}

ISensorController::ISensorController()
    : m_pSensorThread(NULL),
      m_nLastScheme(-1),
      m_nCurScheme(-1),
      m_nParamMode(1),
      m_ppUserKeyVal(NULL),
      m_pstKeyValTmp(NULL),
      m_pFctKeyVal(NULL),
      m_nKeyValSum(0),
      m_pstKeyValWork(NULL),
      m_pKeyCmdMap(NULL),
      // The stored format: a scheme file is the pairs of a scheme as they lie in memory. Raise it only when
      // stored values would be misread by any later library: the record layout, or what a key's value
      // means, changes. A style that adds, removes or reorders keys needs no new version: start-up reads a
      // file of another layout by key.
      m_nVersion(8),
      m_pVideoStreamModule(NULL),
      m_nFlags(0),
      m_nLastSchedule(255),
      m_bLprMode(false)
{
    // The framework's no-op hooks, each held in a callable of its own: a plain function pointer would make
    // the library export the type information of int (*)().
    m_pSensorThread = new GThread([this]() { return sensorThread(); }, "SensorThread",
                                  []() { return GThread::emptyFun(); }, []() { return GThread::emptyFun(); });
    m_nFlags = 0;

    // The application allocates the object from its copy of the header: the members keep the layout of the
    // first release. Checked here, where the private members may be named.
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && sizeof(std::atomic<u32>) == sizeof(u32),
                  "the atomic members are laid out as the plain numbers of the first release");
#if defined(__arm__)
    static_assert(sizeof(QVMutex) == 24, "the host mutex holds a 24-byte pthread mutex on the board");
    static_assert(offsetof(ISensorController, m_objMutex) == 0 && offsetof(ISensorController, m_pSensorThread) == 24 &&
                      offsetof(ISensorController, m_nLastScheme) == 28 && offsetof(ISensorController, m_nCurScheme) == 32 &&
                      offsetof(ISensorController, m_nParamMode) == 36 && offsetof(ISensorController, m_ppUserKeyVal) == 40 &&
                      offsetof(ISensorController, m_pstKeyValTmp) == 44 && offsetof(ISensorController, m_pFctKeyVal) == 48 &&
                      offsetof(ISensorController, m_nKeyValSum) == 52 && offsetof(ISensorController, m_pstKeyValWork) == 56 &&
                      offsetof(ISensorController, m_pKeyCmdMap) == 60 && offsetof(ISensorController, m_nVersion) == 64 &&
                      offsetof(ISensorController, m_pVideoStreamModule) == 68 && offsetof(ISensorController, m_nFlags) == 72 &&
                      offsetof(ISensorController, m_nLastSchedule) == 76 && offsetof(ISensorController, m_bLprMode) == 80,
                  "the members stand where the first release put them on the board");
    static_assert(sizeof(ISensorController) == 84, "ISensorController is 84 bytes on the board, as first released");
#elif defined(__x86_64__)
    static_assert(sizeof(QVMutex) == 40, "the host mutex holds a 40-byte pthread mutex on x86-64");
    static_assert(offsetof(ISensorController, m_pSensorThread) == 40 && offsetof(ISensorController, m_nLastScheme) == 48 &&
                      offsetof(ISensorController, m_ppUserKeyVal) == 64 && offsetof(ISensorController, m_nKeyValSum) == 88 &&
                      offsetof(ISensorController, m_pstKeyValWork) == 96 && offsetof(ISensorController, m_nVersion) == 112 &&
                      offsetof(ISensorController, m_pVideoStreamModule) == 120 && offsetof(ISensorController, m_nFlags) == 128 &&
                      offsetof(ISensorController, m_nLastSchedule) == 132 && offsetof(ISensorController, m_bLprMode) == 136,
                  "the members stand where the first release put them on x86-64");
    static_assert(sizeof(ISensorController) == 144, "ISensorController is 144 bytes on x86-64, as first released");
#endif
}

ISensorController::~ISensorController()
{
    if (m_pSensorThread != NULL) {
        m_pSensorThread->stop();
        delete m_pSensorThread;
        m_pSensorThread = NULL;
    }
}

bool ISensorController::init(const ModuleConfigure& p_objModuleConfigure)
{
    // Called back from a notification, a new start would rebuild the store under the work that notified.
    if (insideOwnWork(this)) return false;
    setFlag(initializing_flag);
    clearFlag(initialized_flag);
    // A start looks the device root up afresh, however the environment was changed since.
    deviceRootMayHaveChanged();

    initSysConf(p_objModuleConfigure, &g_stSysConf);
    __atomic_store_n(&g_nPublishedSensorType, (int)g_stSysConf.moduleConfig.nModuleId, __ATOMIC_RELEASE);

    m_pFctKeyVal = allocPairs(SNS_FCT_KEYVAL_MAX);
    m_pstKeyValWork = allocPairs(SNS_FCT_KEYVAL_MAX);
    getFctData(g_stSysConf.szUIStyle, m_pFctKeyVal, &m_nKeyValSum);
    if (m_nKeyValSum > SNS_FCT_KEYVAL_MAX) m_nKeyValSum = SNS_FCT_KEYVAL_MAX;

    const u32 nSchemeSum = g_stSysConf.nSchemeSum;
    const uint64_t nSchemes = (uint64_t)nSchemeSum + 1;
    KeyVal* block = allocPairs(nSchemes * m_nKeyValSum);
    // The pointer array comes with the controller's state record in front of it (SensorRuntime.h).
    m_ppUserKeyVal = sensorRuntimeAlloc(nSchemes);
    if (m_ppUserKeyVal == NULL) {
        SNS_ASSERT_REPORT("NULL != sensorRuntimeAlloc(nSchemes)", "nSchemes(%llu)\n", (unsigned long long)nSchemes);
        abort();
    }
    for (u32 s = 0; s <= nSchemeSum; ++s) m_ppUserKeyVal[s] = block + (size_t)s * m_nKeyValSum;
    SNS_DBG("m_nKeyValNum(%d)\n", m_nKeyValSum);

    memcpy(m_ppUserKeyVal[nSchemeSum], m_pFctKeyVal, m_nKeyValSum * sizeof(KeyVal));
    free(m_pFctKeyVal);
    m_pFctKeyVal = m_ppUserKeyVal[nSchemeSum];

    u32 nLocalVersion = 0;
    const StoredVersion stored = checkStoredVersion(m_nVersion, &nLocalVersion);
    if (stored == kVersionForeign) {
        SNS_WARN("check the sensor version,   local(%u) --> libpraxel.so(%u), source the cmd: rm -rf "
                 "/mnt/mtd/code/config*/sensor*\n",
                 nLocalVersion, m_nVersion);
        // What the shell command above does, without following a link planted in the scheme folders.
        removeSchemeFiles();
    }

    MachineInfo machineInfo;
    parseMachineInfoFile(machineInfo);
    if (isLprMode(machineInfo.getDeviceType(), g_stSysConf.moduleConfig.szDetail)) m_bLprMode = true;

    prepareSchemeFiles();

    // Written only where the file does not hold it yet; one that cannot be written is written by the next
    // flush. Whatever stands at the path when it is no file is left to the user, who got its report.
    if (stored != kVersionNotAFile && writeVersionAtStart(m_nVersion) != SNS_SUCCESS)
        SNS_ASSERT_REPORT("SNS_SUCCESS == setVersion(m_nVersion)", "m_nVersion(%d)\n", m_nVersion);

    buildKeyCmdMap();
    m_pstKeyValTmp = allocPairs(m_nKeyValSum);

    // One iteration here, so that a scheme is in force when init returns.
    sensorThread();
    if (!m_pSensorThread->start()) SNS_ASSERT_REPORT0("m_pSensorThread->start()");

    clearFlag(initializing_flag);
    setFlag(initialized_flag);

    checkVideoStreams(machineInfo.getHardwareModel());
    SNS_DBG("ISensorController::initSensor  success\n");
    return true;
}

// Loads every user scheme from its file, creating missing files from the factory set first.
void ISensorController::prepareSchemeFiles()
{
    const u32 nSchemeSum = g_stSysConf.nSchemeSum;
    for (u32 s = 0; s < nSchemeSum; ++s) {
        char szPath[256];
        schemeFilePath((int)s, szPath, sizeof szPath);
        if (!deviceFileReadable(szPath)) {  // a FIFO or device there counts as absent
            if (m_bLprMode && s == 1) {
                // Scheme 1 is the night scheme of a plate-recognition camera.
                static const KeyVal kNight[] = {{KEY_DN_MODE, 0},
                                                {KEY_MAX_SHUTTER, 18},
                                                {KEY_METER_AREA, 1},
                                                {KEY_IR_MODE, 2},
                                                {KEY_IR_MANUAL_STRG_NEAR, 40}};
                memcpy(m_pstKeyValWork, m_pFctKeyVal, m_nKeyValSum * sizeof(KeyVal));
                for (size_t i = 0; i < sizeof kNight / sizeof kNight[0]; ++i) {
                    KeyVal* pair = findPair(m_pstKeyValWork, m_nKeyValSum, kNight[i].key);
                    if (pair != NULL) pair->value = kNight[i].value;
                }
                keyValToFile(szPath, m_pstKeyValWork, m_nKeyValSum);
            } else if (!m_bLprMode && s == 0) {
                // Scheme 0 starts enabled; the factory scheme itself keeps 0.
                setKeyValToCache(nSchemeSum, KEY_SCHEME_ENABLE, 1, true);
                keyValToFile(szPath, m_pFctKeyVal, m_nKeyValSum);
                setKeyValToCache(nSchemeSum, KEY_SCHEME_ENABLE, 0, true);
            } else {
                keyValToFile(szPath, m_pFctKeyVal, m_nKeyValSum);
            }
        }
        // What a missing, unreadable or short file cannot give keeps the factory pairs, never a zeroed block;
        // a file stored under another style is read by key.
        loadScheme(szPath, m_ppUserKeyVal[s], m_pFctKeyVal, m_nKeyValSum);
    }
}

void ISensorController::checkVideoStreams(const std::string& hardwareModel)
{
    setshowWDRFalg(true);
    setshowBeawayFalg(true);
    // Without a registered module there are no streams to judge by: both features stay shown.
    VideoStreamModule* module = __atomic_load_n(&m_pVideoStreamModule, __ATOMIC_ACQUIRE);
    if (module == NULL) return;
    std::vector<AVStreamParam> streams;
    module->getStreamParams(streams);
    for (size_t i = 0; i < streams.size(); ++i) {
        const AVStreamParam& stream = streams[i];
        if (stream.getFrameRate() == 50 || stream.getFrameRate() == 60) setshowWDRFalg(false);
        if (hardwareModel == "Hi3516AV200" && stream.getVideoEncoderType() == 1 &&
            stream.getVideoHeight() <= 255)
            setshowBeawayFalg(false);
    }
}

void ISensorController::uinit()
{
    // Called back from a notification, the stop would release the store under the work that notified (and
    // the sensor thread cannot wait for itself): refused, the controller runs on.
    if (insideOwnWork(this)) return;
    if (!m_pSensorThread->stop()) SNS_ASSERT_REPORT0("m_pSensorThread->stop()");

    free(m_pstKeyValTmp);
    m_pstKeyValTmp = NULL;
    free(m_pKeyCmdMap);
    m_pKeyCmdMap = NULL;
    g_pKeyCmdMap = NULL;
    if (m_ppUserKeyVal != NULL) {
        free(m_ppUserKeyVal[0]);  // entry 0 is the start of the one block of scheme arrays
        sensorRuntimeFree(m_ppUserKeyVal);
    }
    free(m_pstKeyValWork);
    m_pstKeyValWork = NULL;

    uinitSysConf(&g_stSysConf);

    m_nKeyValSum = 0;
    m_ppUserKeyVal = NULL;
    m_pFctKeyVal = NULL;
    m_nParamMode = 1;
    m_nLastScheme = -1;
    m_nCurScheme = -1;
}

bool ISensorController::resetParameters()
{
    // Called back from inside this thread's own work, the reset would wait for that work, or tear it down.
    if (inFrameOf(this, kFrameHostLock, kFrameSensor)) return false;
    // Announced first: no switch starts from here on, and one of the sensor thread under way ends after the
    // pair it is sending. That end is awaited without the lock, so that a module the switch is notifying may
    // still call the controller meanwhile; a host switch holds the lock, so none runs once it is ours.
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    for (;;) {
        setFlag(resetting_flag);  // again after a reset that ran meanwhile cleared it
        if (!hasFlag(switching_flag)) break;
        lock.release();
        {
            SwitchEnd& end = switchEnd();
            std::unique_lock<std::mutex> guard(end.lock);
            end.ended.wait(guard, [this] { return !hasFlag(switching_flag); });
        }
        lock.acquire();
    }
    SNS_DBG("resetting\n");

    switch_to((int)g_stSysConf.nSchemeSum);
    // "rm -rf /mnt/mtd/code/config*/sensor*" without following a link planted in the scheme folders.
    removeSchemeFiles();
    {
        FrameScope own(this, kFrameReset);
        uinit();
    }

    ModuleConfigure moduleConfigure;
    bool fromStoredCopy = true;
    if (__atomic_load_n(&g_nDebugLevel, __ATOMIC_RELAXED) > 5) {
        MachineInfo machineInfo;
        parseMachineInfoFile(machineInfo);
        std::list<ModuleConfigure> modules;
        parseModuleConfigFile(machineInfo.getHardwareModel(), machineInfo.getHardwareCode(), modules);
        // An empty list keeps the stored module configuration rather than starting without one.
        if (!modules.empty()) {
            moduleConfigure = modules.front();
            fromStoredCopy = false;
        }
    }
    if (fromStoredCopy) {
        moduleConfigure.setDetail(g_stSysConf.moduleConfig.szDetail);
        moduleConfigure.setModuleId((int)g_stSysConf.moduleConfig.nModuleId);
        moduleConfigure.setParameters(g_stSysConf.moduleConfig.szParameters);
    }

    {
        FrameScope own(this, kFrameReset);
        init(moduleConfigure);
    }
    m_nCurScheme = 0;
    clearFlag(resetting_flag);
    return true;
}

int ISensorController::getSensorType()
{
    // No lock: a video stream module asks from inside a notification, which arrives while a host
    // operation holds the mutex. The copy is published whole where the configuration is rebuilt.
    return __atomic_load_n(&g_nPublishedSensorType, __ATOMIC_ACQUIRE);
}

int ISensorController::getSensorStatus() { return hasFlag(initialized_flag) ? 1 : 0; }

void ISensorController::printDebugMsg() {}

// ---------------------------------------------------------------------------------------------
// State flags. Both the host's threads and the sensor thread change them, so every change is atomic.

void ISensorController::setFlag(u32 bit) { m_nFlags.fetch_or(bit); }

void ISensorController::clearFlag(u32 bit) { m_nFlags.fetch_and(~bit); }

bool ISensorController::hasFlag(u32 bits) const { return (m_nFlags.load() & bits) != 0; }

bool ISensorController::tryClaimFlag(u32 bit, u32 blockers)
{
    u32 flags = m_nFlags.load();
    do {
        if (flags & blockers) return false;
    } while (!m_nFlags.compare_exchange_weak(flags, flags | bit));
    return true;
}

void ISensorController::endSwitch()
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    if (runtime != NULL) runtime->switchEntered.store(false);
    clearFlag(switching_flag);
    // A reset may wait for exactly this: taking the lock orders the clear before its test.
    SwitchEnd& end = switchEnd();
    { std::lock_guard<std::mutex> guard(end.lock); }
    end.ended.notify_all();
}

int ISensorController::settledCurrentScheme()
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    // A switch claims switching_flag first and makes its scheme current right after, calling nothing between.
    while (runtime != NULL && hasFlag(switching_flag) && !runtime->switchEntered.load()) std::this_thread::yield();
    return m_nCurScheme.load();
}

// ---------------------------------------------------------------------------------------------
// The key-command table

void ISensorController::buildKeyCmdMap()
{
    // g_nKeyCmdNum is 100 before the first build and the row count afterwards; never allocate fewer rows than we fill.
    u32 nRows = g_nKeyCmdNum > kKeyCmdRows ? g_nKeyCmdNum : kKeyCmdRows;
    m_pKeyCmdMap = static_cast<keycmd*>(allocBlock(nRows, sizeof(keycmd)));
    g_pKeyCmdMap = m_pKeyCmdMap;
    fillKeyCmdRows(m_pKeyCmdMap);
    g_nKeyCmdNum = kKeyCmdRows;
    // The scheme files are loaded by now: the index knows whether every scheme holds the factory keys.
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    if (runtime != NULL)
        runtime->keys.build(m_pKeyCmdMap, kKeyCmdRows, m_ppUserKeyVal, g_stSysConf.nSchemeSum + 1, m_pFctKeyVal,
                            m_nKeyValSum);
}

int ISensorController::findFromKeyCmdMap(const keycmd* table, u32 key, keycmd& row)
{
    if (table != NULL) {
        const SensorRuntime* runtime = table == m_pKeyCmdMap ? sensorRuntimeOf(m_ppUserKeyVal) : NULL;
        const int indexed = runtime != NULL ? runtime->keys.row(table, g_nKeyCmdNum, key) : -1;
        if (indexed >= 0) {
            row = table[indexed];
            return indexed;
        }
        for (u32 i = 0; i < g_nKeyCmdNum; ++i) {
            if (table[i].key == key) {
                row = table[i];
                return (int)i;
            }
        }
    }
    SNS_DBG_BARE("cand not find key-cmd while key=%d\n", key);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Dispatch and the value cache
//
// Each position of the scheme arrays is applied by one party at a time, host or sensor thread, so that their
// sends of one key never interleave and the record and the ISP end up agreeing; and none of them waits for
// the other: a party that finds the position taken leaves its pair to the holder (SensorRuntime.h).

// The dispatch's steps report as the dispatch itself: setParameters on arrays.
#define DISPATCH_TRACE(kind, color, ...) SNS_TRACE_AS("setParameters", kind, color, __VA_ARGS__)
const char* const kDispatchSignature = "int ISensorController::setParameters(KeyVal*, u32, bool)";

int ISensorController::setParameters(KeyVal* p_pKeyval, u32 count, bool p_bCache)
{
    return applyPairs(p_pKeyval, count, p_bCache, apply_send);
}

int ISensorController::applyPairs(KeyVal* p_pKeyval, u32 count, bool p_bCache, u32 mode)
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    // A switch from a copy of the current scheme (the plate camera's, with the day/night mode at 0) sends each
    // pair as the scheme holds it when it comes to it, so that a host edit made meanwhile is not undone.
    const bool fromCopy = (mode & apply_switch) != 0 && currentScheme() != NULL && p_pKeyval != currentScheme();
    for (u32 i = 0; i < count; ++i) {
        if ((mode & apply_stop_on_reset) != 0 && hasFlag(resetting_flag)) {
            // A reset is about to apply the factory scheme: the rest of this switch would be undone at once.
            markForRetry(p_pKeyval + i, count - i);
            return SNS_SUCCESS;
        }
        // Found once (positionOf, by the index where it tells): the claim, what the ISP holds and the records
        // of every scheme all use this position.
        int pos = -1;
        if (runtime != NULL) {
            pos = runtime->keys.position(m_ppUserKeyVal[0], m_nKeyValSum < SNS_FCT_KEYVAL_MAX ? m_nKeyValSum : SNS_FCT_KEYVAL_MAX,
                                         p_pKeyval[i].key);
            if (pos == SensorKeyIndex::kUnknown) pos = positionOf(p_pKeyval[i].key);
        }
        if (pos >= 0 && !claimIdle(runtime, pos)) {
            const u32 left = (mode & apply_switch) ? (u32)SNS_CLAIM_SYNC
                                                   : (u32)SNS_CLAIM_VALUE | (p_bCache ? (u32)SNS_CLAIM_CACHED : 0u);
            if (!claimOrLeave(runtime, pos, left, loadValue(p_pKeyval[i]))) continue;  // the holder applies it
        }
        // What the scheme holds once the position is ours: a host edit recorded since the copy was made.
        if (fromCopy && pos >= 0) storeValue(p_pKeyval[i], targetValue(pos));
        // The scheme current once the position is ours: a switch that begins later sends this key after us.
        const int nRet = applyPair(p_pKeyval[i], i, p_bCache, pos, m_nCurScheme.load());
        if (pos >= 0) {
            // Mostly nobody left anything meanwhile: the claim goes in one step, else releasePosition sees to it.
            u32 held = SNS_CLAIM_HELD;
            if (!runtime->claim[pos].compare_exchange_strong(held, 0u)) releasePosition(pos);
        }
        if (nRet != 0) {
            if (mode & apply_switch) markForRetry(p_pKeyval + i, count - i);
            return negatedKey(p_pKeyval[i].key);
        }
    }
    return SNS_SUCCESS;
}

// Inline in the dispatch: a pair already applied costs little more than its report.
inline int ISensorController::applyPair(KeyVal& p_stPair, u32 i, bool p_bCache, int pos, int scheme)
{
    // Read once: the value compared is the value sent.
    const u32 key = p_stPair.key;
    const s32 value = loadValue(p_stPair);
    if (p_bCache) {
        // isKeyValNewest: what the ISP holds decides, where it is known; the schedule keys never reach it.
        KeyVal** store = m_ppUserKeyVal;
        const SensorRuntime* runtime = sensorRuntimeOf(store);
        const bool isSchedule = key - (u32)KEY_SCHEME_ENABLE <= 4u;
        const u8 state = pos >= 0 && !isSchedule ? runtime->ispState[pos].load(std::memory_order_acquire)
                                                 : (u8)SNS_ISP_AS_CACHED;
        const bool newest = state == SNS_ISP_HOLDS_VALUE
                                ? value == runtime->ispValue[pos].load(std::memory_order_relaxed)
                                : state == SNS_ISP_AS_CACHED && isNewestAt(key, value, -1, pos);
        if (newest) {
            DISPATCH_TRACE(SNS_REPORT_DBG_BARE, SNS_COLOR_DEFAULT, "ignore, (%u,%u) is newest, m_nFlags.switching_flag(%d), m_nLastScheme(%d), "
                         "m_nCurScheme(%d)!!!\n",
                         key, (u32)value, hasFlag(switching_flag) ? 1 : 0, m_nLastScheme.load(),
                         m_nCurScheme.load());
            // The ISP holds it already; the scheme may not (after a refused switch, during one): record it.
            recordPairAt(store, m_nKeyValSum, (u32)scheme, key, value, pos);
            return 0;
        }
    }
    return sendPair(p_stPair, value, i, p_bCache, pos, scheme);
}

int ISensorController::sendPair(KeyVal& p_stPair, s32 value, u32 i, bool p_bCache, int pos, int scheme)
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    // The handlers work on a copy; what they leave in it goes back to the caller's array.
    KeyVal pair;
    pair.key = p_stPair.key;
    pair.value = value;
    const bool isSchedule = pair.key - (u32)KEY_SCHEME_ENABLE <= 4u;
    if (!isSchedule) {
        keycmd stKeyCmdTmp;
        memset(&stKeyCmdTmp, 0, sizeof stKeyCmdTmp);
        // What the handler is given: the pair's value, or for a key outside the table a zeroed record of its
        // command (the room of any record when the ISP's table does not know the command).
        ia_record_u record;
        void* data = &pair.value;
        if (-1 == findFromKeyCmdMap(m_pKeyCmdMap, pair.key, stKeyCmdTmp)) {
            SNS_ASSERT_REPORT_AS("setParameters", kDispatchSignature, "-1 != findFromKeyCmdMap(m_pKeyCmdMap, p_pKeyval[i].key, stKeyCmdTmp)",
                              "p_pKeyval[%u].key(%u)", i, pair.key);
            DISPATCH_TRACE(SNS_REPORT_DBG_BARE, SNS_COLOR_GREEN, "not find (%d) \n", pair.key);
            // An unknown key goes to the ISP as a command of its own number.
            stKeyCmdTmp.key = pair.key;
            stKeyCmdTmp.ia_cmd = pair.key;
            stKeyCmdTmp.func = &ISensorController::doIaCmd;
            snprintf(stKeyCmdTmp.key_name, sizeof stKeyCmdTmp.key_name, "unknow key");
            snprintf(stKeyCmdTmp.func_name, sizeof stKeyCmdTmp.func_name, "ISensorController::doIaCmd");
            memset(&record, 0, sizeof record);
            record.word = pair.value;
            data = &record;
        }
        DISPATCH_TRACE(SNS_REPORT_DBG_BARE, SNS_COLOR_RED,
                           "====================== set %s (%d,%d) func:%s ia_cmd:%d =====================\n",
                           stKeyCmdTmp.key_name, pair.key, pair.value, stKeyCmdTmp.func_name, stKeyCmdTmp.ia_cmd);
        const s32 requested = pair.value;
        const int nRet = (this->*stKeyCmdTmp.func)(stKeyCmdTmp.ia_cmd, IA_CMD_OPT_SET, data);
        if (data == &record) pair.value = record.word;
        if (pair.value != requested) storeValue(p_stPair, pair.value);
        if (nRet != 0) {
            if (nRet == -1 || nRet == -4 || nRet == -5)
                DISPATCH_TRACE(SNS_REPORT_ERR, SNS_COLOR_DEFAULT, "set %s (%d,%d) func:%s ia_cmd:%d ~~~failed ia_ret=%d\n", stKeyCmdTmp.key_name, pair.key,
                        pair.value, stKeyCmdTmp.func_name, stKeyCmdTmp.ia_cmd, nRet);
            setIspUnknown(runtime, pos);
            return nRet;
        }
        setIspHolds(runtime, pos, pair.value);
    }
    if (p_bCache && -1 == recordPairAt(m_ppUserKeyVal, m_nKeyValSum, (u32)scheme, pair.key, pair.value, pos))
        DISPATCH_TRACE(SNS_REPORT_DBG, SNS_COLOR_DEFAULT, "SET_KEY_VAL FAILED, m_nCurScheme(%d), p_pKeyval[%d].key(%d), p_pKeyval[%d].value(%d),  "
                "maybe jixin\n",
                scheme, i, pair.key, i, pair.value);
    return 0;
}

void ISensorController::releasePosition(int pos)
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    std::atomic<u32>& claim = runtime->claim[pos];
    // Mostly nobody left anything meanwhile: the claim goes in one step.
    u32 word = SNS_CLAIM_HELD;
    if (claim.compare_exchange_strong(word, 0u)) return;
    for (;;) {
        if (word & SNS_CLAIM_VALUE) {
            // A pair another party left while we held the position: applied here, on this thread.
            if (!claim.compare_exchange_weak(word, word & ~(u32)(SNS_CLAIM_VALUE | SNS_CLAIM_CACHED))) continue;
            const bool cached = (word & SNS_CLAIM_CACHED) != 0;
            KeyVal pair = {m_ppUserKeyVal[0][pos].key, runtime->pendingValue[pos].load()};
            const int scheme = m_nCurScheme.load();
            if (applyPair(pair, 0, cached, pos, scheme) != 0 && cached) {
                // Its party was told that it is set: kept in the scheme, and sent again until the ISP takes it.
                setKeyValToCache((u32)scheme, pair.key, (u32)pair.value, false);
                markForRetry(&pair, 1);
            }
        } else if (word & SNS_CLAIM_SYNC) {
            // A switch passed this position while we held it: the ISP is to hold the current scheme's value.
            if (!claim.compare_exchange_weak(word, word & ~(u32)SNS_CLAIM_SYNC)) continue;
            KeyVal pair = {m_ppUserKeyVal[0][pos].key, targetValue(pos)};
            if (runtime->ispState[pos].load() != SNS_ISP_HOLDS_VALUE || runtime->ispValue[pos].load() != pair.value) {
                if (applyPair(pair, 0, false, pos, m_nCurScheme.load()) != 0) markForRetry(&pair, 1);
            }
        } else if (claim.compare_exchange_weak(word, 0u)) {
            return;
        }
        word = claim.load();
    }
}

s32 ISensorController::targetValue(int pos)
{
    KeyVal* scheme = currentScheme();
    if (scheme == NULL) return 0;
    const KeyVal& pair = scheme[pos];
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    if (pair.key == KEY_DN_MODE && runtime->dnModeForced.load()) return 0;
    return loadValue(pair);
}

void ISensorController::markForRetry(const KeyVal* pairs, u32 count)
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    if (runtime == NULL) return;
    const int previous = m_nLastScheme.load();
    const u32 next = runtime->iteration.load() + 1;
    for (u32 i = 0; i < count; ++i) {
        const int pos = positionOf(pairs[i].key);
        if (pos < 0 || pairs[i].key - (u32)KEY_SCHEME_ENABLE <= 4u) continue;
        // A store made by hand keeps no explicit state: the pairs not reached still hold the previous scheme.
        if (runtime->ispState[pos].load() == SNS_ISP_AS_CACHED) {
            u32 held = 0;
            if (previous >= 0 && -1 != getKeyValFromCache((u32)previous, pairs[i].key, held))
                setIspHolds(runtime, pos, (s32)held);
            else
                setIspUnknown(runtime, pos);
        }
        runtime->retryDue[pos].store(next);
        runtime->retryInterval[pos].store(1);
        runtime->retryReported[pos].store(0);
        runtime->retry[pos].store(1, std::memory_order_release);
    }
}

void ISensorController::retryUnapplied()
{
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    const u32 now = runtime->iteration.fetch_add(1) + 1;
    bool due = false;
    for (u32 pos = 0; pos < m_nKeyValSum && !due; ++pos)
        due = runtime->retry[pos].load(std::memory_order_acquire) != 0 && (s32)(now - runtime->retryDue[pos].load()) >= 0;
    if (!due) return;
    // Like a switch: none runs meanwhile, and the one-shot actions are not repeated.
    if (!tryClaimFlag(switching_flag, busy_flags | setting_flag)) return;
    runtime->switchEntered.store(true);  // the current scheme stays as it is
    for (u32 pos = 0; pos < m_nKeyValSum; ++pos) {
        if (runtime->retry[pos].load(std::memory_order_acquire) == 0 || (s32)(now - runtime->retryDue[pos].load()) < 0)
            continue;
        if (!claimOrLeave(runtime, (int)pos, 0u, 0)) continue;  // taken by a host: its next iteration
        KeyVal pair = {m_ppUserKeyVal[0][pos].key, targetValue((int)pos)};
        int nRet = 0;
        if (runtime->ispState[pos].load() != SNS_ISP_HOLDS_VALUE || runtime->ispValue[pos].load() != pair.value)
            nRet = applyPair(pair, 0, false, (int)pos, m_nCurScheme.load());
        if (nRet == 0) {
            if (runtime->retryReported[pos].load())
                SNS_TRACE_AS("sensorThread", SNS_REPORT_DBG, SNS_COLOR_DEFAULT, "key %u (%d) of scheme %d is applied now\n", pair.key, pair.value, m_nCurScheme.load());
            runtime->retry[pos].store(0);
        } else {
            const u32 interval = runtime->retryInterval[pos].load();
            runtime->retryDue[pos].store(now + interval);
            runtime->retryInterval[pos].store((u8)(interval * 2 < kRetryMaxInterval ? interval * 2 : kRetryMaxInterval));
            if (runtime->retryReported[pos].exchange(1) == 0)
                sensorWarn(__FILE__, "sensorThread", __LINE__, "key %u (%d) of scheme %d is still refused by the ISP (%d): sent again at a growing "
                         "interval, at most every %u s\n",
                         pair.key, pair.value, m_nCurScheme.load(), nRet, kRetryMaxInterval);
        }
        releasePosition((int)pos);
    }
    endSwitch();
}

int ISensorController::setKeyValToCache(u32 scheme, u32 key, u32 value, bool force)
{
    if (!force && scheme >= g_stSysConf.nSchemeSum) return -2;
    if (m_ppUserKeyVal == NULL) return -1;
    KeyVal* schemeArray = m_ppUserKeyVal[scheme];
    const int j = schemePosition(m_ppUserKeyVal, schemeArray, m_nKeyValSum, key);
    if (j >= 0) storeValue(schemeArray[j], (s32)value);
    return j;
}

int ISensorController::getKeyValFromCache(u32 scheme, u32 key, u32& value)
{
    if (scheme > g_stSysConf.nSchemeSum) {
        SNS_DBG_BARE("can not find val, invalid sheme(%d) \n", (int)scheme);
        return -1;
    }
    if (m_ppUserKeyVal == NULL) return -1;
    const KeyVal* schemeArray = m_ppUserKeyVal[scheme];
    const int j = schemePosition(m_ppUserKeyVal, schemeArray, m_nKeyValSum, key);
    if (j >= 0) value = (u32)loadValue(schemeArray[j]);
    return j;
}

int ISensorController::positionOf(u32 key) const
{
    if (m_ppUserKeyVal == NULL) return -1;
    const KeyVal* scheme = m_ppUserKeyVal[0];  // every scheme array has the same keys in the same order
    return schemePosition(m_ppUserKeyVal, scheme, m_nKeyValSum < SNS_FCT_KEYVAL_MAX ? m_nKeyValSum : SNS_FCT_KEYVAL_MAX,
                          key);
}

bool ISensorController::isKeyValNewest(const KeyVal& pair)
{
    // What the ISP holds decides, where it is known. The schedule keys never reach the ISP: for them the
    // records alone tell, as for every key before the ISP states were kept.
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    const bool isSchedule = pair.key - (u32)KEY_SCHEME_ENABLE <= 4u;
    const int pos = runtime != NULL && !isSchedule ? positionOf(pair.key) : -1;
    return isNewestAt(pair.key, pair.value, pos, pos);
}

bool ISensorController::isNewestAt(u32 key, s32 value, int statePos, int pos)
{
    if (statePos >= 0) {
        const SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
        const u8 state = runtime->ispState[statePos].load(std::memory_order_acquire);
        if (state == SNS_ISP_UNKNOWN) return false;
        if (state == SNS_ISP_HOLDS_VALUE) return value == runtime->ispValue[statePos].load(std::memory_order_relaxed);
    }
    // Otherwise the records tell: during a switch the ISP still holds the scheme being left.
    const int reference = hasFlag(switching_flag) ? m_nLastScheme.load() : m_nCurScheme.load();
    if ((u32)reference > g_stSysConf.nSchemeSum || m_ppUserKeyVal == NULL) {
        u32 cached = (u32)-1;
        return -1 != getKeyValFromCache((u32)reference, key, cached) && (u32)value == cached;  // its report
    }
    // getKeyValFromCache(reference, key, cached), with the position the dispatch found.
    const KeyVal* schemeArray = m_ppUserKeyVal[reference];
    const int j = schemePositionAt(m_ppUserKeyVal, schemeArray, m_nKeyValSum, key, pos);
    return j >= 0 && value == loadValue(schemeArray[j]);
}

u32 ISensorController::cachedOrZero(u32 scheme, u32 key)
{
    u32 value = 0;
    getKeyValFromCache(scheme, key, value);
    return value;
}

KeyVal* ISensorController::currentScheme()
{
    int cur = m_nCurScheme;
    if (m_ppUserKeyVal == NULL || cur < 0 || (u32)cur > g_stSysConf.nSchemeSum) return NULL;
    return m_ppUserKeyVal[cur];
}

int ISensorController::doIaCmd(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    int before = 0;
    memcpy(&before, p_pVal, sizeof before);  // the record may be a text buffer without alignment
    SNS_DBG("====================== cmd:%d dir:%d val:%d =====================begin\n", p_nKey, p_nDir, before);
    int nRet = ia_ioctrl((ia_cmd_e)p_nKey, (ia_cmd_opt_e)p_nDir, p_pVal);
    int after = 0;
    memcpy(&after, p_pVal, sizeof after);
    SNS_DBG("====================== cmd:%d dir:%d val:%d =====================end\n", p_nKey, p_nDir, after);
    return nRet;
}

int ISensorController::doIaCmd_User(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    // One-shot actions are never repeated by start-up, a reset, a re-application or a switch.
    if (hasFlag(initializing_flag | busy_flags)) {
        SNS_DBG("ignored auto focus once !!!\n");
        return 0;
    }
    return doIaCmd(p_nKey, p_nDir, p_pVal);
}

// ---------------------------------------------------------------------------------------------
// Settings coupled to the video stream

void ISensorController::setVideoStreamModule(const VideoStreamModule* module)
{
    __atomic_store_n(&m_pVideoStreamModule, const_cast<VideoStreamModule*>(module), __ATOMIC_RELEASE);
}

int ISensorController::notifyToVideo(int key, int value)
{
    VideoStreamModule* module = __atomic_load_n(&m_pVideoStreamModule, __ATOMIC_ACQUIRE);
    if (module == NULL) return SNS_SUCCESS;
    return module->notifySensorParam(key, value);
}

int ISensorController::doHwdr(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    s32* pValue = static_cast<s32*>(p_pVal);
    if (!getshowWDRFalg()) {
        *pValue = 0;
        return 0;
    }
    notifyToVideo(kVideoWdrChanging, 0);
    int nRet = notifyToVideo((int)p_nKey, *pValue);
    if (SNS_SUCCESS != doIaCmd(p_nKey, p_nDir, p_pVal))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)");
    notifyToVideo(kVideoWdrChanging, 1);
    return nRet;
}

int ISensorController::doImageAdjust(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    if (SNS_SUCCESS != doIaCmd(p_nKey, p_nDir, p_pVal))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == doIaCmd(p_nKey, p_nDir, p_pVal)");
    return notifyToVideo((int)p_nKey, *static_cast<s32*>(p_pVal));
}

int ISensorController::doDIS(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    if (SNS_SUCCESS != notifyToVideo((int)p_nKey, *static_cast<s32*>(p_pVal)))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == notifyToVideo(p_nKey, *(u32*)p_pVal)");
    return doIaCmd(p_nKey, p_nDir, p_pVal);
}

int ISensorController::doMirror(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    u32 nRequested = *static_cast<u32*>(p_pVal);
    u32 nBeaway = 0;
    getKeyValFromCache((u32)m_nCurScheme.load(), KEY_BEAWAY, nBeaway);
    u32 nMirror = adjustMirror(nRequested, nBeaway);
    SNS_DBG("nMirror(%u --> %u), nBeaway:%u\n", nRequested, nMirror, nBeaway);
    if (SNS_SUCCESS != notifyToVideo((int)p_nKey, (int)nMirror))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == notifyToVideo(p_nKey, nMirror)");
    // The ISP gets the adjusted copy; the caller's pair keeps the value as requested.
    return doIaCmd(p_nKey, p_nDir, &nMirror);
}

int ISensorController::doBeaway(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    s32* pValue = static_cast<s32*>(p_pVal);
    if (!getshowBeawayFalg()) {
        *pValue = 0;
        return 0;
    }
    u32 nBeaway = (u32)*pValue;
    u32 nMirror = 0;
    getKeyValFromCache((u32)m_nCurScheme.load(), KEY_MIRROR, nMirror);
    nMirror = adjustMirror(nMirror, nBeaway);
    if (SNS_SUCCESS != notifyToVideo(IA_CMD_UI_MIRROR, (int)nMirror))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == notifyToVideo(IA_CMD_UI_MIRROR, nMirror)");
    if (SNS_SUCCESS != notifyToVideo((int)p_nKey, (int)nBeaway))
        SNS_ASSERT_REPORT0("SNS_SUCCESS == notifyToVideo(p_nKey, nBeaway)");
    return doIaCmd(p_nKey, p_nDir, &nBeaway);
}

void ISensorController::setShowWDRFalg(bool show) { setshowWDRFalg(show); }

void ISensorController::setShowBeawayFalg(bool show) { setshowBeawayFalg(show); }

bool ISensorController::getShowWDRFalg(bool& show)
{
    show = getshowWDRFalg();
    return true;
}

bool ISensorController::getShowBeawayFalg(bool& show)
{
    show = getshowBeawayFalg();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Day/night groups. A field whose key the current scheme lacks counts as 0, as in the mirror handlers.

int ISensorController::doDNThr(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    const u32 cur = (u32)m_nCurScheme.load();
    const u32 value = *static_cast<u32*>(p_pVal);
    dn_thr_st dn_thr;
    dn_thr.d2n_thr = p_nKey == KEY_DTN_THR ? value : cachedOrZero(cur, KEY_DTN_THR);
    dn_thr.n2d_thr = p_nKey == KEY_NTD_THR ? value : cachedOrZero(cur, KEY_NTD_THR);
    dn_thr.dn_sensitivity = p_nKey == KEY_DN_SENSITIVITY ? value : cachedOrZero(cur, KEY_DN_SENSITIVITY);
    SNS_DBG_BARE("m_nCurScheme(%u) dn_thr_st.d2n_thr(%u) dn_thr_st.n2d_thr(%u)  dn_thr_st.dn_sensitivity(%u)\n",
                 cur, dn_thr.d2n_thr, dn_thr.n2d_thr, dn_thr.dn_sensitivity);
    int nRet = doIaCmd(p_nKey, p_nDir, &dn_thr);
    // While the stored scheme is re-applied a refused threshold must not stop the rest. The switching times
    // (doDNTime) have no such exception: a refused time stops the re-application there.
    if (hasFlag(restoring_flag)) return 0;
    return nRet;
}

int ISensorController::doDNTime(u32 p_nKey, u32 p_nDir, void* p_pVal)
{
    const u32 cur = (u32)m_nCurScheme.load();
    const u32 value = *static_cast<u32*>(p_pVal);
    dn_time_st dn_time;
    dn_time.d2n_hour = p_nKey == KEY_DTN_H ? value : cachedOrZero(cur, KEY_DTN_H);
    dn_time.d2n_min = p_nKey == KEY_DTN_M ? value : cachedOrZero(cur, KEY_DTN_M);
    dn_time.n2d_hour = p_nKey == KEY_NTD_H ? value : cachedOrZero(cur, KEY_NTD_H);
    const bool isNtdMinute = p_nKey != KEY_DTN_H && p_nKey != KEY_DTN_M && p_nKey != KEY_NTD_H;
    dn_time.n2d_min = isNtdMinute ? value : cachedOrZero(cur, KEY_NTD_M);
    SNS_DBG_BARE("m_nCurScheme(%u) dn_time_st.d2n_hour(%u) dn_time_st.d2n_min(%u) dn_time_st.n2d_hour(%u) "
                 "dn_time_st.n2d_min(%u) \n",
                 cur, dn_time.d2n_hour, dn_time.d2n_min, dn_time.n2d_hour, dn_time.n2d_min);
    // Unlike a refused threshold (doDNThr), a refused time is passed on even while the stored scheme is
    // re-applied.
    return doIaCmd(p_nKey, p_nDir, &dn_time);
}

// ---------------------------------------------------------------------------------------------
// Lens and status commands: thin, unlocked, uncached.

namespace {
bool sendValue(ISensorController& controller, u32 cmd, int value)
{
    int data = value;
    return controller.doIaCmd(cmd, IA_CMD_OPT_SET, &data) == SNS_SUCCESS;
}
}  // namespace

bool ISensorController::focusFar()
{
    if (!sendValue(*this, KEY_AUTO_FOCUS_MODE, 1)) return false;
    return sendValue(*this, KEY_FOCUS_FAR, 1);
}

bool ISensorController::focusNear()
{
    if (!sendValue(*this, KEY_AUTO_FOCUS_MODE, 1)) return false;
    return sendValue(*this, KEY_FOCUS_NEAR, 1);
}

bool ISensorController::irisUp()
{
    if (!sendValue(*this, KEY_EXPOSE_MODE, 3)) return false;
    return sendValue(*this, IA_CMD_IRIS_UP, 1);
}

bool ISensorController::irisDown()
{
    if (!sendValue(*this, KEY_EXPOSE_MODE, 3)) return false;
    return sendValue(*this, IA_CMD_IRIS_DOWN, 1);
}

bool ISensorController::zoomIn() { return sendValue(*this, KEY_ZOOM_IN, 1); }

bool ISensorController::zoomOut() { return sendValue(*this, KEY_ZOOM_OUT, 1); }

bool ISensorController::setZoomValue(int position) { return sendValue(*this, KEY_MZ_POSITION, position); }

bool ISensorController::getZoomValue(int& position, int& ratio)
{
    if (doIaCmd(KEY_MZ_POSITION, IA_CMD_OPT_GET, &position) != SNS_SUCCESS) return false;
    const u32 pos = (u32)position;
    if (pos <= kZoomTable[0]) {
        ratio = (int)kRatioOne;
        return true;
    }
    for (u32 k = 1; k < kZoomSteps; ++k) {
        if (kZoomTable[k - 1] < pos && pos <= kZoomTable[k]) {
            ratio = (int)(kRatioOne * (k + 1) - ((kZoomTable[k] - pos) * kRatioOne) / (kZoomTable[k] - kZoomTable[k - 1]));
            return true;
        }
    }
    // Beyond the last table position (every negative position included) the lens is at its longest end.
    ratio = (int)(kRatioOne * kZoomSteps);
    return true;
}

bool ISensorController::setPTZRunState(int state) { return sendValue(*this, IA_CMD_PTZ_RUN_STATE, state); }

bool ISensorController::setFocusValue(int position) { return sendValue(*this, KEY_MF_POSITION, position); }

bool ISensorController::getFocusValue(int& position)
{
    return doIaCmd(KEY_MF_POSITION, IA_CMD_OPT_GET, &position) == SNS_SUCCESS;
}

bool ISensorController::setFocusMode(int mode) { return sendValue(*this, KEY_AUTO_FOCUS_MODE, mode); }

bool ISensorController::getFocusMode(int& mode)
{
    return doIaCmd(KEY_AUTO_FOCUS_MODE, IA_CMD_OPT_GET, &mode) == SNS_SUCCESS;
}

bool ISensorController::getDNMode(int& state)
{
    return doIaCmd(IA_CMD_DN_STATE, IA_CMD_OPT_GET, &state) == SNS_SUCCESS;
}

bool ISensorController::getAFStatistic(unsigned& value)
{
    return doIaCmd(IA_CMD_AF_STATISTIC, IA_CMD_OPT_GET, &value) == SNS_SUCCESS;
}

bool ISensorController::getWDR(int& mode) { return doIaCmd(KEY_WDR_MODE, IA_CMD_OPT_GET, &mode) == SNS_SUCCESS; }

bool ISensorController::getCmdExecStatus(int command, int& status)
{
    if (doIaCmd((u32)command, IA_CMD_OPT_GET_EXEC_STATUS, &status) != SNS_SUCCESS) return false;
    SNS_DBG("=================  get exec status cmd(0x%x)       value(%d)   ======================\n", command,
            status);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Schemes

int ISensorController::switch_to(int scheme, bool p_bForce)
{
    // A switch of the sensor thread's iteration gives way to a reset; the reset's own switch does not.
    switchScheme(scheme, p_bForce, apply_switch | (inFrame(this, kFrameSensor) ? (u32)apply_stop_on_reset : 0u));
    return SNS_SUCCESS;
}

int ISensorController::switchScheme(int scheme, bool p_bForce, u32 mode)
{
    // The reports of a switch name switch_to, the operation every switch is, whoever calls this step.
    SNS_TRACE_AS("switch_to", SNS_REPORT_DBG, SNS_COLOR_DEFAULT, "switch_to(): %d -> %d\n", m_nCurScheme.load(),
                 scheme);
    setFlag(switching_flag);
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    // The pairs the previous scheme left unapplied are its own; this switch sends what differs anyway.
    for (u32 pos = 0; pos < SNS_FCT_KEYVAL_MAX; ++pos) runtime->retry[pos].store(0);
    runtime->dnModeForced.store(false);
    m_nLastScheme = m_nCurScheme.load();
    m_nCurScheme = scheme;
    runtime->switchEntered.store(true);
    int nRet = SNS_SUCCESS;
    if (p_bForce) {
        nRet = applyPairs(m_ppUserKeyVal[scheme], m_nKeyValSum, false, mode);
    } else if (SNS_SUCCESS != (nRet = applyPairs(m_ppUserKeyVal[scheme], m_nKeyValSum, true, mode))) {
        SNS_ASSERT_REPORT_AS("switch_to", "int ISensorController::switch_to(int, bool)",
                             "SNS_SUCCESS == setParameters(m_ppUserKeyVal[m_nCurScheme], m_nKeyValSum, true)",
                             "m_nCurScheme(%d) m_nKeyValSum(%d)\n", scheme, m_nKeyValSum);
    }
    endSwitch();
    return nRet;
}

int ISensorController::LPR_switch_to(int scheme)
{
    setFlag(switching_flag);
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    for (u32 pos = 0; pos < SNS_FCT_KEYVAL_MAX; ++pos) runtime->retry[pos].store(0);
    // The plate-recognition rules decide day and night themselves; the ISP must not switch on its own.
    runtime->dnModeForced.store(true);
    m_nLastScheme = m_nCurScheme.load();
    m_nCurScheme = scheme;
    runtime->switchEntered.store(true);
    copyPairs(m_pstKeyValWork, m_ppUserKeyVal[scheme], m_nKeyValSum);
    KeyVal* dnMode = findPair(m_pstKeyValWork, m_nKeyValSum, KEY_DN_MODE);
    if (dnMode != NULL) dnMode->value = 0;
    applyPairs(m_pstKeyValWork, m_nKeyValSum, false,
               apply_switch | (inFrame(this, kFrameSensor) ? (u32)apply_stop_on_reset : 0u));
    endSwitch();
    return SNS_SUCCESS;
}

bool ISensorController::setParamScheme(int p_nScheme)
{
    // Called back from inside this thread's own work, a busy controller stays busy while we wait.
    const bool insideOwnWork = inFrameOf(this, kFrameHostLock, kFrameSensor);
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    for (;;) {
        if (!(p_nScheme >= 0 && (u32)p_nScheme <= g_stSysConf.nSchemeSum)) {
            SNS_ASSERT_REPORT("p_nScheme >= 0 && (u32)p_nScheme <= g_stSysConf.nSchemeSum", "p_nScheme(%d)\n",
                              p_nScheme);
            return false;
        }
        if (m_ppUserKeyVal == NULL) return false;
        // Claiming switching_flag in the same step as the busy test keeps the sensor thread out.
        if (tryClaimFlag(switching_flag)) {
            // The scheme is current even when applying failed, but the caller learns that the ISP did not take it.
            return switchScheme(p_nScheme, false, apply_switch) == SNS_SUCCESS;
        }
        if (insideOwnWork) return false;
        // The wait leaves the lock, so that edits and readings go on while the controller is busy.
        lock.release();
        QuelvaTime::wait(QuelvaTime(0, 500000));
        lock.acquire();
    }
}

bool ISensorController::getParamScheme(int& scheme)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    scheme = m_nCurScheme;
    return true;
}

bool ISensorController::setParamMode(int p_nMode)
{
    const bool onSensorThread = inFrame(this, kFrameSensor);
    const bool insideHostWork = inFrame(this, kFrameHostLock);
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    if ((u32)p_nMode > 1u) SNS_ASSERT_REPORT("0 == p_nMode || 1 == p_nMode", "p_nMode(%d)\n", p_nMode);
    // The sensor thread's own switch is what keeps it busy there: the mode is read at its next iteration.
    while (hasFlag(busy_flags) && !onSensorThread) {
        if (insideHostWork) return false;
        lock.release();
        QuelvaTime::wait(QuelvaTime(0, 500000));
        lock.acquire();
    }
    m_nParamMode = p_nMode;
    return true;
}

bool ISensorController::getParamMode(int& mode)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    mode = m_nParamMode;
    return true;
}

int ISensorController::paramCheck()
{
    const KeyVal* scheme = currentScheme();
    // Without the schedule keys there is no window to store.
    if (scheme == NULL || m_nKeyValSum < kScheduleKeys) return SNS_WINDOW_BAD_START;
    const u32 start = windowStart(scheme);
    const u32 end = windowEnd(scheme);
    if (start > kDayEnd) {
        SNS_DBG("failed!!!! nParamSchemeStartTime(%d)\n", start);
        return SNS_WINDOW_BAD_START;
    }
    if (end > kDayEnd) {
        SNS_DBG("failed!!!! nParamSchemeEndTime(%d)\n", end);
        return SNS_WINDOW_BAD_END;
    }
    if (start < end) return SNS_SUCCESS;
    SNS_DBG("failed!!!! nParamSchemeStartTime(%d) nParamSchemeEndTime(%d)\n", start, end);
    return SNS_WINDOW_NOT_ORDERED;
}

int ISensorController::flush()
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    const int cur = m_nCurScheme;
    if ((u32)cur >= g_stSysConf.nSchemeSum) return SNS_SUCCESS;
    int nRet = paramCheck();
    if (nRet != SNS_SUCCESS) return nRet;
    char szPath[256];
    schemeFilePath(cur, szPath, sizeof szPath);
    // A snapshot, so the file holds one consistent state even while the sensor thread records values.
    KeyVal snapshot[SNS_FCT_KEYVAL_MAX];
    copyPairs(snapshot, m_ppUserKeyVal[cur], m_nKeyValSum);
    return storeScheme(szPath, snapshot, m_nKeyValSum);
}

// ---------------------------------------------------------------------------------------------
// The sensor thread

int ISensorController::judgeCurScheme(int& nScheme, int& nSchedule)
{
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    const u32 t = (u32)now.hour * 100u + (u32)now.minute;
    nSchedule = 0;
    if (m_ppUserKeyVal != NULL && m_nKeyValSum >= kScheduleKeys) {
        for (u32 s = 0; s < g_stSysConf.nSchemeSum; ++s) {
            if (schemeWindowHolds(m_ppUserKeyVal[s], m_nKeyValSum, t)) {
                nScheme = (int)s;
                nSchedule = 1;
                return SNS_SUCCESS;
            }
        }
    }
    nScheme = 0;
    return SNS_SUCCESS;
}

int ISensorController::sensorThread()
{
    // A module called back from a notification of this iteration's switch must not wait for the switch.
    FrameScope frame(this, kFrameSensor);
    if (!hasFlag(resetting_flag)) QuelvaTime::wait(QuelvaTime(1, 0));
    if (m_nParamMode == 0) return SNS_SUCCESS;
    if (m_ppUserKeyVal == NULL) return SNS_SUCCESS;
    // What a switch did not get into the ISP is sent again first. In manual mode the host chooses and is told
    // when the ISP refused part of its choice; the thread leaves the ISP alone there.
    retryUnapplied();

    int nScheme = 0;
    int nSchedule = 0;
    judgeCurScheme(nScheme, nSchedule);

    // No switch starts while the host resets, re-applies the stored scheme, switches or sets: it is tried
    // again at the next iteration.
    if (!m_bLprMode) {
        if (nScheme == m_nCurScheme) return SNS_SUCCESS;
        if (!tryClaimFlag(switching_flag, busy_flags | setting_flag)) return SNS_SUCCESS;
        SNS_DBG("SCHEME: auto switch_to(%d)\n", nScheme);
        switch_to(nScheme, false);
        return SNS_SUCCESS;
    }

    if (nSchedule == 0) {
        int state = 0;
        getDNMode(state);
        nScheme = state != 0 ? 1 : 0;
        // Only a store without user schemes lacks a scheme 1 (it holds just the factory scheme, as 0), so the
        // night stays on 0 there. With one user scheme, scheme 1 is the factory scheme, and the night runs it.
        if ((u32)nScheme > g_stSysConf.nSchemeSum) nScheme = 0;
        if (m_nLastSchedule == 0 && nScheme == m_nCurScheme) return SNS_SUCCESS;
        if (!tryClaimFlag(switching_flag, busy_flags | setting_flag)) return SNS_SUCCESS;
        LPR_switch_to(nScheme);
        m_nLastSchedule = 0;
        return SNS_SUCCESS;
    }

    if (m_nLastSchedule == 1 && nScheme == m_nCurScheme) return SNS_SUCCESS;
    if (!tryClaimFlag(switching_flag, busy_flags | setting_flag)) return SNS_SUCCESS;
    SNS_DBG("SCHEME: auto switch_to(%d)\n", nScheme);
    // Entering a window sends the timed scheme whole; a hand-over between windows sends the differences.
    switch_to(nScheme, m_nLastSchedule != 1);
    m_nLastSchedule = 1;
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Host parameter operations on text

bool ISensorController::parseSensorParameter(const std::string& text, std::vector<std::string>& items)
{
    if (text.empty()) return false;
    if (text[0] != '(') return false;
    const size_t close = text.find(')');
    if (close == std::string::npos || close != text.size() - 1 || close < 2) return false;
    // More items than a scheme has keys name nothing a scheme could answer: such a list is refused before
    // it is copied and split (a megabyte of ids would be tens of megabytes of item texts).
    u32 separators = 0;
    for (const char* at = text.c_str() + 1; (at = static_cast<const char*>(memchr(at, ',', close - (size_t)(at - text.c_str())))) != NULL; ++at)
        if (++separators >= SNS_FCT_KEYVAL_MAX) return false;
    StringHandler::split(text.substr(1, close - 1), items, ",");
    return !items.empty();
}

int ISensorController::setParameters(const std::string& p_Parameters, bool p_bCache)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("p_Parameters1111111111(%s)\n", p_Parameters.c_str());
    // The work array holds m_nKeyValSum pairs, one scheme's: a text with more is refused whole, before a pair
    // of it is read, so that nothing of it is applied.
    if (m_pstKeyValTmp != NULL && keyvalPairCount(p_Parameters, m_nKeyValSum + 1) > m_nKeyValSum) {
        SNS_ASSERT_REPORT("keyvalPairCount(p_Parameters) <= m_nKeyValSum", "p_Parameters holds more than m_nKeyValSum(%u) pairs\n",
                          m_nKeyValSum);
        return -1;
    }
    // No switch of the sensor thread starts until these pairs are applied and recorded (on the sensor thread
    // itself, in a notification of its switch, none could start anyway).
    FlagHold setting(m_nFlags, setting_flag, !inFrame(this, kFrameSensor));
    // Called back from a notification of this thread's own text set, the work array is still being applied:
    // the pairs go into an array of their own.
    KeyVal nested[SNS_FCT_KEYVAL_MAX];
    KeyVal* pairs = lock.nested() ? nested : m_pstKeyValTmp;
    u32 n = 0;
    if (pairs != NULL) keyval_str2st(p_Parameters, pairs, &n, m_nKeyValSum);
    return setParameters(pairs, n, p_bCache);
}

int ISensorController::setParameter(int key, int value, bool p_bCache)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("p_Parameters22222222222(%d, %d)\n", key, value);
    FlagHold setting(m_nFlags, setting_flag, !inFrame(this, kFrameSensor));
    KeyVal pair;
    pair.key = (u32)key;
    pair.value = value;
    return setParameters(&pair, 1, p_bCache);
}

bool ISensorController::getParameter(int p_nKey, int& p_nVal)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("p_nKey(%d)\n", p_nKey);
    u32 v = (u32)-1;
    if (-1 != getKeyValFromCache((u32)m_nCurScheme.load(), (u32)p_nKey, v)) {
        p_nVal = (int)v;
        return true;
    }
    // The infrared settings are never read back from the ISP.
    if (isInfraredKey(p_nKey)) {
        p_nVal = -1;
        return true;
    }
    // The key is read as a command of its own number, not of its row's command: for the two keys whose
    // command differs from their number, KEY_IRIS_SIZE (83, set through 85) and KEY_SENSOR_FPS (2497, set
    // through 2464), the ISP is asked with another command than the one that set them. The answer may be a
    // whole record (a day/night group, the version text, the command list): read into the room of any
    // record, keep the first word.
    ia_record_u answer;
    memset(&answer, 0, sizeof answer);
    answer.word = p_nVal;
    const int nRet = doIaCmd((u32)p_nKey, IA_CMD_OPT_GET, &answer);
    p_nVal = answer.word;
    if (SNS_SUCCESS == nRet) return true;
    SNS_ASSERT_REPORT("SNS_SUCCESS == doIaCmd(p_nKey, IA_CMD_OPT_GET, &p_nVal)", "get key(%d) val from 2a err",
                      p_nKey);
    return false;
}

bool ISensorController::getBeaway(int& value) { return getParameter(KEY_BEAWAY, value); }

bool ISensorController::getMirrorValue(int& value) { return getParameter(KEY_MIRROR, value); }

bool ISensorController::getParameters(const std::string& p_strIds, std::string& out)
{
    std::vector<std::string> items;
    if (!parseSensorParameter(p_strIds, items)) {
        printIdListFailure(__LINE__, p_strIds);
        return false;
    }
    out.clear();
    int value = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const int key = decimalToInt(items[i].c_str());
        if (getParameter(key, value)) {
            char pairText[32];
            snprintf(pairText, sizeof pairText, "(%d,%d)", key, value);
            out += pairText;
        }
    }
    return true;
}

bool ISensorController::getAllParameters(std::string& out)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    KeyVal* scheme = currentScheme();
    if (scheme == NULL) return false;  // no scheme is current yet
    SensorRuntime* runtime = sensorRuntimeOf(m_ppUserKeyVal);
    // Corrected on a copy. Only a value that the correction changed goes back, and only where the array
    // still holds what was read: a write that landed meanwhile stays. The correction is memory's alone.
    KeyVal read[SNS_FCT_KEYVAL_MAX];
    KeyVal corrected[SNS_FCT_KEYVAL_MAX];
    copyPairs(read, scheme, m_nKeyValSum);
    copyPairs(corrected, read, m_nKeyValSum);
    keyval_correct(corrected, m_nKeyValSum);
    for (u32 i = 0; i < m_nKeyValSum; ++i) {
        if (corrected[i].value == read[i].value) continue;
        // The ISP still holds the value as it was: a later set of the corrected value is sent.
        const int pos = positionOf(read[i].key);
        if (pos >= 0 && runtime->ispState[pos].load() == SNS_ISP_AS_CACHED) setIspHolds(runtime, pos, read[i].value);
        s32 expected = read[i].value;
        __atomic_compare_exchange_n(&scheme[i].value, &expected, corrected[i].value, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED);
    }
    copyPairs(corrected, scheme, m_nKeyValSum);
    keyval_st2str(out, corrected, m_nKeyValSum);
    SNS_DBG("current scheme: %d\n%s\n", m_nCurScheme.load(), out.c_str());
    return true;
}

int ISensorController::restore(int p_nKey)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("p_nKey(%d)\n", p_nKey);
    FlagHold setting(m_nFlags, setting_flag, !inFrame(this, kFrameSensor));
    KeyVal* scheme = currentScheme();
    KeyVal* pair = scheme != NULL ? findPair(scheme, m_nKeyValSum, (u32)p_nKey) : NULL;
    if (pair == NULL) {
        SNS_ASSERT_REPORT("-1 != nPos", "restore key(%d) failed! make sure it is sensor ui key \n", p_nKey);
        return -1;
    }
    return setParameters(pair, 1, false);
}

bool ISensorController::restoreAeMode()
{
    if (restore(KEY_EXPOSE_MODE) != SNS_SUCCESS) return false;
    return restore(KEY_AUTO_FOCUS_MODE) == SNS_SUCCESS;
}

bool ISensorController::resetToLastParameters()
{
    SNS_DBG("\n");
    // The scheme test runs under the mutex: a parameter reset rebuilds g_stSysConf while it holds it.
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    if ((u32)m_nCurScheme.load() >= g_stSysConf.nSchemeSum) return true;
    // No switch starts from here on; one under way goes on beside this, key by key, and the scheme it makes
    // current is the one whose file is applied.
    FlagHold restoring(m_nFlags, restoring_flag);
    const int cur = settledCurrentScheme();
    if ((u32)cur >= g_stSysConf.nSchemeSum) return true;
    char szPath[256];
    schemeFilePath(cur, szPath, sizeof szPath);
    KeyVal nested[SNS_FCT_KEYVAL_MAX];
    KeyVal* pairs = lock.nested() ? nested : m_pstKeyValTmp;
    // Records that a short file lacks keep the values in memory, never a previous text's leftovers.
    KeyVal inMemory[SNS_FCT_KEYVAL_MAX];
    copyPairs(inMemory, m_ppUserKeyVal[cur], m_nKeyValSum);
    loadScheme(szPath, pairs, inMemory, m_nKeyValSum);
    return setParameters(pairs, m_nKeyValSum, true) == SNS_SUCCESS;
}

int ISensorController::SensorCheck(std::string& text)
{
    std::vector<std::string> items;
    if (!parseSensorParameter(text, items)) {
        printIdListFailure(__LINE__, text);
        return 0;
    }
    if (items.size() < 3) return -1;  // the request needs all three words
    ia_sensor_check_st check;
    static_assert(sizeof check == ia_cmd_record_size(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_GET) &&
                      sizeof check == ia_cmd_record_size(IA_CMD_SENSOR_CHECK, IA_CMD_OPT_SET),
                  "the sensor check carries its whole record both ways");
    check.word[0] = decimalToInt(items[0].c_str());
    check.word[1] = decimalToInt(items[1].c_str());
    check.word[2] = decimalToInt(items[2].c_str());
    check.word[3] = 0;
    const bool isGet = check.word[1] == 2;
    const int nRet = ia_ioctrl(IA_CMD_SENSOR_CHECK, isGet ? IA_CMD_OPT_GET : IA_CMD_OPT_SET, &check);
    if (isGet) {
        char answer[16];
        snprintf(answer, sizeof answer, "%d", check.word[3]);
        text = answer;
    }
    return nRet;
}

bool ISensorController::getCameraVerInf(std::string& out)
{
    char buffer[ia_cmd_record_size(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET)];
    memset(buffer, 0, sizeof buffer);
    if (doIaCmd(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, buffer) != SNS_SUCCESS) return false;
    // A text that fills the buffer without its zero is cut at the buffer's end.
    size_t length = 0;
    while (length < sizeof buffer && buffer[length] != '\0') ++length;
    out.assign(buffer, length);
    return true;
}

// ---------------------------------------------------------------------------------------------
// UI resources

std::string ISensorController::getUIStyleFile()
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    static std::string strTmp;  // built once, even with concurrent first calls
    // Without the lock (a sensor iteration's notification) the shared text is left to the host's calls.
    std::string own;
    std::string& text = lock.nested() && !inFrame(this, kFrameHostLock) ? own : strTmp;
    getDnaStyle(g_stSysConf.szUIStyle != NULL ? g_stSysConf.szUIStyle : "", text);
    SNS_INFO("%s\n", text.c_str());
    return text;
}

namespace {
const UILanguageRes* findLanguage(int languageId)
{
    if (g_stSysConf.nLanguageNum == 0 || g_stSysConf.pstLanguage == NULL) return NULL;
    for (u32 i = 0; i < g_stSysConf.nLanguageNum; ++i)
        if (g_stSysConf.pstLanguage[i].nLanguageId == languageId) return &g_stSysConf.pstLanguage[i];
    return &g_stSysConf.pstLanguage[0];
}

std::string textOrEmpty(const char* text) { return text != NULL ? std::string(text) : std::string(); }
}  // namespace

std::string ISensorController::getUILanguageFile(int languageId)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("LanguageId(%d)\n", languageId);
    const UILanguageRes* record = findLanguage(languageId);
    return record != NULL ? textOrEmpty(record->szLanguageFile) : std::string();
}

std::string ISensorController::getUICommonFile(int languageId)
{
    HostLock lock(this, m_objMutex, __FILE__, __LINE__);
    SNS_DBG("LanguageId(%d)\n", languageId);
    const UILanguageRes* record = findLanguage(languageId);
    return record != NULL ? textOrEmpty(record->szCommonFile) : std::string();
}

bool ISensorController::getSensorParamRange(int p_nCmd, int& defaultValue, std::string& range)
{
    dnaCmdList list;
    static_assert(sizeof list == ia_cmd_record_size(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET),
                  "the command list is the record of 4112");
    memset(&list, 0, sizeof list);
    if (SNS_SUCCESS != ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list))
        SNS_ASSERT_REPORT0(
            "SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))");
    bool listed = false;
    const s32 nCmds = clampCount(list.cmd_cnt, IA_DNA_CMD_MAX);
    for (s32 i = 0; i < nCmds; ++i)
        if (list.cmd_list[i] == (u32)p_nCmd) listed = true;
    if (!listed || !isRangeCommand(p_nCmd)) return false;

    ia_dynamic_params_attr_st stDynamicParam;
    memset(&stDynamicParam, 0, sizeof stDynamicParam);
    if (SNS_SUCCESS != doIaCmd((u32)p_nCmd, IA_CMD_OPT_GET_PARAM_RNAGE, &stDynamicParam)) {
        SNS_ASSERT_REPORT0("SNS_SUCCESS == doIaCmd(p_nCmd, IA_CMD_OPT_GET_PARAM_RNAGE, (void*)(&stDynamicParam))");
        return false;  // the record holds nothing reliable
    }
    if (stDynamicParam.attr_type != 0) return true;

    defaultValue = stDynamicParam.default_value;
    const s32 nItems = clampCount(stDynamicParam.items_cnt, IA_DNA_ITEM_MAX);
    for (s32 k = 0; k < nItems; ++k) {
        char item[16];
        snprintf(item, sizeof item, "%d", stDynamicParam.item[k]);
        range += item;
        if (k + 1 < nItems) range += " ";
    }
    printf("cmd=%d DefaltParam=%d strParamRange=%s\n", p_nCmd, defaultValue, range.c_str());
    fflush(stdout);
    return true;
}
