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

bool prepareDevice(const SetupRequest& request, Device& device, std::string& error) {
    std::string rootText = request.root.empty() ? defaultStateFolder() : request.root;
    if (rootText.empty()) {
        error = "no device root: give --root DIR, or set HOME or XDG_STATE_HOME";
        return false;
    }
    const fs::path root = cleanPath(rootText);
    const fs::path tree = cleanPath(request.tree);
    std::error_code failure;

    // The state of the root decides where the machine and the module list come from.
    const fs::file_status status = fs::status(root, failure);
    bool fresh = false;
    bool readOnly = false;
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
        readOnly = access(root.c_str(), W_OK) != 0;
        fresh = fs::is_empty(root, failure);
        if (failure) {
            error = "the device root " + root.string() + " cannot be read: " + failure.message();
            return false;
        }
    } else {
        fresh = true;
        // Find out now, before anything is written, whether the folder can be made at all.
        fs::path existing = root.parent_path();
        while (!existing.empty() && !fs::exists(existing, failure)) existing = existing.parent_path();
        if (!fs::is_directory(existing, failure) || access(existing.c_str(), W_OK | X_OK) != 0) {
            error = "cannot create the device root " + root.string() + ": " + existing.string() +
                    " is not a writable folder";
            return false;
        }
    }
    const fs::path source = fresh ? tree : root;
    if (fresh && !fs::exists(tree.string() + kModuleConfig, failure)) {
        error = "the sample tree " + tree.string() + " has no " + kModuleConfig;
        return false;
    }
    if (!fresh && !fs::exists(root.string() + kModuleConfig, failure)) {
        error = "the device root " + root.string() + " is no device tree: it has no " + kModuleConfig;
        return false;
    }

    fs::path machineSource = source.string() + kMachineInfo;
    if (!request.device.empty()) {
        const std::vector<std::string> known = machineNames(request.tree);
        if (std::find(known.begin(), known.end(), request.device) == known.end()) {
            error = "unknown device " + quoted(request.device) + " (known: " + joined(known) + ")";
            return false;
        }
        machineSource = machinesFolder(request.tree) / (request.device + ".ini");
    }
    Machine machine;
    if (!readMachine(machineSource, machine)) {
        error = "cannot read the machine information " + machineSource.string();
        return false;
    }
    // The name comes from a file: it is copied from the tree into the root only as a path inside both.
    if (!machine.ispConfig.empty() && !simhost::staysInRoot(machine.ispConfig)) {
        error = "the machine information " + machineSource.string() + " names the ISP configuration " +
                sensorsim::quoted(machine.ispConfig) + ", which is no device path inside the root";
        return false;
    }
    if (!request.device.empty() && !machine.ispConfig.empty() && !fs::exists(tree.string() + machine.ispConfig, failure)) {
        error = "the machine " + request.device + " names the ISP configuration " + machine.ispConfig + ", which " +
                tree.string() + " lacks";
        return false;
    }

    std::list<ModuleConfigure> modules;
    const std::string moduleSource = source.string() + kModuleConfig;
    if (!ModuleConfigureParser::parse(moduleSource.c_str(), machine.model, machine.code, modules)) {
        error = "cannot read the module configuration " + moduleSource;
        return false;
    }
    if (modules.empty()) {
        error = "no module is listed for " + machine.model + " " + machine.code + " in " + moduleSource;
        return false;
    }
    std::vector<int> ids;
    for (const ModuleConfigure& module : modules) ids.push_back(module.getModuleId());
    auto listed = [&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    const int remembered = fresh ? -1 : rememberedModule(root);
    int chosen = ids.front();
    if (request.module >= 0) {
        if (!listed(request.module)) {
            std::vector<std::string> texts;
            for (int id : ids) texts.push_back(std::to_string(id));
            error = "module " + std::to_string(request.module) + " is not listed for this machine (listed: " +
                    joined(texts) + ")";
            return false;
        }
        chosen = request.module;
    } else if (listed(remembered)) {
        chosen = remembered;
    }

    const fs::path machineFile = root.string() + kMachineInfo;
    if (readOnly && (!sameContents(machineSource, machineFile) || remembered != chosen)) {
        error = "the device root " + root.string() + " is read-only: it cannot take another machine or module";
        return false;
    }
    // Everything is checked: from here on the root is written.
    if (fresh && !copyTree(tree, root, error)) return false;
    const bool machineChanged = !sameContents(machineSource, machineFile);
    if (machineChanged) {
        if (!copyFile(machineSource, machineFile, error)) return false;
        // The machine's ISP comes afresh from the tree with it, as the rest of a new machine would.
        const std::string isp = machine.ispConfig.empty() ? kIspConfig : machine.ispConfig;
        if (!request.device.empty() && fs::exists(tree.string() + isp, failure) &&
            !copyFile(tree.string() + isp, root.string() + isp, error))
            return false;
    }
    if (!fresh && remembered != chosen && (remembered >= 0 || machineChanged)) {
        removeStoredSchemes(root);
        device.notes.push_back("the module changed to " + std::to_string(chosen) +
                               ": the stored schemes start again from the factory settings");
    }
    if (remembered != chosen) {
        std::ofstream state(root.string() + kStateFile, std::ios::trunc);
        state << "# Written by sensorsim: the module configuration this root was last started with.\n"
              << "module = " << chosen << "\n";
        if (!state) {
            error = "cannot write " + root.string() + kStateFile;
            return false;
        }
    }
    if (fresh) device.notes.push_back("created the device root " + root.string() + " from " + tree.string());

    noteMissingDocuments(root, machine.type, device.notes);

    device.root = root.string();
    device.type = machine.type;
    device.ispConfig = machine.ispConfig.empty() ? kIspConfig : machine.ispConfig;
    device.hardwareModel = machine.model;
    device.hardwareCode = machine.code;
    device.moduleIds = ids;
    for (const ModuleConfigure& module : modules)
        if (module.getModuleId() == chosen) {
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
    return true;
}

}  // namespace sensorsim
