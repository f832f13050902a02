// The mapping table and its scaling: each ONVIF imaging field onto one key, with the ranges, choices and
// units read from the adapted style the running module offers.
#include "ImagingMap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace onvif {
namespace {

// Reads the adapted style once, in the constructor, into one field per row of a static table, and
// answers from those fields afterwards. A field holds either a numeric range, the offered choices
// of a mode, or points that pair a key's value with its ONVIF number. The settings and the wanted
// pairs run in opposite directions over the same data: valueText() turns a key's value into text,
// keyValue() turns text into a key's value. The table's row order is also the output order, and a
// mode must stand before the levels that name it as their group, because settings() looks back at
// what it has already shown.
std::vector<Mapping> makeMappings() {
    const std::vector<const char*> offOn = {"OFF", "ON"};
    const std::vector<const char*> autoManual = {"AUTO", "MANUAL"};
    const char* const exposure = "Exposure/Mode";
    return {
        {"BacklightCompensation/Mode", "BacklightCompensation/Mode", KEY_BLC_SWITCH, Scale::kTokens,
         {{"OFF", {0}}, {"ON", {1}}}, offOn, nullptr},
        {"BacklightCompensation/Level", "BacklightCompensation/Level", KEY_BLC_STRG, Scale::kSame, {}, {},
         "BacklightCompensation/Mode"},
        {"Brightness", "Brightness", KEY_BRIGHTNESS, Scale::kSame, {}, {}, nullptr},
        {"ColorSaturation", "ColorSaturation", KEY_SATURATION, Scale::kSame, {}, {}, nullptr},
        {"Contrast", "Contrast", KEY_CONTRAST, Scale::kSame, {}, {}, nullptr},
        // Shutter and iris priority keep part of the exposure automatic: ONVIF's AUTO.
        {exposure, exposure, KEY_EXPOSE_MODE, Scale::kTokens, {{"AUTO", {0, 2, 3}}, {"MANUAL", {1}}}, autoManual,
         nullptr},
        {"Exposure/MaxExposureTime", "Exposure/MaxExposureTime", KEY_MAX_SHUTTER, Scale::kTime, {}, {}, exposure},
        {"Exposure/MaxGain", "Exposure/MaxGain", KEY_MAX_GAIN, Scale::kSame, {}, {}, exposure},
        {"Exposure/ExposureTime", "Exposure/ExposureTime", KEY_FIX_SHUTTER, Scale::kTime, {}, {}, exposure},
        {"Exposure/Gain", "Exposure/Gain", KEY_FIX_GAIN, Scale::kSame, {}, {}, exposure},
        {"Exposure/Iris", "Exposure/Iris", KEY_IRIS_POSITION, Scale::kIris, {}, {}, exposure},
        // Focusing once after a zoom is the camera's own doing: AUTO.
        {"Focus/AutoFocusMode", "Focus/AutoFocusModes", KEY_AUTO_FOCUS_MODE, Scale::kTokens,
         {{"AUTO", {0, 2}}, {"MANUAL", {1}}}, autoManual, nullptr},
        {"Focus/NearLimit", "Focus/NearLimit", KEY_AUTO_FOCUS_NEAR_LIMIT, Scale::kDistance, {}, {},
         "Focus/AutoFocusMode"},
        // The filter on is the colour picture; following the time of day is automatic too.
        {"IrCutFilter", "IrCutFilterModes", KEY_DN_MODE, Scale::kTokens, {{"AUTO", {0, 3}}, {"ON", {1}}, {"OFF", {2}}},
         {"ON", "OFF", "AUTO"}, nullptr},
        {"Sharpness", "Sharpness", KEY_SHARPNESS, Scale::kSame, {}, {}, nullptr},
        {"WideDynamicRange/Mode", "WideDynamicRange/Mode", KEY_WDR_MODE, Scale::kTokens, {{"OFF", {0}}, {"ON", {1, 2}}},
         offOn, nullptr},
        {"WideDynamicRange/Level", "WideDynamicRange/Level", KEY_WDR_STRG, Scale::kSame, {}, {},
         "WideDynamicRange/Mode"},
        // The fixed white points (indoor, outdoor, lamps) are not automatic: MANUAL.
        {"WhiteBalance/Mode", "WhiteBalance/Mode", KEY_WB_MODE, Scale::kTokens,
         {{"AUTO", {0}}, {"MANUAL", {1, 2, 3, 4, 5}}}, autoManual, nullptr},
        {"WhiteBalance/CrGain", "WhiteBalance/YrGain", KEY_R_GAIN, Scale::kSame, {}, {}, "WhiteBalance/Mode"},
        {"WhiteBalance/CbGain", "WhiteBalance/YbGain", KEY_B_GAIN, Scale::kSame, {}, {}, "WhiteBalance/Mode"},
        {"Extension/ImageStabilization/Mode", "Extension/ImageStabilization/Mode", KEY_ANTI_SHAKE_SWITCH,
         Scale::kTokens, {{"OFF", {0}}, {"ON", {1}}}, {"OFF", "ON", "AUTO", "Extended"}, nullptr},
        {"Extension/ImageStabilization/Level", "Extension/ImageStabilization/Level", KEY_ANTI_SHAKE_STRG,
         Scale::kSame, {}, {}, "Extension/ImageStabilization/Mode"},
        {"Extension/Extension/Extension/Defogging/Mode", "Extension/Extension/Extension/DefoggingOptions/Mode",
         KEY_DEFLG_SWITCH, Scale::kTokens, {{"OFF", {0}}, {"ON", {1}}}, {"OFF", "ON", "AUTO"}, nullptr},
        {"Extension/Extension/Extension/Defogging/Level", "Extension/Extension/Extension/DefoggingOptions/Level",
         KEY_DEFLG_STRG, Scale::kUnit, {}, {}, "Extension/Extension/Extension/Defogging/Mode"},
        {"Extension/Extension/Extension/NoiseReduction/Level",
         "Extension/Extension/Extension/NoiseReductionOptions/Level", KEY_3D_NR_STRG_A, Scale::kUnit, {}, {},
         nullptr},
    };
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A text of nothing but blanks ends here; substr() would otherwise be given npos as its start
    // and throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool wholeNumber(const std::string& text, double& value) {
    // For an empty text strtol() leaves end at the terminator, so the check below would pass it as
    // 0. A control without a minimum or maximum would then seem to have one.
    if (text.empty()) return false;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up: "12" passes, "12.5" and "12 cm" do not.
    if (*end != '\0') return false;
    value = static_cast<double>(n);
    return true;
}

// The leading number of a choice's name and what follows it.
bool leadingNumber(const char* text, double& value, std::string& rest) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    // When no number was read, strtod() leaves end at the start. The finite test also refuses
    // names that begin with "inf" or "nan", which strtod() accepts.
    if (end == text || !std::isfinite(value)) return false;
    rest = end;
    // When only spaces are left, find_first_not_of() gives npos and erase() empties the rest, so
    // "50 " counts as a number with nothing after it.
    rest.erase(0, rest.find_first_not_of(' '));
    return true;
}

