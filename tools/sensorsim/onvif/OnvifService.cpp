// The operations: each reads its arguments from the request's tree, makes its changes as sensorsim commands
// and writes its answer's markup. Refusals are SOAP faults with ONVIF's codes.
#include "OnvifService.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "ImagingMap.h"
#include "Parse.h"
#include "Picture.h"
#include "QVDeviceTime.h"
#include "Session.h"

namespace sensorsim {

// Answers ONVIF's SOAP requests for one running camera. A request is parsed into an envelope,
// admitted by the guard unless it asks for the date and time, found in a table by namespace and
// name, and run by a member of Impl whose markup becomes the answer's body. Reads go through look,
// which holds the camera's session and hands back plain values; changes leave as command lines
// through camera.run, with continuous focus moves driven by the mover. An operation refuses by
// throwing Refused, which handle turns into a fault. The mover must be stopped before the camera
// goes away, which stop and the destructor see to.
const char kDeviceServicePath[] = "/onvif/device_service";
const char kSnapshotPath[] = "/onvif/snapshot.jpg";

namespace {

using onvif::Element;
using onvif::Entry;
using onvif::Fault;
using onvif::leaf;
using onvif::node;

// There is one source and one profile, so their tokens are constants. The answers print them, and
// checkSource and checkProfile compare requests with the same ones, so a change here alters what
// clients are told and what is accepted together.
const char kVideoSource[] = "video0";
const char kProfile[] = "profile0";
const char kSourceConfiguration[] = "vsconf0";
const char kEncoderConfiguration[] = "venc0";
// A preset's token is this prefix and the scheme's number: preset writes "scheme2" for scheme 2,
// and setCurrentPreset takes the prefix off again.
const char kPresetPrefix[] = "scheme";

// A refusal on its way out of an operation.
struct Refused {
    // Carries the finished fault, so the catch in handle needs to know nothing of the operation
    // that threw it.
    Fault fault;
};

// sender tells whose mistake it is: true for the request's, false for the device's. The subcodes
// go from the general to the particular, as in ter:InvalidArgVal, ter:NoSource. As it never
// returns, the code after a check may rely on what was checked, such as a pointer not being null.
[[noreturn]] void refuse(bool sender, std::vector<std::string> subcodes, const std::string& reason) {
    Fault fault;
    fault.sender = sender;
    fault.subcodes = std::move(subcodes);
    fault.reason = reason;
    throw Refused{fault};
}

// The markup of entries by their paths: groups open once, in the order their first entry comes; a path given
// again (a choice of a list) is another element beside the first.
struct Tree {
    // One part of a path, without namespace prefix; markup puts the prefix on. The root's name
    // stays empty and is not written.
    std::string name;
    std::string text;
    std::vector<Tree> children;
    // Set for a part that had a slash after it. The flag is needed because an empty list of
    // children does not tell a group from a leaf.
    bool group = false;
};

// Walks one part of the path per call. The paths A/B, A/C and A/B with the texts 1, 2 and 3 give a
// single A holding B=1, C=2 and B=3, in that order.
void insert(Tree& tree, const std::string& path, const std::string& text) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
        // The last part is appended without a look for its name, which is what keeps the repeated
        // choices of a list as separate elements.
        tree.children.push_back({path, text, {}, false});
        return;
    }
    const std::string first = path.substr(0, slash);
    // Looks among the groups alone: a leaf that happens to have this name must not become a
    // parent, as markup would then drop the children put under it.
    for (Tree& child : tree.children)
        if (child.group && child.name == first) return insert(child, path.substr(slash + 1), text);
    // push_back may move the children in memory, so the new group is reached through back()
    // afterwards and not through an earlier reference.
    tree.children.push_back({first, "", {}, true});
    insert(tree.children.back(), path.substr(slash + 1), text);
}

// Depth first, keeping the order of insertion: a group's content is built before the group is
// wrapped around it.
std::string markup(const Tree& tree, const std::string& prefix) {
    std::string out;
    for (const Tree& child : tree.children)
        out += child.group ? node(prefix + child.name, markup(child, prefix)) : leaf(prefix + child.name, child.text);
    return out;
}

// Goes the opposite way to flatten: paths without prefixes become nested elements, with tt: on
// every level.
std::string markup(const std::vector<Entry>& entries) {
    Tree tree;
    for (const Entry& entry : entries) insert(tree, entry.path, entry.text);
    return markup(tree, "tt:");
}

// The request's leaves by their paths, as the mapping reads them.
void flatten(const Element& element, const std::string& prefix, std::vector<Entry>& entries) {
    // An element without children counts as a leaf even when its text is empty, so an empty group
    // arrives as an entry under its own path. The text of an element that has children is dropped,
    // and so are namespaces: a path holds names alone.
    for (const Element& child : element.children) {
        if (child.children.empty()) entries.push_back({prefix + child.name, child.text});
        else flatten(child, prefix + child.name + "/", entries);
    }
}

std::string number(long value) { return std::to_string(value); }

// Takes the four spellings of an XML Schema boolean, after trimming and with case mattering, so
// "TRUE" fails. On failure value is left as it was.
bool parseBoolean(const std::string& text, bool& value) {
    const std::string t = onvif::trimmed(text);
    if (t == "true" || t == "1") value = true;
    else if (t == "false" || t == "0") value = false;
    else return false;
    return true;
}

// Time is written before Date because the schema's DateTime type is a sequence in that order.
std::string dateTime(const char* name, int year, int month, int day, int hour, int minute, int second) {
    return node(name, node("tt:Time", leaf("tt:Hour", number(hour)) + leaf("tt:Minute", number(minute)) +
                                          leaf("tt:Second", number(second))) +
                          node("tt:Date", leaf("tt:Year", number(year)) + leaf("tt:Month", number(month)) +
                                              leaf("tt:Day", number(day))));
}

