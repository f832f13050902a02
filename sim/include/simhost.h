// Controls of the simulated host that only tests and tools use: device root, faults, clock, video module.
#ifndef SIM_HOST_H
#define SIM_HOST_H

#include "VideoStreamModule.h"
#include "qvtypes.h"

#include <string>
#include <utility>
#include <vector>

namespace simhost {

// The line on stderr with which the host refuses to work without a device root.
const char kNoDeviceRootMessage[] =
    "the simulated host keeps the device's files under a device root: set SENSOR_ROOT=DIR";

// "$SENSOR_ROOT" + devicePath when SENSOR_ROOT is set and not empty. Without a root it returns "" and the
// caller fails: the device paths are never taken as this machine's own. The first refusal after a root was
// last seen prints kNoDeviceRootMessage on stderr, later ones stay silent.
QV_HOST_API std::string hostPath(const std::string& devicePath);

// The device root as it stands now ("" when none).
QV_HOST_API std::string deviceRoot();

// A device path that cannot leave the root: it starts with "/" and no part of it is "..".
QV_HOST_API bool staysInRoot(const std::string& devicePath);

// The value of a key in a section of a machine information file (a device path), read by the rules of
// SystemInfoParser::parseMachineInfo (keys before any section header belong to [machine]; a key given twice:
// the last one counts). False when the file cannot be read or has no such key; value is then untouched.
QV_HOST_API bool machineSetting(const std::string& devicePath, const std::string& section, const std::string& key,
                                std::string& value);

// --- File faults (QVFile, and the logger for a full disk). Process-wide; an empty prefix matches every
// path. Prefixes are compared with the device path as the caller gave it.

// Every open of a path starting with the prefix fails. Several prefixes may be active.
QV_HOST_API void failOpens(const std::string& devicePathPrefix);
// QVFile reads stop at file offset `bytes`: the read that crosses it comes up short, later ones move nothing.
QV_HOST_API void shortReadsAfter(long bytes, const std::string& devicePathPrefix = "");
// QVFile writes stop at file offset `bytes` (for a file written from its start: after `bytes` in total): the
// write that crosses it moves the bytes up to it and reports just those, later ones move nothing.
QV_HOST_API void shortWritesAfter(long bytes, const std::string& devicePathPrefix = "");
// Every write moves 0 bytes, as on a full flash. Also keeps the logger from appending.
QV_HOST_API void setDiskFull(bool full, const std::string& devicePathPrefix = "");
QV_HOST_API void clearFileFaults();

// --- Time.

// Factor applied to every QuelvaTime::wait (1.0 real time; tests use e.g. 0.01). The initial factor comes
// from env SENSOR_WAIT_SCALE when set.
QV_HOST_API void setWaitScale(double factor);
QV_HOST_API double waitScale();
// How many QuelvaTime::wait calls were made in this process so far, on any thread: a test sees that a thread
// it cannot watch otherwise has begun polling.
QV_HOST_API unsigned long waitCalls();

// Pins the hour and minute that QVDeviceTime reports; the date and seconds stay real. The initial pin comes
// from env SENSOR_CLOCK="HH:MM" when set.
QV_HOST_API void pinClock(int hour, int minute);
QV_HOST_API void unpinClock();

// --- Threads.

// How many body calls the host threads of that name have completed (GThread), in this process so far.
// A test that needs the sensor thread to have decided after a change waits for this to grow by two: the
// iteration under way at the change may have decided before it.
QV_HOST_API unsigned long threadIterations(const std::string& name);

// --- Video stream module.

// A VideoStreamModule whose recorded notifications and stream answers can be read and steered. Every
// VideoStreamModule records the same way; this class only opens that record to tests.
class QV_HOST_API RecordingVideoModule : public VideoStreamModule {
public:
    typedef std::pair<int, int> Notification;  // key, value

    RecordingVideoModule();
    ~RecordingVideoModule() override;

    std::vector<Notification> notifications() const;  // in the order they came
    void clearNotifications();
    void setStreams(const std::vector<AVStreamParam>& streams);
    void failNotification(int key);  // notifySensorParam(key, ...) returns -1 and records nothing
    void clearNotificationFailures();
    void failQuery(bool fail);  // getStreamParams returns -1 and leaves the list as it was
};

}  // namespace simhost

#endif
