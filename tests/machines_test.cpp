// Every sample machine, with each module listed for it, starts with its controls: in-process and through
// sensorsim, as sim/README.md describes it; and the README's machine tables say what the files and the library do.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "ProgramRun.h"
#include "SensorTypes.h"
#include "SensorsimAnswers.h"
#include "simhost.h"
#include "simisp.h"
#include "tinyxml.h"

namespace fs = std::filesystem;

namespace {

// The sample tree's parent folder, where README.md and the machines folder lie beside the tree: a
// tree at /x/sim/device gives /x/sim. PRAXEL_SAMPLE_TREE must have no trailing slash, or
// parent_path would only strip the slash.
const std::string kSimFolder = fs::path(PRAXEL_SAMPLE_TREE).parent_path().string();
const char kMachineInfo[] = "/mnt/mtd/code/factory_setting/machineinfo.ini";
const char kModuleConfig[] = "/hd1/moduleConfig/moduleConfig.xml";
const char kDocumentFolder[] = "/hd1/moduleConfig/sensorConfig/";

// Takes off spaces and tabs at both ends and keeps those inside, so " a b " gives "a b". Text that
// is all blanks returns early, because substr at npos would throw.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Items are trimmed and empty ones dropped, so "a, , b" gives two items and an empty cell gives
// none.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!trim(item).empty()) items.push_back(trim(item));
    return items;
}

// Turns a list into one string, so that comparing two lists shows both in full when they differ,
// order included.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A table of sim/README.md: the header's cells and the rows', trimmed, without backticks.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    std::string cell(const std::vector<std::string>& row, const std::string& column) const {
        const auto at = std::find(header.begin(), header.end(), column);
        // A row shorter than the header fails here like an unknown column, so the index below
        // stays within the row. The failure is not fatal: the caller goes on with an empty cell.
        if (at == header.end() || size_t(at - header.begin()) >= row.size()) {
            ADD_FAILURE() << "the table has no column " << column;
            return "";
        }
        return row[at - header.begin()];
    }
};

// The line must begin with "|", which readmeTables checks first. The line "| `a` | b |" gives "a"
// and "b": nothing follows the last bar, so no extra cell arises, while an empty cell in the
// middle is kept and holds its column's place.
std::vector<std::string> cellsOf(const std::string& line) {
    std::string text = line;
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    std::vector<std::string> cells;
    std::stringstream in(text.substr(1));  // past the leading "|"
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(trim(cell));
    return cells;
}

// Goes through the file once. The first line with a leading bar after any other line is a header,
// and the bar lines after it are rows until a line without one. A README that cannot be opened
// gives no tables, which readmeTable then reports.
std::vector<Table> readmeTables() {
    std::ifstream in(kSimFolder + "/README.md");
    std::vector<Table> tables;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // Only a line that does not start with a bar ends a table, so two tables need at least one
        // such line between them.
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        if (!inTable) {
            tables.push_back(Table{cellsOf(line), {}});
            // The rule under the header is skipped by its first four characters, so it has to be
            // written "|---" without a space; "| --- |" would count as a row.
            inTable = true;
        } else if (line.compare(0, 4, "|---") != 0) {
            tables.back().rows.push_back(cellsOf(line));
        }
    }
    return tables;
}

// The README's table whose header begins with these columns; an empty table (and a failure) when none does.
Table readmeTable(const std::vector<std::string>& columns) {
    // Only the leading columns are compared, and the first table in file order that has them wins.
    // The columns asked for must therefore tell the table apart from those before it.
    for (const Table& table : readmeTables())
        if (table.header.size() >= columns.size() && std::equal(columns.begin(), columns.end(), table.header.begin()))
            return table;
    ADD_FAILURE() << "sim/README.md has no table with the columns " << joined(columns);
    return Table{};
}

