// The settings that take effect only while another setting is in some of its modes (a fixed gain only with
// manual exposure): the control panel shows them disabled otherwise, and says which mode they need.
#ifndef SENSORSIM_PANEL_RULES_H
#define SENSORSIM_PANEL_RULES_H

#include <vector>

#include "qvtypes.h"

namespace sensorsim {

struct AppliesWhen {
    u32 key;                  // the setting that depends
    u32 mode;                 // the setting whose value it depends on
    std::vector<s32> values;  // the values of `mode` in which it takes effect
};

// Every such rule, a key at most once.
const std::vector<AppliesWhen>& appliesWhen();

// The rule for `key`, or null when it always takes effect.
const AppliesWhen* appliesWhen(u32 key);

// A route of the panel's API that is the panel's own, not a command's: the page, its state and events, the
// style and values as the page builds on them, the ISP log, the lens steps, a restart, the pictures. The
// commands' routes come from the command table (ApiRoute); tools/sensorsim/README.md lists both in one table.
struct PanelRoute {
    const char* method;  // "GET" or "POST"
    const char* path;
    bool picture;  // served by the pictures' routes (HttpPicture), not by the panel's JSON answers
};
const std::vector<PanelRoute>& panelOwnRoutes();

}  // namespace sensorsim

#endif
