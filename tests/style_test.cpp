// Style documents: the diversity merge, the dynamic-parameter edit and the factory set read from the style.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "DeviceFixture.h"
#include "FileFaults.h"
#include "SensorTypes.h"
#include "simhost.h"
#include "simisp.h"

namespace {

const char* const kMergedFile = "/tmp/merge_style.xml";

std::string fixture(const std::string& name) { return readTestData("style", name); }

std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) found.push_back((*it)[1]);
    return found;
}

// The "key" of every tab in document order, blank-separated.
std::string tabKeys(const std::string& style) {
    std::string keys;
    for (const std::string& key : allMatches(style, "<tab key=\"([^\"]*)\"")) keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

// The "value" of every <p> element with the id, in document order ("-" for an element without one).
std::vector<std::string> valuesOf(const std::string& style, int id) {
    std::vector<std::string> values;
    for (const std::string& attrs : allMatches(style, "<p id=\"" + std::to_string(id) + "\"([^>]*)>")) {
        std::smatch m;
        values.push_back(std::regex_search(attrs, m, std::regex("value=\"([^\"]*)\"")) ? m[1].str() : "-");
    }
    return values;
}

// The option indexes inside the n-th <p> element with the id, up to the next </p>.
std::vector<int> optionsOf(const std::string& style, int id, int n = 0) {
    const std::string start = "<p id=\"" + std::to_string(id) + "\"";
    size_t at = style.find(start);
    for (int i = 0; i < n && at != std::string::npos; ++i) at = style.find(start, at + 1);
    if (at == std::string::npos) return {-999};
    size_t end = style.find("</p>", at);
    size_t selfClose = style.find("/>", at);
    size_t open = style.find('>', at);
    if (selfClose != std::string::npos && selfClose + 1 == open) return {};
    std::vector<int> indexes;
    for (const std::string& index : allMatches(style.substr(at, end - at), "index=\"(-?[0-9]+)\"")) {
        indexes.push_back(std::stoi(index));
    }
    return indexes;
}

class StyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        simisp::reset(false);
        setshowWDRFalg(false);
        setshowBeawayFalg(false);
    }
    void TearDown() override {
        simhost::clearFileFaults();
        faultshim::clear();
        simisp::reset(false);
        setshowWDRFalg(true);
        setshowBeawayFalg(true);
    }

    struct Merged {
        std::string style;
        std::string out;
    };
    Merged merge(const std::string& detail, const std::string& style, const std::string& diversity) {
        ModuleConfig config;
        memset(&config, 0, sizeof config);
        snprintf(config.szDetail, sizeof config.szDetail, "%s", detail.c_str());
        char* buffer = strdup(style.c_str());
        std::vector<char> div(diversity.begin(), diversity.end());
        div.push_back('\0');
        Merged merged;
        EXPECT_EQ(SNS_SUCCESS, captured(merged.out, [&] { return mergeStyle(&config, &buffer, div.data()); }));
        EXPECT_EQ(diversity, std::string(div.data())) << "the diversity text is read only";
        merged.style = buffer;
        free(buffer);
        return merged;
    }

    struct Edited {
        std::string style;
        std::string out;
    };
    Edited dna(const std::string& style) {
        Edited edited;
        edited.style = "left over";
        EXPECT_EQ(SNS_SUCCESS, captured(edited.out, [&] { return getDnaStyle(style.c_str(), edited.style); }));
        return edited;
    }

    // An empty root, without even a tmp folder: the merge must manage on a root as bare as that.
    DeviceRoot root{""};
};

// ---------------------------------------------------------------- merge

const char* const kDetail = "(F=ab)(H=1)(E=)(L=abcdefghijkl)";