// "1/50" is a fiftieth of a second; "2" or "2 s" two seconds. In microseconds.
bool timeOfName(const std::string& name, double& micros) {
    double n = 0;
    std::string rest;
    // Fractions go first, as leadingNumber() would read "1/50" as 1 followed by "/50". Here 50 is
    // read and 1e6 / 50 gives 20000 microseconds. A zero or negative divisor is refused before the
    // division.
    if (name.compare(0, 2, "1/") == 0) {
        if (!leadingNumber(name.c_str() + 2, n, rest) || !rest.empty() || n <= 0) return false;
        micros = 1e6 / n;
        return true;
    }
    if (!leadingNumber(name.c_str(), n, rest) || (!rest.empty() && rest != "s") || n <= 0) return false;
    micros = n * 1e6;
    return true;
}

// "F1.4" or "f/1.4": the F-number.
bool fNumberOfName(const std::string& name, double& f) {
    // The letter is required, so a bare "1.4" is no F-number. The start ends up at 1 for "F1.4"
    // and at 2 for "f/1.4". The result must be above 0 because the constructor divides by it and
    // takes a logarithm.
    size_t start = 0;
    if (!name.empty() && (name[0] == 'F' || name[0] == 'f')) start = 1;
    else return false;
    if (start < name.size() && name[start] == '/') ++start;
    std::string rest;
    return leadingNumber(name.c_str() + start, f, rest) && rest.empty() && f > 0;
}

