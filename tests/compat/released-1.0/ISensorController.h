// The image-sensor parameter controller: the one object through which the camera application drives the ISP.
#ifndef I_SENSOR_CONTROLLER_H
#define I_SENSOR_CONTROLLER_H

#include <atomic>
#include <string>
#include <vector>

#include "QVMutex.h"
#include "SensorTypes.h"

class GThread;
class ModuleConfigure;
class VideoStreamModule;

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
    void printDebugMsg();

    // Applying pairs and the value cache kept in the scheme arrays.
    int setParameters(KeyVal* p_pKeyval, u32 count, bool p_bCache);
    int findFromKeyCmdMap(const keycmd* table, u32 key, keycmd& row);
    int setKeyValToCache(u32 scheme, u32 key, u32 value, bool force);
    int getKeyValFromCache(u32 scheme, u32 key, u32& value);
    bool isKeyValNewest(const KeyVal& pair);
    int doIaCmd(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doIaCmd_User(u32 p_nKey, u32 p_nDir, void* p_pVal);

    // Settings coupled to the video stream.
    void setVideoStreamModule(const VideoStreamModule* module);
    int notifyToVideo(int key, int value);
    int doHwdr(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doImageAdjust(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doDIS(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doMirror(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doBeaway(u32 p_nKey, u32 p_nDir, void* p_pVal);
    void setShowWDRFalg(bool show);
    void setShowBeawayFalg(bool show);
    bool getShowWDRFalg(bool& show);
    bool getShowBeawayFalg(bool& show);

    // Day/night groups, sent as whole records.
    int doDNThr(u32 p_nKey, u32 p_nDir, void* p_pVal);
    int doDNTime(u32 p_nKey, u32 p_nDir, void* p_pVal);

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
    int switch_to(int scheme, bool p_bForce = false);
    int LPR_switch_to(int scheme);
    bool setParamScheme(int p_nScheme);
    bool getParamScheme(int& scheme);
    bool setParamMode(int p_nMode);
    bool getParamMode(int& mode);
    int flush();
    int paramCheck();

    // The sensor thread's iteration and the schedule.
    int sensorThread();
    int judgeCurScheme(int& nScheme, int& nSchedule);

    // Host parameter operations on text.
    bool parseSensorParameter(const std::string& text, std::vector<std::string>& items);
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
    bool getSensorParamRange(int p_nCmd, int& defaultValue, std::string& range);

private:
    friend class SensorControllerProbe;  // tests only: builds a scheme store without init

    ISensorController(const ISensorController&);
    ISensorController& operator=(const ISensorController&);

    // Bits of m_nFlags.
    enum {
        initializing_flag = 0x01,
        initialized_flag = 0x04,
        resetting_flag = 0x08,
        restoring_flag = 0x10,
        switching_flag = 0x20,
        busy_flags = 0x38
    };

    void setFlag(u32 bit);
    void clearFlag(u32 bit);
    bool hasFlag(u32 bits) const;
    // Sets bit when no busy bit is set, in one atomic step; false when busy.
    bool tryClaimFlag(u32 bit);
    // Holding the caller's lock, polls every 0.5 s until bit can be claimed.
    void waitAndClaimFlag(u32 bit);
    void waitWhileBusy();

    void buildKeyCmdMap();
    void prepareSchemeFiles();
    void checkVideoStreams();
    // The current scheme's array, or null while no user or factory scheme is current.
    KeyVal* currentScheme();
    // Cached value of key in scheme s, or 0 when the scheme lacks it.
    u32 cachedOrZero(u32 scheme, u32 key);

    QVMutex m_objMutex;
    GThread* m_pSensorThread;
    std::atomic<int> m_nLastScheme;
    std::atomic<int> m_nCurScheme;
    std::atomic<int> m_nParamMode;
    KeyVal** m_ppUserKeyVal;
    KeyVal* m_pstKeyValTmp;
    KeyVal* m_pFctKeyVal;
    u32 m_nKeyValSum;
    KeyVal* m_pstKeyValWork;
    keycmd* m_pKeyCmdMap;
    u32 m_nVersion;
    VideoStreamModule* m_pVideoStreamModule;
    std::atomic<u32> m_nFlags;
    int m_nLastSchedule;
    bool m_bLprMode;
};

#endif