// A scope item's last part: what a URI may hold as it is, the rest percent-encoded.
std::string scopePart(const std::string& text) {
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. The
    // loop's unsigned char matters: isalnum is undefined for negative values other than EOF, which
    // bytes above 127 would be where char is signed.
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits give the first digit and the low four the second: a slash, 0x2F,
            // becomes %2F.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The first stream the video module reports, as the media service describes it.
struct Stream {
    // These values stand when the module reports no stream, or reports a height or rate that is
    // not above zero.
    int width = 1920;
    int height = 1080;
    int rate = 25;
};

}  // namespace

struct OnvifService::Impl {
    // The mover's callback keeps this pointer, so an Impl must stay where it was made;
    // OnvifService holds it by pointer.
    Impl(Camera& running, const onvif::Account& account, const std::string& programVersion)
        : camera(running), guard(account), version(programVersion),
          mover([this](bool far, std::string& error) { return step(far, error); }) {
        // Without a token no snapshot is served at all.
        if (!onvif::randomToken(snapshotToken)) snapshotToken.clear();
    }

    // Held by reference, so the camera must outlive the service. It is declared before the mover,
    // whose callback uses it, and is therefore bound first.
    Camera& camera;
    onvif::Guard guard;
    std::string version;
    onvif::FocusMover mover;
    std::string snapshotToken;  // made for this run; the snapshot's address carries it
    // An operation's arguments, and where the client reached the service.
    using Operation = std::string (Impl::*)(const Element& request, const std::string& address);

    // A sensorsim command line: its refusals become faults. Bad input is the sender's; a refusal of the
    // library or the ISP is the device's.
    void command(const std::string& line, const char* subcode, const std::string& context = "") {
        // Any status but kOk ends the operation here. Bad input from a "scheme" command, for
        // example, gives a sender's fault with ter:InvalidArgVal and ter:NoImagingPreset, while
        // another failure gives ter:Action with the same second code. The callers finish their
        // look before they come here, so the session is not held by them while the command runs.
        const sensorsim::Reply reply = camera.run(line);
        if (reply.status == kOk) return;
        refuse(reply.status == kBadInput, {reply.status == kBadInput ? "ter:InvalidArgVal" : "ter:Action", subcode},
               context + reply.error);
    }

    // One focus step for the mover. It reports failure by its result and error instead of throwing
    // Refused, since the caller is the mover and not an operation.
    bool step(bool far, std::string& error) {
        const sensorsim::Reply reply = camera.run(far ? "focus far" : "focus near");
        error = reply.error;
        return reply.status == kOk;
    }

    // A read of the running session, holding the camera.
    template <class F>
    auto look(F f) -> decltype(f(std::declval<Session&>())) {
        // What f returns outlives the hold on the camera, so f should return copies and no pointer
        // or reference into the session. The lambdas passed here do so, and none of them throws
        // Refused.
        return camera.withSession(f);
    }

    // The imaging operations call this first, before they touch the camera; the one for the
    // service's capabilities has no source to check. The token is cut to 60 characters in the
    // reason, which bounds the answer whatever the request held.
    static void checkSource(const Element& request) {
        const std::string token = onvif::trimmed(request.childText("VideoSourceToken"));
        if (token != kVideoSource)
            refuse(true, {"ter:InvalidArgVal", "ter:NoSource"},
                   "no video source \"" + token.substr(0, 60) + "\": this camera has " + kVideoSource);
    }

    // The same check for the media service; only getSnapshotUri takes a profile.
    static void checkProfile(const Element& request) {
        const std::string token = onvif::trimmed(request.childText("ProfileToken"));
        if (token != kProfile)
            refuse(true, {"ter:InvalidArgVal", "ter:NoProfile"},
                   "no media profile \"" + token.substr(0, 60) + "\": this camera has " + kProfile);
    }

    // The keys as a client of the camera reads them; the focus mode as the lens holds it, which a focus step
    // changes without the scheme.
    static onvif::KeyReader reader(Session& session) {
        // The returned function refers to the session's controller, so it may be used only inside
        // the look that supplied the session. Both callers use it up there and do not let it out.
        ISensorController& controller = session.controller();
        return [&controller](u32 key, s32& value) {
            // Starts at 0 and is copied to value even when the read fails, so a caller must go by
            // the returned bool and not by the number.
            int read = 0;
            const bool done = key == KEY_AUTO_FOCUS_MODE ? controller.getFocusMode(read)
                                                         : controller.getParameter(static_cast<int>(key), read);
            value = read;
            return done;
        };
    }

    // The three services share one address: handle tells them apart by the namespace of the
    // operation and not by the path.
    static std::string xaddr(const std::string& address) { return address + kDeviceServicePath; }

    // ---- Device

    std::string getSystemDateAndTime(const Element&, const std::string&) {
        const std::time_t now = std::time(nullptr);
        // gmtime_r fills a struct of this call's own, where gmtime would share one static buffer
        // between the threads that serve requests. tm counts years from 1900 and months from 0, so
        // tm_year 125 with tm_mon 0 is written as 2025 and 1.
        struct tm utc;
        gmtime_r(&now, &utc);
        // The local time comes from the device's time functions and not from the same reading as
        // UTC, so the two are independent answers.
        const QVDateTime local = QVDeviceTime::getCurrentTime();
        return node("tds:GetSystemDateAndTimeResponse",
                    node("tds:SystemDateAndTime",
                         leaf("tt:DateTimeType", "Manual") + leaf("tt:DaylightSavings", "false") +
                             dateTime("tt:UTCDateTime", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                      utc.tm_min, utc.tm_sec) +
                             dateTime("tt:LocalDateTime", local.year, local.month, local.day, local.hour,
                                      local.minute, local.second)));
    }

