// The control panel's way to the running camera: its commands go through the camera like a client's lines.
#include "HttpServe.h"

#include "HttpPanel.h"

namespace sensorsim {

struct PanelServer::Bridge : PanelHost {
    Bridge(Camera& running, const SetupRequest& request) : camera(running), setup(request) {}

    Status execute(const std::string& line, std::string& answer, std::string& error) override {
        const Reply reply = camera.run(line);
        answer = reply.out;
        error = reply.error;
        return reply.status;
    }

    void inspect(const std::function<void(Session& session)>& look) override { camera.withSession(look); }

    Status restart(const std::string& machine, int module, std::string& error) override {
        return camera.restart(setup, machine, module, error);
    }

    std::vector<std::string> machines() override { return machineNames(setup.tree); }

    Camera& camera;
    SetupRequest setup;
};

PanelServer::PanelServer(Camera& camera, const SetupRequest& setup)
    : m_bridge(new Bridge(camera, setup)), m_panel(new HttpPanel(*m_bridge)) {}

PanelServer::~PanelServer() { stop(); }

bool PanelServer::start(const PanelAddress& address, std::string& error) {
    return m_panel->start(address.bind, address.port, error);
}

void PanelServer::stop() { m_panel->stop(); }

int PanelServer::port() const { return m_panel->port(); }

std::string PanelServer::url() const { return m_panel->url(); }

}  // namespace sensorsim