// "50 cm", "1.5 m", "800 mm": in metres.
bool distanceOfName(const std::string& name, double& metres) {
    double n = 0;
    std::string rest;
    // Zero is a valid distance, unlike a time or an F-number. The unit is required: "50 cm" leaves
    // "cm" as the rest and gives 0.5, while "50" matches no unit and is refused.
    if (!leadingNumber(name.c_str(), n, rest) || n < 0) return false;
    if (rest == "m") metres = n;
    else if (rest == "cm") metres = n / 100;
    else if (rest == "mm") metres = n / 1000;
    else return false;
    return true;
}

// A printed number read back: ranges are compared as the client saw them.
double printed(double value) { return std::strtod(numberText(value).c_str(), nullptr); }

// The margin absorbs binary rounding at the ends of a range. It is far below 0.0001, the last
// decimal numberText() prints, so it admits no value that prints differently from the limit.
bool within(const double v, const double min, const double max) { return v >= min - 1e-9 && v <= max + 1e-9; }

// The comparison is exact, case included. The known tokens can be more than the mapped ones:
// stabilisation knows "AUTO" but maps only "OFF" and "ON", so keyValue() refuses "AUTO" as not
// offered instead of malformed.
bool knownToken(const Mapping& mapping, const std::string& token) {
    for (const char* known : mapping.known)
        if (token == known) return true;
    return false;
}

}  // namespace

const std::vector<Mapping>& mappings() {
    // Built at the first call and kept until the program ends, which keeps the pointers that each
    // field holds into these rows valid.
    static const std::vector<Mapping> rows = makeMappings();
    return rows;
}

std::string numberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string out = text;
    // The fixed four decimals guarantee a point in the text, so stripping zeros cannot eat into
    // the whole part: "100.0000" becomes "100." and then "100", and "0.5000" becomes "0.5".
    out.erase(out.find_last_not_of('0') + 1);
    if (!out.empty() && out.back() == '.') out.pop_back();
    // A tiny negative number such as -0.00001 prints as "-0.0000" and is stripped to "-0".
    if (out == "-0") out = "0";
    return out;
}

bool parseFloat(const std::string& text, double& value) {
    const std::string t = trimmed(text);
    // xs:float's lexical form, without INF and NaN: strtod alone would also take hexadecimal and "infinity".
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so "5." and ".5" pass while "." and
    // "-" fail.
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exponent;
        // An exponent sign needs digits after it: "4E4" is 40000, "4E" is refused.
        if (exponent == 0) return false;
    }
    // Anything left over, such as the unit in "60 dB" or the comma in "1,5", makes the text no
    // number.
    if (i != t.size()) return false;
    value = std::strtod(t.c_str(), nullptr);
    // A well-formed text can still overflow: "1e999" passes the checks above and becomes infinite
    // here. The value has been written by then, so it counts only when the result is true.
    return std::isfinite(value);
}

