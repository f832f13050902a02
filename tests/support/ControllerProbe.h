// Test seam: reaches into a controller to give it a scheme store without init, or to read and steer its state.
// It reaches the private members from the tests alone (ControllerProbe.cpp says how): the public header
// names no test.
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
    void setCurrent(int scheme);
    void setLast(int scheme);
    // Replaces every bit, initialized_flag included; raiseFlags and dropFlags touch only the given bits.
    void setFlags(u32 flags);
    void raiseFlags(u32 bits);
    void dropFlags(u32 bits);
    u32 flags() const;
    // Sets bit once no busy bit is set, as the controller's own operations claim theirs: a claimed busy bit
    // means no switch runs and none starts until dropFlags.
    void claimFlag(u32 bit);
    KeyVal* scheme(int s);
    keycmd* table();
    void setLprMode(bool on);
    bool lprMode() const;
    int lastSchedule() const;
    void setLastSchedule(int value);

    // Read without the controller's mutex, so a test can watch them while host operations run.
    int current() const;
    int last() const;
    int paramMode() const;
    u32 keyValSum() const;
    bool hasSchemeStore() const;
    const KeyVal* factory() const;
    // A copy of scheme s as it stands in memory (empty without a store).
    std::vector<KeyVal> schemeCopy(int s) const;

    // The bits of the controller's flags.
    static const u32 kSwitching;
    static const u32 kRestoring;
    static const u32 kResetting;
    static const u32 kInitializing;
    static const u32 kInitialized;
    static const u32 kBusy;

private:
    ISensorController& m_c;
};

#endif