std::vector<std::string> machineNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSimFolder + "/machines"))
        if (entry.path().extension() == ".ini") names.push_back(entry.path().stem().string());
    // A directory is listed in no particular order; sorting keeps the order of the test cases the
    // same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The device root for a while, as the host's parsers and the simulated ISP read it; the earlier one after.
class RootFor {
public:
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    explicit RootFor(const std::string& root) {
        const char* before = getenv("SENSOR_ROOT");
        m_had = before != nullptr;
        if (m_had) m_before = before;
        setenv("SENSOR_ROOT", root.c_str(), 1);
    }
    // A variable that was not set is unset again rather than left empty. Objects of this class may
    // nest, since the inner one is destroyed first and puts back the outer one's root.
    ~RootFor() {
        if (m_had) setenv("SENSOR_ROOT", m_before.c_str(), 1);
        else unsetenv("SENSOR_ROOT");
    }

private:
    // Tells an unset variable from one set to the empty string, which m_before alone could not.
    bool m_had = false;
    std::string m_before;
};

// A sample machine as its files give it, read through the host's parsers as a camera reads them.
struct Machine {
    bool read = false;
    int type = 0;
    std::string model;
    std::string code;
    std::string ispConfig;  // "" when the file names none
    std::list<ModuleConfigure> modules;
};

// Reads the machine file first, then asks the module list for the model and code found there.
// Nothing is asserted here: callers check the read flag and whether modules is empty.
Machine readMachine(const std::string& name) {
    Machine machine;
    // The machine files lie beside the tree: with the sim folder as the root both are device paths.
    RootFor root(kSimFolder);
    const std::string file = "/machines/" + name + ".ini";
    MachineInfo info;
    // The path is a device path below SENSOR_ROOT, so /machines/camera.ini is the file in the sim
    // folder. The root object stays alive until the function returns and so covers the module list
    // below too.
    machine.read = SystemInfoParser::parseMachineInfo(file.c_str(), info);
    machine.type = info.getDeviceType();
    machine.model = info.getHardwareModel();
    machine.code = info.getHardwareCode();
    simhost::machineSetting(file, "sim", "ispConfig", machine.ispConfig);
    ModuleConfigureParser::parse((std::string("/device") + kModuleConfig).c_str(), machine.model, machine.code,
                                 machine.modules);
    return machine;
}

// One parameter of the parameterized tests. The name joins machine and module id, so machine
// camera with module 1 gives camera_1, unique as long as a machine does not list an id twice.
struct StartCase {
    std::string machine;
    int module;
    std::string name;
};

// GoogleTest prints the parameter of a failing test with this, and the messages about a missing
// README row use it as well.
std::ostream& operator<<(std::ostream& os, const StartCase& c) { return os << c.machine << " module " << c.module; }

// Every module of every sample machine, as the files list them.
std::vector<StartCase> startCases() {
    std::vector<StartCase> cases;
    // The inner loop binds to a member of the Machine that readMachine returns, which keeps that
    // whole temporary alive until the loop ends. A machine without modules adds no case here; the
    // first test below reports it instead.
    for (const std::string& name : machineNames())
        for (const ModuleConfigure& module : readMachine(name).modules)
            cases.push_back({name, module.getModuleId(), name + "_" + std::to_string(module.getModuleId())});
    return cases;
}

// What the README promises a module of a machine starts with.
struct Promise {
    // Stays false when no row matches, so that a missing row is not mistaken for one that promises
    // no tabs and no keys.
    bool found = false;
    std::vector<std::string> tabs;
    size_t keys = 0;
};

// Looks at all rows without stopping, so if two rows name the same machine and module the later
// one counts.
Promise promiseFor(const StartCase& c) {
    Promise promise;
    const Table table = readmeTable({"Machine", "Module"});
    for (const auto& row : table.rows) {
        if (table.cell(row, "Machine") != c.machine || table.cell(row, "Module") != std::to_string(c.module)) continue;
        promise.found = true;
        promise.tabs = splitList(table.cell(row, "Tabs of the adapted style"));
        // stoul throws when the cell does not begin with a number, and GoogleTest reports that as
        // a failure of the test that asked.
        promise.keys = std::stoul(table.cell(row, "Stored keys"));
    }
    return promise;
}