TEST_F(StyleTest, MergeAppliesTheOperationsOfMatchingSelectors) {
    struct Case {
        const char* name;
        const char* diversity;
        const char* tabs;
        const char* style;  // null: tabs.xml
    };
    const Case cases[] = {
        {"field value is a substring of the selector value",
         "<s F=\"xx,ab,yy\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></s>", "a n b c", nullptr},
        {"field value not in the selector value", "<s F=\"xx,yy\"><Delete tab_key=\"a\"/></s>", "a b c", nullptr},
        {"field missing from the detail", "<s G=\"ab\"><Delete tab_key=\"a\"/></s>", "a b c", nullptr},
        {"selector without attributes", "<s><Delete tab_key=\"a\"/></s>", "a b c", nullptr},
        {"two matching attributes apply once",
         "<s F=\"ab\" H=\"1\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></s>", "a n b c", nullptr},
        {"a later attribute matches", "<s G=\"zz\" F=\"xx\" H=\"0,1\"><Delete tab_key=\"b\"/></s>", "a c", nullptr},
        {"an empty field value matches any text", "<s E=\"zz\"><Delete tab_key=\"c\"/></s>", "a b", nullptr},
        {"a long field value takes part with nine characters", "<s L=\"xabcdefghiy\"><Delete tab_key=\"a\"/></s>", "b c",
         nullptr},
        {"operations of a selector in document order",
         "<s F=\"ab\"><AddAfter tab_key=\"c\"><tab key=\"d\"/></AddAfter><Delete tab_key=\"a\"/></s>", "b c d", nullptr},
        {"a later selector acts on a tab an earlier one inserted",
         "<s F=\"ab\"><AddAfter tab_key=\"a\"><tab key=\"n\"/></AddAfter></s>"
         "<t H=\"1\"><Modify tab_key=\"n\"><tab key=\"m\"/></Modify></t>",
         "a m b c", nullptr},
        {"Modify puts the new tab in the old one's place", "<s F=\"ab\"><Modify tab_key=\"b\"><tab key=\"z\"/></Modify></s>",
         "a z c", nullptr},
        {"Modify replaces only the first tab with the key",
         "<s F=\"ab\"><Modify tab_key=\"b\"><tab key=\"z\"/></Modify></s>", "a z b",
         "<style><tab key=\"a\"/><tab key=\"b\"/><tab key=\"b\"/></style>"},
        {"operation names are case-sensitive", "<s F=\"ab\"><modify tab_key=\"b\"><tab key=\"z\"/></modify></s>", "a b c",
         nullptr},
        {"Delete ignores its child", "<s F=\"ab\"><Delete tab_key=\"b\"><tab key=\"z\"/></Delete></s>", "a c", nullptr},
        {"Modify without a new tab keeps the old one", "<s F=\"ab\"><Modify tab_key=\"b\"/></s>", "a b c", nullptr},
        {"AddAfter without a new tab", "<s F=\"ab\"><AddAfter tab_key=\"b\"/></s>", "a b c", nullptr},
        {"unknown tab key", "<s F=\"ab\"><Delete tab_key=\"q\"/></s>", "a b c", nullptr},
        {"operation without tab_key", "<s F=\"ab\"><Delete/></s>", "a b c", nullptr},
        {"tab keys compare exactly", "<s F=\"ab\"><Delete tab_key=\"A\"/><Delete tab_key=\"b \"/></s>", "a b c", nullptr},
    };
    const std::string tabs = fixture("tabs.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merged merged = merge(kDetail, c.style ? c.style : tabs, c.diversity);
        EXPECT_EQ(c.tabs, tabKeys(merged.style)) << merged.style;
        EXPECT_EQ(std::string::npos, merged.out.find("[sensor assert]")) << merged.out;
        EXPECT_EQ(merged.style, root.readFile(kMergedFile));
    }
}

TEST_F(StyleTest, InsertedTabIsACompleteCopy) {
    Merged merged = merge(kDetail, fixture("tabs.xml"),
                          "<s F=\"ab\"><AddAfter tab_key=\"b\"><tab key=\"n\"><p id=\"5\" value=\"1\">"
                          "<o index=\"0\"/></p></tab></AddAfter></s>");
    EXPECT_EQ("a b n c", tabKeys(merged.style));
    EXPECT_EQ(std::vector<std::string>{"1"}, valuesOf(merged.style, 5));
    EXPECT_EQ(std::vector<int>{0}, optionsOf(merged.style, 5));
}

TEST_F(StyleTest, MergeTracesTheSelectorLookups) {
    root.setDebug(7);
    Merged merged = merge(kDetail, fixture("tabs.xml"), "<s F=\"xx,yy\"><Delete tab_key=\"a\"/></s>");
    EXPECT_NE(std::string::npos, merged.out.find("modi_attr->Name()(F), modi_attr->Value()(xx,yy) nVal(ab)\n"))
        << merged.out;
    // The merged text is shown as a magenta info trace.
    EXPECT_NE(std::string::npos, merged.out.find("\033[0m\033[35m[sensor info] file:SensorFile.cpp fun:mergeStyle"))
        << merged.out;
    EXPECT_NE(std::string::npos, merged.out.find(merged.style)) << merged.out;
}

TEST_F(StyleTest, MatchingSelectorWithoutOperationsIsReported) {
    Merged merged = merge(kDetail, fixture("tabs.xml"), "<s F=\"ab\"/><t H=\"1\"><Delete tab_key=\"a\"/></t>");
    EXPECT_NE(std::string::npos,
              merged.out.find("NULL != (node_second = node_first->FirstChildElement())   ~~~Assertion failed."))
        << merged.out;
    EXPECT_EQ("b c", tabKeys(merged.style));
}

