// The device root: made from the sample tree on first use, with the chosen machine and module remembered.
#include "DeviceSetup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <system_error>

#include "MachineInfo.h"
#include "Parse.h"
#include "SensorDecimal.h"
#include "SensorTypes.h"
#include "simhost.h"

namespace fs = std::filesystem;

namespace sensorsim {
namespace {

const char kMachineInfo[] = SNS_MACHINE_INFO_FILE;
const char kModuleConfig[] = SNS_MODULE_CONFIG_FILE;
const char kIspConfig[] = "/etc/simisp.conf";
// A machine names the configuration of its simulated ISP in its machine information, where the host's
// machine parser, which reads [machine] alone, does not look.
const char kSimSection[] = "sim";
const char kIspConfigKey[] = "ispConfig";
const char kSchemeFolder[] = "/mnt/mtd/code/config_file";
// The tool's own record in the root, beside (not inside) the device's file system.
const char kStateFile[] = "/sensorsim.state";

// What the library and the sim write at run time: a new root starts without it, whatever the tree holds.
const char* const kGeneratedFolders[] = {"mnt/mtd/code/config_file", "mnt/mtd/log", "mnt/mtd/sign", "tmp"};

fs::path cleanPath(const std::string& text) {
    fs::path path = fs::absolute(fs::path(text)).lexically_normal();
    if (path.filename().empty() && path.has_parent_path()) path = path.parent_path();
    return path;
}

fs::path machinesFolder(const std::string& tree) { return cleanPath(tree).parent_path() / "machines"; }

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool sameContents(const fs::path& a, const fs::path& b) {
    std::error_code ignored;
    return fs::exists(a, ignored) && fs::exists(b, ignored) && readAll(a) == readAll(b);
}

bool copyFile(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code failure;
    fs::create_directories(to.parent_path(), failure);
    if (!failure) fs::copy_file(from, to, fs::copy_options::overwrite_existing, failure);
    if (failure) error = "cannot copy " + from.string() + " to " + to.string() + ": " + failure.message();
    return !failure;
}

bool isGenerated(const fs::path& relative) {
    const std::string text = relative.generic_string();
    for (const char* folder : kGeneratedFolders) {
        const std::string prefix = std::string(folder) + "/";
        if (text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool copyTree(const fs::path& tree, const fs::path& root, std::string& error) {
    std::error_code failure;
    fs::create_directories(root, failure);
    for (fs::recursive_directory_iterator it(tree, failure), end; !failure && it != end; it.increment(failure)) {
        const fs::path relative = it->path().lexically_relative(tree);
        const std::string name = relative.filename().string();
        if (isGenerated(relative) || name == ".gitignore" || name == ".keep" || relative == "sensorsim.state")
            continue;
        if (it->is_directory())
            fs::create_directories(root / relative, failure);
        else
            fs::copy_file(it->path(), root / relative, fs::copy_options::overwrite_existing, failure);
    }
    for (const char* folder : kGeneratedFolders)
        if (!failure) fs::create_directories(root / folder, failure);
    if (failure) error = "cannot create the device root " + root.string() + ": " + failure.message();
    return !failure;
}

struct Machine {
    int type = 0;
    std::string model;
    std::string code;
    std::string ispConfig;  // the device path its simulated ISP loads; "" when the file names none
};

// The sim's parsers read device paths, below SENSOR_ROOT when it is set: this names a host file as one.
std::string asDevicePath(const fs::path& path) {
    const char* root = std::getenv("SENSOR_ROOT");
    if (!root || !*root) return path.string();
    return "/" + path.lexically_relative(cleanPath(root)).string();
}

bool readMachine(const fs::path& path, Machine& machine) {
    MachineInfo info;
    if (!SystemInfoParser::parseMachineInfo(asDevicePath(path).c_str(), info)) return false;
    machine.type = info.getDeviceType();
    machine.model = info.getHardwareModel();
    machine.code = info.getHardwareCode();
    machine.ispConfig.clear();
    simhost::machineSetting(asDevicePath(path), kSimSection, kIspConfigKey, machine.ispConfig);
    return true;
}

// What the root lacks of the machine's own files: the library then starts without controls or without the
// module's changes, and says so only in its reports, which sensorsim keeps out of the answers.
void noteMissingDocuments(const fs::path& root, int type, std::vector<std::string>& notes) {
    const DeviceKind* kind = findDeviceKind(type);
    if (kind == nullptr) {
        std::string known;
        u32 count = 0;
        const DeviceKind* kinds = getDeviceKinds(&count);
        for (u32 i = 0; i < count; ++i) known += (i == 0 ? "" : ", ") + std::to_string(kinds[i].nDeviceType);
        notes.push_back("device type " + std::to_string(type) + " is none the library knows (" + known +
                        "): it reads no style document, so the camera has no controls");
        return;
    }
    std::error_code ignored;
    if (!fs::exists(root.string() + kind->szStyleFile, ignored))
        notes.push_back("the root lacks the style document " + std::string(kind->szStyleFile) + " of device type " +
                        std::to_string(type) + ": the camera has no controls");
    if (!fs::exists(root.string() + kind->szDiversityFile, ignored))
        notes.push_back("the root lacks the diversity document " + std::string(kind->szDiversityFile) +
                        " of device type " + std::to_string(type) + ": no module changes its style");
}

int rememberedModule(const fs::path& root) {
    std::ifstream in(root.string() + kStateFile);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        if (name == "module") return decimalToInt(line.c_str() + equals + 1);
    }
    return -1;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Stored schemes are bare arrays by position: under another module's key set they would be misread.
void removeStoredSchemes(const fs::path& root) {
    std::error_code ignored;
    const fs::path folder = root.string() + kSchemeFolder;
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 6, "sensor") == 0) fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::string defaultStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) return std::string(state) + "/praxel/sensorsim";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/state/praxel/sensorsim";
    return "";
}

std::string rootPath(const SetupRequest& request) {
    const std::string text = request.root.empty() ? defaultStateFolder() : request.root;
    return text.empty() ? "" : cleanPath(text).string();
}

std::vector<std::string> machineNames(const std::string& tree) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (fs::directory_iterator it(machinesFolder(tree), ignored), end; !ignored && it != end;
         it.increment(ignored))
        if (it->path().extension() == ".ini") names.push_back(it->path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool listMachines(const std::string& tree, std::vector<MachineListing>& machines, std::string& error) {
    const std::vector<std::string> names = machineNames(tree);
    if (names.empty()) {
        error = "no machines in " + machinesFolder(tree).string();
        return false;
    }
    const std::string moduleConfig = asDevicePath(cleanPath(tree).string() + kModuleConfig);
    for (const std::string& name : names) {
        Machine machine;
        if (!readMachine(machinesFolder(tree) / (name + ".ini"), machine)) continue;
        MachineListing listing;
        listing.name = name;
        listing.type = machine.type;
        listing.model = machine.model;
        listing.code = machine.code;
        listing.ispConfig = machine.ispConfig;
        std::list<ModuleConfigure> modules;
        ModuleConfigureParser::parse(moduleConfig.c_str(), machine.model, machine.code, modules);
        for (const ModuleConfigure& module : modules) listing.modules.push_back({module.getModuleId(), module.getDetail()});
        machines.push_back(listing);
    }
    return true;
}

bool listedModules(const std::string& tree, const std::string& root, const std::string& machine,
                   std::vector<int>& ids) {
    Machine info;
    if (!readMachine(machinesFolder(tree) / (machine + ".ini"), info)) return false;
    std::list<ModuleConfigure> modules;
    const std::string moduleConfig = asDevicePath(cleanPath(root).string() + kModuleConfig);
    if (!ModuleConfigureParser::parse(moduleConfig.c_str(), info.model, info.code, modules)) return false;
    for (const ModuleConfigure& module : modules) ids.push_back(module.getModuleId());
    return true;
}

namespace {

// What a setup works with: the root, and what the request and the root give for it.
struct Setup {
    fs::path root;
    fs::path tree;
    bool fresh = false;     // the root is missing or empty: it is made from the tree
    bool readOnly = false;  // it serves the reading commands only
    fs::path source;        // where the machine and the module list come from: the tree for a fresh root
    fs::path machineSource;
    Machine machine;
    std::list<ModuleConfigure> modules;
    std::vector<int> ids;
    int remembered = -1;  // the module the root was last started with
    int chosen = -1;
};

// The root's state: a folder that can be read, or one that can still be made; fresh and readOnly.
bool inspectRoot(Setup& setup, std::string& error) {
    const fs::path& root = setup.root;
    std::error_code failure;
    const fs::file_status status = fs::status(root, failure);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            error = "the device root " + root.string() + " is not a folder";
            return false;
        }
        // A read-only root still serves the reading commands; the writing ones are refused later.
        if (access(root.c_str(), R_OK | X_OK) != 0) {
            error = "the device root " + root.string() + " cannot be read";
            return false;
        }
        setup.readOnly = access(root.c_str(), W_OK) != 0;
        setup.fresh = fs::is_empty(root, failure);
        if (failure) {
            error = "the device root " + root.string() + " cannot be read: " + failure.message();
            return false;
        }
    } else {
        setup.fresh = true;
        // Find out now, before anything is written, whether the folder can be made at all.
        fs::path existing = root.parent_path();
        while (!existing.empty() && !fs::exists(existing, failure)) existing = existing.parent_path();
        if (!fs::is_directory(existing, failure) || access(existing.c_str(), W_OK | X_OK) != 0) {
            error = "cannot create the device root " + root.string() + ": " + existing.string() +
                    " is not a writable folder";
            return false;
        }
    }
    setup.source = setup.fresh ? setup.tree : root;
    std::error_code ignored;
    if (setup.fresh && !fs::exists(setup.tree.string() + kModuleConfig, ignored)) {
        error = "the sample tree " + setup.tree.string() + " has no " + kModuleConfig;
        return false;
    }
    if (!setup.fresh && !fs::exists(root.string() + kModuleConfig, ignored)) {
        error = "the device root " + root.string() + " is no device tree: it has no " + kModuleConfig;
        return false;
    }
    return true;
}

// The machine: the one the request names from the tree's machines, else the one in the root (or the tree).
bool chooseMachine(const SetupRequest& request, Setup& setup, std::string& error) {
    setup.machineSource = setup.source.string() + kMachineInfo;
    if (!request.device.empty()) {
        const std::vector<std::string> known = machineNames(request.tree);
        if (std::find(known.begin(), known.end(), request.device) == known.end()) {
            error = "unknown device " + quoted(request.device) + " (known: " + joined(known) + ")";
            return false;
        }
        setup.machineSource = machinesFolder(request.tree) / (request.device + ".ini");
    }
    Machine& machine = setup.machine;
    if (!readMachine(setup.machineSource, machine)) {
        error = "cannot read the machine information " + setup.machineSource.string();
        return false;
    }
    // The name comes from a file: it is copied from the tree into the root only as a path inside both.
    if (!machine.ispConfig.empty() && !simhost::staysInRoot(machine.ispConfig)) {
        error = "the machine information " + setup.machineSource.string() + " names the ISP configuration " +
                sensorsim::quoted(machine.ispConfig) + ", which is no device path inside the root";
        return false;
    }
    std::error_code ignored;
    if (!request.device.empty() && !machine.ispConfig.empty() &&
        !fs::exists(setup.tree.string() + machine.ispConfig, ignored)) {
        error = "the machine " + request.device + " names the ISP configuration " + machine.ispConfig + ", which " +
                setup.tree.string() + " lacks";
        return false;
    }
    return true;
}

// The module: the one asked for when the machine lists it, else the one used last, else the first listed.
bool chooseModule(const SetupRequest& request, Setup& setup, std::string& error) {
    const std::string moduleSource = setup.source.string() + kModuleConfig;
    if (!ModuleConfigureParser::parse(moduleSource.c_str(), setup.machine.model, setup.machine.code, setup.modules)) {
        error = "cannot read the module configuration " + moduleSource;
        return false;
    }
    if (setup.modules.empty()) {
        error = "no module is listed for " + setup.machine.model + " " + setup.machine.code + " in " + moduleSource;
        return false;
    }
    std::vector<int>& ids = setup.ids;
    for (const ModuleConfigure& module : setup.modules) ids.push_back(module.getModuleId());
    auto listed = [&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    setup.remembered = setup.fresh ? -1 : rememberedModule(setup.root);
    setup.chosen = ids.front();
    if (request.module >= 0) {
        if (!listed(request.module)) {
            std::vector<std::string> texts;
            for (int id : ids) texts.push_back(std::to_string(id));
            error = "module " + std::to_string(request.module) + " is not listed for this machine (listed: " +
                    joined(texts) + ")";
            return false;
        }
        setup.chosen = request.module;
    } else if (listed(setup.remembered)) {
        setup.chosen = setup.remembered;
    }
    return true;
}

// Everything is checked: the root is written (made from the tree, its machine and ISP, the module's state).
bool writeRoot(const SetupRequest& request, const Setup& setup, Device& device, std::string& error) {
    const fs::path& root = setup.root;
    const fs::path machineFile = root.string() + kMachineInfo;
    if (setup.readOnly && (!sameContents(setup.machineSource, machineFile) || setup.remembered != setup.chosen)) {
        error = "the device root " + root.string() + " is read-only: it cannot take another machine or module";
        return false;
    }
    if (setup.fresh && !copyTree(setup.tree, root, error)) return false;
    const bool machineChanged = !sameContents(setup.machineSource, machineFile);
    if (machineChanged) {
        if (!copyFile(setup.machineSource, machineFile, error)) return false;
        // The machine's ISP comes afresh from the tree with it, as the rest of a new machine would.
        const std::string isp = setup.machine.ispConfig.empty() ? kIspConfig : setup.machine.ispConfig;
        std::error_code ignored;
        if (!request.device.empty() && fs::exists(setup.tree.string() + isp, ignored) &&
            !copyFile(setup.tree.string() + isp, root.string() + isp, error))
            return false;
    }
    if (!setup.fresh && setup.remembered != setup.chosen && (setup.remembered >= 0 || machineChanged)) {
        removeStoredSchemes(root);
        device.notes.push_back("the module changed to " + std::to_string(setup.chosen) +
                               ": the stored schemes start again from the factory settings");
    }
    if (setup.remembered != setup.chosen) {
        std::ofstream state(root.string() + kStateFile, std::ios::trunc);
        state << "# Written by sensorsim: the module configuration this root was last started with.\n"
              << "module = " << setup.chosen << "\n";
        if (!state) {
            error = "cannot write " + root.string() + kStateFile;
            return false;
        }
    }
    if (setup.fresh)
        device.notes.push_back("created the device root " + root.string() + " from " + setup.tree.string());
    return true;
}

// The device as the setup made it, named after the sample machine it matches.
void describeDevice(const SetupRequest& request, const Setup& setup, Device& device) {
    const Machine& machine = setup.machine;
    device.root = setup.root.string();
    device.type = machine.type;
    device.ispConfig = machine.ispConfig.empty() ? kIspConfig : machine.ispConfig;
    device.hardwareModel = machine.model;
    device.hardwareCode = machine.code;
    device.moduleIds = setup.ids;
    for (const ModuleConfigure& module : setup.modules)
        if (module.getModuleId() == setup.chosen) {
            device.module = module;
            break;
        }
    device.name.clear();
    for (const std::string& name : machineNames(request.tree)) {
        Machine sample;
        if (readMachine(machinesFolder(request.tree) / (name + ".ini"), sample) && sample.type == machine.type &&
            sample.model == machine.model && sample.code == machine.code) {
            device.name = name;
            break;
        }
    }
}

}  // namespace

bool prepareDevice(const SetupRequest& request, Device& device, std::string& error) {
    const std::string rootText = request.root.empty() ? defaultStateFolder() : request.root;
    if (rootText.empty()) {
        error = "no device root: give --root DIR, or set HOME or XDG_STATE_HOME";
        return false;
    }
    Setup setup;
    setup.root = cleanPath(rootText);
    setup.tree = cleanPath(request.tree);
    if (!inspectRoot(setup, error) || !chooseMachine(request, setup, error) || !chooseModule(request, setup, error) ||
        !writeRoot(request, setup, device, error))
        return false;
    noteMissingDocuments(setup.root, setup.machine.type, device.notes);
    describeDevice(request, setup, device);
    return true;
}

}  // namespace sensorsim