    // UsernameToken is the single attribute set to true. getCapabilities states many of the same
    // facts in its own element form, so a capability that changes has to be changed in both
    // places.
    std::string deviceCapabilities() const {
        return "<tds:Capabilities><tds:Network IPFilter=\"false\" ZeroConfiguration=\"false\" IPVersion6=\"false\" "
               "DynDNS=\"false\"/><tds:Security TLS1.0=\"false\" TLS1.1=\"false\" TLS1.2=\"false\" "
               "OnboardKeyGeneration=\"false\" AccessPolicyConfig=\"false\" DefaultAccessPolicy=\"false\" "
               "Dot1X=\"false\" RemoteUserHandling=\"false\" X.509Token=\"false\" SAMLToken=\"false\" "
               "KerberosToken=\"false\" UsernameToken=\"true\" HttpDigest=\"false\" RELToken=\"false\"/>"
               "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"false\" RemoteDiscovery=\"false\" "
               "SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\"/></tds:Capabilities>";
    }

    // Must agree with getProfiles and getSnapshotUri: one profile, a snapshot address, and no RTP
    // transport.
    std::string mediaCapabilities() const {
        return "<trt:Capabilities SnapshotUri=\"true\" Rotation=\"false\"><trt:ProfileCapabilities "
               "MaximumNumberOfProfiles=\"1\"/><trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"false\" "
               "RTP_RTSP_TCP=\"false\"/></trt:Capabilities>";
    }

    // Unlike the other two this depends on the camera: stabilization is offered when the adapted
    // style has a setting for it, which is asked anew at each call.
    std::string imagingCapabilities() {
        const bool stabilization = look([](Session& session) {
            return onvif::ImagingMap(session.adaptedStyle()).offers("Extension/ImageStabilization/Mode");
        });
        return std::string("<timg:Capabilities ImageStabilization=\"") + (stabilization ? "true" : "false") +
               "\" Presets=\"true\" AdaptablePreset=\"false\"/>";
    }

    std::string getServices(const Element& request, const std::string& address) {
        // A missing element counts as false, but one that is present must hold a readable boolean.
        bool capabilities = false;
        if (request.child("IncludeCapability") && !parseBoolean(request.childText("IncludeCapability"), capabilities))
            refuse(true, {"ter:InvalidArgVal"}, "IncludeCapability is true or false");
        // capabilities decides only whether caps is written. The strings are built as arguments
        // either way, so the imaging part reads the session even when the client did not ask for
        // capabilities.
        auto service = [&](const char* ns, const std::string& caps, int major, int minor) {
            return node("tds:Service", leaf("tds:Namespace", ns) + leaf("tds:XAddr", xaddr(address)) +
                                           (capabilities ? node("tds:Capabilities", caps) : "") +
                                           node("tds:Version", leaf("tt:Major", number(major)) +
                                                                   leaf("tt:Minor", number(minor))));
        };
        return node("tds:GetServicesResponse", service(onvif::kDeviceNs, deviceCapabilities(), 2, 60) +
                                                   service(onvif::kMediaNs, mediaCapabilities(), 2, 60) +
                                                   service(onvif::kImagingNs, imagingCapabilities(), 2, 60));
    }

    std::string getDeviceServiceCapabilities(const Element&, const std::string&) {
        return node("tds:GetServiceCapabilitiesResponse", deviceCapabilities());
    }

    std::string getCapabilities(const Element& request, const std::string& address) {
        // Category may be repeated, so the children are walked instead of taking the first.
        std::vector<std::string> categories;
        for (const Element& child : request.children)
            if (child.name == "Category") categories.push_back(onvif::trimmed(child.text));
        // A request without a category is treated as a request for everything.
        if (categories.empty()) categories.push_back("All");
        // Flags are gathered first and written afterwards, so a category named twice appears once
        // and the request's order does not matter: Media, Device, Media gives Device and then
        // Media. One unknown category refuses the whole request, even beside All.
        bool all = false, device = false, media = false, imaging = false;
        for (const std::string& category : categories) {
            if (category == "All") all = true;
            else if (category == "Device") device = true;
            else if (category == "Media") media = true;
            else if (category == "Imaging") imaging = true;
            else
                refuse(false, {"ter:ActionNotSupported", "ter:NoSuchService"},
                       "this camera offers no " + category.substr(0, 60) + " service (it has Device, Media and Imaging)");
        }
        // Written as Device, Imaging, Media, since the schema's Capabilities type is a sequence in
        // that order.
        std::string content;
        if (all || device)
            content += node("tt:Device",
                            leaf("tt:XAddr", xaddr(address)) +
                                node("tt:Network", leaf("tt:IPFilter", "false") + leaf("tt:ZeroConfiguration", "false") +
                                                       leaf("tt:IPVersion6", "false") + leaf("tt:DynDNS", "false")) +
                                node("tt:System", leaf("tt:DiscoveryResolve", "false") +
                                                      leaf("tt:DiscoveryBye", "false") +
                                                      leaf("tt:RemoteDiscovery", "false") +
                                                      leaf("tt:SystemBackup", "false") +
                                                      leaf("tt:SystemLogging", "false") +
                                                      leaf("tt:FirmwareUpgrade", "false") +
                                                      node("tt:SupportedVersions",
                                                           leaf("tt:Major", "2") + leaf("tt:Minor", "60"))) +
                                node("tt:Security", leaf("tt:TLS1.1", "false") + leaf("tt:TLS1.2", "false") +
                                                        leaf("tt:OnboardKeyGeneration", "false") +
                                                        leaf("tt:AccessPolicyConfig", "false") +
                                                        leaf("tt:X.509Token", "false") + leaf("tt:SAMLToken", "false") +
                                                        leaf("tt:KerberosToken", "false") + leaf("tt:RELToken", "false")));
        if (all || imaging) content += node("tt:Imaging", leaf("tt:XAddr", xaddr(address)));
        if (all || media)
            content += node("tt:Media", leaf("tt:XAddr", xaddr(address)) +
                                            node("tt:StreamingCapabilities", leaf("tt:RTPMulticast", "false") +
                                                                                 leaf("tt:RTP_TCP", "false") +
                                                                                 leaf("tt:RTP_RTSP_TCP", "false")));
        return node("tds:GetCapabilitiesResponse", node("tds:Capabilities", content));
    }