TEST_F(StyleTest, BadDocumentsLeaveAUsableStyle) {
    struct Case {
        const char* name;
        const char* style;  // null: tabs.xml
        const char* diversity;
        const char* tabs;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"style does not parse", "<style><tab key=\"a\">", "<s F=\"ab\"><Delete tab_key=\"a\"/></s>", "",
         {"doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)   ~~~Assertion failed.",
          "NULL != (tab_node = doc_style->RootElement()->FirstChildElement())   ~~~Assertion failed.",
          "loadFromFile(\"/tmp/merge_style.xml\", *ui_style, file_len) > 0   ~~~Assertion failed."}},
        {"empty style", "", "<s F=\"ab\"><Delete tab_key=\"a\"/></s>", "",
         {"doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)   ~~~Assertion failed."}},
        {"diversity does not parse", nullptr, "<s F=\"ab\"><Delete tab_key=\"a\">", "a b c",
         {"doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)   ~~~Assertion failed.",
          "NULL != (node_first = doc_style_div.RootElement())   ~~~Assertion failed."}},
        {"empty diversity", nullptr, "", "a b c",
         {"doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)   ~~~Assertion failed.",
          "NULL != (node_first = doc_style_div.RootElement())   ~~~Assertion failed."}},
    };
    const std::string tabs = fixture("tabs.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Merged merged = merge(kDetail, c.style ? c.style : tabs, c.diversity);
        EXPECT_EQ(c.tabs, tabKeys(merged.style)) << merged.style;
        if (*c.tabs == '\0') {
            EXPECT_EQ("", merged.style);
        }
        for (const std::string& report : c.reports) EXPECT_NE(std::string::npos, merged.out.find(report)) << merged.out;
    }
}

// --- The limits a document must keep before the parser sees it: 256 levels and 4 MB as stored; and the
// merged style 4 MB as printed (four blanks a level on every line).

const size_t kSizeLimit = 4u * 1024u * 1024u;

std::string nested(size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += "<a>";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    return text;
}

// TinyXML's own print of a text, or "" when it does not read it.
std::string tinyXmlPrint(const std::string& text) {
    std::string padded = text;
    padded.append(4, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), 0, TIXML_ENCODING_UTF8);
    if (doc.Error()) return "";
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

TEST_F(StyleTest, DocumentsAtTheLimitsParseAndBeyondThemAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // null: the document parses
    };
    const Case cases[] = {
        {"256 levels", nested(256), nullptr},
        {"257 levels", nested(257), "nested deeper than 256 levels at byte 768"},
        {"stored size at the limit", "<s/>" + std::string(kSizeLimit - 4, ' '), nullptr},
        {"stored size one byte over", "<s/>" + std::string(kSizeLimit - 3, ' '), "4194305 bytes, larger than 4194304"},
        {"100 000 levels", nested(100000), "nested deeper than 256 levels"},
    };
    const std::string tabs = fixture("tabs.xml");
    const std::string diversity = "<s F=\"ab\"><Delete tab_key=\"a\"/></s>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refused = "withinDocumentLimits(text)   ~~~Assertion failed.";
        // As the style: refused, it is a style that does not parse, and the merge goes on to an empty style.
        Merged asStyle = merge(kDetail, c.text, diversity);
        EXPECT_EQ(c.refusal != nullptr, asStyle.out.find(refused) != std::string::npos) << asStyle.out.substr(0, 800);
        EXPECT_EQ(c.refusal != nullptr,
                  asStyle.out.find("doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)") != std::string::npos);
        if (c.refusal != nullptr) {
            EXPECT_NE(std::string::npos, asStyle.out.find(c.refusal)) << asStyle.out.substr(0, 800);
            EXPECT_EQ("", asStyle.style);
        } else {
            EXPECT_NE("", asStyle.style);
        }
        // As the diversity document: refused, no operation applies and the style's tabs stay.
        Merged asDiversity = merge(kDetail, tabs, c.text);
        EXPECT_EQ(c.refusal != nullptr, asDiversity.out.find(refused) != std::string::npos);
        EXPECT_EQ(c.refusal != nullptr, asDiversity.out.find("doc_style_div.LoadMem(ui_styleDiversity, "
                                                             "TIXML_ENCODING_UTF8)") != std::string::npos);
        EXPECT_EQ("a b c", tabKeys(asDiversity.style));
        // The dynamic-parameter edit reads the style through the same check.
        Edited edited = dna(c.text);
        EXPECT_EQ(c.refusal != nullptr, edited.out.find(refused) != std::string::npos);
        EXPECT_EQ(c.refusal != nullptr, edited.style.empty());
    }
}

// A flat style far below 4 MB as stored prints four blanks per level on every line: 200 levels around
// 6 000 empty elements print to about 4.9 MB, so the merge refuses it; 4 000 of them (3.2 MB) it keeps.
TEST_F(StyleTest, MergedStyleLargerThanTheLimitAsPrintedIsRefused) {
    const auto flat = [](size_t elements) {
        std::string text;
        for (int i = 0; i < 200; ++i) text += "<a>";
        for (size_t i = 0; i < elements; ++i) text += "<b/>";
        for (int i = 0; i < 200; ++i) text += "</a>";
        return text;
    };
    Merged kept = merge(kDetail, flat(4000), "<s F=\"zz\"/>");
    EXPECT_EQ(tinyXmlPrint(flat(4000)), kept.style);
    EXPECT_FALSE(contains(kept.out, "as printed")) << kept.out.substr(0, 400);
    Merged refused = merge(kDetail, flat(6000), "<s F=\"zz\"/>");
    EXPECT_TRUE(contains(refused.out, "bytes as printed, larger than 4194304")) << refused.out.substr(0, 400);
    EXPECT_EQ("", refused.style);
}

size_t treeDepth(const TiXmlNode* node) {
    size_t deepest = 0;
    for (const TiXmlElement* child = node->FirstChildElement(); child != NULL; child = child->NextSiblingElement())
        deepest = std::max(deepest, 1 + treeDepth(child));
    return deepest;
}

