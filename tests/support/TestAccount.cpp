// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestAccount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/TestCertificates.h"

namespace {

// Test programs run at the same time, and the account tools each rewrite /etc/passwd:
// ours take turns.
class AccountLock {
public:
    // Blocks in flock until no other holder is left. O_CLOEXEC keeps the descriptor out of the
    // commands run meanwhile: an inherited copy would share the lock and could hold it longer than
    // this object.
    AccountLock()
        : m_fd(::open("/tmp/quarvel-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_EX);
        }
    }
    // Closing the descriptor releases the lock, so no separate unlock is needed.
    ~AccountLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    AccountLock(const AccountLock&) = delete;
    AccountLock& operator=(const AccountLock&) = delete;

private:
    int m_fd;
};

std::string randomPassword() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[24] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), 24);
    std::string password;
    for (const unsigned char b : bytes) {
        // sizeof counts the closing NUL, hence the minus 1, which leaves 62 characters: a byte of
        // 200 gives 200 % 62 = 14, the letter 'o'. With letters and digits only, the password
        // needs no escaping inside the quotes of the shell command.
        password += kLetters[b % (sizeof kLetters - 1)];
    }
    return password;
}

// Removes the account; forced after a few seconds while a process of it still runs (a
// server's session that has not seen its connection close yet).
void removeAccount(const std::string& name) {
    // 30 tries with 100 ms between them: about three seconds, plus the time userdel takes.
    for (int attempt = 0; attempt < 30; ++attempt) {
        const int status = runShell("userdel " + name);
        if (status == 0 || status == 6) {  // 6: no such account
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    runShell("userdel -f " + name);
}

// Removes the accounts "<prefix>-PID-N" whose test program is gone.
void removeOrphans(const std::string& prefix) {
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        const std::string name = line.substr(0, line.find(':'));
        if (!name.starts_with(prefix + "-")) {
            continue;
        }
        const std::string rest = name.substr(prefix.size() + 1);
        // atol stops at the second dash, so "4711-2" gives 4711. Text without a number gives 0,
        // which the next test refuses, as kill would take 0 for the caller's own process group.
        const pid_t pid = static_cast<pid_t>(std::atol(rest.c_str()));
        // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM would
        // mean that it runs under another user.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            removeAccount(name);
        }
    }
}

}  // namespace

std::optional<std::string> TestAccount::unavailable() {
    if (::geteuid() != 0) {
        return "the server logs in a system account, which only root can make for the test";
    }
    return std::nullopt;
}

TestAccount::TestAccount(const std::string& prefix, const std::filesystem::path& home)
    : m_password(randomPassword()) {
    // Tells apart several accounts of one program: process 4711 makes "<prefix>-4711-0", then
    // "<prefix>-4711-1".
    static std::atomic<int> made{0};
    m_name = prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    const std::string command = "useradd -M -d '" + home.string() + "' -s /usr/sbin/nologin " +
                                m_name + " && echo '" + m_name + ":" + m_password +
                                "' | chpasswd && chown " + m_name + " '" + home.string() + "'";
    std::string output;
    // Held to the end of the constructor, over both the clearing of orphans and the making of the
    // new account.
    AccountLock lock;
    removeOrphans(prefix);
    if (runShell(command, &output) != 0) {
        // The chain may have failed after useradd, at the password or the chown, so a half-made
        // account is removed before raising.
        runShell("userdel -f " + m_name);
        throw std::runtime_error("the test account " + m_name + " could not be made: " + output);
    }
}

TestAccount::~TestAccount() {
    AccountLock lock;
    removeAccount(m_name);
}
