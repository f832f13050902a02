// The adapted style document read as the user interface reads it: tabs, their controls and choices.
#ifndef SENSORSIM_STYLE_VIEW_H
#define SENSORSIM_STYLE_VIEW_H

#include <string>
#include <vector>

#include "qvtypes.h"

namespace sensorsim {

struct Choice {
    long index;
    std::string name;
};

struct Control {
    u32 id = 0;
    bool hasValue = false;  // notes carry no value
    long value = 0;         // the style's value: the factory default
    std::string name;
    std::string type;
    std::string min;
    std::string max;
    std::vector<Choice> choices;
};

struct Tab {
    std::string key;
    std::string name;
    std::vector<Control> controls;
};

class StyleView {
public:
    // False with a reason when the text is no XML document.
    bool parse(const std::string& text, std::string& error);

    const std::vector<Tab>& tabs() const { return m_tabs; }
    const Control* find(u32 id) const;
    // The name of the choice `value` of control `id`, or "" when it has none.
    std::string choiceName(u32 id, long value) const;

private:
    std::vector<Tab> m_tabs;
};

// "0..100" for sliders and numbers, "0=Off 1=On" for choices.
std::string describeChoices(const Control& control);

}  // namespace sensorsim

#endif