// The check reads markup where TinyXML does: its depth is the depth of the tree TinyXML builds, also where a
// multi-byte lead byte takes a quote or a "<" along, and it refuses no document TinyXML reads within the
// limits, however many levels a value or a comment seems to hold.
TEST_F(StyleTest, LimitCheckCountsTheElementsTinyXmlBuilds) {
    const std::string deep = nested(300);
    const std::vector<std::string> texts = {
        "<a x='\xC3'><b/>'/><c><d/></c>",        // the quote is part of a two-byte character
        "<a>\xE2<b>x</a><c/>",                    // so is the "<" of a tag in a text
        "<a x=v y='>' z=\"<\"><b x=1/></a>",
        "<?xml-stylesheet href='a>b'?><a/>",
        "<a><!-- <b> --><![CDATA[<c>]]><!x <d> ><e/></a>",
        "<a x='&#x41;&amp;'>&#65;&lt;<b/></a>",
        "\xEF\xBB\xBF <a\x0B x = '1' ><b\x0C/></a >",
        "<s a='\xC3'>" + deep + "'/>",            // 300 levels inside a value: one element
        "<s><!--" + deep + "--></s>",
        "<s><![CDATA[" + deep + "]]></s>",
    };
    const std::string refused = "withinDocumentLimits(text)";
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        // Wrapped so that TinyXML's tree is exactly 256 levels deep, and then one level deeper: the check must
        // let the first through and refuse the second, which it does only when it counts TinyXML's levels.
        const auto wrapped = [&](size_t levels) {
            std::string w;
            for (size_t i = 0; i < levels; ++i) w += "<w>";
            w += text;
            for (size_t i = 0; i < levels; ++i) w += "</w>";
            return w;
        };
        const auto tinyXmlDepth = [](const std::string& document) {
            std::string padded = document;
            padded.append(4, '\0');
            TiXmlDocument doc;
            doc.Parse(padded.c_str(), 0, TIXML_ENCODING_UTF8);
            EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
            return treeDepth(&doc);
        };
        // Inside an element the text may parse otherwise than at the top (text there ends the document).
        const size_t depth = tinyXmlDepth(wrapped(1)) - 1;
        ASSERT_LE(depth, 255u);
        ASSERT_EQ(256u, tinyXmlDepth(wrapped(256 - depth)));
        ASSERT_NE("", tinyXmlPrint(wrapped(257 - depth))) << "TinyXML reads the deeper document too";
        Edited at = dna(wrapped(256 - depth));
        EXPECT_FALSE(contains(at.out, refused)) << at.out.substr(0, 300);
        EXPECT_EQ(tinyXmlPrint(wrapped(256 - depth)), at.style);
        Edited over = dna(wrapped(257 - depth));
        EXPECT_TRUE(contains(over.out, "nested deeper than 256 levels")) << over.out.substr(0, 300);
    }
}

// Well-formed markup that TinyXML reads is read: the result is exactly TinyXML's own, never a refusal.
TEST_F(StyleTest, WellFormedMarkupTinyXmlReadsIsNeverRefused) {
    const std::vector<std::string> texts = {
        "<s a=\"x>y\"/>",                                              // ">" in a value
        "<s name=\"Brightness (50 -> brighter)\"><p id=\"5\" value=\"1\"/></s>",
        "<s a=b/>",                                                    // an unquoted value
        "<?xml-stylesheet href='a.xsl' type=\"text/xsl\"?><s/>",      // a processing instruction
        "<?xml version=\"1.0 ?><s>\"?><s/>",                          // a blank inside a declaration's value
        "<?xml version=\"1.0\" encoding='UTF-8' ?>\n<!-- c <a> -->\n<s t='say \"hi\"' u=\"it's\">"
        "<![CDATA[<a><a>]]><p id=\"5\" value=\"1\"/></s>",
        "<s a='\xC3'><t/>'/>",                                         // a lead byte that takes the quote along
        "<!DOCTYPE s [ <!ENTITY e 'x'> ]><s>&amp;&#x41;&#66;</s>",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Edited edited = dna(text);
        EXPECT_FALSE(contains(edited.out, "withinDocumentLimits")) << edited.out;
        EXPECT_EQ(tinyXmlPrint(text), edited.style);
    }
}

// The style takes the merged text in hand, not a read-back of the stored copy: a copy that cannot be read
// (or that was swapped for a link after it was stored) changes nothing.
TEST_F(StyleTest, MergedStyleIsTheTextInHandNotAReadBack) {
    simhost::failOpens(kMergedFile);
    Merged merged = merge(kDetail, fixture("tabs.xml"), "<s F=\"ab\"><Delete tab_key=\"a\"/></s>");
    EXPECT_EQ("b c", tabKeys(merged.style)) << merged.style;
    EXPECT_EQ(merged.style, root.readFile(kMergedFile));
    EXPECT_FALSE(contains(merged.out, "~~~Assertion failed.")) << merged.out;
}

