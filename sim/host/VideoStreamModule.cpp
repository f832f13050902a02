// The video stream module as the sim provides it: records notifications and answers a configured stream list.
#include "VideoStreamModule.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "simhost.h"

namespace {

// The header leaves the class without room for state, so each module's record lives here, keyed by object.
struct ModuleState {
    std::vector<simhost::RecordingVideoModule::Notification> notifications;
    // A new module answers with one stream, frame rate 25, encoder type 0 and height 1080, until
    // setStreams replaces the list.
    std::vector<AVStreamParam> streams{AVStreamParam(25, 0, 1080)};
    std::set<int> failingKeys;
    bool queryFails = false;
};

// One lock guards the map and every record in it. Each method holds it for its whole access, so a
// test may read a record while another thread notifies.
struct Registry {
    std::mutex lock;
    std::map<const VideoStreamModule*, ModuleState> modules;
};

// Built on the first call, so a module constructed during static initialisation in another source
// file already finds it.
Registry& registry() {
    static Registry* instance = new Registry;  // outlives modules destroyed during exit
    return *instance;
}

}  // namespace

AVStreamParam::AVStreamParam() : m_nFrameRate(0), m_nVideoEncoderType(0), m_nVideoHeight(0) {}
AVStreamParam::AVStreamParam(int frameRate, int videoEncoderType, int videoHeight)
    : m_nFrameRate(frameRate), m_nVideoEncoderType(videoEncoderType), m_nVideoHeight(videoHeight) {}
int AVStreamParam::getFrameRate() const { return m_nFrameRate; }
int AVStreamParam::getVideoEncoderType() const { return m_nVideoEncoderType; }
int AVStreamParam::getVideoHeight() const { return m_nVideoHeight; }

VideoStreamModule::VideoStreamModule() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Assigning, not inserting, gives a fresh record even if the address already has an entry.
    r.modules[this] = ModuleState();
}

VideoStreamModule::~VideoStreamModule() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.modules.erase(this);
}

int VideoStreamModule::notifySensorParam(int key, int value) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    ModuleState& s = r.modules[this];
    // Checked before the append: with key 7 failing, (7, 1) leaves no trace while (8, 1) is still
    // recorded.
    if (s.failingKeys.count(key)) return -1;
    s.notifications.push_back(std::make_pair(key, value));
    return 0;
}

int VideoStreamModule::getStreamParams(std::vector<AVStreamParam>& streams) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const ModuleState& s = r.modules[this];
    if (s.queryFails) return -1;
    // Replaces the caller's list rather than adding to it; an empty configured list empties it and
    // still counts as success.
    streams = s.streams;
    return 0;
}

namespace simhost {

RecordingVideoModule::RecordingVideoModule() {}
// The base destructor, which runs after this one, erases the record.
RecordingVideoModule::~RecordingVideoModule() {}

std::vector<RecordingVideoModule::Notification> RecordingVideoModule::notifications() const {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The copy is made before the guard releases the lock, so later notifications do not alter
    // what the caller holds.
    return r.modules[this].notifications;
}

void RecordingVideoModule::clearNotifications() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.modules[this].notifications.clear();
}

void RecordingVideoModule::setStreams(const std::vector<AVStreamParam>& streams) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.modules[this].streams = streams;
}

void RecordingVideoModule::failNotification(int key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A set, so marking a key twice is the same as once; it stays marked until
    // clearNotificationFailures.
    r.modules[this].failingKeys.insert(key);
}

void RecordingVideoModule::clearNotificationFailures() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.modules[this].failingKeys.clear();
}

void RecordingVideoModule::failQuery(bool fail) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The configured streams are kept, so passing false brings the earlier answer back.
    r.modules[this].queryFails = fail;
}

}  // namespace simhost
