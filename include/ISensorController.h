// The image-sensor parameter controller: the one object through which the camera application drives the ISP.
#ifndef I_SENSOR_CONTROLLER_H
#define I_SENSOR_CONTROLLER_H

#include <atomic>
#include <string>
#include <vector>

#include "QVMutex.h"
#include "SensorTypes.h"

// Private member functions stay inside the library: they are neither exported nor part of its ABI.
#if defined(PRAXEL_BUILD)
#define SNS_LOCAL __attribute__((visibility("hidden")))
#else
#define SNS_LOCAL
#endif

class GThread;
class ModuleConfigure;
class VideoStreamModule;

// One per camera: the application constructs it, registers its video stream module, calls init, then the
// operations README.md lists ("The operations an application calls"). Members marked "internal" are public
// only because the key-command table, the sensor thread and the library's own units call them through it;
// an application does not call them.
//
// Threads. Two kinds of threads enter the controller: the application's, calling the operations below, and
// the controller's own sensor thread ("SensorThread"), which wakes once a second, switches schemes by the
// clock (on plate-recognition cameras also by the ISP's day/night state) and, in automatic mode, sends again
// what the ISP refused during a switch.
//
// Notifications. The settings that concern the video stream (wide dynamic range, stabilisation, mirror,
// beaway, image adjustment) reach the registered VideoStreamModule through notifySensorParam on the thread
// that applies them: the application's thread for a host operation; the sensor thread for its switches; the
// thread that calls init or resetParameters for the scheme they apply. A pair left to the switch (below)
// notifies on the sensor thread.
//
// Calling back. From inside a notification a module may call any operation; none waits for the work that
// notified it. Readings (getParameter, getParameters, getBeaway, getMirrorValue, getAllParameters,
// getParamScheme, getParamMode, the UI queries) and flush run. Edits (setParameter, setParameters, restore,
// restoreAeMode, resetToLastParameters) run; a pair of the key being notified is applied right after the pair
// that notified, by the notifying thread. setParamScheme returns false at once while that work keeps the
// controller busy; setParamMode sets the mode at once on the sensor thread, and returns false at once where a
// host operation notified while the controller was busy; resetParameters returns false at once; init
// returns false and uinit returns at once without stopping anything (the work that notified still needs the
// store). On the sensor thread a called-back operation runs without the controller's lock, as the switch
// itself does, so a module's own lock held there never meets an application operation that holds the mutex.
//
// Waits. The sensor thread never waits for the application: a switch that is due while a host operation
// sets values starts at a later iteration. Host edits and readings wait only for the controller's lock, that
// is for another host operation, never for a switch: a set that meets a switch applying the same key returns
// at once and leaves its pair to the switch, which applies it right after its own (the ISP's answer to it is
// then not the caller's result; a refusal is sent again by the sensor thread). setParamScheme and
// setParamMode wait, polling every 0.5 s without holding the lock, while a reset, a re-application of the
// stored scheme or a switch is in progress; resetParameters waits, without the lock, for the one pair a switch
// of the sensor thread is sending. So an application must not hold a lock of its own that its module takes in
// a notification while it calls one of these three. A notification on an application thread comes inside
// that thread's operation, under the lock: a lock the module takes there must not be held by another of the
// application's threads while that thread calls an operation that takes the controller's lock.

class SNS_API ISensorController {
public:
    ISensorController();
    ~ISensorController();

    // Lifecycle.
    bool init(const ModuleConfigure& p_objModuleConfigure);
    void uinit();
    bool resetParameters();
    int getSensorType();
    int getSensorStatus();
    void printDebugMsg();  // internal: does nothing; the first release exports it, so it stays