// The merged file cannot be stored (each step of its replacement failing as the kernel fails it): the merge
// goes on with the merged text it holds, and says why.
TEST_F(StyleTest, MergedFileThatCannotBeStoredLeavesTheMergedTextInHand) {
    for (const ReplacementFault& step : replacementFaults()) {
        if (step.renamed) continue;  // the file is in place then, and read back as usual
        SCOPED_TRACE(step.name);
        step.arm(kMergedFile);
        Merged merged = merge(kDetail, fixture("tabs.xml"), "<s F=\"ab\"><Delete tab_key=\"a\"/></s>");
        EXPECT_GT(faultshim::delivered(), 0) << "the fault never struck";
        faultshim::clear();
        EXPECT_EQ("b c", tabKeys(merged.style)) << merged.style;
        EXPECT_NE(std::string::npos, merged.out.find("~~~Assertion failed.")) << merged.out;
        EXPECT_FALSE(root.exists(kMergedFile));
        EXPECT_TRUE(root.temporariesOf(kMergedFile).empty());
    }
}

// A link planted at the merged file's names is replaced, never written through.
TEST_F(StyleTest, LinksPlantedAtTheMergedFileAreNotFollowed) {
    const std::string outside = root.root() + "-outside";
    {
        std::ofstream o(outside);
        o << "outside";
    }
    std::filesystem::create_directories(root.hostPath("/tmp"));
    ASSERT_EQ(0, symlink(outside.c_str(), root.hostPath(kMergedFile).c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), root.hostPath(std::string(kMergedFile) + ".tmp").c_str()));
    Merged merged = merge(kDetail, fixture("tabs.xml"), "<s F=\"ab\"><Delete tab_key=\"a\"/></s>");
    EXPECT_EQ("b c", tabKeys(merged.style));
    std::ifstream in(outside);
    EXPECT_EQ("outside", std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_FALSE(std::filesystem::is_symlink(root.hostPath(kMergedFile)));
    EXPECT_EQ(merged.style, root.readFile(kMergedFile));
    std::filesystem::remove(outside);
}

// ---------------------------------------------------------------- dynamic parameters

struct Dynamic {
    u32 cmd;
    s32 defaultValue;
    std::vector<s32> offers;
};

