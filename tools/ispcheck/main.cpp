// ispcheck: runs the ISP contract checks against the ia_ioctrl this program is linked with.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <streambuf>
#include <string>

#include "IspCheck.h"

#ifdef ISPCHECK_WITH_SIM
#include "simisp.h"
#endif

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: ispcheck [--style FILE] [--config FILE] [--quiet]\n"
                 "  --style FILE   style document whose option items give values to try\n"
                 "  --config FILE  configuration of the simulated ISP (a device path)\n"
                 "  --quiet        print only failures, warnings and the closing lines\n");
}

// Passes the report through line by line (a hanging ISP still leaves the lines before it on the screen) and
// counts the program's own warnings into the closing count of warnings.
class ReportFilter : public std::streambuf {
public:
    ReportFilter(std::ostream& to, int extraWarnings) : m_to(to), m_extra(extraWarnings) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        m_line += static_cast<char>(c);
        if (c == '\n') {
            m_to << counted(m_line);
            m_to.flush();
            m_line.clear();
        }
        return c;
    }

private:
    std::string counted(const std::string& line) const {
        char* end = NULL;
        const long warnings = std::strtol(line.c_str(), &end, 10);
        if (m_extra == 0 || end == line.c_str() || (std::string(end) != " warning\n" && std::string(end) != " warnings\n"))
            return line;
        const long total = warnings + m_extra;
        return std::to_string(total) + (total == 1 ? " warning\n" : " warnings\n");
    }

    std::ostream& m_to;
    int m_extra;
    std::string m_line;
};

#ifdef ISPCHECK_WITH_SIM
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sample device tree: installed beside the program (bin/ -> share/praxel/device), else the source tree's.
std::string sampleTree() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string program = self;
        const std::string installed = program.substr(0, program.rfind('/') + 1) + ISPCHECK_INSTALLED_TREE;
        if (isFolder(installed)) return installed;
    }
    return ISPCHECK_SAMPLE_TREE;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    IspCheckOptions options;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quiet") {
            options.quiet = true;
        } else if ((arg == "--style" || arg == "--config") && i + 1 < argc) {
            (arg == "--style" ? options.stylePath : config) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "ispcheck: unknown or incomplete option \"%s\"\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (!config.empty()) {
#ifdef ISPCHECK_WITH_SIM
        // The sim names the bad line itself.
        if (!simisp::loadConfig(config)) return 2;
#else
        std::fprintf(stderr, "ispcheck: --config needs the simulated ISP; this build checks the camera's own\n");
        return 2;
#endif
    }
#ifdef ISPCHECK_WITH_SIM
    if (config.empty()) {
        // Without a word of where, the simulated ISP is the sample camera's: a check of an ISP that knows no
        // command and answers 0 to everything would pass and mean nothing.
        const char* root = std::getenv("SENSOR_ROOT");
        std::string where;
        if (root == NULL || *root == '\0') {
            const std::string tree = sampleTree();
            setenv("SENSOR_ROOT", tree.c_str(), 1);
            if (options.stylePath.empty()) options.stylePath = tree + "/hd1/moduleConfig/sensorConfig/style/Style.xml";
            where = "the sample configuration " + tree + simisp::machineConfig() + " and the sample style";
        } else {
            where = std::string("the configuration of the device root's machine, ") + root + simisp::machineConfig();
        }
        if (!simisp::loadConfig(simisp::machineConfig())) return 2;
        std::cout << "ispcheck: the simulated ISP with " << where << " (--config FILE names another)\n";
    }
#endif
    // An ISP without dynamic parameters is sound, but the style's shutter, iris and focus choices then go
    // unchecked against it: worth a word, not a failure.
    int ownWarnings = 0;
    dnaCmdList list;
    std::memset(&list, 0, sizeof list);
    if (options.control(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, &list) == 0 && list.cmd_cnt == 0) {
        // The same columns as the checks' own lines.
        std::cout << "warn  " << std::left << std::setw(34) << "dna-list-empty"
                  << "  the ISP lists no dynamic parameters: the style's choices for them are offered unchecked\n";
        ownWarnings = 1;
    }
    ReportFilter filter(std::cout, ownWarnings);
    std::ostream report(&filter);
    return runIspChecks(report, options) == 0 ? 0 : 1;
}
