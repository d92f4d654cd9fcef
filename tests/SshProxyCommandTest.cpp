// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshProxyCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/CInternetSession.h"
#include "tests/support/TempDir.h"

namespace {

// PATH for the scope, put back after.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* was = std::getenv("PATH")) {
            m_was = was;
        }
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { m_was ? ::setenv("PATH", m_was->c_str(), 1) : ::unsetenv("PATH"); }

private:
    std::optional<std::string> m_was;
};

// A command whose program is not there is refused by name before anything runs; where the
// shell would have to expand the first word, the shell is left to say.
TEST(SshProxyCommandTest, AMissingProgramIsNamedBeforeTheCommandRuns) {
    TempDir dir;
    const ScopedPath emptyPath(dir.path().string());  // no ssh here
    const std::string needsSsh =
        "ProxyJump and ProxyCommand need OpenSSH's ssh, which is not installed (Debian's "
        "package openssh-client).";
    struct Row {
        std::string command;
        std::optional<std::string> refusal;  // nothing: the command starts
    };
    const Row rows[] = {
        {"ssh -W [%h]:%p jump.example.org", needsSsh},
        {"  exec ssh -W %h:%p jump", needsSsh},
        {"/nonexistent/bin/ssh -W %h:%p jump", needsSsh},
        {"/nonexistent/relay %h %p",
         "The ProxyCommand's program /nonexistent/relay is not installed."},
        {"/bin/cat", std::nullopt},
        {"\"$RELAY\" %h", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        try {
            SshProxyCommand proxy(row.command, "127.0.0.1", 22, "u");
            EXPECT_FALSE(row.refusal) << "started";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), InternetError::CannotConnect);
            EXPECT_EQ(e.description(), row.refusal);
        }
    }
}

}  // namespace