TEST_F(StyleTest, DynamicParametersTakeTheIspDefaultAndOffers) {
    struct Case {
        const char* name;
        const char* style;
        Dynamic dynamic;
        std::vector<std::string> values;           // of every element with the command's id
        std::vector<std::vector<int>> options;     // of each of those elements
        bool printsOffers;
    };
    const Case cases[] = {
        {"options not offered are removed, the rest keep their order",
         "<s><p id=\"5\" value=\"9\"><o index=\"0\"/><o index=\"1\"/><o index=\"2\"/><o index=\"3\"/></p></s>",
         {5, 2, {1, 2}}, {"2"}, {{1, 2}}, false},
        {"no offers remove every option", "<s><p id=\"5\" value=\"9\"><o index=\"0\"/><o index=\"1\"/></p></s>",
         {5, 2, {}}, {"2"}, {{}}, false},
        {"other commands take the default even when the style value is offered", "<s><p id=\"51\" value=\"3\"/></s>",
         {51, 1, {1, 3}}, {"1"}, {{}}, false},
        {"49 keeps an offered style value", "<s><p id=\"49\" value=\"3\"/></s>", {49, 1, {1, 3, 5}}, {"3"}, {{}}, true},
        {"49 takes the default for a value not offered", "<s><p id=\"49\" value=\"4\"/></s>", {49, 1, {1, 3, 5}}, {"1"},
         {{}}, true},
        {"49 with the value 100 takes the default silently", "<s><p id=\"49\" value=\"100\"/></s>",
         {49, 1, {1, 3, 5, 100}}, {"1"}, {{}}, false},
        {"50 without a value counts as 0", "<s><p id=\"50\"/></s>", {50, 2, {0, 2}}, {"0"}, {{}}, true},
        {"1537 keeps an offered style value", "<s><p id=\"1537\" value=\"3\"/></s>", {1537, 1, {1, 3}}, {"3"}, {{}},
         true},
        {"every element with the id is edited",
         "<s><p id=\"5\" value=\"0\"><o index=\"0\"/><o index=\"2\"/></p><t><p id=\"5\"><o index=\"3\"/>"
         "<o index=\"2\"/></p></t></s>",
         {5, 2, {2}}, {"2", "2"}, {{2}, {2}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simisp::reset(false);
        simisp::setDynamic(c.dynamic.cmd, c.dynamic.defaultValue, c.dynamic.offers);
        Edited edited = dna(c.style);
        EXPECT_EQ(c.values, valuesOf(edited.style, (int)c.dynamic.cmd)) << edited.style;
        for (size_t i = 0; i < c.options.size(); ++i) {
            EXPECT_EQ(c.options[i], optionsOf(edited.style, (int)c.dynamic.cmd, (int)i)) << edited.style;
        }
        EXPECT_EQ(c.printsOffers, edited.out.find("dnaCmdList.cmd_list[0] = dnaParamList.items_cnt(") != std::string::npos)
            << edited.out;
        EXPECT_EQ(std::string::npos, edited.out.find("[sensor assert]")) << edited.out;
    }
    // The element named by a letters-only id is the one with id 0.
    simisp::reset(false);
    simisp::setDynamic(0, 7, {});
    EXPECT_NE(std::string::npos, dna("<s><p id=\"x\" value=\"4\"/></s>").style.find("<p id=\"x\" value=\"7\""));
}

TEST_F(StyleTest, DynamicParameterTracesNameDoDnaStyle) {
    root.setDebug(6);
    simisp::setDynamic(5, 2, {1, 2});
    Edited edited = dna("<s><p id=\"5\" value=\"9\"><o index=\"0\"/><o index=\"1\"/></p></s>");
    const std::regex header("\\[sensor dbg\\] file:SensorFile\\.cpp fun:(\\w+) line:[0-9]+\n_+(cmd\\(5\\) default\\(2\\)|delete "
                            "comboitem\\(0\\))_+\n");
    int traces = 0;
    for (std::sregex_iterator it(edited.out.begin(), edited.out.end(), header), end; it != end; ++it, ++traces)
        EXPECT_EQ("doDnaStyle", (*it)[1].str()) << edited.out;
    EXPECT_EQ(2, traces) << edited.out;
}

TEST_F(StyleTest, KeptStyleValueIsPrintedWithTheOffers) {
    simisp::setDynamic(49, 1, {1, 3, 5});
    Edited edited = dna("<s><p id=\"49\" value=\"3\"/></s>");
    // Printed plainly, at any debug level, and the search stops at the match.
    EXPECT_NE(std::string::npos,
              edited.out.find("dnaCmdList.cmd_list[0] = dnaParamList.items_cnt(3)\n"
                              " dnaParamList.item[0] = 1 nVal = 3 \n"
                              " dnaParamList.item[1] = 3 nVal = 3 \n"))
        << edited.out;
    EXPECT_EQ(std::string::npos, edited.out.find("dnaParamList.item[2]")) << edited.out;
}

TEST_F(StyleTest, NestedElementWithTheIdEndsThatCommandsEdit) {
    simisp::setDynamic(5, 2, {1, 2});
    simisp::setDynamic(6, 4, {4});
    Edited edited = dna(
        "<s><p id=\"5\" value=\"9\"><o index=\"0\"/><o index=\"1\"/><p id=\"5\" value=\"7\"/><o index=\"3\"/></p>"
        "<p id=\"5\" value=\"8\"/><p id=\"6\" value=\"9\"><o index=\"4\"/><o index=\"5\"/></p></s>");
    EXPECT_NE(std::string::npos,
              edited.out.find("SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i], "
                              "&dnaParamList)   ~~~Assertion failed."))
        << edited.out;
    // The outer element got its default and lost option 0 before the nested element stopped the walk;
    // option 3 after it and the later element with id 5 are untouched.
    EXPECT_EQ((std::vector<std::string>{"2", "7", "8"}), valuesOf(edited.style, 5)) << edited.style;
    EXPECT_EQ(1, occurrences(edited.style, "index=\"3\"")) << edited.style;
    EXPECT_EQ(0, occurrences(edited.style, "index=\"0\"")) << edited.style;
    // The next command is still processed.
    EXPECT_EQ(std::vector<std::string>{"4"}, valuesOf(edited.style, 6));
    EXPECT_EQ(std::vector<int>{4}, optionsOf(edited.style, 6));
}

TEST_F(StyleTest, FailedQueryIsReportedAndLeavesItsCommandsAsTheStyleHasThem) {
    struct Case {
        const char* name;
        long failedCmd;
        int direction;
        const char* expression;
        bool sixEdited;  // 6 is listed before 5: an edit of 6 shows the other commands go on
    };
    const Case cases[] = {
        // A stale record would carry 6's answer over to 5.
        {"attribute query of 5", 5, IA_CMD_OPT_GET_PARAM_RNAGE,
         "SNS_SUCCESS == ia_ioctrl((ia_cmd_e)dnaCmdList.cmd_list[i], IA_CMD_OPT_GET_PARAM_RNAGE, "
         "(void*)(&dnaParamList))   ~~~Assertion failed.",
         true},
        {"command list query", IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET,
         "SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, "
         "(void*)(&dnaCmdList))   ~~~Assertion failed.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simisp::reset(false);
        simisp::setDynamic(6, 4, {4});
        simisp::setDynamic(5, 2, {1, 2});
        simisp::failCommand(c.failedCmd, c.direction, -1);
        Edited edited = dna(fixture("dynamic.xml"));
        EXPECT_NE(std::string::npos, edited.out.find(c.expression)) << edited.out;
        EXPECT_EQ(std::vector<std::string>{"9"}, valuesOf(edited.style, 5));
        EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), optionsOf(edited.style, 5));
        EXPECT_EQ(std::vector<std::string>{c.sixEdited ? "4" : "9"}, valuesOf(edited.style, 6));
        EXPECT_EQ((c.sixEdited ? std::vector<int>{4} : std::vector<int>{4, 5}), optionsOf(edited.style, 6));
    }
}

TEST_F(StyleTest, IspCountsBeyondTheRecordsAreLimited) {
    // 40 listed commands: only the record's 16 entries are asked about.
    simisp::setDynamic(5, 2, {1, 2});
    simisp::setFault(simisp::FAULT_RAW_CMD_COUNT, true, 40);
    simisp::clearCalls();
    Edited edited = dna(fixture("dynamic.xml"));
    EXPECT_EQ(16u, ispCalls(IA_CMD_OPT_GET_PARAM_RNAGE).size());
    EXPECT_EQ(std::vector<std::string>{"2"}, valuesOf(edited.style, 5));
    EXPECT_EQ((std::vector<int>{1, 2}), optionsOf(edited.style, 5));

    // 200 offered items: only the record's 64 count (here 1 to 64, so neither 0 nor 65 is offered).
    simisp::reset(false);
    std::vector<s32> offers;
    for (s32 v = 1; v <= 64; ++v) offers.push_back(v);
    simisp::setDynamic(5, 2, offers);
    simisp::setFault(simisp::FAULT_ITEMS_OVERFLOW, true, 200);
    edited = dna("<s><p id=\"5\" value=\"9\"><o index=\"0\"/><o index=\"1\"/><o index=\"64\"/><o index=\"65\"/></p></s>");
    EXPECT_EQ((std::vector<int>{1, 64}), optionsOf(edited.style, 5)) << edited.style;
}

TEST_F(StyleTest, ShowFlagsRemoveTheirElements) {
    struct Case {
        bool wdr;
        bool beaway;
        std::vector<std::string> id0;  // values of the elements with id 0 afterwards
        std::vector<std::string> id1;
    };
    const Case cases[] = {
        {false, false, {"1", "2"}, {"3"}},
        {true, false, {"1"}, {"3"}},  // the last element with id 0 goes
        {false, true, {"1", "2"}, {}},
        {true, true, {"1"}, {}},
    };
    const char* style = "<s><p id=\"0\" value=\"1\"/><t><p id=\"0\" value=\"2\"/></t><p id=\"1\" value=\"3\"/>"
                        "<p id=\"7\" value=\"4\"/></s>";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wdr " << c.wdr << " beaway " << c.beaway);
        setshowWDRFalg(c.wdr);
        setshowBeawayFalg(c.beaway);
        Edited edited = dna(style);
        EXPECT_EQ(c.id0, valuesOf(edited.style, 0)) << edited.style;
        EXPECT_EQ(c.id1, valuesOf(edited.style, 1)) << edited.style;
        EXPECT_EQ(std::vector<std::string>{"4"}, valuesOf(edited.style, 7));
        EXPECT_NE(std::string::npos, edited.style.find("<t")) << "the parent stays";
    }
}

