// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/VsftpdAccount.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TestCertificates.h"

namespace {

// Makes one local account for the running test program, along with a PAM service file, and takes
// them away at the end. The process id in an account's name ties it to its program, which is how a
// later program recognises an account whose maker has died. Construction and destruction each hold
// a lock file throughout, so listing, making and removing accounts do not interleave between
// programs. The PAM file is shared by these programs and is removed only when no such account is
// left.
constexpr char kPrefix[] = "quarvelftp-";
constexpr char kLockFile[] = "/tmp/quarvel-vsftpd-account.lock";
constexpr char kPamDir[] = "/etc/pam.d/";
constexpr char kPamService[] = "quarvel-vsftpd-test";
constexpr char kNoShell[] = "/usr/sbin/nologin";

// The machine's accounts are made and removed by one test program at a time.
class MachineLock {
public:
    // Waits here until the other holder is done. O_CLOEXEC keeps the descriptor, and with it the
    // lock, out of the commands started meanwhile.
    MachineLock() : m_fd(open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        flock(m_fd, LOCK_EX);
    }
    ~MachineLock() {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int m_fd;
};

// Collects the names first and lets the caller remove accounts afterwards, so userdel does not
// change the database while getpwent is walking through it.
std::vector<std::string> testAccounts() {
    std::vector<std::string> names;
    setpwent();
    while (const passwd* entry = getpwent()) {
        if (VsftpdAccount::isAccountName(entry->pw_name)) {
            names.emplace_back(entry->pw_name);
        }
    }
    endpwent();
    return names;
}

// Removes the account; gives up after a few seconds while processes of it still run (a
// server's session that has not seen its connection close yet).
bool removeAccount(const std::string& name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int status = runShell("userdel " + name);
        if (status == 0 || status == 6) {  // 6: no such account
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool programRuns(const std::string& name) {
    // Skips the 11 characters of the prefix, so "quarvelftp-4711" gives 4711. stol throws when
    // there are no digits; the names passed in have gone through isAccountName, which demands
    // them.
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(sizeof kPrefix - 1)));
    // An error other than ESRCH, such as EPERM, still means that the process exists, so its
    // account is left alone.
    return kill(pid, 0) == 0 || errno != ESRCH;
}

std::string randomPassword() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string password(24, '\0');
    for (char& c : password) {
        c = kAlphabet[static_cast<unsigned char>(random.get()) % (sizeof kAlphabet - 1)];
    }
    // A failed read leaves the stream in its failed state, so one check after the loop covers all
    // 24 reads.
    if (!random) {
        throw std::runtime_error("no random bytes for the vsftpd test account's password");
    }
    return password;
}

void writePamService() {
    const std::string path = std::string(kPamDir) + kPamService;
    std::ofstream out(path + ".new", std::ios::trunc);
    out << "# The login of the Quarvel test suite's vsftpd servers: Debian's vsftpd service\n"
           "# without its shell check, as the test accounts have no login shell. Removed with\n"
           "# the last test account.\n"
           "@include common-auth\n@include common-account\n@include common-session\n";
    out.close();
    // Renaming replaces the file in one step, so a login under way in another test program does
    // not meet a half-written service.
    std::filesystem::rename(path + ".new", path);
}

}  // namespace

const char* VsftpdAccount::pamService() {
    return kPamService;
}

bool VsftpdAccount::isAccountName(const std::string& name) {
    const std::string prefix = kPrefix;
    // The size test demands at least one digit: "quarvelftp-4711" passes, "quarvelftp-" and
    // "quarvelftp-47a" do not.
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

const VsftpdAccount& VsftpdAccount::get() {
    static const VsftpdAccount account;
    return account;
}

VsftpdAccount::VsftpdAccount()
    : m_name(kPrefix + std::to_string(getpid())), m_password(randomPassword()), m_owner(getpid()) {
    const MachineLock lock;
    for (const std::string& name : testAccounts()) {
        // Process ids are reused, so an account with this program's own name can only be a
        // leftover, and useradd would fail on it.
        if (name == m_name || !programRuns(name)) {
            removeAccount(name);  // left by a program that died; retried by the next one
        }
    }
    writePamService();
    // vsftpd enters the home folder before the server's own login folder, so it must exist.
    std::string output;
    if (runShell("useradd -M -d / -s " + std::string(kNoShell) + " " + m_name, &output) != 0) {
        throw std::runtime_error("the vsftpd test account could not be made: " + output);
    }
    // The password goes in on chpasswd's standard input, never on a command line.
    FILE* chpasswd = popen("chpasswd", "w");
    const bool set = chpasswd != nullptr &&
                     std::fprintf(chpasswd, "%s:%s\n", m_name.c_str(), m_password.c_str()) > 0;
    // The order matters: pclose must run whenever popen worked, even if the write failed, so `set`
    // is looked at last. pclose also flushes the line and closes the pipe, which ends chpasswd's
    // input.
    if (chpasswd == nullptr || pclose(chpasswd) != 0 || !set) {
        removeAccount(m_name);
        throw std::runtime_error("the vsftpd test account's password could not be set");
    }
}

VsftpdAccount::~VsftpdAccount() {
    // A forked child has a copy of this object and runs this destructor too if it ends through
    // exit().
    if (getpid() != m_owner) {
        return;
    }
    const MachineLock lock;
    removeAccount(m_name);
    if (testAccounts().empty()) {
        std::error_code ignored;
        std::filesystem::remove(std::string(kPamDir) + kPamService, ignored);
    }
}