// The document paths of a device kind as the README writes them, below the documents' folder.
std::string inDocumentFolder(const char* path) {
    // Takes the folder off only where it is the beginning of the path:
    // /hd1/moduleConfig/sensorConfig/a.xml becomes a.xml, and a path elsewhere is returned whole.
    const std::string text = path;
    return text.compare(0, strlen(kDocumentFolder), kDocumentFolder) == 0 ? text.substr(strlen(kDocumentFolder))
                                                                           : text;
}

std::vector<DeviceKind> libraryKinds() {
    u32 count = 0;
    const DeviceKind* kinds = getDeviceKinds(&count);
    return std::vector<DeviceKind>(kinds, kinds + count);
}

TEST(SampleMachines, EachIsADeviceKindOfTheLibraryNamesItsIspAndListsAModule) {
    const std::vector<std::string> names = machineNames();
    ASSERT_FALSE(names.empty()) << "no machines in " << kSimFolder << "/machines";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Machine machine = readMachine(name);
        ASSERT_TRUE(machine.read) << "the host's parser cannot read sim/machines/" << name << ".ini";
        EXPECT_FALSE(machine.modules.empty()) << "moduleConfig.xml lists no module for " << machine.model << " "
                                              << machine.code;
        const DeviceKind* kind = findDeviceKind(machine.type);
        ASSERT_NE(nullptr, kind) << "the library knows no device type " << machine.type;
        EXPECT_TRUE(fs::is_regular_file(PRAXEL_SAMPLE_TREE + std::string(kind->szStyleFile))) << kind->szStyleFile;
        EXPECT_TRUE(fs::is_regular_file(PRAXEL_SAMPLE_TREE + std::string(kind->szDiversityFile)))
            << kind->szDiversityFile;
        ASSERT_NE("", machine.ispConfig) << "the machine names no ISP configuration ([sim] ispConfig)";
        // The ISP configuration is a device path inside the tree, whereas readMachine used the sim
        // folder as root, so the root is switched before loading.
        RootFor root(PRAXEL_SAMPLE_TREE);
        EXPECT_TRUE(simisp::loadConfig(machine.ispConfig)) << "the tree's " << machine.ispConfig;
    }
    // The simulated ISP is shared by the whole process, so the configuration loaded last is not
    // left behind for other tests.
    simisp::reset(false);
}

TEST(SampleMachines, TheReadmeTablesSayWhatTheFilesSay) {
    const Table machines = readmeTable({"File", "deviceType"});
    // Collects the machines that have a row. Comparing this set with the files' names at the end
    // finds both a file without a row and a row without a file.
    std::set<std::string> described;
    for (const auto& row : machines.rows) {
        const std::string file = machines.cell(row, "File");
        ASSERT_EQ(".ini", fs::path(file).extension()) << file;
        const std::string name = fs::path(file).stem().string();
        SCOPED_TRACE(name);
        described.insert(name);
        const Machine machine = readMachine(name);
        ASSERT_TRUE(machine.read) << "sim/machines/" << file << " is described but cannot be read";
        EXPECT_EQ(std::to_string(machine.type), machines.cell(row, "deviceType"));
        EXPECT_EQ(machine.model, machines.cell(row, "hardwareModel"));
        EXPECT_EQ(machine.code, machines.cell(row, "hardwareCode"));
        EXPECT_EQ(machine.ispConfig, machines.cell(row, "Simulated ISP"));
        const DeviceKind* kind = findDeviceKind(machine.type);
        ASSERT_NE(nullptr, kind);
        EXPECT_EQ(inDocumentFolder(kind->szStyleFile) + ", " + inDocumentFolder(kind->szDiversityFile),
                  machines.cell(row, "Style documents"));
    }
    const std::vector<std::string> names = machineNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), described) << "one row per file of sim/machines";

    const Table modules = readmeTable({"Machine", "Module"});
    // The modules are checked in both directions in the same way, with "machine id" as the key of
    // each.
    std::set<std::string> rows;
    for (const auto& row : modules.rows) rows.insert(modules.cell(row, "Machine") + " " + modules.cell(row, "Module"));
    std::set<std::string> listed;
    for (const std::string& name : names) {
        for (const ModuleConfigure& module : readMachine(name).modules) {
            const std::string key = name + " " + std::to_string(module.getModuleId());
            listed.insert(key);
            for (const auto& row : modules.rows) {
                // Compares the detail only where a row exists; a module without one is caught by
                // the comparison of the two sets.
                if (modules.cell(row, "Machine") + " " + modules.cell(row, "Module") == key) {
                    EXPECT_EQ(module.getDetail(), modules.cell(row, "Detail")) << key;
                }
            }
        }
    }
    EXPECT_EQ(listed, rows) << "one row per module listed for a machine";

    // The tree's own machine is one of them, whole.
    EXPECT_EQ(programs::readFile(kSimFolder + "/machines/camera.ini"),
              programs::readFile(PRAXEL_SAMPLE_TREE + std::string(kMachineInfo)));
}

