// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UserFolders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

// Sets or unsets a variable for the scope, and puts back what it was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // Copied before the change below, since setenv may invalidate the pointer getenv returned.
        // If the variable was unset, m_was stays empty and the destructor unsets it again; one set
        // to "" is put back as "".
        if (const char* was = std::getenv(name)) {
            m_was = was;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { m_was ? ::setenv(m_name, m_was->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_was;
};

TEST(UserFoldersTest, XdgVariablesWhenAbsoluteElseTheHomeFolder) {
    // Read from the running account's own entry, so the last case holds for whichever user runs
    // the test.
    const std::string database = getpwuid(geteuid())->pw_dir;
    struct Case {
        const char* name;
        // nullopt unsets the variable, while "" sets it to an empty value.
        std::optional<std::string> home, config, state;
        std::string homeFolder, configFolder, stateFolder;
    };
    const Case cases[] = {
        {"variables set", "/h", "/c", "/s", "/h", "/c/quarvel31", "/s/quarvel31"},
        {"unset", "/h", std::nullopt, std::nullopt, "/h", "/h/.config/quarvel31",
         "/h/.local/state/quarvel31"},
        {"empty or relative counts as unset", "/h", "", "rel", "/h", "/h/.config/quarvel31",
         "/h/.local/state/quarvel31"},
        {"no usable HOME: the user database", "relative", std::nullopt, std::nullopt, database,
         database + "/.config/quarvel31", database + "/.local/state/quarvel31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These last for one pass of the loop, so each case starts from the original environment.
        const ScopedVariable home("HOME", c.home), config("XDG_CONFIG_HOME", c.config),
            state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(homeFolder(), c.homeFolder);
        EXPECT_EQ(userFolder(UserFolder::Config), c.configFolder);
        EXPECT_EQ(userFolder(UserFolder::State), c.stateFolder);
    }
}

}  // namespace
