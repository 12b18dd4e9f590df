// Started with a capability, the console loads no plugin from a folder its
// user names.
#include "PrivilegedStart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An argument list shaped like the one main() gets, which the function under test may shorten in
// place. The pointers lead into this object's own strings, so a copy would still point at the
// original's.
struct Arguments
{
    explicit Arguments(std::vector<std::string> texts) : m_texts(std::move(texts))
    {
        for (std::string &text : m_texts)
            m_pointers.push_back(text.data());
        // One entry more than argc counts, since argv[argc] must be null.
        m_pointers.push_back(nullptr);
        argc = int(m_texts.size());
    }
    // Reads through the pointers up to the current argc, so it shows what the call left and not
    // what was passed in.
    std::vector<std::string> kept() const { return {m_pointers.begin(), m_pointers.begin() + argc}; }

    int argc = 0;
    char **argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char *> m_pointers;
};

TEST(PrivilegedStartTest, SecureExecutionDropsThePluginPathsTheUserNames)
{
    ::setenv("QT_PLUGIN_PATH", "/home/someone/plugins", 1);
    ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", "/tmp/platforms", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Arguments arguments({"mirad-ascii-server", "-platformpluginpath", "/tmp/x", "-style", "fusion",
                         "--platformpluginpath", "/tmp/y"});

    // Both spellings go together with the value after each, so seven arguments become three.
    dropUserPluginPaths(arguments.argc, arguments.argv(), true);

    EXPECT_EQ(std::getenv("QT_PLUGIN_PATH"), nullptr);
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"), nullptr);
    ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr); // a system plugin by name stays allowed
    EXPECT_EQ(arguments.kept(), (std::vector<std::string>{"mirad-ascii-server", "-style", "fusion"}));
    // The shortened list needs its null end at the new place, argv[3].
    EXPECT_EQ(arguments.argv()[arguments.argc], nullptr);
}

TEST(PrivilegedStartTest, OrdinaryStartChangesNothing)
{
    ::setenv("QT_PLUGIN_PATH", "/home/someone/plugins", 1);
    Arguments arguments({"mirad-ascii-server", "-platformpluginpath", "/tmp/x"});

    dropUserPluginPaths(arguments.argc, arguments.argv(), false);

    ASSERT_NE(std::getenv("QT_PLUGIN_PATH"), nullptr);
    EXPECT_STREQ(std::getenv("QT_PLUGIN_PATH"), "/home/someone/plugins");
    EXPECT_EQ(arguments.argc, 3);
    ::unsetenv("QT_PLUGIN_PATH");
}

// The tests above pass the privilege flag by hand; this one asks about the running process itself.
TEST(PrivilegedStartTest, TestsDoNotRunWithPrivilege)
{
    EXPECT_FALSE(isSecureExecution());
}

} // namespace