TEST(SampleMachines, TheReadmeTellsTheDeviceKindsAsTheLibraryHasThem) {
    const Table kinds = readmeTable({"deviceType", "Constant"});
    const std::vector<DeviceKind> library = libraryKinds();
    // Rows are matched to kinds by position, so the README keeps the library's order. This must
    // stop the test on a mismatch, because rows[i] and rows.back() below rely on the size.
    ASSERT_EQ(library.size() + 1, kinds.rows.size()) << "one row per device type, and one for any other";
    for (size_t i = 0; i < library.size(); ++i) {
        const auto& row = kinds.rows[i];
        SCOPED_TRACE(library[i].szName);
        EXPECT_EQ(std::to_string(library[i].nDeviceType), kinds.cell(row, "deviceType"));
        EXPECT_EQ(library[i].szName, kinds.cell(row, "Constant"));
        EXPECT_EQ(inDocumentFolder(library[i].szStyleFile), kinds.cell(row, "Style document"));
        EXPECT_EQ(inDocumentFolder(library[i].szDiversityFile), kinds.cell(row, "Diversity document"));
    }
    EXPECT_EQ("any other", kinds.cell(kinds.rows.back(), "deviceType"));
    // Type 5 stands for "any other" here, and the last test of the file uses it as an unknown type
    // again.
    EXPECT_EQ(nullptr, findDeviceKind(5));

    // The tree's table names, beside each document, the device types that read it.
    const Table tree = readmeTable({"Device path", "Content"});
    int documents = 0;
    for (const auto& row : tree.rows) {
        const std::string path = tree.cell(row, "Device path");
        std::vector<std::string> readers;
        for (const DeviceKind& kind : library)
            if (path == kind.szStyleFile || path == kind.szDiversityFile) readers.push_back(std::to_string(kind.nDeviceType));
        // Rows of files that are neither a style nor a diversity document are not checked.
        if (readers.empty()) continue;
        ++documents;
        // Builds the list as the README words it: readers 1, 4 and 8 give "1, 4 and 8", the last
        // one being taken off and put behind "and".
        std::string said = readers.back();
        if (readers.size() > 1) {
            readers.pop_back();
            said = joined(readers) + " and " + said;
        }
        EXPECT_NE(std::string::npos, tree.cell(row, "Content").find("device types " + said)) << path;
    }
    // Without this count a changed path would match no kind, be skipped above, and let the test
    // pass unchecked.
    EXPECT_EQ(4, documents) << "the two style documents and the two diversity documents";
}

