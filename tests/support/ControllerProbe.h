// Test seam: reaches into a controller to give it a scheme store without init, or to read and steer its state.
#ifndef CONTROLLER_PROBE_H
#define CONTROLLER_PROBE_H

#include <thread>
#include <vector>

#include "ISensorController.h"

// Builds a store of the given schemes (all of one length; the last one is the factory scheme) and the
// key-command table, and sets the current scheme. Release with release() before the controller dies.
// On a controller started with init, the readers and the flag operations are safe while its sensor thread
// runs, except lastSchedule, which the thread alone touches: read it after uinit. setLast, setLprMode and
// setLastSchedule are not meant for a running thread; setCurrent is, as an atomic store.
class SensorControllerProbe {
public:
    explicit SensorControllerProbe(ISensorController& controller) : m_c(controller) {}

    void install(const std::vector<std::vector<KeyVal>>& schemes, int current);
    void release();
    void setCurrent(int scheme) { m_c.m_nCurScheme = scheme; }
    void setLast(int scheme) { m_c.m_nLastScheme = scheme; }
    // Replaces every bit, initialized_flag included; raiseFlags and dropFlags touch only the given bits.
    void setFlags(u32 flags) { m_c.m_nFlags = flags; }
    void raiseFlags(u32 bits) { m_c.m_nFlags.fetch_or(bits); }
    void dropFlags(u32 bits) { m_c.m_nFlags.fetch_and(~bits); }
    u32 flags() const { return m_c.m_nFlags.load(); }
    // Sets bit once no busy bit is set, as the controller's own operations claim theirs: a claimed busy bit
    // means no switch runs and none starts until dropFlags.
    void claimFlag(u32 bit);
    KeyVal* scheme(int s) { return m_c.m_ppUserKeyVal[s]; }
    keycmd* table() { return m_c.m_pKeyCmdMap; }
    void setLprMode(bool on) { m_c.m_bLprMode = on; }
    bool lprMode() const { return m_c.m_bLprMode; }
    int lastSchedule() const { return m_c.m_nLastSchedule; }
    void setLastSchedule(int value) { m_c.m_nLastSchedule = value; }

    // Read without the controller's mutex, so a test can watch them while host operations run.
    int current() const { return m_c.m_nCurScheme.load(); }
    int last() const { return m_c.m_nLastScheme.load(); }
    int paramMode() const { return m_c.m_nParamMode.load(); }
    u32 keyValSum() const { return m_c.m_nKeyValSum; }
    bool hasSchemeStore() const { return m_c.m_ppUserKeyVal != nullptr; }
    const KeyVal* factory() const { return m_c.m_pFctKeyVal; }
    // A copy of scheme s as it stands in memory (empty without a store).
    std::vector<KeyVal> schemeCopy(int s) const;

    static const u32 kSwitching = ISensorController::switching_flag;
    static const u32 kRestoring = ISensorController::restoring_flag;
    static const u32 kResetting = ISensorController::resetting_flag;
    static const u32 kInitializing = ISensorController::initializing_flag;
    static const u32 kInitialized = ISensorController::initialized_flag;
    static const u32 kBusy = ISensorController::busy_flags;

private:
    ISensorController& m_c;
};

#endif
