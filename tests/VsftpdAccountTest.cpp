// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdAccount.h"
#include "tests/support/VsftpdTestServer.h"

namespace {

constexpr char kChildVariable[] = "QUARVEL_VSFTPD_ACCOUNT_CHILD";

// What a test program saw of its account while it ran.
struct SeenAccount {
    std::string name, password, shell;
};

// Runs this test once more, in a program of its own that starts one vsftpd server, and
// reads back what that program saw. `how` is "exit" (it ends normally) or "die" (it ends without
// its clean-up, as a crash would).
SeenAccount runProgram(const std::string& how) {
    TempDir dir;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status = runToEnd({self, "--gtest_filter=VsftpdAccount.*"},
                                {"/dev/null", dir.file("out"), dir.file("err")},
                                {std::string(kChildVariable) + "=" + how});
    EXPECT_EQ(status, 0) << readBytes(dir.file("err")) << readBytes(dir.file("out"));
    std::istringstream out(readBytes(dir.file("out")));
    SeenAccount seen;
    for (std::string word; out >> word;) {
        if (word == "account") {
            out >> seen.name >> seen.password >> seen.shell;
        }
    }
    return seen;
}

bool exists(const std::string& name) {
    return getpwnam(name.c_str()) != nullptr;
}

// The test as the program that runProgram starts.
void showAccount(const std::string& how) {
    {
        VsftpdTestServer server(VsftpdTestServer::Tls::Explicit,
                                TestCertificates::get().signedForLoopback());
        const passwd* entry = getpwnam(server.user().c_str());
        std::cout << "account " << server.user() << " " << server.password() << " "
                  << (entry ? entry->pw_shell : "none") << std::endl;
    }
    if (how == "die") {
        // Ends without any clean-up; only the certificates' folder goes by hand first.
        std::filesystem::remove_all(
            std::filesystem::path(TestCertificates::get().authority()).parent_path());
        _exit(0);
    }
}

}  // namespace

// Each test program's account has a password of its own and no login shell, and it is
// removed when the program ends; one left by a program that died goes with the next.
TEST(VsftpdAccount, EachProgramHasItsOwnAndLeavesNoneBehind) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can create accounts; vsftpd then takes an anonymous login";
    }
    if (const char* how = std::getenv(kChildVariable)) {
        showAccount(how);
        return;
    }
    const SeenAccount died = runProgram("die");
    ASSERT_TRUE(VsftpdAccount::isAccountName(died.name)) << died.name;
    EXPECT_EQ(died.shell, "/usr/sbin/nologin");

    const SeenAccount ended = runProgram("exit");
    ASSERT_TRUE(VsftpdAccount::isAccountName(ended.name)) << ended.name;
    EXPECT_NE(ended.name, died.name);
    EXPECT_EQ(ended.password.size(), 24u);
    EXPECT_NE(ended.password, died.password);
    EXPECT_FALSE(exists(ended.name));
    EXPECT_FALSE(exists(died.name));
}