// The adapted style's tabs in order, and its keys: every element with id and value, as the factory set takes them.
void readStyle(const std::string& text, std::vector<std::string>& tabs, std::vector<KeyVal>& keys) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    const TiXmlElement* root = document.RootElement();
    ASSERT_NE(nullptr, root);
    // Tabs are the root's direct children with a key attribute; deeper elements with one are not
    // tabs.
    for (const TiXmlElement* tab = root->FirstChildElement(); tab; tab = tab->NextSiblingElement())
        if (tab->Attribute("key")) tabs.push_back(tab->Attribute("key"));
    // Walks the tree with a stack of its own instead of recursion. An element is taken from the
    // back, checked for id and value, and replaced by its children.
    std::vector<const TiXmlElement*> open = {root};
    while (!open.empty()) {
        const TiXmlElement* element = open.back();
        open.pop_back();
        if (element->Attribute("id") && element->Attribute("value"))
            keys.push_back(KeyVal{u32(atoi(element->Attribute("id"))), atoi(element->Attribute("value"))});
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            children.push_back(child);
        // Children go on in reverse so that the first is taken next, which keeps the keys in
        // document order: for A and B, A and all below it come before B.
        open.insert(open.end(), children.rbegin(), children.rend());
    }
}

const keycmd* rowOfKey(u32 key) {
    for (u32 i = 0; i < g_nKeyCmdNum; ++i)
        if (g_pKeyCmdMap[i].key == key) return &g_pKeyCmdMap[i];
    return nullptr;
}

// The machine's own root and ISP (the fixture loads what the machine names), the module from the files.
class MachineStartTest : public ControllerTest, public ::testing::WithParamInterface<StartCase> {
protected:
    // GoogleTest sets the parameter before it builds the fixture, so GetParam can already be used
    // here to choose the machine.
    MachineStartTest() : ControllerTest(GetParam().machine) {}
};

TEST_P(MachineStartTest, StartsWithTheControlsItsReadmeRowPromises) {
    const Promise promise = promiseFor(GetParam());
    ASSERT_TRUE(promise.found) << "sim/README.md has no row for " << GetParam();
    const std::list<ModuleConfigure> modules = modulesForMachine();
    const auto module = std::find_if(modules.begin(), modules.end(),
                                     [](const ModuleConfigure& m) { return m.getModuleId() == GetParam().module; });
    ASSERT_NE(modules.end(), module);

    // The start and the user interface's first look, without a report: a missing or broken document, or an
    // ISP that lists a dynamic parameter the style lacks, report here.
    std::string style, all, said;
    {
        // The capture lasts just for this block. Its text must be taken before the block ends, and
        // the checks come after it so that their own output is not captured.
        StdoutCapture capture;
        start(*module);
        style = m_controller.getUIStyleFile();
        m_controller.getAllParameters(all);
        said = capture.text();
    }
    ASSERT_TRUE(m_started);
    EXPECT_EQ(std::string::npos, said.find("Assertion failed")) << said;
    EXPECT_EQ("", m_root.errorLog());

    std::vector<std::string> tabs;
    std::vector<KeyVal> keys;
    // An ASSERT in readStyle leaves only that function, so the caller has to stop here itself or
    // it would compare half-filled lists.
    ASSERT_NO_FATAL_FAILURE(readStyle(style, tabs, keys));
    EXPECT_EQ(joined(promise.tabs), joined(tabs));
    EXPECT_EQ(promise.keys, keys.size());
    EXPECT_EQ(promise.keys, readSchemeFile(m_root, 0).size()) << "every key is stored";

    // Every key of the adapted style is one of the key table's and reaches the ISP, which takes it.
    for (const KeyVal& key : keys) {
        if (isScheduleKey(key.key)) continue;
        SCOPED_TRACE("key " + std::to_string(key.key));
        const keycmd* row = rowOfKey(key.key);
        ASSERT_NE(nullptr, row) << "the style offers a key the library has no row for";
        // Clears the recorded calls for each key, so that calls from the start or from an earlier
        // key are not counted.
        simisp::clearCalls();
        EXPECT_EQ(SNS_SUCCESS, m_controller.setParameter(int(key.key), key.value, false));
        // Counts only successful set calls with this key's command, so other commands sent along
        // do not matter. Zero means that the command was not sent or was rejected; two, that it
        // was sent twice.
        size_t taken = 0;
        for (const simisp::Call& call : ispCalls(IA_CMD_OPT_SET))
            if (call.command == row->ia_cmd && call.result == 0) ++taken;
        EXPECT_EQ(1u, taken) << "ISP command " << row->ia_cmd;
    }
}

