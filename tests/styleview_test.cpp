// sensorsim's view of a style reads its numbers as the library reads them: the same ids and values.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "DeviceFixture.h"  // pairs compare and print as values
#include "SensorTypes.h"
#include "StyleView.h"

namespace {

// The records the library takes from a style (its factory set's reader), as (id, value).
std::vector<KeyVal> libraryRecords(const std::string& style) {
    TiXmlDocument doc;
    doc.Parse(style.c_str(), nullptr, TIXML_ENCODING_UTF8);
    KeyVal records[SNS_FCT_KEYVAL_MAX] = {};
    u32 count = 0;
    if (doc.RootElement() != nullptr) style2KeyVal(doc.RootElement(), records, &count);
    return std::vector<KeyVal>(records, records + count);
}

// The settings sensorsim shows from the same style, as (id, value), in the order of the document.
std::vector<KeyVal> viewRecords(const std::string& style) {
    sensorsim::StyleView view;
    std::string error;
    EXPECT_TRUE(view.parse(style, error)) << error;
    std::vector<KeyVal> records;
    for (const sensorsim::Tab& tab : view.tabs())
        for (const sensorsim::Control& control : tab.controls)
            if (control.hasValue) records.push_back({control.id, static_cast<s32>(control.value)});
    return records;
}

TEST(StyleViewTest, ReadsIdsValuesAndChoicesAsTheLibraryDoes) {
    const struct {
        const char* name;
        const char* attributes;  // of the one setting of the tab
        KeyVal expected;
    } cases[] = {
        {"plain numbers", "id=\"34\" value=\"50\"", {34, 50}},
        {"blanks, a sign and a tail", "id=\" 12abc\" value=\"+5x\"", {12, 5}},
        {"a negative id keeps its bit pattern", "id=\"-1\" value=\"-7\"", {0xFFFFFFFFu, -7}},
        {"beyond the int range: INT_MAX", "id=\"4294967330\" value=\"4294967396\"", {(u32)INT_MAX, INT_MAX}},
        {"below it: INT_MIN", "id=\"-4294967296\" value=\"-99999999999\"", {(u32)INT_MIN, INT_MIN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string style =
            std::string("<style><tab key=\"t\" name=\"T\"><p ") + c.attributes + "/></tab></style>";
        EXPECT_EQ(std::vector<KeyVal>{c.expected}, libraryRecords(style));
        EXPECT_EQ(libraryRecords(style), viewRecords(style));
    }

    sensorsim::StyleView view;
    std::string error;
    ASSERT_TRUE(view.parse("<style><tab key=\"t\"><p id=\"2384\" value=\"0\"><o index=\"4294967297\" name=\"big\"/>"
                           "<o index=\"-3\" name=\"minus\"/></p></tab></style>",
                           error))
        << error;
    EXPECT_EQ("big", view.choiceName(2384, INT_MAX));
    EXPECT_EQ("minus", view.choiceName(2384, -3));
    EXPECT_EQ("", view.choiceName(2384, 1));
}

}  // namespace