    std::string getDeviceInformation(const Element&, const std::string&) {
        struct Info {
            Device device;
            std::string isp;
        };
        // Device and ISP version are read under one hold of the camera, so they belong together. A
        // version that cannot be read becomes "unknown" and does not fail the request.
        const Info info = look([](Session& session) {
            Info i{session.device(), ""};
            if (!session.controller().getCameraVerInf(i.isp)) i.isp = "unknown";
            return i;
        });
        const Device& d = info.device;
        return node("tds:GetDeviceInformationResponse",
                    leaf("tds:Manufacturer", "praxel") + leaf("tds:Model", d.hardwareCode) +
                        leaf("tds:FirmwareVersion", "sensorsim " + version + ", ISP " + info.isp) +
                        leaf("tds:SerialNumber", "SIM-" + d.hardwareCode + "-" + number(d.module.getModuleId())) +
                        leaf("tds:HardwareId", d.hardwareModel));
    }

    std::string getScopes(const Element&, const std::string&) {
        // The lambda's deduced return type is a plain value, so d is a copy that stays valid after
        // the camera is let go.
        const Device d = look([](Session& session) { return session.device(); });
        // The hardware code and the name are free text and go through scopePart: a device named
        // "front door" becomes sensorsim-front%20door. Without a name the scope is just sensorsim.
        std::vector<std::string> items = {"onvif://www.onvif.org/type/NetworkVideoTransmitter",
                                          "onvif://www.onvif.org/hardware/" + scopePart(d.hardwareCode),
                                          "onvif://www.onvif.org/name/" +
                                              scopePart(d.name.empty() ? "sensorsim" : "sensorsim-" + d.name)};
        std::string scopes;
        for (const std::string& item : items)
            scopes += node("tds:Scopes", leaf("tt:ScopeDef", "Fixed") + leaf("tt:ScopeItem", item));
        return node("tds:GetScopesResponse", scopes);
    }

    // ---- Media

    Stream stream() {
        // Starts from the defaults and replaces them one by one, so a missing report still gives a
        // complete description. A result of 0 is the module's success.
        return look([](Session& session) {
            Stream s;
            std::vector<AVStreamParam> streams;
            if (session.videoModule().getStreamParams(streams) == 0 && !streams.empty()) {
                // The module tells the height and the rate; the picture is 16:9.
                if (streams.front().getVideoHeight() > 0) {
                    s.height = streams.front().getVideoHeight();
                    // Multiplies before dividing to keep the precision, then rounds an odd width
                    // up to an even one: 1080 gives 1920, while 480 gives 853 and so 854.
                    s.width = (s.height * 16 / 9 + 1) / 2 * 2;
                }
                // Taken apart from the height, so a stream with a rate but no height still reports
                // its rate beside the default size.
                if (streams.front().getFrameRate() > 0) s.rate = streams.front().getFrameRate();
            }
            return s;
        });
    }

    // The tag's name is a parameter because the same configuration appears as
    // tt:VideoSourceConfiguration inside a profile and as trt:Configurations in the list of its
    // own. The bounds cover the whole picture from its corner.
    std::string sourceConfiguration(const char* name, const Stream& s) {
        return std::string("<") + name + " token=\"" + kSourceConfiguration + "\">" + leaf("tt:Name", "Sensor") +
               leaf("tt:UseCount", "1") + leaf("tt:SourceToken", kVideoSource) + "<tt:Bounds x=\"0\" y=\"0\" width=\"" +
               number(s.width) + "\" height=\"" + number(s.height) + "\"/></" + name + ">";
    }

    std::string getProfiles(const Element&, const std::string&) {
        // Read once for both configurations, so the source's bounds and the encoder's resolution
        // agree. GovLength is twice the rate, two seconds between key frames: 50 at 25 frames per
        // second.
        const Stream s = stream();
        // The stream the video module reports, described as Media asks; this camera serves no stream.
        const std::string encoder =
            std::string("<tt:VideoEncoderConfiguration token=\"") + kEncoderConfiguration + "\">" +
            leaf("tt:Name", "Main stream") + leaf("tt:UseCount", "1") + leaf("tt:Encoding", "H264") +
            node("tt:Resolution", leaf("tt:Width", number(s.width)) + leaf("tt:Height", number(s.height))) +
            leaf("tt:Quality", "5") +
            node("tt:RateControl", leaf("tt:FrameRateLimit", number(s.rate)) + leaf("tt:EncodingInterval", "1") +
                                       leaf("tt:BitrateLimit", "4096")) +
            node("tt:H264", leaf("tt:GovLength", number(s.rate * 2)) + leaf("tt:H264Profile", "Main")) +
            node("tt:Multicast", node("tt:Address", leaf("tt:Type", "IPv4") + leaf("tt:IPv4Address", "0.0.0.0")) +
                                     leaf("tt:Port", "0") + leaf("tt:TTL", "0") + leaf("tt:AutoStart", "false")) +
            leaf("tt:SessionTimeout", "PT60S") + "</tt:VideoEncoderConfiguration>";
        // fixed="true" tells clients that the profile cannot be deleted, which fits a table that
        // has no operation to make or remove one.
        return node("trt:GetProfilesResponse", std::string("<trt:Profiles token=\"") + kProfile + "\" fixed=\"true\">" +
                                                   leaf("tt:Name", "Main stream") +
                                                   sourceConfiguration("tt:VideoSourceConfiguration", s) + encoder +
                                                   "</trt:Profiles>");
    }

