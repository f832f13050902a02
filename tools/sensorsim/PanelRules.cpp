// Which settings depend on a mode of another: the knowledge of the camera's image settings that the style
// document does not carry, kept in one table by key.
#include "PanelRules.h"

#include "SensorTypes.h"

namespace sensorsim {

const std::vector<PanelRoute>& panelOwnRoutes() {
    static const std::vector<PanelRoute> kRoutes = {
        {"GET", "/api/status", false},      {"GET", "/api/state", false},        {"GET", "/api/events", false},
        {"GET", "/api/style", false},       {"GET", "/api/values", false},       {"POST", "/api/values", false},
        {"GET", "/api/isp-log", false},     {"POST", "/api/lens", false},        {"POST", "/api/device", false},
        {"GET", "/api/snapshot.jpg", true}, {"GET", "/api/snapshot.png", true}, {"GET", "/api/preview.jpg", true},
    };
    return kRoutes;
}

const std::vector<AppliesWhen>& appliesWhen() {
    static const std::vector<AppliesWhen> kRules = {
        // Exposure mode: 0 automatic, 1 manual, 2 shutter priority, 3 iris priority.
        {KEY_MAX_SHUTTER, KEY_EXPOSE_MODE, {0, 3}},
        {KEY_FIX_SHUTTER, KEY_EXPOSE_MODE, {1, 2}},
        {65, KEY_EXPOSE_MODE, {0, 2, 3}},  // gain limit: the automatic gain's ceiling
        {66, KEY_EXPOSE_MODE, {1}},        // fixed gain
        // White balance: the gains are the manual mode's.
        {770, 768, {1}},
        {771, 768, {1}},
        // Day/night: the thresholds serve the automatic mode, the times the mode by time of day.
        {145, 144, {0}},
        {146, 144, {0}},
        {147, 144, {0}},
        {154, 144, {0}},
        {149, 144, {3}},
        {150, 144, {3}},
        {151, 144, {3}},
        {152, 144, {3}},
        // Infrared: everything needs the light on; limits for the automatic controls, strengths for manual.
        {KEY_IR_MODE, KEY_IR_SWITCH, {1}},
        {162, KEY_IR_MODE, {0, 1}},
        {164, KEY_IR_MODE, {0, 1}},
        {166, KEY_IR_MODE, {0, 1}},
        {KEY_IR_MANUAL_STRG_NEAR, KEY_IR_MODE, {2}},
        {KEY_IR_MANUAL_STRG_MEDIUM, KEY_IR_MODE, {2}},
        {KEY_IR_MANUAL_STRG_FAR, KEY_IR_MODE, {2}},
        // Noise reduction: a mode and strengths per filter, each only while its filter is on.
        {2305, 2304, {1}},
        {2306, 2305, {0}},
        {2307, 2305, {1}},
        {2309, 2308, {1}},
        {2312, 2309, {0}},
        {2313, 2309, {1}},
        // Backlight and enhancement: a strength only while its function is on.
        {2369, 2368, {1}},
        {113, 112, {1}},
        {129, 128, {1}},
        {130, 128, {1}},
        {2417, 2416, {1}},
        {2401, 2400, {1}},
        // The scheme's window only while it is a timed scheme.
        {KEY_SCHEME_START_HOUR, KEY_SCHEME_ENABLE, {1}},
        {KEY_SCHEME_START_HOUR + 1, KEY_SCHEME_ENABLE, {1}},
        {KEY_SCHEME_START_HOUR + 2, KEY_SCHEME_ENABLE, {1}},
        {KEY_SCHEME_START_HOUR + 3, KEY_SCHEME_ENABLE, {1}},
        // Lens: the iris by hand only without the automatic iris; the focus position only in manual focus.
        {81, 80, {1}},
        {KEY_IRIS_POSITION, 80, {0}},
        {83, 80, {0}},
        {1552, 1536, {1}},
        {KEY_AUTO_FOCUS_NEAR_LIMIT, 1536, {0, 2}},
        {1538, 1536, {0, 2}},
    };
    return kRules;
}

const AppliesWhen* appliesWhen(u32 key) {
    for (const AppliesWhen& rule : appliesWhen())
        if (rule.key == key) return &rule;
    return nullptr;
}

}  // namespace sensorsim
