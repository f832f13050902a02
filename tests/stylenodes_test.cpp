// The element-level style functions: walks by id, node removal and the enable-list pairing.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "SensorTypes.h"

namespace {

// Two elements share id 5; one nests another element with id 5 that a walk must not reach.
const char* const kStyle =
    "<ImageSetting>"
    "<tab key=\"a\"><param id=\"5\" value=\"1\"><param id=\"5\" value=\"9\"/></param>"
    "<param id=\"112\" value=\"0\"/><param id=\"128\" value=\"0\"/><param id=\"7\"/></tab>"
    "<tab key=\"b\"><param id=\"5\" value=\"3\"/></tab>"
    "</ImageSetting>";

// GoogleTest builds a new fixture object for each test, so a test may change or delete nodes of
// the parsed tree without another test seeing it.
class StyleNodesTest : public ::testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the bodies can use root
    // without checking the parse again.
    void SetUp() override
    {
        doc.Parse(kStyle, 0, TIXML_ENCODING_UTF8);
        ASSERT_FALSE(doc.Error());
        root = doc.RootElement();
    }
    // The document owns every node. root and the pointers the lookups hand out only borrow from it
    // and must not be deleted by a test.
    TiXmlDocument doc;
    TiXmlElement* root = nullptr;
};

// The walk goes on after a match: id 5 gives 1 in tab a, then tab b overwrites it with 3.
TEST_F(StyleNodesTest, ValueAndNodeLookupsTakeTheLastOuterMatch)
{
    int value = -1;
    EXPECT_EQ(0, getDnaValbyCmdId(root, 5, value));
    EXPECT_EQ(3, value);  // the nested 9 is inside a matching element and is never reached

    int untouched = 42;
    EXPECT_EQ(0, getDnaValbyCmdId(root, 7, untouched));  // id 7 has no value
    EXPECT_EQ(42, untouched);

    TiXmlElement* node = nullptr;
    EXPECT_EQ(0, getNodebyCmdId(root, 5, node));
    ASSERT_NE(nullptr, node);
    EXPECT_STREQ("3", node->Attribute("value"));

    // The pointer starts at a known node, so the checks can show that a miss returns 0 and leaves
    // it as it was. The return value therefore does not tell a caller whether the id was found.
    TiXmlElement* none = root;
    EXPECT_EQ(0, getNodebyCmdId(root, 99, none));
    EXPECT_EQ(root, none);
    EXPECT_EQ(0, getNodebyCmdId(nullptr, 5, none));
}

TEST_F(StyleNodesTest, EnableListPairsHighlightAndBacklight)
{
    // 112 and 128 each get the other's id as enable_list, while an id outside the pair also
    // returns 0 but gains no attribute.
    EXPECT_EQ(0, ModifyNodebyCmdId(root, 112));
    EXPECT_EQ(0, ModifyNodebyCmdId(root, 128));
    EXPECT_EQ(0, ModifyNodebyCmdId(root, 5));
    TiXmlElement* node = nullptr;
    getNodebyCmdId(root, 112, node);
    EXPECT_STREQ("128", node->Attribute("enable_list"));
    // node is reused, and a missed lookup would leave it on the 112 element. Its list "128" would
    // then fail the comparison with "112", so a miss cannot pass unnoticed.
    getNodebyCmdId(root, 128, node);
    EXPECT_STREQ("112", node->Attribute("enable_list"));
    getNodebyCmdId(root, 5, node);
    EXPECT_EQ(nullptr, node->Attribute("enable_list"));
}

TEST_F(StyleNodesTest, DeleteNodeRemovesFromAnElementParentOnly)
{
    TiXmlElement* node = nullptr;
    getNodebyCmdId(root, 112, node);
    EXPECT_EQ(0, DeleteNode(root, node));
    // A second pointer starts as null because a miss leaves its argument alone: null after the
    // lookup means that no 112 remains.
    TiXmlElement* gone = nullptr;
    getNodebyCmdId(root, 112, gone);
    EXPECT_EQ(nullptr, gone);

    EXPECT_EQ(-1, DeleteNode(root, nullptr));
    EXPECT_EQ(-1, DeleteNode(nullptr, root));
    EXPECT_EQ(0, DeleteNode(root, root));  // the root's parent is the document: it stays
    EXPECT_EQ(root, doc.RootElement());
}

TEST_F(StyleNodesTest, UpdateStyleTabActsOnTheFirstTabWithTheKey)
{
    // One replacement on the stack serves all the cases, while each parsed document deletes its
    // own nodes when it goes. The tree must therefore take a copy of it, never the object itself.
    TiXmlElement replacement("tab");
    replacement.SetAttribute("key", "c");
    struct Case {
        const char* operation;
        const char* tabKey;
        const TiXmlElement* newTab;
        const char* expectedKeys;
    } cases[] = {
        {"Modify", "a", &replacement, "cb"},
        {"AddAfter", "a", &replacement, "acb"},
        {"Delete", "b", &replacement, "a"},
        {"modify", "a", &replacement, "ab"},   // operation names are case-sensitive
        {"Modify", "a", nullptr, "ab"},        // nothing to put in its place: the tab stays
        {"AddAfter", "zz", &replacement, "ab"},
        {"Delete", nullptr, nullptr, "ab"},
    };
    for (const Case& c : cases) {
        // Each case parses the style afresh, so the edit of one does not change the tabs the next
        // one starts from.
        TiXmlDocument copy;
        copy.Parse(kStyle, 0, TIXML_ENCODING_UTF8);
        // The result is 0 even for the cases that change nothing, so only the keys below tell
        // whether an edit took place.
        EXPECT_EQ(0, updateStyleTab(&copy, c.operation, c.tabKey, c.newTab));
        // Joining the keys in document order checks number and position at once: "acb" means that
        // the new tab c stands between a and b.
        std::string keys;
        for (TiXmlElement* tab = copy.RootElement()->FirstChildElement(); tab; tab = tab->NextSiblingElement())
            keys += tab->Attribute("key");
        EXPECT_EQ(c.expectedKeys, keys) << c.operation << " " << (c.tabKey ? c.tabKey : "(none)");
    }
}

}  // namespace
