// The test support as the suites meet it on any machine: a program run as another user from a build folder
// that user cannot enter, a program that cannot start, the root a death-test child makes.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceFixture.h"
#include "DyingChild.h"
#include "Facility.h"
#include "ProgramRun.h"

namespace fs = std::filesystem;

namespace {

const uid_t kNobody = 65534;

// A temporary folder of mode 0700 owned by this process's user, removed at the end.
class PrivateFolder {
public:
    PrivateFolder() {
        char pattern[] = "/tmp/support-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_path = pattern;
    }
    ~PrivateFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// As root (CI, a newcomer's machine), a build folder inside /root (mode 0700) holds the programs the tests run
// as nobody. The same here: a copy of id in a folder only root may enter.
TEST(ProgramRunTest, AProgramInAFolderOnlyRootEntersRunsAsAnotherUser) {
    if (geteuid() != 0) SKIP_WITHOUT_FACILITY("running a program as another user needs root");
    PrivateFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::string program = home.path() + "/build/id";
    fs::create_directories(fs::path(program).parent_path());
    fs::copy_file("/usr/bin/id", program);
    ASSERT_EQ(0, chmod(home.path().c_str(), 0700));

    const programs::Outcome ran = programs::runProgram({program, "-u"}, "", {}, kNobody);
    EXPECT_EQ(0, ran.status) << ran.err;
    EXPECT_EQ(std::to_string(kNobody) + "\n", ran.out) << ran.err;
    EXPECT_TRUE(fs::exists(program)) << "the program itself stays where it was";
}

TEST(ProgramRunTest, AProgramThatCannotStartSaysWhy) {
    PrivateFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string missing = folder.path() + "/missing";
    const std::string unexecutable = folder.path() + "/plain";
    programs::writeFile(unexecutable, "not a program\n");
    ASSERT_EQ(0, chmod(unexecutable.c_str(), 0644));
    struct Case {
        std::string program;
        uid_t user;
        std::string reason;
    };
    const std::string nowhere = "/nonexistent-support-test/missing";
    std::vector<Case> cases = {{missing, 0, "cannot run " + missing + ": No such file or directory\n"},
                               {unexecutable, 0, "cannot run " + unexecutable + ": Permission denied\n"}};
    if (geteuid() == 0) {
        cases.push_back({nowhere, kNobody, "cannot run " + nowhere + " as uid 65534: No such file or directory\n"});
        // The folder (mode 0700) keeps nobody out before the name is looked up.
        cases.push_back({missing, kNobody, "cannot run " + missing + " as uid 65534: Permission denied\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " as uid " + std::to_string(c.user));
        const programs::Outcome ran = programs::runProgram({c.program}, "", {}, c.user);
        EXPECT_EQ(127, ran.status);
        EXPECT_EQ(c.reason, ran.err);
    }
    programs::Background background;
    EXPECT_FALSE(background.start({missing}));
    EXPECT_EQ("cannot run " + missing + ": No such file or directory\n", background.err());
}

// A death-test child of the threadsafe style runs the fixture again and makes a root of its own; it dies in
// abort(), past the root's destructor. The child names its root in a file the parent reads.
class DeathTestRootTest : public ::testing::Test {
protected:
    DeviceRoot m_root;
};

TEST_F(DeathTestRootTest, TheRootOfAThreadsafeChildGoesWithTheChild) {
    // The child runs this body again up to the statement: only the parent makes the mailbox.
    std::unique_ptr<PrivateFolder> mailbox;
    std::string named;
    if (!inDeathTestChild()) {
        mailbox.reset(new PrivateFolder);
        ASSERT_FALSE(mailbox->path().empty());
        named = mailbox->path() + "/child-root";
        setenv("SUPPORT_TEST_MAILBOX", named.c_str(), 1);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            programs::writeFile(getenv("SUPPORT_TEST_MAILBOX"), m_root.root());
            abort();
        },
        "");
    unsetenv("SUPPORT_TEST_MAILBOX");
    const std::string childRoot = programs::readFile(named);
    ASSERT_FALSE(childRoot.empty()) << "the child did not name its root";
    ASSERT_NE(m_root.root(), childRoot) << "the child ran the fixture again";
    // The helper removes the root once the child is gone: wait for that state (generous bound).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::exists(childRoot) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(childRoot)) << childRoot << " outlived the death-test child";
}

}  // namespace