TEST_F(StyleTest, StyleThatDoesNotParseGivesAnEmptyText) {
    simisp::setDynamic(5, 2, {1, 2});
    Edited edited = dna("<s><p id=\"5\" value=\"9\">");
    EXPECT_EQ("", edited.style);
    EXPECT_NE(std::string::npos,
              edited.out.find("objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)   ~~~Assertion failed."))
        << edited.out;
}

// A text that ends right before a page no one may read: a read past its terminator faults at once.
class GuardedText {
public:
    explicit GuardedText(const std::string& text) : m_page((size_t)sysconf(_SC_PAGESIZE))
    {
        m_block = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_block == MAP_FAILED || text.size() + 1 > m_page ||
            mprotect(static_cast<char*>(m_block) + m_page, m_page, PROT_NONE) != 0) {
            ADD_FAILURE() << "no guarded block";
            m_text = nullptr;
            return;
        }
        m_text = static_cast<char*>(m_block) + m_page - (text.size() + 1);
        memcpy(m_text, text.c_str(), text.size() + 1);
    }
    ~GuardedText()
    {
        if (m_block != MAP_FAILED) munmap(m_block, 2 * m_page);
    }
    const char* text() const { return m_text; }

private:
    size_t m_page;
    void* m_block;
    char* m_text;
};

// TinyXML steps over a multi-byte character by the length its first byte announces: a text that ends inside
// one, in an element's text, a name or an attribute value, must not be read past its end. Such a text does
// not parse; texts that end well after their root are parsed where they lie, and parse as ever.
TEST_F(StyleTest, TextEndingInsideAMultiByteCharacterIsNotReadPastItsEnd) {
    simisp::setDynamic(5, 2, {1, 2});
    const std::string whole = "<s><p id=\"5\" value=\"1\"/></s>";
    for (const std::string ending : {"", "\xE2\x82\xAC", "\xC3\xA9", "\xC3", "\xF0\x9F\x98"}) {
        const GuardedText guarded(whole + ending);
        ASSERT_NE(nullptr, guarded.text());
        std::string edited, out;
        EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return getDnaStyle(guarded.text(), edited); }));
        EXPECT_NE(std::string::npos, edited.find("<p id=\"5\" value=\"2\" />")) << "ending of " << ending.size()
                                                                              << " bytes: " << edited;
    }
    const std::string open = "<s><p id=\"5\" value=\"1\"/>";
    for (const std::string& cut : {open + "\xE2", open + "\xE2\x82", open + "\xF0\x9F\x98", open + "<q\xC3",
                                  open + "<q a=\"\xF0\x9F", open + "<\xE2"}) {
        const GuardedText guarded(cut);
        ASSERT_NE(nullptr, guarded.text());
        std::string edited = "left over", out;
        EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return getDnaStyle(guarded.text(), edited); }));
        EXPECT_EQ("", edited) << cut.size() << " bytes";
    }
}

