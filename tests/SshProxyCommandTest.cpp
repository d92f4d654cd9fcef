// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SshProxyCommand.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/CInternetSession.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Everything the command wrote to its standard output, up to its end.
std::string outputOf(SshProxyCommand& command) {
    const int fd = command.takeSocket();
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

TEST(SshProxyCommandTest, PlainValuesGoInAsTheyAre) {
    EXPECT_EQ(SshProxyCommand::expanded("ssh -W [%h]:%p %r@jump %n 100%%", "127.0.0.1", 2222, "web",
                                        "mysite"),
              "ssh -W [127.0.0.1]:2222 web@jump mysite 100%");
    EXPECT_EQ(SshProxyCommand::expanded("nc %h %p %x", "::1", 22, "u"), "nc ::1 22 %x");
}

// A user or host name of shell code, in every place a token may stand, is handed to the
// command as the literal text it is: the real shell runs the expanded line and prints what
// it got, and nothing else runs.
TEST(SshProxyCommandTest, HostileNamesRunNothingWhereverTheTokenStands) {
    const TempDir dir;
    const std::string marker = dir.file("PWNED");
    const std::string names[] = {
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        ";touch " + marker + ";#",
        "a'b$(touch " + marker + ")'c",
        "a\"b\\\"$(touch " + marker + ")\\",
        "",
        "~root",
        "x\ntouch " + marker,
    };
    const struct {
        const char* name;
        std::string command;
        std::string before, after;  // around the name in what is printed
    } places[] = {
        {"bare", "printf '[%%s]' %r", "[", "]"},
        {"inside a word", "printf '[%%s]' x%ry", "[x", "y]"},
        {"single quotes", "printf '[%%s]' '%r'", "[", "]"},
        {"double quotes", "printf '[%%s]' \"%r\"", "[", "]"},
        {"after an escaped quote", "printf '[%%s]' \\\"%r", "[\"", "]"},
        {"host", "printf '[%%s]' %h@%n", "[", "@" + std::string("the-alias") + "]"},
    };
    for (const auto& place : places) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(place.name) + ": " + name);
            const bool host = std::string(place.name) == "host";
            SshProxyCommand command(place.command, host ? name : "127.0.0.1", 22,
                                    host ? "web" : name, "the-alias");
            EXPECT_EQ(outputOf(command), place.before + name + place.after);
        }
    }
    EXPECT_FALSE(fs::exists(marker));
}

// Every way a line may start runs: the command's output comes through whole.
TEST(SshProxyCommandTest, EveryFormOfLineRuns) {
    for (const std::string line : {"printf ok", "  exec printf ok", "exec\tprintf ok",
                                   "X=ok; printf $X", "'printf' ok", "printf o; printf k"}) {
        SCOPED_TRACE(line);
        SshProxyCommand command(line, "127.0.0.1", 22, "u");
        EXPECT_EQ(outputOf(command), "ok");
    }
}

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
