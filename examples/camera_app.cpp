// A minimal camera application around the sensor library: the embedding guide of the README as a program.
//
// Built here against the simulated host and ISP (praxel::simhost, praxel::simisp), it runs on any Linux
// machine with SENSOR_ROOT naming a copy of the sample device tree. On a camera the same code links the
// camera's own host framework and ISP instead, and the device paths below are the flash's own.
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "ISensorController.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "VideoStreamModule.h"

namespace {

const char kMachineInfoFile[] = "/mnt/mtd/code/factory_setting/machineinfo.ini";
const char kModuleConfigFile[] = "/hd1/moduleConfig/moduleConfig.xml";

// The application's video stream module: the library tells it about the settings that change the stream
// (wide dynamic range, image stabilisation, mirror) and asks it which streams run.
class CameraVideo : public VideoStreamModule {
public:
    int notifySensorParam(int key, int value) override {
        std::printf("video: sensor setting %d is now %d\n", key, value);
        return 0;
    }
    int getStreamParams(std::vector<AVStreamParam>& streams) override {
        streams.clear();
        streams.push_back(AVStreamParam(25, 0, 1080));  // one main stream: 25 fps, H.264, 1080 lines
        return 0;
    }
};

int fail(const char* what) {
    std::fprintf(stderr, "camera_app: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // The module configuration comes from the host's parsers: the machine's identity from the factory file,
    // then the first module listed for that identity.
    MachineInfo machine;
    if (!SystemInfoParser::parseMachineInfo(kMachineInfoFile, machine)) return fail("cannot read the machine information");
    std::list<ModuleConfigure> modules;
    if (!ModuleConfigureParser::parse(kModuleConfigFile, machine.getHardwareModel(), machine.getHardwareCode(), modules) ||
        modules.empty())
        return fail("no module configuration for this machine");
    const ModuleConfigure& module = modules.front();
    std::printf("module %d %s\n", module.getModuleId(), module.getDetail().c_str());

    CameraVideo video;
    ISensorController sensor;
    sensor.setVideoStreamModule(&video);  // before init: the WDR, DIS and mirror settings notify it
    if (!sensor.init(module)) return fail("init failed");

    // Brightness 60 and mirror "left to right", recorded in the current scheme (p_bCache true). The keys by
    // their names in SensorTypes.h; keyval_st2str writes the key/value list "(34,60)(2384,1)".
    const KeyVal settings[] = {{KEY_BRIGHTNESS, 60}, {KEY_MIRROR, 1}};
    std::string text;
    keyval_st2str(text, settings, 2);
    if (sensor.setParameters(text, true) != SNS_SUCCESS) return fail("the settings were refused");
    // The id list "(34,2384)" reads them back as a key/value list.
    const std::string ids = "(" + std::to_string(KEY_BRIGHTNESS) + "," + std::to_string(KEY_MIRROR) + ")";
    std::string values;
    if (!sensor.getParameters(ids, values)) return fail("cannot read the settings back");
    std::printf("get %s\n", values.c_str());

    // The scheme survives a restart once stored; 505 to 507 say that its time window cannot be stored.
    if (sensor.flush() != SNS_SUCCESS) return fail("cannot store the scheme");
    int scheme = -1;
    sensor.getParamScheme(scheme);
    std::printf("stored scheme %d\n", scheme);

    // The document the user interface builds its image-setting controls from.
    const std::string style = sensor.getUIStyleFile();
    if (style.empty()) return fail("no style document");
    std::printf("style document: %u bytes\n", static_cast<unsigned>(style.size()));

    sensor.uinit();  // stops the sensor thread and releases the buffers
    std::printf("done\n");
    return 0;
}