// ---------------------------------------------------------------- factory set

const KeyVal kUnwritten = {0xDEAD, 0xDEAD};
const u32 kFactoryRoom = 100;  // what start-up hands to getFctData

struct Factory {
    std::vector<KeyVal> records;
    u32 count = 0;
    bool pastCountUntouched = true;
    std::string out;
};

Factory factoryOf(const std::string& style) {
    Factory f;
    std::vector<KeyVal> array(kFactoryRoom + 1, kUnwritten);
    std::vector<char> text(style.begin(), style.end());
    text.push_back('\0');
    f.count = 7;  // the count is set afresh
    EXPECT_EQ(SNS_SUCCESS, captured(f.out, [&] { return getFctData(text.data(), array.data(), &f.count); }));
    if (f.count > kFactoryRoom) {
        ADD_FAILURE() << "count " << f.count;
        return f;
    }
    f.records.assign(array.begin(), array.begin() + f.count);
    for (size_t i = f.count; i < array.size(); ++i) {
        f.pastCountUntouched = f.pastCountUntouched && array[i].key == kUnwritten.key && array[i].value == kUnwritten.value;
    }
    return f;
}

TEST_F(StyleTest, FactorySetIsEveryParameterElementInDocumentOrder) {
    struct Case {
        const char* name;
        const char* style;
        std::vector<KeyVal> records;
    };
    const Case cases[] = {
        {"elements before their descendants",
         "<s><tab><p id=\"3\" value=\"7\"><p id=\"4\" value=\"-2\"/></p><p id=\"9\"/></tab></s>", {{3, 7}, {4, (s32)-2}}},
        {"decimal reading of the attributes", "<s><p id=\"12abc\" value=\" 5\"/></s>", {{12, 5}}},
        {"an element with one of the two attributes still has its children walked",
         "<s><g value=\"1\"><p id=\"2\" value=\"3\"/></g><g id=\"4\"><p id=\"5\" value=\"6\"/></g></s>", {{2, 3}, {5, 6}}},
        {"the root counts first", "<s id=\"8000\" value=\"1\"><p id=\"8001\" value=\"2\"/></s>", {{8000, 1}, {8001, 2}}},
        {"a signed id keeps its bit pattern", "<s><p id=\"-1\" value=\"0\"/></s>", {{0xFFFFFFFFu, 0}}},
        {"numbers beyond the int range are clamped, as the 32-bit board reads them",
         "<s><p id=\"4294967297\" value=\"-99999999999\"/><p id=\"-2147483649\" value=\"2147483647\"/></s>",
         {{(u32)INT_MAX, INT_MIN}, {(u32)INT_MIN, INT_MAX}}},
        {"repeated ids give repeated records", "<s><p id=\"3\" value=\"1\"/><p id=\"3\" value=\"2\"/></s>",
         {{3, 1}, {3, 2}}},
        {"option items without ids give nothing", "<s><p id=\"8\" value=\"1\"><o index=\"1\"/></p></s>", {{8, 1}}},
        {"a style that does not parse", "<s><p id=\"3\" value=\"1\">", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Factory f = factoryOf(c.style);
        EXPECT_EQ(c.records, f.records);
        EXPECT_TRUE(f.pastCountUntouched);
    }
}

TEST_F(StyleTest, FactorySetSeesTheDynamicParameterEdit) {
    simisp::setDynamic(5, 2, {2});
    setshowWDRFalg(true);
    Factory f = factoryOf("<s><p id=\"0\" value=\"1\"/><p id=\"5\" value=\"9\"><o index=\"1\"/><o index=\"2\"/></p>"
                          "<p id=\"1\" value=\"1\"/></s>");
    // The element with id 0 is gone with the WDR flag set; the ISP's default is the factory value.
    EXPECT_EQ((std::vector<KeyVal>{{5, 2}, {1, 1}}), f.records);
}

TEST_F(StyleTest, FactoryWalkStopsAtTheArraysRoom) {
    std::string style = "<s>";
    for (int i = 0; i < 105; ++i) style += "<p id=\"" + std::to_string(1000 + i) + "\" value=\"" + std::to_string(i) + "\"/>";
    style += "</s>";
    Factory f = factoryOf(style);
    ASSERT_EQ(100u, f.count);
    for (u32 i = 0; i < 100; ++i) EXPECT_EQ((KeyVal{1000 + i, (s32)i}), f.records[i]);
    EXPECT_TRUE(f.pastCountUntouched);
    EXPECT_EQ(1, occurrences(f.out, "*p_pnKeyValNum < SNS_FCT_KEYVAL_MAX   ~~~Assertion failed.")) << f.out;
}

}  // namespace
