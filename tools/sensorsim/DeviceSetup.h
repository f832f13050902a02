// Prepares the device root a run works on: creates it from the sample tree, places the machine, picks the module.
#ifndef SENSORSIM_DEVICE_SETUP_H
#define SENSORSIM_DEVICE_SETUP_H

#include <string>
#include <vector>

#include "ModuleConfigure.h"

namespace sensorsim {

struct SetupRequest {
    std::string root;    // empty: the user's state folder
    std::string tree;    // the sample device tree
    std::string device;  // a machine of the tree's machines folder; empty: the machine already in the root
    int module = -1;     // a module id listed for the machine; -1: the one used last, else the first
};

struct Device {
    std::string root;         // absolute host path
    std::string name;         // the sample machine it matches ("camera"), or "" for a machine of its own
    int type = 0;
    std::string hardwareModel;
    std::string hardwareCode;
    std::string ispConfig;  // the device path of the configuration its simulated ISP loads
    ModuleConfigure module;
    std::vector<int> moduleIds;      // every module listed for the machine
    std::vector<std::string> notes;  // things done to the root that the user should hear of
};

// ${XDG_STATE_HOME:-~/.local/state}/praxel/sensorsim, or "" when neither variable is set.
std::string defaultStateFolder();

// The absolute, normal path of the root a request names (its --root, else the state folder); "" for none.
std::string rootPath(const SetupRequest& request);

// The machine names of the tree's machines folder, sorted.
std::vector<std::string> machineNames(const std::string& tree);

struct ModuleListing {
    int id = 0;
    std::string detail;
};

struct MachineListing {
    std::string name;  // as --device takes it
    int type = 0;
    std::string model;
    std::string code;
    std::string ispConfig;  // as the machine names it; "" for none (the tree's "/etc/simisp.conf")
    std::vector<ModuleListing> modules;  // as the tree's module configuration lists them for the machine
};

// Every machine of the tree's machines folder with its modules, sorted by name; works with SENSOR_ROOT set.
bool listMachines(const std::string& tree, std::vector<MachineListing>& machines, std::string& error);

// The module ids that the root's module configuration lists for a machine of the tree; works with SENSOR_ROOT
// set. False when the machine or the configuration cannot be read.
bool listedModules(const std::string& tree, const std::string& root, const std::string& machine,
                   std::vector<int>& ids);

// Checks everything first and only then writes to the root, so a refused request leaves it as it was.
// Must run while SENSOR_ROOT is "/": it reads the sources through the host's parsers by their host paths.
bool prepareDevice(const SetupRequest& request, Device& device, std::string& error);

}  // namespace sensorsim

#endif