// The cases come from the files when GoogleTest registers the tests, so a new machine or module is
// tested without a change here, but also needs its README row.
INSTANTIATE_TEST_SUITE_P(Machines, MachineStartTest, ::testing::ValuesIn(startCases()), CaseName());

#ifdef SENSORSIM_LAUNCHER
// sensorsim places the machine in a fresh root from the tree; its ISP is the one the machine names, loaded by
// the simulated ISP itself, and it shows the same controls.
class SensorsimRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp before a folder is made and keeps the test body from
        // running.
        if (!fs::exists(sensorsim_answers::kBinary))
            GTEST_SKIP() << "sensorsim is not built (" << sensorsim_answers::kBinary << ")";
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/machines-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer; the
        // pattern is the real folder name only afterwards.
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        m_folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // TearDown also runs after a skip, when the folder name is still empty. The error code
        // keeps a failed removal from throwing.
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }
    programs::Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        return programs::runProgram(sensorsim_answers::commandLine(args), input);
    }
    std::string m_folder;
};

class SensorsimMachineTest : public SensorsimRoot, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SensorsimMachineTest, ControlsShowTheTabsAndKeysItsReadmeRowPromises) {
    const Promise promise = promiseFor(GetParam());
    ASSERT_TRUE(promise.found) << "sim/README.md has no row for " << GetParam();
    // This folder does not exist yet, so sensorsim must create it and say so, as the check of its
    // error output expects. The call below is qualified because the new variable run hides the
    // method of that name even in its own initializer.
    const std::string root = m_folder + "/root";
    // The controls, and every setting as the ISP corrects it, which its dynamic parameters must allow.
    const programs::Outcome run =
        SensorsimRoot::run({"--root", root, "--device", GetParam().machine, "--module", std::to_string(GetParam().module),
                            "--clock", "12:00", "--wait-scale", "0.01", "--script", "-"},
                           "controls\nall\n");
    ASSERT_EQ(0, run.status) << run.err;
    // Nothing to say but the new root: no missing document, no ISP configuration the tree lacks; and no
    // report of the library in its error log.
    EXPECT_EQ("sensorsim: created the device root " + root + " from " + PRAXEL_SAMPLE_TREE + "\n", run.err);
    EXPECT_FALSE(fs::exists(root + "/mnt/mtd/log/SensorError.log"))
        << programs::readFile(root + "/mnt/mtd/log/SensorError.log");

    std::vector<std::string> tabs;
    size_t keys = 0;
    // A tab line starts without a space and ends in its key, as in "Picture  [image]", which gives
    // image. A key line is indented by two spaces, so no line can match both patterns.
    const std::regex tabLine(R"(\S.*  \[(\w+)\])");
    const std::regex keyLine(R"(  \S+ +\d+  .*)");
    std::istringstream lines(run.out);
    // The output of both commands is read here, so a line of "all" shaped like a key line would be
    // counted too.
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, tabLine)) tabs.push_back(match[1]);
        else if (std::regex_match(line, keyLine)) ++keys;
    }
    EXPECT_EQ(joined(promise.tabs), joined(tabs)) << run.out;
    EXPECT_EQ(promise.keys, keys) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Machines, SensorsimMachineTest, ::testing::ValuesIn(startCases()), CaseName());

