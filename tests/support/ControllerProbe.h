// Test seam: reaches into a controller to give it a scheme store and a table without init.
#ifndef CONTROLLER_PROBE_H
#define CONTROLLER_PROBE_H

#include <vector>

#include "ISensorController.h"

// Builds a store of the given schemes (all of one length; the last one is the factory scheme) and the
// key-command table, and sets the current scheme. Release with release() before the controller dies.
class SensorControllerProbe {
public:
    explicit SensorControllerProbe(ISensorController& controller) : m_c(controller) {}

    void install(const std::vector<std::vector<KeyVal>>& schemes, int current);
    void release();
    void setCurrent(int scheme) { m_c.m_nCurScheme = scheme; }
    void setLast(int scheme) { m_c.m_nLastScheme = scheme; }
    void setFlags(u32 flags) { m_c.m_nFlags = flags; }
    u32 flags() const { return m_c.m_nFlags.load(); }
    KeyVal* scheme(int s) { return m_c.m_ppUserKeyVal[s]; }
    keycmd* table() { return m_c.m_pKeyCmdMap; }
    void setLprMode(bool on) { m_c.m_bLprMode = on; }
    bool lprMode() const { return m_c.m_bLprMode; }
    int lastSchedule() const { return m_c.m_nLastSchedule; }
    void setLastSchedule(int value) { m_c.m_nLastSchedule = value; }

    static const u32 kSwitching = ISensorController::switching_flag;
    static const u32 kRestoring = ISensorController::restoring_flag;
    static const u32 kResetting = ISensorController::resetting_flag;
    static const u32 kInitializing = ISensorController::initializing_flag;

private:
    ISensorController& m_c;
};

#endif