ImagingMap::ImagingMap(const sensorsim::StyleView& adapted) {
    // Every row gets a field, even when the style lacks its key; such a field just stays not
    // offered. That lets pairs() tell an unmapped path from a setting the module lacks.
    for (const Mapping& mapping : mappings()) {
        Field field;
        field.mapping = &mapping;
        const sensorsim::Control* control = adapted.find(mapping.key);
        if (control) {
            switch (mapping.scale) {
            case Scale::kSame:
            case Scale::kUnit:
                // A range needs both ends and a width; a key offered as choices has no ONVIF range here.
                if (control->choices.empty() && wholeNumber(control->min, field.keyMin) &&
                    wholeNumber(control->max, field.keyMax) && field.keyMax > field.keyMin) {
                    field.offered = true;
                    // The unit scale shows 0 to 1, while keyMin and keyMax keep the key's own ends
                    // for converting. The width above zero, tested in the condition, is what lets
                    // valueText() divide by it.
                    field.min = mapping.scale == Scale::kUnit ? 0 : field.keyMin;
                    field.max = mapping.scale == Scale::kUnit ? 1 : field.keyMax;
                }
                break;
            case Scale::kTokens:
                // All offered values are kept, mapped or not. The field is offered as soon as one
                // token has one of its values among them: an exposure key with just choice 2 still
                // offers AUTO.
                for (const sensorsim::Choice& choice : control->choices)
                    field.choices.push_back(static_cast<s32>(choice.index));
                for (const auto& token : mapping.tokens)
                    for (s32 value : token.second)
                        if (std::find(field.choices.begin(), field.choices.end(), value) != field.choices.end())
                            field.offered = true;
                break;
            case Scale::kTime:
            case Scale::kIris:
            case Scale::kDistance: {
                // A choice whose name cannot be read in the field's unit gets no point. It is then
                // left out of the range, cannot be picked by keyValue(), and has no text in
                // valueText().
                for (const sensorsim::Choice& choice : control->choices) {
                    double v = 0;
                    const bool read = mapping.scale == Scale::kTime   ? timeOfName(choice.name, v)
                                      : mapping.scale == Scale::kIris ? fNumberOfName(choice.name, v)
                                                                      : distanceOfName(choice.name, v);
                    if (read) field.points.push_back({static_cast<s32>(choice.index), v});
                }
                if (mapping.scale == Scale::kIris && !field.points.empty()) {
                    // Light falls with the square of the F-number: 20 log10 of its ratio to the widest opening.
                    double widest = field.points.front().onvif;
                    // The widest opening must be known before any point is changed, hence two
                    // passes. With F1.4 and F2.8 offered, F1.4 becomes 0 dB and F2.8 becomes 20 *
                    // log10(2), about 6.0206 dB.
                    for (const Point& p : field.points) widest = std::min(widest, p.onvif);
                    for (Point& p : field.points) p.onvif = 20 * std::log10(p.onvif / widest);
                }
                // Rounds to the printed form: "1/3" is held as 333333.3333. A client that sends
                // back a limit it was given is then inside the range, and hits its point exactly.
                for (Point& p : field.points) p.onvif = printed(p.onvif);
                if (!field.points.empty()) {
                    field.offered = true;
                    // Starts from a real point; the default of 0 would otherwise stay as the
                    // minimum of a range that begins above it.
                    field.min = field.max = field.points.front().onvif;
                    for (const Point& p : field.points) {
                        field.min = std::min(field.min, p.onvif);
                        field.max = std::max(field.max, p.onvif);
                    }
                }
                break;
            }
            }
        }
        field.min = printed(field.min);
        field.max = printed(field.max);
        m_fields.push_back(field);
    }
    // A second pass, run when all fields are in place. The group is stored as an index, which
    // stays right when the vector moves or the map is copied. Rows without a group skip the inner
    // loop and keep -1.
    for (Field& f : m_fields)
        for (size_t i = 0; f.mapping->group && i < m_fields.size(); ++i)
            if (std::strcmp(f.mapping->group, m_fields[i].mapping->settingsPath) == 0) f.group = static_cast<int>(i);
}

