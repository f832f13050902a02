// The ONVIF service's parts without HTTP: the mapping onto keys on the modules' adapted styles, the SOAP
// reader against hostile bytes, the UsernameToken check and the credentials file, the focus mover. The mapping
// and the mover are built everywhere; the reader and the security need libxml2 and OpenSSL, and without them
// their tests are skipped (each by its name, so that every build counts as many tests).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>

#include "DeviceFixture.h"
#include "Facility.h"
#include "FocusMover.h"
#include "ImagingMap.h"
#include "StyleView.h"
#ifdef SENSORSIM_ONVIF
#include "Security.h"
#include "Soap.h"
#endif

namespace {

using onvif::Entry;
using onvif::ImagingMap;
using onvif::Refusal;

// Gives the first entry's text for a path. The "(absent)" marker keeps a missing path apart from
// an entry with empty text, and the tests compare against it to prove that a field was left out.
std::string textOf(const std::vector<Entry>& entries, const std::string& path) {
    for (const Entry& e : entries)
        if (e.path == path) return e.text;
    return "(absent)";
}

// Choice lists arrive as several entries with one path, so their texts are collected in the order
// they stand. Comparisons with the result are therefore sensitive to order and to duplicates.
std::vector<std::string> allOf(const std::vector<Entry>& entries, const std::string& path) {
    std::vector<std::string> texts;
    for (const Entry& e : entries)
        if (e.path == path) texts.push_back(e.text);
    return texts;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the test is marked as failed but runs on with whatever the view then holds.
sensorsim::StyleView viewOf(const std::string& style) {
    sensorsim::StyleView view;
    std::string error;
    EXPECT_TRUE(view.parse(style, error)) << error;
    return view;
}

// ---- The mapping on the styles the running modules adapt

class AdaptedMapTest : public ControllerTest {
protected:
    // The default argument gives the fixture the constructor without parameters that TEST_F needs,
    // while a derived fixture can still name another machine.
    explicit AdaptedMapTest(const std::string& machine = "camera") : ControllerTest(machine) {}
    // The order matters: the controller is set up and started first, and the style is parsed after
    // that, so that m_view shows what the running modules offer. It is a snapshot, and later
    // changes of parameters do not reach it.
    void SetUp() override {
        ControllerTest::SetUp();
        start();
        m_view = viewOf(m_controller.getUIStyleFile());
    }
    // Gives the mapping live access to the controller's values. The lambda holds this, so it must
    // not outlive the fixture. It assigns value even when the read failed, so a caller has to go
    // by the returned bool.
    onvif::KeyReader reader() {
        return [this](u32 key, s32& value) {
            int v = 0;
            const bool read = m_controller.getParameter(static_cast<int>(key), v);
            value = v;
            return read;
        };
    }
    // Joins the two ends as text, so a comparison also covers how the numbers are written: "0" and
    // "0.0" would differ. A missing key gives a marker that cannot equal a joined pair of absent
    // ends.
    std::string rangeOf(u32 key) {
        const sensorsim::Control* c = m_view.find(key);
        return c ? c->min + ".." + c->max : "(no key)";
    }
    sensorsim::StyleView m_view;
};

// Runs the same set-up on another machine, so the tests on it see a style that lacks some of the
// mapped keys.
class FixedLensMapTest : public AdaptedMapTest {
protected:
    FixedLensMapTest() : AdaptedMapTest("camera_fixed") {}
};

// Every range the options give is the adapted style's own; every choice list the one its key offers.
TEST_F(AdaptedMapTest, OptionsAreTheAdaptedStylesRangesAndChoices) {
    // The loop checks each mapping by its scale: an unscaled field repeats the style's range, a
    // unit field shows just "true", and a token field needs at least one choice. Mappings of other
    // scales only have their key checked in the loop, which is why shutter, iris and focus
    // distance are asserted by value after it.
    const std::vector<Entry> options = ImagingMap(m_view).options();
    for (const onvif::Mapping& m : onvif::mappings()) {
        SCOPED_TRACE(m.settingsPath);
        ASSERT_NE(nullptr, m_view.find(m.key)) << "the sample camera offers every mapped key";
        const std::string path = m.optionsPath;
        if (m.scale == onvif::Scale::kSame) {
            EXPECT_EQ(rangeOf(m.key), textOf(options, path + "/Min") + ".." + textOf(options, path + "/Max"));
        } else if (m.scale == onvif::Scale::kUnit) {
            EXPECT_EQ("true", textOf(options, path));
        } else if (m.scale == onvif::Scale::kTokens) {
            EXPECT_FALSE(allOf(options, path).empty());
        }
    }
    // The ISP offers shutters from 1/25 to 1/4000 only (6 to 20), so the adapted style does.
    EXPECT_EQ("250", textOf(options, "Exposure/MaxExposureTime/Min"));
    // Times are in microseconds: 1/25 s is 1000000 / 25 = 40000 and 1/4000 s is 250. The order
    // turns round on the way, as the highest index is the shortest time and so gives Min.
    EXPECT_EQ("40000", textOf(options, "Exposure/MaxExposureTime/Max"));
    // F1.2 to F6.8 offered: 0 dB is the widest opening, 20 log10(6.8 / 1.2) the narrowest.
    EXPECT_EQ("0", textOf(options, "Exposure/Iris/Min"));
    // The expected value, about 15.07, goes through numberText as well, so that both sides are
    // rounded and written alike.
    EXPECT_EQ(onvif::numberText(20 * std::log10(6.8 / 1.2)), textOf(options, "Exposure/Iris/Max"));
    // 30 cm to 6 m.
    EXPECT_EQ("0.3", textOf(options, "Focus/NearLimit/Min"));
    // The distances come out in metres, so 30 cm reads as 0.3.
    EXPECT_EQ("6", textOf(options, "Focus/NearLimit/Max"));
    // The order is part of the check, since the whole vector is compared.
    EXPECT_EQ((std::vector<std::string>{"AUTO", "ON", "OFF"}), allOf(options, "IrCutFilterModes"));
    EXPECT_EQ("0", textOf(options, "WhiteBalance/YrGain/Min"));
    EXPECT_EQ("255", textOf(options, "WhiteBalance/YrGain/Max"));
}

// The values read back as ONVIF's: tokens for choices, scaled levels, times and distances by their names.
TEST_F(AdaptedMapTest, SettingsReadTheKeysInOnvifTerms) {
    // Each pair is a key and its value. Most expectations below follow from this line: 25 on key
    // 2401 reads back as 25 / 100 = 0.25, and choice 10 on key 49 as 1000000 / 100 = 10000
    // microseconds. Brightness is not set here, so its 50 is the value the camera already held.
    ASSERT_EQ(0, m_controller.setParameters("(144,3)(16,2)(2401,25)(49,10)(1537,3)(768,4)(2368,2)", true));
    const std::vector<Entry> settings = ImagingMap(m_view).settings(reader());
    const std::map<std::string, std::string> wanted = {
        {"IrCutFilter", "AUTO"},             // by time of day
        {"Exposure/Mode", "AUTO"},           // shutter priority
        {"Extension/Extension/Extension/Defogging/Level", "0.25"},
        {"Exposure/MaxExposureTime", "10000"},  // 1/100
        {"Focus/NearLimit", "1"},               // 1 m
        {"WhiteBalance/Mode", "MANUAL"},        // fluorescent lamp
        {"WideDynamicRange/Mode", "ON"},        // automatic
        {"Brightness", "50"},
    };
    for (const auto& w : wanted) EXPECT_EQ(w.second, textOf(settings, w.first)) << w.first;
    // A level is never shown without its group's mode, which the schema requires beside it.
    const std::vector<Entry> withoutMode = ImagingMap(m_view).settings([this](u32 key, s32& value) {
        // Makes a single key unreadable and passes the others on to the controller. The level's
        // own key can still be read, so its absence from the result comes from the missing mode
        // alone.
        return key != KEY_WDR_MODE && reader()(key, value);
    });
    EXPECT_EQ("(absent)", textOf(withoutMode, "WideDynamicRange/Level"));
    // Brightness belongs to no such group and has to survive the unreadable mode.
    EXPECT_EQ("50", textOf(withoutMode, "Brightness"));
}

// One request with its expected outcome. The pairs are compared when the request maps, the reason
// when it is refused. kMalformed stands for a value that cannot be understood or a field given
// twice, kNotOffered for one that is understood but that this camera does not have.
struct SetCase {
    const char* name;
    std::vector<Entry> wanted;
    Refusal refusal;                // kNone: mapped
    std::vector<KeyVal> pairs;      // what it maps onto
    const char* reason;             // part of the refusal
};

// A request's values onto keys, or the refusal and its kind; the camera holds day/night mode 3 (by time),
// exposure mode 0 and white balance 0.
TEST_F(AdaptedMapTest, RequestsMapOntoKeysOrAreRefused) {
    // The held values are part of the expectations. AUTO stands for more than one value of key
    // 144, and the mapping keeps the held one if it fits, so the 3 set here is what makes the
    // request for AUTO give 3.
    ASSERT_EQ(0, m_controller.setParameters("(144,3)(16,0)(768,0)", true));
    // Numbers may carry blanks and an exponent: " 7E1 " is 70, and 60.4 rounds to 60. For the
    // shutter the nearest choice wins: 36000 lies 2667 from 1/30 s (33333) and 4000 from 1/25 s
    // (40000), hence index 7. A unit level is multiplied by 100, so 0.25 becomes 25. The range is
    // enforced rather than clamped: 100.5 is refused, not brought down to 100.
    const std::vector<SetCase> cases = {
        {"rounded", {{"Brightness", "60.4"}, {"Sharpness", " 7E1 "}}, Refusal::kNone, {{34, 60}, {2321, 70}}, ""},
        {"auto keeps the time of day", {{"IrCutFilter", "AUTO"}}, Refusal::kNone, {{144, 3}}, ""},
        {"off", {{"IrCutFilter", "OFF"}}, Refusal::kNone, {{144, 2}}, ""},
        {"manual", {{"Exposure/Mode", "MANUAL"}}, Refusal::kNone, {{16, 1}}, ""},
        {"nearest shutter", {{"Exposure/ExposureTime", "36000"}}, Refusal::kNone, {{50, 7}}, ""},  // 1/30
        {"unit level", {{"Extension/Extension/Extension/NoiseReduction/Level", "0.25"}}, Refusal::kNone,
         {{2312, 25}}, ""},
        {"gain", {{"WhiteBalance/CrGain", "255"}}, Refusal::kNone, {{770, 255}}, ""},
        {"above", {{"Brightness", "100.5"}}, Refusal::kNotOffered, {}, "takes 0 to 100"},
        {"below", {{"Extension/Extension/Extension/Defogging/Level", "-0.1"}}, Refusal::kNotOffered, {},
         "takes 0 to 1"},
        {"shutter too slow", {{"Exposure/MaxExposureTime", "1000000"}}, Refusal::kNotOffered, {}, "250 to 40000"},
        {"word", {{"Brightness", "bright"}}, Refusal::kMalformed, {}, "is a number"},
        {"infinity", {{"Contrast", "INF"}}, Refusal::kMalformed, {}, "is a number"},
        {"not a number", {{"Contrast", "NaN"}}, Refusal::kMalformed, {}, "is a number"},
        {"hexadecimal", {{"Contrast", "0x10"}}, Refusal::kMalformed, {}, "is a number"},
        {"empty", {{"Contrast", ""}}, Refusal::kMalformed, {}, "is a number"},
        {"unknown token", {{"IrCutFilter", "AUTOMATIC"}}, Refusal::kMalformed, {}, "not \"AUTOMATIC\""},
        {"token onvif has but not here", {{"Extension/ImageStabilization/Mode", "Extended"}}, Refusal::kNotOffered,
         {}, "not offered"},
        {"unmapped field", {{"Exposure/MinExposureTime", "100"}}, Refusal::kNotOffered, {}, "not a setting"},
        {"twice", {{"Brightness", "1"}, {"Brightness", "2"}}, Refusal::kMalformed, {}, "twice"},
    };
    // One map serves all the cases. The test only collects the pairs and never sends them to the
    // controller, so the held values stay as set above and the cases do not depend on their order.
    const ImagingMap map(m_view);
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeyVal> pairs;
        // Declared anew for each case, so that a kind or reason left by the case before cannot
        // satisfy the checks.
        onvif::MapError error;
        const bool mapped = map.pairs(c.wanted, reader(), pairs, error);
        EXPECT_EQ(c.refusal == Refusal::kNone, mapped) << error.reason;
        // Checked for mapped requests too: there the kind has to be kNone.
        EXPECT_EQ(c.refusal, error.kind);
        // On a refusal the pairs are not looked at, so this test promises nothing about what they
        // hold then.
        if (mapped) EXPECT_EQ(c.pairs, pairs);
        else EXPECT_TRUE(contains(error.reason, c.reason)) << error.reason;
    }
}

// What values mean comes back as it went: every choice of every scaled field, and a level's ends.
TEST_F(AdaptedMapTest, EveryOfferedValueComesBackAsItWent) {
    const ImagingMap map(m_view);
    for (const onvif::Mapping& m : onvif::mappings()) {
        const sensorsim::Control* control = m_view.find(m.key);
        // A field with choices is tried with each index its style lists. One without is tried with
        // the two ends of its range, where scaling and rounding are most likely to step outside
        // the limits.
        std::vector<s32> values;
        for (const sensorsim::Choice& choice : control->choices) values.push_back(static_cast<s32>(choice.index));
        if (values.empty()) values = {std::atoi(control->min.c_str()), std::atoi(control->max.c_str())};
        for (s32 value : values) {
            SCOPED_TRACE(std::string(m.settingsPath) + " = " + std::to_string(value));
            // Stands in for the camera: the key under test holds the value and the other keys hold
            // 0. The same reader serves both directions, so the way back sees the held value that
            // it needs to choose among several values sharing one token.
            const auto read = [&](u32 key, s32& v) {
                v = key == m.key ? value : 0;
                return true;
            };
            const std::string text = textOf(map.settings(read), m.settingsPath);
            if (text == "(absent)") continue;  // a group level read without its mode (0 stands for it here)
            std::vector<KeyVal> pairs;
            onvif::MapError error;
            ASSERT_TRUE(map.pairs({{m.settingsPath, text}}, read, pairs, error)) << error.reason;
            // A single field must yield exactly one key, and the size has to be certain before
            // pairs[0] is read.
            ASSERT_EQ(1u, pairs.size());
            // A token that stands for several values keeps the one held.
            EXPECT_EQ(value, pairs[0].value) << text;
        }
    }
}

// A module without a lens or infrared offers no focus and no iris; day/night stays.
TEST_F(FixedLensMapTest, FieldsOfKeysTheModuleLacksAreNotOffered) {
    const ImagingMap map(m_view);
    const std::vector<Entry> options = map.options();
    // Covers both shapes an option can take, a choice list and the lower end of a range. An absent
    // key must leave neither behind.
    for (const char* path : {"Focus/AutoFocusModes", "Focus/NearLimit/Min", "Exposure/Iris/Min"})
        EXPECT_EQ("(absent)", textOf(options, path)) << path;
    EXPECT_NE("(absent)", textOf(options, "Brightness/Min"));
    EXPECT_FALSE(allOf(options, "IrCutFilterModes").empty());
    // offers takes the path of the setting, AutoFocusMode, whereas the choice list above stands
    // under AutoFocusModes.
    EXPECT_FALSE(map.offers("Focus/AutoFocusMode"));
    std::vector<KeyVal> pairs;
    onvif::MapError error;
    // The field has a mapping, but its key is not in this module's style. The refusal names that
    // key, which sets it apart from the "not a setting" given for a field without a mapping.
    EXPECT_FALSE(map.pairs({{"Focus/AutoFocusMode", "MANUAL"}}, reader(), pairs, error));
    EXPECT_EQ(Refusal::kNotOffered, error.kind);
    EXPECT_TRUE(contains(error.reason, "key 1536")) << error.reason;
}

// Choices the style offers decide the tokens; names that give no unit leave a scaled field out.
TEST(ImagingMapTest, ChoicesAndNamesDecideWhatIsOffered) {
    // Each parameter tests one rule. Key 144 lacks the choice that means OFF, the names on key 49
    // give no time at all, key 50 has one usable name and one that is not, key 34 is a level given
    // as a list, and key 16 has just one of its modes.
    const sensorsim::StyleView view = viewOf(
        "<s><tab key=\"t\">"
        "<param id=\"144\" value=\"0\"><item index=\"0\" name=\"Auto\"/><item index=\"1\" name=\"Colour\"/></param>"
        "<param id=\"49\" value=\"1\"><item index=\"1\" name=\"slow\"/><item index=\"2\" name=\"fast\"/></param>"
        "<param id=\"50\" value=\"1\"><item index=\"1\" name=\"1/25\"/><item index=\"2\" name=\"bad\"/></param>"
        "<param id=\"34\" value=\"5\" type=\"combo\"><item index=\"5\" name=\"5\"/></param>"
        "<param id=\"16\" value=\"0\"><item index=\"0\" name=\"Auto\"/></param>"
        "</tab></s>");
    const ImagingMap map(view);
    const std::vector<Entry> options = map.options();
    EXPECT_EQ((std::vector<std::string>{"AUTO", "ON"}), allOf(options, "IrCutFilterModes"));
    EXPECT_EQ("(absent)", textOf(options, "Exposure/MaxExposureTime/Min"));
    // The name that cannot be read is passed over and does not cost the field its other choice:
    // 1/25 s still gives 40000.
    EXPECT_EQ("40000", textOf(options, "Exposure/ExposureTime/Max"));
    EXPECT_EQ("(absent)", textOf(options, "Brightness/Min")) << "a level offered as choices has no range";
    EXPECT_EQ((std::vector<std::string>{"AUTO"}), allOf(options, "Exposure/Mode"));
    std::vector<KeyVal> pairs;
    onvif::MapError error;
    // A reader for which no key can be read, so the refusals below have to come from the style's
    // choices and not from a held value.
    const auto none = [](u32, s32&) { return false; };
    // OFF is a token the mapping knows, as the sample camera takes it. Here the style has no
    // choice for it, so the refusal is kNotOffered and not kMalformed.
    EXPECT_FALSE(map.pairs({{"IrCutFilter", "OFF"}}, none, pairs, error));
    EXPECT_EQ(Refusal::kNotOffered, error.kind);
    EXPECT_FALSE(map.pairs({{"Exposure/Mode", "MANUAL"}}, none, pairs, error));
    EXPECT_EQ(Refusal::kNotOffered, error.kind);
}

#ifdef SENSORSIM_ONVIF

// ---- The SOAP reader

std::string envelope(const std::string& body, const std::string& header = "") {
    // The body and header go in as they are, without escaping, so that a test can plant broken
    // markup. An empty header leaves out the whole Header element.
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
           (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// The envelope has a prefix other than the usual one and the operation has none, just a default
// namespace. Both are found because the reader compares namespace URIs and local names.
TEST(SoapTest, OperationsAreReadByTheirNamespaceWhateverThePrefix) {
    onvif::Envelope e;
    onvif::Fault fault;
    ASSERT_TRUE(onvif::readEnvelope(
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
        "<GetOptions xmlns=\"http://www.onvif.org/ver20/imaging/wsdl\"><VideoSourceToken> video0 "
        "</VideoSourceToken><x:Deep xmlns:x=\"urn:x\" a=\"&amp;1\"><x:In>&lt;t&gt;</x:In></x:Deep></GetOptions>"
        "</e:Body></e:Envelope>",
        e, fault))
        << fault.reason;
    EXPECT_EQ(onvif::kImagingNs, e.operation.ns);
    EXPECT_EQ("GetOptions", e.operation.name);
    // childText hands the text over with the blanks around it, and taking them off is left to the
    // caller.
    EXPECT_EQ("video0", onvif::trimmed(e.operation.childText("VideoSourceToken")));
    const onvif::Element* deep = e.operation.child("urn:x", "Deep");
    ASSERT_NE(nullptr, deep);
    EXPECT_EQ("&1", deep->attribute("a"));
    // The predefined entities are resolved in attributes and in text, although documents that
    // declare entities are refused.
    EXPECT_EQ("<t>", deep->childText("In"));
    // The name matches but the namespace does not, so nothing may be found. A lookup by name alone
    // would return the nested element here.
    EXPECT_EQ(nullptr, e.operation.child(onvif::kImagingNs, "Deep"));
}

// The bytes are a std::string so that they can hold a NUL. The subcode also chooses the branch of
// checks, since an empty one expects the version mismatch flag instead.
struct BadRequest {
    const char* name;
    std::string bytes;
    const char* subcode;  // "" for a version mismatch
    const char* reason;
};

TEST(SoapTest, HostileRequestsAreRefusedWithAFault) {
    // Each level multiplies by ten: a is 10 characters, b 100 and c 1000. The refusal expected is
    // for the document type itself, so it does not depend on how large the expansion would grow.
    const std::string laughs = "<!DOCTYPE s [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>";
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    // The strings with a NUL state their length, 10 and 4, because a plain literal would end at
    // the NUL. The cut at 60 bytes falls just before the quote that closes the namespace: 12 for
    // the tag's start, 9 up to the opening quote and 39 for the URI. The text of the last case
    // fills kMaxRequest by itself, so the markup around it puts the request over the limit.
    const std::vector<BadRequest> cases = {
        {"not xml", "hello", "ter:WellFormed", "well-formed"},
        {"empty", "", "ter:WellFormed", "well-formed"},
        {"nul byte", envelope(std::string("<a>x\0y</a>", 10)), "ter:WellFormed", "well-formed"},
        // libxml2 takes a NUL after the root element for the end of the document.
        {"nul after the envelope", envelope("<a/>") + std::string("\0<b>", 4), "ter:WellFormed", "well-formed"},
        // libxml2 tells this one on two lines.
        {"no utf-8", envelope("<a>\xB4Y=</a>"), "ter:WellFormed", "not proper UTF-8"},
        {"entity expansion", laughs + envelope("<a>&c;</a>"), "ter:WellFormed", "document type"},
        {"external entity", "<!DOCTYPE s [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + envelope("<a>&x;</a>"),
         "ter:WellFormed", "document type"},
        {"undeclared entity", envelope("<a>&x;</a>"), "ter:WellFormed", "well-formed"},
        {"deep", envelope(deep), "ter:WellFormed", "well-formed"},
        {"unclosed", envelope("<a>").substr(0, 60), "ter:WellFormed", "well-formed"},
        {"soap 1.1", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><a/></s:Body>"
                     "</s:Envelope>",
         "", "SOAP 1.2"},
        {"no envelope", "<Envelope><Body><a/></Body></Envelope>", "ter:Tag", "no SOAP envelope"},
        {"no body", "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"/>", "ter:Tag", "no body"},
        {"two operations", envelope("<a/><b/>"), "ter:Tag", "2 elements"},
        {"too long", envelope("<a>" + std::string(onvif::kMaxRequest, 'x') + "</a>"), "ter:InvalidArgVal", "longer"},
    };
    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.name);
        onvif::Envelope e;
        onvif::Fault fault;
        EXPECT_FALSE(onvif::readEnvelope(c.bytes, e, fault));
        if (*c.subcode) {
            // Asserted rather than expected, since the next line reads the first subcode.
            ASSERT_EQ(1u, fault.subcodes.size());
            EXPECT_EQ(c.subcode, fault.subcodes[0]);
            EXPECT_EQ(400, fault.httpStatus());
        } else {
            EXPECT_TRUE(fault.versionMismatch);
        }
        EXPECT_TRUE(contains(fault.reason, c.reason)) << fault.reason;
        // The reason must stay on one line even where it quotes libxml2, whose messages end with a
        // line break.
        EXPECT_EQ(std::string::npos, fault.reason.find('\n')) << fault.reason;
    }
}

// A fault quoting any bytes at all is still a document the reader takes, with the text it can carry.
TEST(SoapTest, AnswersStayWellFormedWhateverTheyQuote) {
    std::string every;
    // The counter is an int because a char could never reach 256 and the loop would not end. The
    // result also contains NUL, the markup characters and bytes that are not valid UTF-8.
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    // The samples that are not valid each break a different rule of UTF-8, and the last one has
    // characters of two, three and four bytes. The blank after a hexadecimal escape is needed:
    // without it the b of "big" or the c of "cut" would be read as one more digit of the escape.
    const std::vector<std::string> reasons = {every, "a]]>b<c>&d\"'", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 big",
                                              "\xC0\xAF overlong", "\xE2\x82 cut", "ok \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
    for (const std::string& reason : reasons) {
        onvif::Fault fault;
        fault.sender = false;
        fault.subcodes = {"ter:Action"};
        fault.reason = reason;
        onvif::Envelope e;
        onvif::Fault readFault;
        // The answer is fed back to the service's own reader. The fault is the one element in the
        // body, so it turns up as the operation, with Reason and Text below it.
        ASSERT_TRUE(onvif::readEnvelope(onvif::faultAnswer(fault), e, readFault)) << readFault.reason;
        const onvif::Element* text = e.operation.child("Reason") ? e.operation.child("Reason")->child("Text") : nullptr;
        ASSERT_NE(nullptr, text);
        // Text that is valid as it stands comes back unchanged.
        if (reason.compare(0, 3, "ok ") == 0 || reason.compare(0, 3, "a]]") == 0) {
            // The other samples only have to be readable; what their bad bytes turn into is not
            // compared here.
            EXPECT_EQ(reason, text->text);
        }
    }
    // The byte 1 is valid UTF-8 but not allowed in XML 1.0, and the byte 255 never occurs in
    // UTF-8. Each is replaced by one U+FFFD, while < and & are escaped.
    EXPECT_EQ("a&lt;&amp;\xEF\xBF\xBD\xEF\xBF\xBD", onvif::escaped(std::string("a<&\x01\xFF", 5)));
}

// ---- The UsernameToken check

const char kNonce[] = "AAECAwQFBgcICQoLDA0ODw==";   // the bytes 0 to 15
const char kCreated[] = "2024-05-01T12:00:00.000Z";  // 1714564800
// The same instant as kCreated, in seconds. The tests hand the time to the guard themselves, so
// the results do not depend on the day they run.
const std::time_t kCreatedTime = 1714564800;
const char kDigestType[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// The defaults make a well-formed token, so a case overrides just the part it is about. Created
// sits in a namespace of its own, and as the fresh token is still admitted, the check does not
// insist on a particular one. The h element around it is what headerOf returns.
std::string tokenHeader(const std::string& user, const std::string& digest, const std::string& nonce = kNonce,
                        const std::string& created = kCreated, const std::string& type = kDigestType) {
    return "<h xmlns:w=\"" + std::string(onvif::kSecurityNs) + "\"><w:Security><w:UsernameToken><w:Username>" + user +
           "</w:Username><w:Password Type=\"" + type + "\">" + digest + "</w:Password><w:Nonce>" + nonce +
           "</w:Nonce><u:Created xmlns:u=\"urn:u\">" + created + "</u:Created></w:UsernameToken></w:Security></h>";
}

// Sends the markup through the real reader and returns a copy of the header's first child, since
// the envelope is local to this function. Without a child the result is an empty element.
onvif::Element headerOf(const std::string& markup) {
    onvif::Envelope e;
    onvif::Fault fault;
    EXPECT_TRUE(onvif::readEnvelope(envelope("<op/>", markup), e, fault)) << fault.reason;
    return e.header.children.empty() ? onvif::Element() : e.header.children.front();
}

TEST(UsernameTokenTest, TheDigestIsTheProfilesSha1OfNonceCreatedAndPassword) {
    // Computed apart from this code: base64(sha1(bytes 0..15 + created + "Pa55word")).
    EXPECT_EQ("kFqYMNR8L38w8/MVIKhA0J3Q1ZY=", onvif::passwordDigest(std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16),
                                                                   kCreated, "Pa55word"));
}

struct TokenCase {
    const char* name;
    std::string header;
    std::time_t now;
    bool admitted;
    const char* reason;
};

// The guard remembers nonces from one case to the next, so the order of the cases is part of the
// test.
TEST(UsernameTokenTest, OnlyAFreshTokenOfTheAccountIsAdmitted) {
    const std::string good = "kFqYMNR8L38w8/MVIKhA0J3Q1ZY=";
    const std::string otherNonce = "AQECAwQFBgcICQoLDA0ODw==";
    // The digest covers Created as it was sent, offset included, and not the time it stands for.
    // 14:04 at +02:00 is 12:04 UTC, 240 s after kCreatedTime, so with now at 200 s the token lies
    // 40 s in the future and still passes.
    const std::string otherDigest = onvif::passwordDigest(
        std::string("\1\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16), "2024-05-01T14:04:00+02:00", "Pa55word");
    // The refused cases come first and many carry the same nonce as "fresh". That one is admitted
    // afterwards, which shows that a refusal does not use a nonce up. "replayed" repeats it
    // exactly and must come after it. 299 s and 301 s lie on either side of the limit.
    const std::vector<TokenCase> cases = {
        {"wrong password", tokenHeader("admin", onvif::passwordDigest("x", kCreated, "Pa55word")), kCreatedTime,
         false, "wrong user name or password"},
        {"wrong user", tokenHeader("root", good), kCreatedTime, false, "wrong user name or password"},
        {"text password", tokenHeader("admin", "Pa55word", kNonce, kCreated, "...#PasswordText"), kCreatedTime, false,
         "PasswordDigest"},
        {"short nonce", tokenHeader("admin", good, "AAEC"), kCreatedTime, false, "nonce"},
        {"nonce no base64", tokenHeader("admin", good, "!!!!"), kCreatedTime, false, "nonce"},
        {"no zone", tokenHeader("admin", good, kNonce, "2024-05-01T12:00:00"), kCreatedTime, false, "Created"},
        {"31 February", tokenHeader("admin", good, kNonce, "2024-02-31T12:00:00Z"), kCreatedTime, false, "Created"},
        {"no token", "<h/>", kCreatedTime, false, "no WS-Security UsernameToken"},
        {"stale", tokenHeader("admin", good), kCreatedTime + 301, false, "301 s before"},
        {"from the future", tokenHeader("admin", good), kCreatedTime - 400, false, "400 s after"},
        {"fresh", tokenHeader("admin", good), kCreatedTime + 299, true, ""},
        {"replayed", tokenHeader("admin", good), kCreatedTime + 299, false, "used before"},
        {"another nonce, zone +02:00", tokenHeader("admin", otherDigest, otherNonce, "2024-05-01T14:04:00+02:00"),
         kCreatedTime + 200, true, ""},
    };
    onvif::Guard guard({"admin", "Pa55word"});
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        onvif::Fault fault;
        EXPECT_EQ(c.admitted, guard.admit(headerOf(c.header), c.now, fault)) << fault.reason;
        if (!c.admitted) {
            // Refusals share one subcode and differ in the reason only. A wrong user and a wrong
            // digest share even that, so the answer does not tell which of the two was wrong.
            EXPECT_EQ(std::vector<std::string>{"ter:NotAuthorized"}, fault.subcodes);
            EXPECT_TRUE(contains(fault.reason, c.reason)) << fault.reason;
        }
    }
}

// The nonces are kept as long as a token could be fresh, then forgotten; no more than the capacity at once.
TEST(UsernameTokenTest, TheNonceMemoryIsBoundedInTimeAndSize) {
    // A window of 300 s and room for two nonces, small enough to fill with two requests.
    onvif::Guard guard({"admin", "pw"}, 300, 2);
    // Twelve bytes of one digit each, and their Base64.
    const std::map<int, std::string> nonces = {{1, "MTExMTExMTExMTEx"}, {2, "MjIyMjIyMjIyMjIy"}, {3, "MzMzMzMzMzMzMzMz"}};
    // Builds a token that is valid at the given time. The digest takes the raw nonce and the
    // header its Base64 form, so the two must belong together. The time is formatted in UTC to
    // agree with the Z at its end.
    auto token = [&nonces](int n, std::time_t when) {
        char created[32];
        struct tm parts;
        gmtime_r(&when, &parts);
        std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &parts);
        const std::string nonce(12, static_cast<char>('0' + n));
        return headerOf(tokenHeader("admin", onvif::passwordDigest(nonce, created, "pw"), nonces.at(n), created));
    };
    // When the memory is full a third nonce is refused; dropping an older one instead would let
    // its token be used again. Nonces are kept for twice the window because Created may lie ahead:
    // a token dated 300 s in the future stays fresh until 600 s after it was first admitted.
    const std::time_t t = kCreatedTime;
    onvif::Fault fault;
    EXPECT_TRUE(guard.admit(token(1, t), t, fault)) << fault.reason;
    EXPECT_TRUE(guard.admit(token(2, t), t, fault)) << fault.reason;
    EXPECT_FALSE(guard.admit(token(3, t), t, fault));
    EXPECT_TRUE(contains(fault.reason, "more than 2 requests")) << fault.reason;
    // Past twice the window the first two are forgotten: room again, and the first nonce is new again.
    EXPECT_TRUE(guard.admit(token(3, t + 600), t + 600, fault)) << fault.reason;
    EXPECT_TRUE(guard.admit(token(1, t + 600), t + 600, fault)) << fault.reason;
    // Nonces 3 and 1 are held from a second before, so this request is refused although its
    // Created is newer and its digest matches.
    EXPECT_FALSE(guard.admit(token(1, t + 601), t + 601, fault));
}

// ---- The credentials file

class CredentialsTest : public ::testing::Test {
protected:
    // The template is an array because mkdtemp writes the final name into it. Only /mnt/mtd is
    // made here; the onvif folder below it is left for loadAccount to create.
    void SetUp() override {
        char folder[] = "/tmp/onvif-credentials-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        m_root = folder;
        ASSERT_EQ(0, mkdir((m_root + "/mnt").c_str(), 0755));
        ASSERT_EQ(0, mkdir((m_root + "/mnt/mtd").c_str(), 0755));
    }
    void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + m_root + "'").c_str())); }
    // The path is appended to the test's own root, which keeps these tests away from the machine's
    // real file.
    std::string file() const { return m_root + onvif::kCredentialsPath; }
    std::string m_root;
};

