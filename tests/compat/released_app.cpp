// An application built against the headers of the first release (released-1.0/, copied from that commit),
// run against the library as it is now: libpraxel.so.1 promises that such a program keeps working.
//
// The application allocates the controller itself, with the size its header gives. Each run places the
// controller twice: on the heap (AddressSanitizer sees a write past it when the library is built with it)
// and inside a buffer with guard bytes after the object (seen in every build). It then does what every
// application does: construct, init, set, get, flush, uinit, destroy. Exit status 0 when all went as it must.
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <string>

#include "ISensorController.h"  // the released copy: its directory comes first on the include path
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "VideoStreamModule.h"

namespace {

const unsigned char kGuard = 0xA5;
const size_t kGuardBytes = 1024;

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "released_app: %s\n", what);
        ++failures;
    }
}

// One application's life with the controller at the given place.
void useController(ISensorController& sensor, const ModuleConfigure& module, VideoStreamModule& video, int brightness)
{
    sensor.setVideoStreamModule(&video);
    check(sensor.init(module), "init failed");
    char text[32];
    std::snprintf(text, sizeof text, "(34,%d)(2384,1)", brightness);
    check(sensor.setParameters(std::string(text), true) == 0, "the text set was refused");
    check(sensor.setParameter(2337, 40, true) == 0, "the set of one pair was refused");
    std::string values;
    check(sensor.getParameters("(34,2384,2337)", values), "the id list was refused");
    std::snprintf(text, sizeof text, "(34,%d)(2384,1)(2337,40)", brightness);
    check(values == text, "the values read back are not those set");
    int value = -1;
    check(sensor.getParameter(34, value) && value == brightness, "getParameter does not give the value set");
    check(sensor.flush() == 0, "flush failed");
    int scheme = -1;
    check(sensor.getParamScheme(scheme) && scheme == 0, "scheme 0 is not current");
    sensor.uinit();
}

}  // namespace

int main()
{
    MachineInfo machine;
    std::list<ModuleConfigure> modules;
    if (!SystemInfoParser::parseMachineInfo("/mnt/mtd/code/factory_setting/machineinfo.ini", machine) ||
        !ModuleConfigureParser::parse("/hd1/moduleConfig/moduleConfig.xml", machine.getHardwareModel(),
                                      machine.getHardwareCode(), modules) ||
        modules.empty()) {
        std::fprintf(stderr, "released_app: no module configuration in the device root\n");
        return 2;
    }
    VideoStreamModule video;

    ISensorController* onHeap = new ISensorController;
    useController(*onHeap, modules.front(), video, 61);
    delete onHeap;

    // As an application embeds it in an object of its own: the bytes right after it belong to someone else.
    static unsigned char block[sizeof(ISensorController) + kGuardBytes];
    std::memset(block, kGuard, sizeof block);
    ISensorController* embedded = new (block) ISensorController;
    useController(*embedded, modules.front(), video, 62);
    embedded->~ISensorController();
    for (size_t i = sizeof(ISensorController); i < sizeof block; ++i) {
        if (block[i] != kGuard) {
            std::fprintf(stderr, "released_app: the library wrote byte %u past the %u-byte object of the released header\n",
                         (unsigned)(i - sizeof(ISensorController)), (unsigned)sizeof(ISensorController));
            ++failures;
            break;
        }
    }
    if (failures == 0) std::printf("released_app: a %u-byte controller of the released header works with this library\n",
                                   (unsigned)sizeof(ISensorController));
    return failures == 0 ? 0 : 1;
}