    std::string getVideoSources(const Element&, const std::string&) {
        const Stream s = stream();
        return node("trt:GetVideoSourcesResponse",
                    std::string("<trt:VideoSources token=\"") + kVideoSource + "\">" +
                        leaf("tt:Framerate", number(s.rate)) +
                        node("tt:Resolution", leaf("tt:Width", number(s.width)) + leaf("tt:Height", number(s.height))) +
                        "</trt:VideoSources>");
    }

    std::string getVideoSourceConfigurations(const Element&, const std::string&) {
        return node("trt:GetVideoSourceConfigurationsResponse", sourceConfiguration("trt:Configurations", stream()));
    }

    // The picture of the running camera, at the profile's size; the address holds for this run only.
    std::string getSnapshotUri(const Element& request, const std::string& address) {
        checkProfile(request);
        // Empty when the constructor got no random token. This is the device's failure, so the
        // fault is not the sender's.
        if (snapshotToken.empty())
            refuse(false, {"ter:Action"}, "no snapshot: the system's random source made no token for its address");
        // Built on the address by which the client reached the service, so it leads back the same
        // way. InvalidAfterReboot is true because the next run makes another token.
        return node("trt:GetSnapshotUriResponse",
                    node("trt:MediaUri", leaf("tt:Uri", address + kSnapshotPath + "?token=" + snapshotToken) +
                                             leaf("tt:InvalidAfterConnect", "false") +
                                             leaf("tt:InvalidAfterReboot", "true") + leaf("tt:Timeout", "PT0S")));
    }

    std::string getMediaServiceCapabilities(const Element&, const std::string&) {
        return node("trt:GetServiceCapabilitiesResponse", mediaCapabilities());
    }

    // ---- Imaging

    std::string getImagingServiceCapabilities(const Element&, const std::string&) {
        return node("timg:GetServiceCapabilitiesResponse", imagingCapabilities());
    }

    std::string getImagingSettings(const Element& request, const std::string&) {
        checkSource(request);
        // The mapping and its reader live inside the look; the entries come out as copies, and the
        // markup is written after the camera is let go.
        const std::vector<Entry> entries = look([](Session& session) {
            return onvif::ImagingMap(session.adaptedStyle()).settings(reader(session));
        });
        return node("timg:GetImagingSettingsResponse", node("timg:ImagingSettings", markup(entries)));
    }

    std::string getOptions(const Element& request, const std::string&) {
        checkSource(request);
        // The options come from the style alone, without reading keys. A setting with several
        // choices gives the same path several times, which insert keeps apart.
        const std::vector<Entry> entries =
            look([](Session& session) { return onvif::ImagingMap(session.adaptedStyle()).options(); });
        return node("timg:GetOptionsResponse", node("timg:ImagingOptions", markup(entries)));
    }