// A level is hidden when its mode is not offered, even if the level's own key is. options(),
// settings(), pairs() and offers() all ask here, so they agree on what exists.
bool ImagingMap::reported(const Field& field) const {
    return field.offered && (field.group < 0 || m_fields[static_cast<size_t>(field.group)].offered);
}

const ImagingMap::Field* ImagingMap::field(const std::string& settingsPath) const {
    for (const Field& f : m_fields)
        if (settingsPath == f.mapping->settingsPath) return &f;
    // An unknown path gives null, which offers() and pairs() test before using the field.
    return nullptr;
}

bool ImagingMap::offers(const std::string& settingsPath) const {
    const Field* f = field(settingsPath);
    return f && reported(*f);
}

std::vector<Entry> ImagingMap::options() const {
    std::vector<Entry> entries;
    for (const Field& f : m_fields) {
        if (!reported(f)) continue;
        const std::string path = f.mapping->optionsPath;
        if (f.mapping->scale == Scale::kTokens) {
            // A token is listed once however many of its values are offered: exposure choices 0, 2
            // and 3 together give a single AUTO.
            for (const auto& token : f.mapping->tokens) {
                bool offered = false;
                for (s32 value : token.second)
                    offered = offered || std::find(f.choices.begin(), f.choices.end(), value) != f.choices.end();
                if (offered) entries.push_back({path, token.first});
            }
        } else if (f.mapping->scale == Scale::kUnit) {
            // ONVIF's options only say that a normalised level is taken: its range is 0 to 1.
            entries.push_back({path, "true"});
        } else {
            // Fields made of choices are also shown as one continuous range, from their smallest
            // to their largest point. keyValue() later snaps a number in between to a choice.
            entries.push_back({path + "/Min", numberText(f.min)});
            entries.push_back({path + "/Max", numberText(f.max)});
        }
    }
    return entries;
}

bool ImagingMap::valueText(const Field& f, s32 value, std::string& text) const {
    switch (f.mapping->scale) {
    case Scale::kSame:
        text = numberText(value);
        return true;
    case Scale::kUnit:
        // The ends are doubles, so this is no integer division: 50 on a key from 0 to 100 gives
        // "0.5".
        text = numberText((value - f.keyMin) / (f.keyMax - f.keyMin));
        return true;
    case Scale::kTokens:
        // Each value in a row reads as that row's token, so exposure values 0, 2 and 3 are all
        // AUTO. A value in no row has no text, and settings() leaves the field out.
        for (const auto& token : f.mapping->tokens)
            if (std::find(token.second.begin(), token.second.end(), value) != token.second.end()) {
                text = token.first;
                return true;
            }
        return false;
    default:
        // Times, irises and distances need an exact match on the key's value; nothing is
        // interpolated between points.
        for (const Point& p : f.points)
            if (p.value == value) {
                text = numberText(p.onvif);
                return true;
            }
        return false;
    }
}

std::vector<Entry> ImagingMap::settings(const KeyReader& read) const {
    std::vector<Entry> entries;
    std::vector<bool> shown(m_fields.size(), false);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Field& f = m_fields[i];
        if (!reported(f)) continue;
        // A group's level goes with its mode: without the mode the group would break the schema.
        if (f.group >= 0 && !shown[static_cast<size_t>(f.group)]) continue;
        s32 value = 0;
        std::string text;
        if (!read(f.mapping->key, value) || !valueText(f, value, text)) continue;
        entries.push_back({f.mapping->settingsPath, text});
        // Set only after the entry is written, so a mode that could not be read or has no token
        // takes its levels out of the answer with it.
        shown[i] = true;
    }
    return entries;
}