// A machine file names its ISP configuration; a name that leaves the root is refused before anything is
// copied or run.
TEST_F(SensorsimRoot, RefusesAnIspConfigurationOutsideTheRoot) {
    const std::string root = m_folder + "/root";
    // This first run creates the root, so that there is a machine file to change.
    ASSERT_EQ(0, run({"--root", root, "status"}).status);
    const std::string before = programs::readFile(root + kMachineInfo);
    // From /etc the first ".." leads to the root and the second one above it, so the path leaves
    // the root although it starts like a device path.
    programs::writeFile(root + kMachineInfo, before + "[sim]\nispConfig = /etc/../../outside.conf\n");
    const programs::Outcome refused = run({"--root", root, "status"});
    EXPECT_EQ(2, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("names the ISP configuration \"/etc/../../outside.conf\", which is "
                                                  "no device path inside the root"))
        << refused.err;
    // Empty output shows that the status command itself did not run.
    EXPECT_EQ("", refused.out);
}

// sensorsim names each machine's documents as the library chooses them and the ISP the machine names, and
// says what a root lacks of them instead of leaving a camera without controls unexplained.
TEST_F(SensorsimRoot, SaysWhichDocumentsAndIspAMachineTakesAndWhatTheRootLacks) {
    const programs::Outcome devices = run({"--root", m_folder + "/unmade", "devices"});
    ASSERT_EQ(0, devices.status) << devices.err;
    for (const std::string& name : machineNames()) {
        SCOPED_TRACE(name);
        const Machine machine = readMachine(name);
        const DeviceKind* kind = findDeviceKind(machine.type);
        ASSERT_NE(nullptr, kind);
        // The three lines are looked for as one text, so they must follow each other exactly, tabs
        // included.
        const std::string lines = name + " (type " + std::to_string(machine.type) + ", " + machine.model + ", " +
                                  machine.code + "):\n\tstyle " + kind->szStyleFile + ", diversity " +
                                  kind->szDiversityFile + "\n\tISP " + machine.ispConfig + "\n";
        EXPECT_NE(std::string::npos, devices.out.find(lines)) << devices.out;
    }

    const std::string root = m_folder + "/root";
    const DeviceKind* dome = findDeviceKind(DEVICE_TYPE_DOME);
    ASSERT_NE(nullptr, dome);
    // Only this run names the machine; the later ones leave out --device and work with the machine
    // file now in the root.
    const programs::Outcome status = run({"--root", root, "--device", "dome_long", "status"});
    ASSERT_EQ(0, status.status) << status.err;
    EXPECT_TRUE(sensorsim_answers::hasLine(status.out, std::string("style +") + dome->szStyleFile + ", " +
                                                           dome->szDiversityFile))
        << status.out;
    EXPECT_TRUE(sensorsim_answers::hasLine(status.out, "ISP config +/etc/simisp.conf")) << status.out;

    // Removes the copy in the new root; the sample tree stays as it is.
    fs::remove(root + dome->szStyleFile);
    const programs::Outcome controls = run({"--root", root, "controls"});
    EXPECT_NE(std::string::npos, controls.err.find(std::string("sensorsim: the root lacks the style document ") +
                                                   dome->szStyleFile + " of device type 4: the camera has no controls\n"))
        << controls.err;

    std::string machineInfo = programs::readFile(root + kMachineInfo);
    // 14 is the length of "deviceType = 4". The text must be in the file in just this spelling,
    // since replace throws when find returns npos.
    machineInfo.replace(machineInfo.find("deviceType = 4"), 14, "deviceType = 5");
    programs::writeFile(root + kMachineInfo, machineInfo);
    // The style document is still gone, but type 5 has none to miss, so the message is about the
    // unknown type and lists those the library has.
    const programs::Outcome unknown = run({"--root", root, "status"});
    EXPECT_NE(std::string::npos, unknown.err.find("sensorsim: device type 5 is none the library knows (1, 4, 8, 9, "
                                                  "104): it reads no style document, so the camera has no controls\n"))
        << unknown.err;
}
#endif

}  // namespace
