// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// A system account made for one test server and removed when it goes: a name of its own
// ("<prefix>-<pid>-<n>"), a random password, no login shell, and `home` (which it owns) as
// its home folder. Accounts left behind by a test program that died are removed when the
// next one with the same prefix is made. Only root can make accounts.
class TestAccount {
public:
    // Raises std::runtime_error when the account cannot be made.
    TestAccount(const std::string& prefix, const std::filesystem::path& home);
    ~TestAccount();
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& password() const { return m_password; }

    // Why accounts cannot be made here, or nothing when they can.
    static std::optional<std::string> unavailable();

private:
    std::string m_name;
    std::string m_password;
};
