// The Vessaro home and the one instance per home.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host.h"
#include "support/home.h"

namespace {

using vxtest::TempHome;

// Restores an environment variable when the test ends.
class SavedEnv {
  public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            had_ = true;
            value_ = value;
        }
    }
    ~SavedEnv() {
        if (had_) {
            ::setenv(name_, value_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST(HomeDir, FromTheEnvironmentOnEveryCall) {
    SavedEnv home("HOME");
    SavedEnv vessaro("VESSARO_HOME");
    struct Case {
        const char* vessaroHome; // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/srv/vessaro", "/srv/vessaro"},
        {"/srv/vessaro//", "/srv/vessaro"},
        {nullptr, "/home/plotter/.vessaro"},
        {"", "/home/plotter/.vessaro"}, // empty would mean the process's folder
    };
    ::setenv("HOME", "/home/plotter/", 1);
    for (const Case& c : cases) {
        if (c.vessaroHome != nullptr) {
            ::setenv("VESSARO_HOME", c.vessaroHome, 1);
        } else {
            ::unsetenv("VESSARO_HOME");
        }
        EXPECT_EQ(platform::homeDir(), c.expected) << (c.vessaroHome ? c.vessaroHome : "unset");
    }
}

// Run as another process by claimedByChild; skipped in a normal run.
TEST(ClaimInstanceChild, Claim) {
    if (std::getenv("VX_CLAIM_CHILD") == nullptr) {
        GTEST_SKIP() << "only as a child of ClaimInstance tests";
    }
    EXPECT_TRUE(platform::claimInstance());
}

// Whether another process (this test program started afresh) claiming the
// current home would succeed.
bool claimedByChild() {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        ADD_FAILURE() << "cannot find this program";
        return false;
    }
    const std::string command = std::string("VX_CLAIM_CHILD=1 '") + self +
                                "' --gtest_filter=ClaimInstanceChild.Claim >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ClaimInstance, OneInstancePerHome) {
    TempHome first;
    EXPECT_TRUE(claimedByChild()); // nobody holds it yet; the child's lock ends with it
    ASSERT_TRUE(platform::claimInstance());
    EXPECT_TRUE(platform::claimInstance()); // this process holds it already
    EXPECT_FALSE(claimedByChild());
    {
        TempHome second;
        EXPECT_TRUE(claimedByChild()); // another home, another instance
    }
    EXPECT_FALSE(claimedByChild());
}

TEST(ClaimInstance, LockIsNotInheritedByPrograms) {
    TempHome home;
    ASSERT_TRUE(platform::claimInstance());
    // The started program lists its own descriptors: none may lead into the home.
    FILE* listing = ::popen("ls -l /proc/self/fd/", "r");
    ASSERT_NE(listing, nullptr);
    std::string text;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, listing) != nullptr) {
        text += chunk;
    }
    ::pclose(listing);
    EXPECT_NE(text.find("/proc/"), std::string::npos) << "listing did not run";
    EXPECT_EQ(text.find(home.path()), std::string::npos) << text;
}

} // namespace