    // Applying pairs and the value cache kept in the scheme arrays.
    int setParameters(KeyVal* p_pKeyval, u32 count, bool p_bCache);  // internal: takes no lock (the text form does)
    int findFromKeyCmdMap(const keycmd* table, u32 key, keycmd& row);  // internal
    int setKeyValToCache(u32 scheme, u32 key, u32 value, bool force);  // internal
    int getKeyValFromCache(u32 scheme, u32 key, u32& value);  // internal
    bool isKeyValNewest(const KeyVal& pair);  // internal
    int doIaCmd(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: one ISP command, nothing recorded
    int doIaCmd_User(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: the handler of the one-shot actions

    // Settings coupled to the video stream.
    void setVideoStreamModule(const VideoStreamModule* module);
    int notifyToVideo(int key, int value);  // internal: the handlers' notification
    int doHwdr(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    int doImageAdjust(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    int doDIS(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    int doMirror(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    int doBeaway(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    // The show flags. "Falg" is the first release's spelling of the exported names, kept so that
    // applications built against it still link (also g_bShoWBeawayFalg and setshowWDRFalg in SensorTypes.h).
    void setShowWDRFalg(bool show);
    void setShowBeawayFalg(bool show);
    bool getShowWDRFalg(bool& show);
    bool getShowBeawayFalg(bool& show);

    // Day/night groups, sent as whole records.
    int doDNThr(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler
    int doDNTime(u32 p_nKey, u32 p_nDir, void* p_pVal);  // internal: a key handler

    // Lens and status commands.
    bool focusFar();
    bool focusNear();
    bool irisUp();
    bool irisDown();
    bool zoomIn();
    bool zoomOut();
    bool setZoomValue(int position);
    bool getZoomValue(int& position, int& ratio);
    bool setPTZRunState(int state);
    bool setFocusValue(int position);
    bool getFocusValue(int& position);
    bool setFocusMode(int mode);
    bool getFocusMode(int& mode);
    bool getDNMode(int& state);
    bool getAFStatistic(unsigned& value);
    bool getWDR(int& mode);
    bool getCmdExecStatus(int command, int& status);

    // Schemes.
    int switch_to(int scheme, bool p_bForce = false);  // internal: applications call setParamScheme
    int LPR_switch_to(int scheme);  // internal: the plate camera's switch
    bool setParamScheme(int p_nScheme);
    bool getParamScheme(int& scheme);
    bool setParamMode(int p_nMode);
    bool getParamMode(int& mode);
    int flush();
    int paramCheck();  // internal: flush's window check

    // The sensor thread's iteration and the schedule.
    int sensorThread();  // internal: one iteration
    int judgeCurScheme(int& nScheme, int& nSchedule);  // internal

    // Host parameter operations on text.
    bool parseSensorParameter(const std::string& text, std::vector<std::string>& items);  // internal: id lists
    int setParameters(const std::string& p_Parameters, bool p_bCache);
    int setParameter(int key, int value, bool p_bCache);
    bool getParameter(int p_nKey, int& p_nVal);
    bool getBeaway(int& value);
    bool getMirrorValue(int& value);
    bool getParameters(const std::string& p_strIds, std::string& out);
    bool getAllParameters(std::string& out);
    int restore(int p_nKey);
    bool restoreAeMode();
    bool resetToLastParameters();
    int SensorCheck(std::string& text);
    bool getCameraVerInf(std::string& out);

    // UI resources.
    std::string getUIStyleFile();
    std::string getUILanguageFile(int languageId);
    std::string getUICommonFile(int languageId);
    // The ISP's default and offered values of a range command (49, 50, 82, 1537), the values appended to range
    // with a blank between them. False when p_nCmd is no range command, when the ISP does not list it, or when
    // the ISP refuses its attribute query; defaultValue and range then stay as they were.
    bool getSensorParamRange(int p_nCmd, int& defaultValue, std::string& range);

private:
    ISensorController(const ISensorController&);
    ISensorController& operator=(const ISensorController&);

    // Bits of m_nFlags.
    enum {
        initializing_flag = 0x01,
        initialized_flag = 0x04,
        resetting_flag = 0x08,
        restoring_flag = 0x10,
        switching_flag = 0x20,
        busy_flags = 0x38,
        // Held by a host operation that sets values of the current scheme: the sensor thread starts no switch
        // meanwhile, so that one operation's pairs land in one scheme. It never makes the host wait.
        setting_flag = 0x40
    };
    // How applyPairs treats the positions it meets held by another party, and a reset.
    enum {
        apply_send = 0,       // host pairs: left to the holder as they are
        apply_switch = 1,     // a scheme's pairs: the holder makes the ISP hold the current scheme's value
        apply_stop_on_reset = 2  // a switch of the sensor thread: ends after the pair under way when a reset begins
    };

    SNS_LOCAL void setFlag(u32 bit);
    SNS_LOCAL void clearFlag(u32 bit);
    SNS_LOCAL bool hasFlag(u32 bits) const;
    // Sets bit when none of the blockers is set, in one atomic step; false when blocked.
    SNS_LOCAL bool tryClaimFlag(u32 bit, u32 blockers = busy_flags);
    // Clears switching_flag and tells a reset waiting for the switch to end.
    SNS_LOCAL void endSwitch();
    // The current scheme, once a switch that has claimed switching_flag has also made its scheme current.
    SNS_LOCAL int settledCurrentScheme();

    SNS_LOCAL void buildKeyCmdMap();
    SNS_LOCAL void prepareSchemeFiles();
    SNS_LOCAL void checkVideoStreams(const std::string& hardwareModel);
    // The current scheme's array, or null while no user or factory scheme is current.
    SNS_LOCAL KeyVal* currentScheme();
    // Cached value of key in scheme s, or 0 when the scheme lacks it.
    SNS_LOCAL u32 cachedOrZero(u32 scheme, u32 key);
    // switch_to with the result of applying the scheme (switch_to itself always succeeds).
    SNS_LOCAL int switchScheme(int scheme, bool p_bForce, u32 mode);
    // Position of key in the scheme arrays, or -1.
    SNS_LOCAL int positionOf(u32 key) const;

    // The dispatch: setParameters on arrays, with the position claims and the mode above.
    SNS_LOCAL int applyPairs(KeyVal* p_pKeyval, u32 count, bool p_bCache, u32 mode);
    // One pair whose position (pos, or -1 for a key outside the scheme arrays) the caller holds; records in
    // scheme. Returns the handler's result.
    // (Inline: defined and used in the dispatch's own source only.)
    SNS_LOCAL inline int applyPair(KeyVal& pair, u32 index, bool p_bCache, int pos, int scheme);
    // Its send of value, the pair's value as applyPair read it, for a pair that is not skipped.
    SNS_LOCAL int sendPair(KeyVal& pair, s32 value, u32 index, bool p_bCache, int pos, int scheme);
    // isKeyValNewest for a pair whose ISP state lies at statePos (-1: the records tell) and whose position
    // in the scheme arrays positionOf gave as pos.
    SNS_LOCAL bool isNewestAt(u32 key, s32 value, int statePos, int pos);
    // Gives up the claim on pos after applying the pairs that other parties left to it meanwhile.
    SNS_LOCAL void releasePosition(int pos);
    // The value the ISP is to hold for pos in the current scheme.
    SNS_LOCAL s32 targetValue(int pos);
    // The pairs a switch did not get into the ISP: the sensor thread sends them again (retryUnapplied).
    SNS_LOCAL void markForRetry(const KeyVal* pairs, u32 count);
    SNS_LOCAL void retryUnapplied();

    // The members of the first release, in its order (84 bytes on the 32-bit targets): the application
    // allocates the object, so their layout is part of the interface. Further state lives in the record that
    // init allocates beside the scheme store (src/SensorRuntime.h).
    QVMutex m_objMutex;
    GThread* m_pSensorThread;
    std::atomic<int> m_nLastScheme;
    std::atomic<int> m_nCurScheme;
    std::atomic<int> m_nParamMode;
    KeyVal** m_ppUserKeyVal;
    // The text operations' work array, m_nKeyValSum pairs: setParameters on a text and resetToLastParameters
    // read their pairs into it, under the mutex (a call made from inside a notification uses an array on its
    // own stack instead).
    KeyVal* m_pstKeyValTmp;
    KeyVal* m_pFctKeyVal;
    u32 m_nKeyValSum;
    // The switch's and start-up's scratch, 100 pairs: the plate-recognition switch of the sensor thread copies
    // its scheme here to send it with the day/night mode at 0, and init builds the night scheme here. Apart
    // from m_pstKeyValTmp because the sensor thread takes no mutex: it must never share the host's array.
    KeyVal* m_pstKeyValWork;
    keycmd* m_pKeyCmdMap;
    // The stored form of the scheme files (8), kept in "snsversion.cfg". Raise it when the bytes of a scheme
    // file come to mean something else (the pair record, its byte order, the schedule keys leading each
    // file): a start that finds another version deletes every scheme file and rebuilds it from the factory
    // set. A style update that adds, removes or moves keys needs none: a file of another layout is read by key.
    u32 m_nVersion;
    VideoStreamModule* m_pVideoStreamModule;
    std::atomic<u32> m_nFlags;
    int m_nLastSchedule;
    bool m_bLprMode;
    // No member beyond these: the application allocates the object from the header it was built with.
};

#endif
