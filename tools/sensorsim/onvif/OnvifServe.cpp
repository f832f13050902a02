// The ONVIF service's HTTP side: one SOAP endpoint on the guarded server, its requests given to the service.
#include "OnvifServe.h"

#include <libxml/parser.h>

#include <ctime>

#include "HttpGuard.h"
#include "OnvifService.h"

namespace sensorsim {
namespace {

// Puts a SOAP endpoint and a snapshot address on one guarded server and hands their requests to an
// OnvifService. start() loads the account, builds the service from it, registers the two handlers
// and starts the server last, so no request meets a missing service. Refusals by the guard itself
// leave as SOAP faults through refuseAsFault(). stop() ends the server before the service the
// handlers call into.
const char kSoapType[] = "application/soap+xml; charset=utf-8";

// The guard's refusals as SOAP faults, which an ONVIF client reads.
void refuseAsFault(const httplib::Request&, httplib::Response& response, int status, const std::string& reason) {
    onvif::Fault fault;
    // Statuses below 500 blame the sender. The subcode then follows the status: 403 gives
    // NotAuthorized, 404 and 405 ActionNotSupported, and any other below 500, such as 413,
    // InvalidArgVal. The HTTP status itself is passed on unchanged.
    fault.sender = status < 500;
    fault.subcodes = {status == 403   ? "ter:NotAuthorized"
                      : status == 404 || status == 405 ? "ter:ActionNotSupported"
                      : status < 500  ? "ter:InvalidArgVal"
                                      : "ter:Action"};
    fault.reason = reason;
    response.status = status;
    response.set_content(onvif::faultAnswer(fault), kSoapType);
}

HttpGuardOptions guardOptions() {
    HttpGuardOptions options;
    options.service = "ONVIF service";
    options.secret = false;
    options.ownAuthentication = true;  // WS-Security, on every request but the clock
    options.refuse = refuseAsFault;
    return options;
}

}  // namespace

struct OnvifServer::Impl {
    Impl(Camera& running, const std::string& programVersion)
        : camera(running), version(programVersion), server(guardOptions()) {
        // Once, before any thread parses.
        xmlInitParser();
    }

    Camera& camera;
    std::string version;
    onvif::Account account;
    bool made = false;
    std::unique_ptr<OnvifService> service;
    // Declared last and so destroyed first: the handlers it holds refer to the service above.
    GuardedServer server;
};

OnvifServer::OnvifServer(Camera& camera, const std::string& version) : m(new Impl(camera, version)) {}

OnvifServer::~OnvifServer() { stop(); }

bool OnvifServer::start(const std::string& root, const OnvifAddress& address, std::string& error) {
    // A failure here leaves no service behind, which is why stop() tests for one.
    if (!onvif::loadAccount(root, m->account, m->made, error)) return false;
    m->service.reset(new OnvifService(m->camera, m->account, m->version));
    // The handlers capture this reference, not the pointer, so the service must not be replaced
    // while the server can still call them.
    OnvifService& service = *m->service;
    // The guard has checked the Host against the names it serves: the answers' addresses take it as it came.
    m->server.post(kDeviceServicePath, [&service](const httplib::Request& request, httplib::Response& response,
                                                  const std::string& body) {
        const OnvifService::Reply reply =
            service.handle(body, "http://" + request.get_header_value("Host"), std::time(nullptr));
        response.status = reply.status;
        response.set_content(reply.body, kSoapType);
    });
    m->server.get(kSnapshotPath, [&service](const httplib::Request& request, httplib::Response& response) {
        std::vector<uint8_t> jpeg;
        std::string why = "the snapshot's address holds the token GetSnapshotUri gave in this run";
        const bool allowed = service.snapshotToken(request.get_param_value("token"));
        // The token is tested first, so a wrong one takes no picture and is answered 403 with the
        // text set above. With the right token, a failed snapshot is answered 500.
        if (!allowed || !service.snapshot(jpeg, why)) {
            response.status = allowed ? 500 : 403;
            response.set_content(why + "\n", "text/plain; charset=utf-8");
            return;
        }
        // The address stays the same from one picture to the next, so a cached answer would show
        // an old one.
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
    });
    return m->server.start(address.bind, address.port, error);
}

void OnvifServer::stop() {
    m->server.stop();
    if (m->service) m->service->stop();
}

int OnvifServer::port() const { return m->server.port(); }

std::string OnvifServer::url() const { return m->server.url(kDeviceServicePath); }

const onvif::Account& OnvifServer::account() const { return m->account; }

bool OnvifServer::madeAccount() const { return m->made; }

}  // namespace sensorsim
