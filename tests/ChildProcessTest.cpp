// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

// A test server that dies at start (a module missing, say) fails its test at once, with
// its own words, rather than after the wait for its start-up line.
TEST(ChildProcessTest, AProgramThatEndsAtStartEndsTheWaitAtOnce) {
    const ChildProcess dying(
        {"/usr/bin/python3", "-c", "import sys; sys.exit(\"ImportError: cannot import name 'X'\")"},
        SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dying.waitFor(std::regex("starting FTP server"), std::chrono::seconds(20)));
    EXPECT_FALSE(dying.waitFor("starting FTP server", std::chrono::seconds(20)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(dying.log().find("ImportError: cannot import name 'X'"), std::string::npos);
}
