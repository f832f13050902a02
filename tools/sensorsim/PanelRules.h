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

}  // namespace sensorsim

#endif
