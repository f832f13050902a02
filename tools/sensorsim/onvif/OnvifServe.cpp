// The ONVIF service's HTTP side: one SOAP endpoint on cpp-httplib, its requests given to the service.
#include "OnvifServe.h"

#include <httplib.h>
#include <libxml/parser.h>

#include <ctime>
#include <thread>

#include "OnvifService.h"

namespace sensorsim {
namespace {

const char kSoapType[] = "application/soap+xml; charset=utf-8";

bool loopbackAddress(const std::string& address) {
    return address == "localhost" || address == "::1" || address.compare(0, 4, "127.") == 0;
}

// The host a request names, without its port.
std::string hostName(const std::string& host) {
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || (!host.empty() && host[0] == '[' && host.back() == ']')) return host;
    return host.substr(0, colon);
}

}  // namespace

struct OnvifServer::Impl {
    Impl(Camera& running, const std::string& programVersion) : camera(running), version(programVersion) {
        // Once, before any thread parses.
        xmlInitParser();
    }

    Camera& camera;
    std::string version;
    onvif::Account account;
    bool made = false;
    std::unique_ptr<OnvifService> service;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listening{false};
    int port = 0;
    bool loopbackOnly = true;
    std::string bind;

    void routes() {
        server.Post(kDeviceServicePath, [this](const httplib::Request& request, httplib::Response& response) {
            const std::string host = request.get_header_value("Host");
            const bool v6 = bind.find(':') != std::string::npos;
            const std::string address =
                "http://" + (host.empty() ? (v6 ? "[" + bind + "]" : bind) + ":" + std::to_string(port) : host);
            const OnvifService::Reply reply = service->handle(request.body, address, std::time(nullptr));
            response.status = reply.status;
            response.set_content(reply.body, kSoapType);
        });
        // A site that points its own name at this machine (DNS rebinding) names itself as the Host, which a
        // service listening on loopback never is.
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            const std::string name = hostName(request.get_header_value("Host"));
            if (!loopbackOnly || name == "127.0.0.1" || name == "localhost" || name == "[::1]")
                return httplib::Server::HandlerResponse::Unhandled;
            onvif::Fault fault;
            fault.subcodes = {"ter:NotAuthorized"};
            fault.reason = "this service answers only to 127.0.0.1, localhost or [::1]";
            response.status = 403;
            response.set_content(onvif::faultAnswer(fault), kSoapType);
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_payload_max_length(onvif::kMaxRequest);
        server.set_read_timeout(10, 0);
        server.set_write_timeout(10, 0);
        // A stop waits for idle kept-alive connections this long at most.
        server.set_keep_alive_timeout(2);
        server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            onvif::Fault fault;
            fault.sender = false;
            fault.subcodes = {"ter:Action"};
            fault.reason = "the service failed on this request";
            response.status = 500;
            response.set_content(onvif::faultAnswer(fault), kSoapType);
        });
    }
};

OnvifServer::OnvifServer(Camera& camera, const std::string& version) : m(new Impl(camera, version)) {}

OnvifServer::~OnvifServer() { stop(); }

bool OnvifServer::start(const std::string& root, const OnvifAddress& address, std::string& error) {
    if (!onvif::loadAccount(root, m->account, m->made, error)) return false;
    m->service.reset(new OnvifService(m->camera, m->account, m->version));
    m->routes();
    m->bind = address.bind;
    m->loopbackOnly = loopbackAddress(address.bind);
    if (address.port == 0) {
        m->port = m->server.bind_to_any_port(address.bind);
        if (m->port <= 0) {
            error = "cannot listen on " + address.bind + ": no free port";
            return false;
        }
    } else if (!m->server.bind_to_port(address.bind, address.port)) {
        error = "cannot listen on " + address.bind + ":" + std::to_string(address.port) +
                " (in use, or not an address here)";
        return false;
    } else {
        m->port = address.port;
    }
    m->listening = true;
    Impl& impl = *m;
    m->thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listening = false;
    });
    // A stop that came before the loop runs would find nothing to stop: started once the server runs.
    while (!m->server.is_running() && m->listening) std::this_thread::yield();
    return true;
}

void OnvifServer::stop() {
    if (m->thread.joinable()) {
        m->server.stop();
        m->thread.join();
    }
    if (m->service) m->service->stop();
}

int OnvifServer::port() const { return m->port; }

const onvif::Account& OnvifServer::account() const { return m->account; }

bool OnvifServer::madeAccount() const { return m->made; }

}  // namespace sensorsim