    std::string setImagingSettings(const Element& request, const std::string&) {
        checkSource(request);
        const Element* settings = request.child("ImagingSettings");
        // The request must bring this element, though it may be empty: nothing is sent then and
        // the answer is a success.
        if (!settings) refuse(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"}, "ImagingSettings is missing");
        bool persist = true;  // the schema's default
        if (request.child("ForcePersistence") && !parseBoolean(request.childText("ForcePersistence"), persist))
            refuse(true, {"ter:InvalidArgVal"}, "ForcePersistence is true or false");
        // The whole request is mapped to keys before a command is sent, so one setting that does
        // not map refuses the request with nothing changed.
        std::vector<Entry> wanted;
        flatten(*settings, "", wanted);
        std::vector<KeyVal> pairs;
        onvif::MapError error;
        const bool mapped = look([&](Session& session) {
            return onvif::ImagingMap(session.adaptedStyle()).pairs(wanted, reader(session), pairs, error);
        });
        if (!mapped)
            refuse(true, {"ter:InvalidArgVal", error.kind == onvif::Refusal::kMalformed ? "ter:InvalidArgVal"
                                                                                       : "ter:SettingsInvalid"},
                   error.reason);
        // The pairs go out in one line: keys 5 and 9 with the values 1 and 40 become "set 5=1
        // 9=40".
        std::string line = "set";
        for (const KeyVal& pair : pairs) line += " " + std::to_string(pair.key) + "=" + std::to_string(pair.value);
        if (!pairs.empty()) command(line, "ter:SettingsInvalid");
        // A focus step leaves the lens in manual focus while the scheme keeps its mode, so setting that mode
        // again sends nothing: the recorded mode is sent once more then.
        for (const KeyVal& pair : pairs) {
            if (pair.key != KEY_AUTO_FOCUS_MODE) continue;
            // Runs after the set command and compares the lens's own mode with the one just asked
            // for. A mode that cannot be read counts as different, so the restore is sent in
            // doubt.
            const bool differs = look([&](Session& session) {
                int mode = -1;
                return !session.controller().getFocusMode(mode) || mode != pair.value;
            });
            if (differs) command("restore " + std::to_string(KEY_AUTO_FOCUS_MODE), "ter:SettingsInvalid");
        }
        // Comes last, after the focus mode has been put right. By now the settings are in force,
        // so a failure here is still a fault, and the context in front of its reason tells the
        // client that only the storing failed.
        if (persist && !pairs.empty())
            command("flush", "ter:SettingsInvalid", "the settings are in force, but not stored: ");
        return node("timg:SetImagingSettingsResponse", "");
    }

    struct Lens {
        bool position = false;  // a focus motor position to move to
        bool steps = false;     // a focus mode, so focus steps
        // The motor's range, meaningful only when position is true; otherwise both stay 0.
        long min = 0, max = 0;
    };

    Lens lens() {
        return look([](Session& session) {
            Lens l;
            const Control* position = session.adaptedStyle().find(KEY_MF_POSITION);
            // Both ends must be given: with one of them missing there is no range to check a
            // target against, and the camera counts as having no position to move to.
            if (position && !position->min.empty() && !position->max.empty()) {
                l.position = true;
                l.min = std::atol(position->min.c_str());
                l.max = std::atol(position->max.c_str());
            }
            // Only the presence of the key in the adapted style counts, not the mode it is set to.
            l.steps = session.adaptedStyle().find(KEY_AUTO_FOCUS_MODE) != nullptr;
            return l;
        });
    }

    std::string getMoveOptions(const Element& request, const std::string&) {
        checkSource(request);
        const Lens l = lens();
        std::string options;
        // The longest relative move goes from one end to the other, in either direction: a range
        // of 100 to 1000 gives distances from -900 to 900. A camera without a position leaves the
        // value unused.
        const std::string width = onvif::numberText(static_cast<double>(l.max - l.min));
        if (l.position)
            options += node("tt:Absolute", node("tt:Position", leaf("tt:Min", number(l.min)) +
                                                                   leaf("tt:Max", number(l.max)))) +
                       node("tt:Relative", node("tt:Distance", leaf("tt:Min", "-" + width) + leaf("tt:Max", width)));
        // The same -1 to 1 that move accepts. A camera with neither position nor steps answers
        // with empty options, not with a fault.
        if (l.steps) options += node("tt:Continuous", node("tt:Speed", leaf("tt:Min", "-1") + leaf("tt:Max", "1")));
        return node("timg:GetMoveOptionsResponse", node("timg:MoveOptions", options));
    }

    // A missing element and one that is not a number get the same fault, which names both the move
    // and the element, as in "Absolute needs Position as a number".
    static double moveNumber(const Element& move, const char* name) {
        double value = 0;
        const Element* element = move.child(name);
        if (!element || !onvif::parseFloat(element->text, value))
            refuse(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"},
                   std::string(move.name) + " needs " + name + " as a number");
        return value;
    }

    std::string move(const Element& request, const std::string&) {
        checkSource(request);
        // Without a Focus element the three pointers below are null, so the count comes to 0 and
        // is refused like a request with two kinds of move.
        const Element* focus = request.child("Focus");
        const Element* absolute = focus ? focus->child("Absolute") : nullptr;
        const Element* relative = focus ? focus->child("Relative") : nullptr;
        const Element* continuous = focus ? focus->child("Continuous") : nullptr;
        // Each comparison adds 0 or 1. Past this check exactly one pointer is set, so when it is
        // neither continuous nor absolute, relative can be followed without another test.
        if ((absolute != nullptr) + (relative != nullptr) + (continuous != nullptr) != 1)
            refuse(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"},
                   "Move takes one of Focus/Absolute, Focus/Relative and Focus/Continuous");
        const Lens l = lens();
        // Handled before the position check, because a continuous move needs focus steps and not a
        // motor position.
        if (continuous) {
            if (!l.steps)
                refuse(false, {"ter:ActionNotSupported", "ter:NoImagingForSource"}, "this camera has no focus motor");
            const double speed = moveNumber(*continuous, "Speed");
            if (std::fabs(speed) > 1)
                refuse(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"},
                       "Continuous/Speed takes -1 to 1, not " + onvif::numberText(speed));
            // The sign gives the direction and the size the speed: -0.5 runs towards near at 0.5.
            // A speed of 0 ends a running move.
            if (speed == 0) mover.stop();
            else mover.start(speed > 0, std::fabs(speed));
            return node("timg:MoveResponse", "");
        }
        if (!l.position)
            refuse(false, {"ter:ActionNotSupported", "ter:NoImagingForSource"},
                   "this camera has no focus position to move to");
        double target = 0;
        if (absolute) {
            target = moveNumber(*absolute, "Position");
            // An absolute target outside the range is refused, whereas a relative one is brought
            // back to the nearer end below.
            if (target < static_cast<double>(l.min) || target > static_cast<double>(l.max))
                refuse(true, {"ter:InvalidArgVal", "ter:SettingsInvalid"},
                       "Absolute/Position takes " + number(l.min) + " to " + number(l.max) + ", not " +
                           onvif::numberText(target));
        } else {
            // With a range of 0 to 1000 and the lens at 900, a distance of 200 gives 1100 and is
            // held at 1000; a distance of -950 gives -50 and is held at 0.
            const double distance = moveNumber(*relative, "Distance");
            const int position = look([](Session& session) {
                int p = 0;
                session.controller().getFocusValue(p);
                return p;
            });
            // A lens stops at its ends.
            target = std::min(std::max(position + distance, static_cast<double>(l.min)), static_cast<double>(l.max));
        }
        // A running continuous move would go on stepping away from the target, so it ends first.
        // It ends only after the checks above: a refused request leaves that move running.
        mover.stop();
        // The command is given a whole number, so the target is rounded to the nearest one, halves
        // away from zero: 412.5 becomes 413.
        command("focus-position " + std::to_string(std::lround(target)), "ter:SettingsInvalid");
        return node("timg:MoveResponse", "");
    }

    std::string stopMove(const Element& request, const std::string&) {
        checkSource(request);
        // Asked without looking whether a move is running, so Stop on a lens at rest succeeds as
        // well.
        mover.stop();
        return node("timg:StopResponse", "");
    }

    std::string getStatus(const Element& request, const std::string&) {
        checkSource(request);
        const Lens l = lens();
        std::string status;
        // A camera without any focus control answers with an empty status.
        if (l.position || l.steps) {
            const int position = look([](Session& session) {
                int p = 0;
                session.controller().getFocusValue(p);
                return p;
            });
            const std::string error = mover.error();
            // MOVING follows the mover, so it tells of continuous moves: after an absolute or
            // relative move, which stops the mover first, the answer is IDLE. The error element is
            // left out when the mover has none.
            status = node("tt:FocusStatus20", leaf("tt:Position", number(position)) +
                                                  leaf("tt:MoveStatus", mover.moving() ? "MOVING" : "IDLE") +
                                                  (error.empty() ? "" : leaf("tt:Error", error)));
        }
        return node("timg:GetStatusResponse", node("timg:Status", status));
    }

    // The schemes are the presets: the user schemes, then the factory scheme.
    struct Schemes {
        // Also the number of the factory scheme, which follows the user schemes: with a count of 8
        // the user schemes are 0 to 7 and the factory scheme is 8.
        int count = 0;    // user schemes
        // Stays below every scheme number when it is not read, and getCurrentPreset then names no
        // preset.
        int current = -1;
        bool plates = false;  // plate recognition: scheme 1 is the night scheme
    };

    Schemes schemes() {
        return look([](Session& session) {
            Schemes s;
            // The count is a global of the camera's configuration; it is read inside the look so
            // that it matches the current scheme read beside it.
            s.count = static_cast<int>(g_stSysConf.nSchemeSum);
            session.controller().getParamScheme(s.current);
            s.plates = isLprMode(session.device().type, session.device().module.getDetail().c_str());
            return s;
        });
    }

    // One preset's markup, shared by the list and the current preset so that both describe a
    // scheme alike. On a plate recognition device with several user schemes, scheme 1 is "Scheme 1
    // (night)" with the type Night.
    static std::string preset(const Schemes& s, int scheme) {
        const bool factory = scheme == s.count;
        const bool night = s.plates && scheme == 1;
        const std::string name = factory ? "Factory settings (scheme " + number(scheme) + ")"
                                         : "Scheme " + number(scheme) + (night ? " (night)" : "");
        return std::string("<timg:Preset token=\"") + kPresetPrefix + number(scheme) + "\" type=\"" +
               (night ? "Night" : "Custom") + "\">" + leaf("tt:Name", name) + "</timg:Preset>";
    }

    std::string getPresets(const Element& request, const std::string&) {
        checkSource(request);
        const Schemes s = schemes();
        std::string presets;
        // Runs up to and including count, because that last number is the factory scheme.
        for (int scheme = 0; scheme <= s.count; ++scheme) presets += preset(s, scheme);
        return node("timg:GetPresetsResponse", presets);
    }

    std::string getCurrentPreset(const Element& request, const std::string&) {
        checkSource(request);
        const Schemes s = schemes();
        // A scheme outside the listed ones gives an empty answer instead of a token that
        // setCurrentPreset would refuse.
        return node("timg:GetCurrentPresetResponse", s.current >= 0 && s.current <= s.count ? preset(s, s.current) : "");
    }

    std::string setCurrentPreset(const Element& request, const std::string&) {
        checkSource(request);
        const std::string token = onvif::trimmed(request.childText("PresetToken"));
        const Schemes s = schemes();
        long scheme = -1;
        // A token without the prefix leaves no digits, so a bare "3" does not pass for scheme3.
        // The bounds given to parseNumber are the span that getPresets lists: with a count of 4,
        // scheme4 is the factory scheme and scheme5 is refused.
        const std::string digits = token.compare(0, std::strlen(kPresetPrefix), kPresetPrefix) == 0
                                       ? token.substr(std::strlen(kPresetPrefix))
                                       : "";
        if (!parseNumber(digits, 0, s.count, scheme))
            refuse(true, {"ter:InvalidArgVal", "ter:NoImagingPreset"},
                   "no imaging preset \"" + token.substr(0, 60) + "\": the presets are " + kPresetPrefix + "0 to " +
                       kPresetPrefix + number(s.count));
        command("scheme " + std::to_string(scheme), "ter:NoImagingPreset");
        return node("timg:SetCurrentPresetResponse", "");
    }

    // The key needs the namespace, as GetServiceCapabilities exists in all three services. The
    // table is built once, at the first request, and only read afterwards; it holds member
    // pointers without an object, so it serves any Impl. An operation that is not entered here is
    // answered with ter:ActionNotSupported.
    const std::map<std::pair<std::string, std::string>, Operation>& operations() {
        static const std::map<std::pair<std::string, std::string>, Operation> table = {
            {{onvif::kDeviceNs, "GetSystemDateAndTime"}, &Impl::getSystemDateAndTime},
            {{onvif::kDeviceNs, "GetServices"}, &Impl::getServices},
            {{onvif::kDeviceNs, "GetServiceCapabilities"}, &Impl::getDeviceServiceCapabilities},
            {{onvif::kDeviceNs, "GetCapabilities"}, &Impl::getCapabilities},
            {{onvif::kDeviceNs, "GetDeviceInformation"}, &Impl::getDeviceInformation},
            {{onvif::kDeviceNs, "GetScopes"}, &Impl::getScopes},
            {{onvif::kMediaNs, "GetProfiles"}, &Impl::getProfiles},
            {{onvif::kMediaNs, "GetVideoSources"}, &Impl::getVideoSources},
            {{onvif::kMediaNs, "GetVideoSourceConfigurations"}, &Impl::getVideoSourceConfigurations},
            {{onvif::kMediaNs, "GetSnapshotUri"}, &Impl::getSnapshotUri},
            {{onvif::kMediaNs, "GetServiceCapabilities"}, &Impl::getMediaServiceCapabilities},
            {{onvif::kImagingNs, "GetServiceCapabilities"}, &Impl::getImagingServiceCapabilities},
            {{onvif::kImagingNs, "GetImagingSettings"}, &Impl::getImagingSettings},
            {{onvif::kImagingNs, "SetImagingSettings"}, &Impl::setImagingSettings},
            {{onvif::kImagingNs, "GetOptions"}, &Impl::getOptions},
            {{onvif::kImagingNs, "GetMoveOptions"}, &Impl::getMoveOptions},
            {{onvif::kImagingNs, "Move"}, &Impl::move},
            {{onvif::kImagingNs, "Stop"}, &Impl::stopMove},
            {{onvif::kImagingNs, "GetStatus"}, &Impl::getStatus},
            {{onvif::kImagingNs, "GetPresets"}, &Impl::getPresets},
            {{onvif::kImagingNs, "GetCurrentPreset"}, &Impl::getCurrentPreset},
            {{onvif::kImagingNs, "SetCurrentPreset"}, &Impl::setCurrentPreset},
        };
        return table;
    }
};

OnvifService::OnvifService(Camera& camera, const onvif::Account& account, const std::string& version)
    : m(new Impl(camera, account, version)) {}

// Ends a running focus move while Impl and its camera reference still exist, since the mover's
// steps go through both.
OnvifService::~OnvifService() { stop(); }

// Ends the lens's movement and nothing else: handle goes on answering. The destructor calls it
// again after an explicit stop, so stopping twice has to work.
void OnvifService::stop() { m->mover.stop(); }

// The token belongs to this run, so an address handed out by an earlier run does not match.
bool OnvifService::snapshotToken(const std::string& token) const { return onvif::sameSecret(token, m->snapshotToken); }

bool OnvifService::snapshot(std::vector<uint8_t>& jpeg, std::string& error) {
    const Stream s = m->stream();
    // Width and height must both be within the picture's limits. If one is not, both fall back
    // together, so the picture never mixes a side of the stream with a side of the default size.
    const bool fits = s.width <= simpicture::kMaxWidth && s.height <= simpicture::kMaxHeight &&
                      s.width >= simpicture::kMinSide && s.height >= simpicture::kMinSide;
    // The qualification is needed: inside the class, the plain name would find this member and
    // hide the free function.
    return sensorsim::snapshot(fits ? s.width : kSnapshotWidth, fits ? s.height : kSnapshotHeight,
                               simpicture::ImageFormat::Jpeg, jpeg, error);
}

OnvifService::Reply OnvifService::handle(const std::string& request, const std::string& address, std::time_t now) {
    Reply reply;
    onvif::Envelope envelope;
    Fault fault;
    // Fills in the reply that handle has declared and returns a copy of it, so each early exit is
    // a single statement.
    auto refused = [&reply](const Fault& f) {
        reply.status = f.httpStatus();
        reply.body = onvif::faultAnswer(f);
        return reply;
    };
    // Has to come first: the operation's name decides whether the guard is asked, and the guard
    // works on the envelope's header.
    if (!onvif::readEnvelope(request, envelope, fault)) return refused(fault);
    const Element& operation = envelope.operation;
    // The clock is the one thing a client needs before it can prove itself: the token's time is checked
    // against it.
    const bool open = operation.ns == onvif::kDeviceNs && operation.name == "GetSystemDateAndTime";
    // For the open operation the guard is not asked at all, whatever its header holds. The check
    // stands before the table's lookup, so a client that is not admitted gets the guard's fault
    // even for an unknown operation.
    if (!open && !m->guard.admit(envelope.header, now, fault)) return refused(fault);
    const auto found = m->operations().find({operation.ns, operation.name});
    if (found == m->operations().end()) {
        // Starts from a fresh fault, so nothing an earlier call left in it reaches the answer.
        fault = Fault();
        fault.sender = false;
        fault.subcodes = {"ter:ActionNotSupported"};
        // Name and namespace are the client's own text and are cut to 60 and 80 characters to keep
        // the fault short.
        fault.reason = "this camera does not offer " + operation.name.substr(0, 60) +
                       (operation.ns.empty() ? std::string(" (no namespace)") : " of " + operation.ns.substr(0, 80));
        return refused(fault);
    }
    try {
        // The parentheses around the member pointer are required, since the call binds more
        // tightly than ->*. The body is assigned only once the operation has returned, so a
        // refusal leaves no half answer behind.
        reply.body = onvif::answer((m.get()->*found->second)(operation, address));
    } catch (const Refused& refusal) {
        // Only Refused is caught here; an exception of another type passes on to the caller of
        // handle.
        return refused(refusal.fault);
    }
    return reply;
}

}  // namespace sensorsim