bool ImagingMap::keyValue(const Field& f, const std::string& text, const KeyReader& read, s32& value,
                          MapError& error) const {
    const std::string path = f.mapping->settingsPath;
    if (f.mapping->scale == Scale::kTokens) {
        const std::string t = trimmed(text);
        if (!knownToken(*f.mapping, t)) {
            // The client's text is cut to 60 characters to keep the reason short.
            error = {Refusal::kMalformed, path + " is one of ONVIF's modes, not \"" + t.substr(0, 60) + "\""};
            return false;
        }
        s32 current = 0;
        // A failed read is no error: the token then goes to its first offered value, as if the key
        // held another mode.
        const bool haveCurrent = read(f.mapping->key, current);
        for (const auto& row : f.mapping->tokens) {
            if (t != row.first) continue;
            // With exposure at 3, a request for AUTO keeps 3. With exposure at 1 it falls through
            // to the first of 0, 2 and 3 that is offered.
            if (haveCurrent && std::find(row.second.begin(), row.second.end(), current) != row.second.end()) {
                value = current;  // the key already stands for this mode
                return true;
            }
            // The order within a row is the order of preference: ON for wide dynamic range sends 1
            // when offered, else 2.
            for (s32 candidate : row.second)
                if (std::find(f.choices.begin(), f.choices.end(), candidate) != f.choices.end()) {
                    value = candidate;
                    return true;
                }
        }
        // Reached by a token that is known but has no row, and by one whose values are all missing
        // from the style.
        error = {Refusal::kNotOffered, path + " " + t + " is not offered by this camera"};
        return false;
    }
    double v = 0;
    if (!parseFloat(text, v)) {
        error = {Refusal::kMalformed, path + " is a number, not \"" + text.substr(0, 60) + "\""};
        return false;
    }
    // The limits are the printed ones, so the range named in the refusal is the range that was
    // tested.
    if (!within(v, f.min, f.max)) {
        error = {Refusal::kNotOffered,
                 path + " takes " + numberText(f.min) + " to " + numberText(f.max) + ", not " + numberText(v)};
        return false;
    }
    switch (f.mapping->scale) {
    case Scale::kSame:
        // Rounds to the nearest whole number, halves away from zero. The limits are whole numbers,
        // so rounding cannot carry an accepted value outside them.
        value = static_cast<s32>(std::lround(v));
        return true;
    case Scale::kUnit:
        // The inverse of valueText(): 0.5 on a key from 1 to 8 gives 1 + 0.5 * 7 = 4.5, which is
        // sent as 5.
        value = static_cast<s32>(std::lround(f.keyMin + v * (f.keyMax - f.keyMin)));
        return true;
    default: {
        // The nearest choice: ONVIF's ranges are continuous, the key's choices are not.
        const Point* best = &f.points.front();
        for (const Point& p : f.points)
            if (std::fabs(p.onvif - v) < std::fabs(best->onvif - v)) best = &p;
        value = best->value;
        return true;
    }
    }
}

bool ImagingMap::pairs(const std::vector<Entry>& wanted, const KeyReader& read, std::vector<KeyVal>& out,
                       MapError& error) const {
    // Earlier results are dropped first. After a refusal the vector can still hold the pairs of
    // the entries before it, so use it only when the result is true.
    out.clear();
    for (size_t i = 0; i < wanted.size(); ++i) {
        const Entry& entry = wanted[i];
        // A repeated path is refused instead of letting the last one win. Paths are compared
        // exactly as given.
        for (size_t j = 0; j < i; ++j)
            if (wanted[j].path == entry.path) {
                error = {Refusal::kMalformed, entry.path + " is given twice"};
                return false;
            }
        const Field* f = field(entry.path);
        if (!f) {
            error = {Refusal::kNotOffered, entry.path.substr(0, 120) + " is not a setting this camera maps"};
            return false;
        }
        if (!reported(*f)) {
            error = {Refusal::kNotOffered, entry.path + " is not offered by this camera (its module has no key " +
                                               std::to_string(f->mapping->key) + ")"};
            return false;
        }
        KeyVal pair;
        pair.key = f->mapping->key;
        // The first refusal ends the whole request, with the reason keyValue() wrote.
        if (!keyValue(*f, entry.text, read, pair.value, error)) return false;
        out.push_back(pair);
    }
    return true;
}

}  // namespace onvif
