// ispcheck: runs the ISP contract checks against the ia_ioctrl this program is linked with.
#include <cstdio>
#include <cstring>
#include <iostream>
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
    return runIspChecks(std::cout, options) == 0 ? 0 : 1;
}