TEST_F(CredentialsTest, TheFirstStartMakesAPrivateFileWithARandomPassword) {
    onvif::Account first, again;
    bool made = false;
    std::string error;
    ASSERT_TRUE(onvif::loadAccount(m_root, first, made, error)) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ("admin", first.user);
    EXPECT_EQ(20u, first.password.size());
    // The cast is needed because isalnum is undefined for a negative char.
    for (char c : first.password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << first.password;
    struct stat st;
    ASSERT_EQ(0, stat(file().c_str(), &st));
    // The mask keeps the permission and special bits and drops the file type, so the mode has to
    // be exactly this one.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((m_root + "/mnt/mtd/onvif").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_TRUE(onvif::loadAccount(m_root, again, made, error)) << error;
    // made still holds true from the first call, so this shows that loadAccount sets it to false
    // when it finds a file.
    EXPECT_FALSE(made);
    EXPECT_EQ(first.password, again.password);
    std::string other;
    ASSERT_TRUE(onvif::randomPassword(other));
    EXPECT_NE(first.password, other);
}

// plant receives the root and puts one bad thing in place, after whatever the case before left has
// been removed.
struct PlantedCase {
    const char* name;
    std::function<void(const std::string& root)> plant;
    const char* reason;
};

// What another local user, or a mistake, may leave in the file's place is never read.
TEST_F(CredentialsTest, ALinkAFifoOrAFileOthersMayReadIsRefused) {
    const std::string secret = m_root + "/secret";
    {
        // The block closes the stream, so the text is on disk before the file is used. Content and
        // mode are what loadAccount would take, so that the link alone is the reason for the
        // refusal.
        std::ofstream out(secret);
        out << "user admin\npassword stolen\n";
    }
    chmod(secret.c_str(), 0600);
    auto folder = [](const std::string& root) { mkdir((root + "/mnt/mtd/onvif").c_str(), 0700); };
    // The stream is a temporary and closes at the end of its statement. The mode is set with chmod
    // afterwards because the umask could take bits away from a newly made file.
    auto write = [](const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    };
    // Each case has one thing wrong and is otherwise acceptable, so the reason can be matched. A
    // plain blocking open of the fifo would wait for a writer, and the test would hang instead of
    // failing. The lambdas refer to locals of this test and must run within it.
    const std::vector<PlantedCase> cases = {
        {"file link", [&](const std::string& r) { folder(r); symlink(secret.c_str(), (r + onvif::kCredentialsPath).c_str()); },
         "is a link"},
        {"folder link",
         [&](const std::string& r) { symlink(m_root.c_str(), (r + "/mnt/mtd/onvif").c_str()); }, "is a link"},
        {"fifo", [&](const std::string& r) { folder(r); mkfifo((r + onvif::kCredentialsPath).c_str(), 0600); },
         "no regular file"},
        {"readable by others",
         [&](const std::string& r) { folder(r); write(r + onvif::kCredentialsPath, "user a\npassword b\n", 0644); },
         "mode 0644"},
        {"folder writable by others",
         [&](const std::string& r) { folder(r); chmod((r + "/mnt/mtd/onvif").c_str(), 0777); }, "writable by no one"},
        {"a blank in the password",
         [&](const std::string& r) { folder(r); write(r + onvif::kCredentialsPath, "user a\npassword b c\n", 0600); },
         "no blanks"},
        {"no password", [&](const std::string& r) { folder(r); write(r + onvif::kCredentialsPath, "user a\n", 0600); },
         "no password"},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // rm removes a link itself and does not follow it, so the folder link, which points back
        // at the root, does not take the root with it.
        ASSERT_EQ(0, std::system(("rm -rf '" + m_root + "/mnt/mtd/onvif'").c_str()));
        c.plant(m_root);
        onvif::Account account;
        // Starts as true, so that the check below proves a failed load sets it to false.
        bool made = true;
        std::string error;
        EXPECT_FALSE(onvif::loadAccount(m_root, account, made, error));
        EXPECT_FALSE(made);
        EXPECT_TRUE(contains(error, c.reason)) << error;
        // Even a refused load must not leave the linked file's password in the account.
        EXPECT_NE("stolen", account.password);
    }
    // A file of another user, where the test may give one away.
    if (geteuid() == 0) {
        ASSERT_EQ(0, std::system(("rm -rf '" + m_root + "/mnt/mtd/onvif'").c_str()));
        // The folder stays with the user running the test, so the file's owner is the one thing
        // wrong.
        folder(m_root);
        write(file(), "user a\npassword b\n", 0600);
        ASSERT_EQ(0, chown(file().c_str(), 65534, 65534));
        onvif::Account account;
        bool made = false;
        std::string error;
        EXPECT_FALSE(onvif::loadAccount(m_root, account, made, error));
        EXPECT_TRUE(contains(error, "another user")) << error;
    }
}

#else

// Built without libxml2 and OpenSSL: the same tests, skipped.
#define ONVIF_SKIPPED(suite, name) \
    TEST_OF_A_MISSING_PART(suite, name, "sensorsim was built without the ONVIF service's libxml2 and OpenSSL")
// These lines must name the same suites and tests as the branch above; a test added there needs
// its line here, or the number of tests differs between builds.
ONVIF_SKIPPED(SoapTest, OperationsAreReadByTheirNamespaceWhateverThePrefix)
ONVIF_SKIPPED(SoapTest, HostileRequestsAreRefusedWithAFault)
ONVIF_SKIPPED(SoapTest, AnswersStayWellFormedWhateverTheyQuote)
ONVIF_SKIPPED(UsernameTokenTest, TheDigestIsTheProfilesSha1OfNonceCreatedAndPassword)
ONVIF_SKIPPED(UsernameTokenTest, OnlyAFreshTokenOfTheAccountIsAdmitted)
ONVIF_SKIPPED(UsernameTokenTest, TheNonceMemoryIsBoundedInTimeAndSize)
ONVIF_SKIPPED(CredentialsTest, TheFirstStartMakesAPrivateFileWithARandomPassword)
ONVIF_SKIPPED(CredentialsTest, ALinkAFifoOrAFileOthersMayReadIsRefused)

#endif

// ---- The focus mover

TEST(FocusMoverTest, StepsUntilStoppedAndNoStepFollowsTheStop) {
    // Atomic because the steps run while the test is waiting, on another thread than the test's.
    std::atomic<int> steps{0};
    std::atomic<bool> lastFar{false};
    // One step per millisecond and a limit of a million, far more than the test waits for, so that
    // stop ends the move and not the limit.
    onvif::FocusMover mover(
        [&](bool far, std::string&) {
            // Stored before the count goes up, so a test that has seen the new count also sees the
            // direction of that step.
            lastFar = far;
            ++steps;
            return true;
        },
        std::chrono::milliseconds(1), 1000000);
    mover.start(true, 1.0);
    ASSERT_TRUE(waitFor([&] { return steps >= 3; }));
    EXPECT_TRUE(mover.moving());
    EXPECT_TRUE(lastFar);
    mover.stop();
    EXPECT_FALSE(mover.moving());
    const int after = steps;
    // The mover's own count must agree with the calls the test counted, so no step is under way or
    // uncounted once stop has returned.
    EXPECT_EQ(after, mover.steps());
    // Another move replaces it, in the other direction.
    mover.start(false, 0.5);
    // The test's counter runs on over both moves, so the wait is relative to where the first one
    // ended.
    ASSERT_TRUE(waitFor([&] { return steps >= after + 2; }));
    EXPECT_FALSE(lastFar);
    mover.stop();
}

TEST(FocusMoverTest, ARefusedStepOrTheLensEndEndsTheMove) {
    std::atomic<int> steps{0};
    onvif::FocusMover refusing(
        [&](bool, std::string& error) {
            // Calls one and two succeed and the third is refused. The test's counter then stands
            // at 3 while the mover reports 2, as it counts only the steps that were accepted.
            if (++steps < 3) return true;
            error = "the ISP refused the step focus far";
            return false;
        },
        std::chrono::milliseconds(1));
    refusing.start(true, 1.0);
    // Nobody calls stop here: the refusal has to end the move by itself, and its text stays
    // readable afterwards.
    ASSERT_TRUE(waitFor([&] { return !refusing.moving(); }));
    EXPECT_EQ("the ISP refused the step focus far", refusing.error());
    EXPECT_EQ(2, refusing.steps());
    // Its steps always succeed, so the limit of 5 is what ends the move. Reaching it is a normal
    // end and leaves the error empty.
    onvif::FocusMover ending([](bool, std::string&) { return true; }, std::chrono::milliseconds(1), 5);
    ending.start(false, 1.0);
    ASSERT_TRUE(waitFor([&] { return !ending.moving(); }));
    EXPECT_EQ(5, ending.steps());
    EXPECT_EQ("", ending.error());
}

}  // namespace
