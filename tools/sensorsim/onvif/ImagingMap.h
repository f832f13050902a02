// ONVIF imaging settings and the library's keys, both ways, scaled by the ranges and choices the adapted style
// offers. Nothing here knows SOAP or the simulated camera: a camera application that answers ONVIF with its
// own SOAP stack can take this unit (with StyleView) as it is. Values are the texts of ONVIF's elements,
// named by their element paths below tt:ImagingSettings20 and tt:ImagingOptions20.
#ifndef SENSORSIM_ONVIF_IMAGING_MAP_H
#define SENSORSIM_ONVIF_IMAGING_MAP_H

#include <functional>
#include <string>
#include <vector>

#include "SensorTypes.h"
#include "StyleView.h"

namespace onvif {

// One ONVIF value: the element path ("Exposure/MaxExposureTime") and the text the element holds ("40000").
struct Entry {
    std::string path;
    std::string text;
};

enum class Refusal {
    kNone,
    kMalformed,   // no value of the field at all ("bright", "AUTOMATIC"), or a path ONVIF does not define
    kNotOffered,  // a value ONVIF defines that this module does not offer: a field it lacks, out of range
};

struct MapError {
    Refusal kind = Refusal::kNone;
    std::string reason;  // one line, in ONVIF's terms
};

// A key's current value; false when it cannot be read.
using KeyReader = std::function<bool(u32 key, s32& value)>;

// How an ONVIF number becomes a key's value.
enum class Scale {
    kSame,      // the key's own range: a slider or number of the style, min to max
    kUnit,      // ONVIF's normalised 0 to 1 over the key's range
    kTokens,    // ONVIF's enumeration onto the key's choices
    kTime,      // microseconds onto choices named "1/N" (seconds)
    kIris,      // attenuation in dB onto choices named "F1.4": 0 dB is the widest opening offered
    kDistance,  // metres onto choices named "50 cm" or "1.5 m"
};

// One mapped field of the table.
struct Mapping {
    const char* settingsPath;  // below tt:ImagingSettings20
    const char* optionsPath;   // below tt:ImagingOptions20
    u32 key;
    Scale scale;
    // kTokens: each ONVIF token with the key values it stands for; setting the token sends the first of them
    // the module offers, unless the key already holds one of them (AUTO keeps shutter priority).
    std::vector<std::pair<const char*, std::vector<s32>>> tokens;
    std::vector<const char*> known;  // kTokens: every token ONVIF defines for the field
    const char* group;               // the settings path of the group's mode, required beside it; null: none
};

// The mapping table, in the schemas' element order.
const std::vector<Mapping>& mappings();

class ImagingMap {
public:
    explicit ImagingMap(const sensorsim::StyleView& adapted);

    // What the module offers, in tt:ImagingOptions20's order: a range as PATH/Min and PATH/Max, choices as
    // PATH once per choice, a supported level as PATH "true". A field whose key the module lacks is absent.
    std::vector<Entry> options() const;

    // The current settings in tt:ImagingSettings20's order. A field is left out when its key cannot be read,
    // or holds a value that has no ONVIF meaning (a choice whose name gives no time).
    std::vector<Entry> settings(const KeyReader& read) const;

    // The pairs that carry the wanted settings, in the request's order. False with why for a path ONVIF does
    // not define or a text that is no value of its field (kMalformed), or for a field the module lacks, a
    // value outside its range, a token it does not offer (kNotOffered).
    bool pairs(const std::vector<Entry>& wanted, const KeyReader& read, std::vector<KeyVal>& pairs,
               MapError& error) const;

    // Whether the module has the key of the field at this settings path.
    bool offers(const std::string& settingsPath) const;

private:
    struct Point {
        s32 value;     // the key's value
        double onvif;  // what it is in ONVIF's unit
    };
    struct Field {
        const Mapping* mapping = nullptr;
        int group = -1;  // the field of the group's mode
        bool offered = false;
        double min = 0, max = 0;     // ONVIF's range, as printed
        double keyMin = 0, keyMax = 0;
        std::vector<Point> points;   // the scaled choices, in the style's order
        std::vector<s32> choices;    // kTokens: the key values the style offers
    };

    const Field* field(const std::string& settingsPath) const;
    bool reported(const Field& field) const;
    bool valueText(const Field& field, s32 value, std::string& text) const;
    bool keyValue(const Field& field, const std::string& text, const KeyReader& read, s32& value,
                  MapError& error) const;

    std::vector<Field> m_fields;
};

// A number as ONVIF's xs:float texts print it here: at most four decimals, no exponent, no trailing zeros.
std::string numberText(double value);

// An xs:float text ("60", "-1.5", "4E4", surrounding blanks allowed); false for anything else, INF and NaN.
bool parseFloat(const std::string& text, double& value);

}  // namespace onvif

#endif
