// sensorsim's command table as the control panel's API and the tool's README know it, and the answers that
// commands give as data beside their text.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Commands.h"
#include "Output.h"
#include "PanelRules.h"

namespace {

using sensorsim::AnswerBlock;

// Builds the set of "METHOD path" strings from the commands that have an API path and skips the
// rest. The checks are EXPECTs, so a duplicate or a null field fails the test but the set is still
// completed.
std::set<std::string> tableRoutes() {
    std::set<std::string> routes;
    for (const sensorsim::CommandSpec& spec : sensorsim::commandTable()) {
        if (spec.api.path == nullptr) continue;
        // The method is part of the entry, so one path may serve both a GET and a POST, but not
        // two commands with the same method.
        const std::string route = std::string(spec.api.changes ? "POST " : "GET ") + spec.api.path;
        EXPECT_TRUE(routes.insert(route).second) << route << " is the route of two commands";
        if (spec.api.argument != sensorsim::kApiNoArgument) {
            EXPECT_NE(nullptr, spec.api.field) << route;
            EXPECT_NE(nullptr, spec.api.need) << route;
        }
    }
    return routes;
}

TEST(CommandTableTest, TheReadmeListsEveryRouteOfThePanel) {
    std::set<std::string> expected = tableRoutes();
    for (const sensorsim::PanelRoute& route : sensorsim::panelOwnRoutes())
        EXPECT_TRUE(expected.insert(std::string(route.method) + " " + route.path).second)
            << route.path << " is a command's route and the panel's own";

    std::ifstream readme(std::string(PRAXEL_SAMPLE_TREE) + "/../../tools/sensorsim/README.md");
    ASSERT_TRUE(readme) << "no tools/sensorsim/README.md";
    std::set<std::string> listed;
    // The closing backtick must follow the path directly, so a request written with a query string
    // is not matched.
    const std::regex route("`(GET|POST) (/api/[^`? ]*)`");
    for (std::string line; std::getline(readme, line);) {
        // The API table's first column: the requests of the row.
        if (line.compare(0, 3, "| `") != 0) continue;
        // The row's leading pipe has no space before it, so the first " | " found is the end of
        // the first column.
        const std::string first = line.substr(0, line.find(" | "));
        for (std::sregex_iterator it(first.begin(), first.end(), route), end; it != end; ++it)
            listed.insert((*it)[1].str() + " " + (*it)[2].str());
    }
    // Equality works both ways: an undocumented route fails, and so does a documented route that
    // no longer exists.
    EXPECT_EQ(expected, listed);
}

TEST(CommandTableTest, OutputKeepsWhatItPrintsAsData) {
    std::string text;
    sensorsim::Output out(&text, 160);
    // Two prints make one row, because the first ends without a newline.
    out.print("scheme %d ", 2);
    out.print("(the factory scheme)\n");
    sensorsim::Table table({"KEY", "VALUE"});
    table.add({"KEY_BRIGHTNESS", "60"});
    table.addHeading("Video");
    table.add({"KEY_MIRROR", "1"});
    table.print(out);
    out.line("done");
    out.line("");

    // KEY_BRIGHTNESS has 14 characters and two spaces follow it, so VALUE starts at offset 16 in
    // each row.
    EXPECT_EQ("scheme 2 (the factory scheme)\nKEY             VALUE\nKEY_BRIGHTNESS  60\n\nVideo\nKEY_MIRROR      1\n"
              "done\n\n",
              text);
    const std::vector<AnswerBlock>& answer = out.answer();
    // An ASSERT, because the lines below index the three blocks: the table separates the text
    // before it from the text after.
    ASSERT_EQ(3u, answer.size());
    EXPECT_FALSE(answer[0].table);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"scheme 2 (the factory scheme)"}}), answer[0].rows);
    EXPECT_TRUE(answer[1].table);
    EXPECT_EQ((std::vector<std::string>{"KEY", "VALUE"}), answer[1].columns);
    // The heading is a row of one cell here; the blank line before it exists only in the text.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"KEY_BRIGHTNESS", "60"}, {"Video"}, {"KEY_MIRROR", "1"}}),
              answer[1].rows);
    EXPECT_FALSE(answer[2].table);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"done"}, {""}}), answer[2].rows);
}

}  // namespace
