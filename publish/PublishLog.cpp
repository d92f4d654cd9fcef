// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/CException.h"
#include "platform/OpenFile.h"

namespace {

constexpr char kSeparatorLine[] = "******************************\r\n";

// The log file while it is open; closed on every way out, an error included.
class LogFile {
public:
    explicit LogFile(int fd) : m_fd(fd) {}
    ~LogFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    int fd() const { return m_fd; }

    bool writeAll(const std::string& bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Takes the exclusive lock, waiting up to `wait` for another writer to let it go. Polls
// rather than blocks: flock() has no time limit of its own, and 40 runs writing an entry
// each hold the lock for well under a millisecond apiece.
bool lockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Why a file that exists is no publish log, or nothing when it is one: a log holds
// nothing but entries, so it is empty or begins with the separator line. Reads the start
// of the open file, whatever its position.
std::optional<std::string> notALog(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return "it cannot be examined";
    }
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    }
    if (st.st_size == 0) {
        return std::nullopt;
    }
    constexpr std::size_t kLength = sizeof kSeparatorLine - 1;
    char start[kLength];
    std::size_t got = 0;
    while (got < kLength) {
        const ssize_t n = ::pread(fd, start + got, kLength - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == kLength && std::memcmp(start, kSeparatorLine, kLength) == 0) {
        return std::nullopt;
    }
    return "it holds other text, not a publish log";
}

std::string fullPathOf(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Whether a path lies in a hidden place: its name, or a folder on its way, begins with a
// dot. That is where programs keep what they read and run (~/.bashrc, ~/.profile,
// ~/.ssh/authorized_keys, ~/.config/autostart/): a new log file, whose text a session
// file's entries and a server's replies write, is never made there.
bool inHiddenPlace(const std::string& path) {
    for (const auto& part : std::filesystem::path(fullPathOf(path))) {
        const std::string name = part.string();
        if (name.size() > 1 && name[0] == '.' && name != "..") {
            return true;
        }
    }
    return false;
}

// Opens the log for writing with the lock held, or says why not. Only a publish log is
// ever written: a new file, an empty one, or one that begins with the separator line. A
// link at the path is not followed, and nothing but a regular file is opened at all (a
// device may act on being opened); what was opened is checked again once the lock is
// ours, and only then emptied, so a file that another writer holds is never cut. A new
// file is readable and writable by its owner alone.
int openLocked(const std::string& path, bool reset, std::chrono::milliseconds lockWait,
               std::string& why) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0) {
        if (S_ISLNK(seen.st_mode)) {
            why = "it is a symbolic link";
            return -1;
        }
        if (!S_ISREG(seen.st_mode)) {
            why = S_ISDIR(seen.st_mode) ? "it is a folder" : "it is not a regular file";
            return -1;
        }
    } else if (errno == ENOENT && inHiddenPlace(path)) {
        why =
            "a new log file is not made in a hidden place (an empty file made there first is "
            "used)";
        return -1;
    }
    const int fd = openWithoutWaiting(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return -1;
    }
    if (!lockWithin(fd, lockWait)) {
        why = "another run is writing it";
        ::close(fd);
        return -1;
    }
    if (const auto refused = notALog(fd)) {
        why = *refused;
        ::close(fd);
        return -1;
    }
    if (reset && ::ftruncate(fd, 0) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 16);
    for (const char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace

std::int64_t systemTimeSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool appendPublishLog(const SessionState& s, UiServices& ui, std::string text, const Clock& now,
                      std::chrono::milliseconds lockWait, std::string* why) {
    const std::string& path = s.logFilePath;
    if (path.empty()) {
        return true;
    }
    const bool reset = s.resetLog == 1;
    if (reset) {
        ui.messageBox("Reset is TRUE.", MessageBoxType::Ok);
    }

    std::string refusal;
    LogFile file(openLocked(path, reset, lockWait, refusal));
    if (file.fd() < 0) {
        ui.messageBox("Unable to open log file. " + path, MessageBoxType::Ok);
        if (why != nullptr) {
            *why = "the log file " + path + " was not written: " + refusal;
        }
        return false;
    }
    if (::lseek(file.fd(), 0, SEEK_END) < 0) {
        throw CFileException::unknownError(fullPathOf(path));
    }

    // The clock is read here, after any message box has been dismissed.
    const std::string seconds = std::to_string(now());
    if (!file.writeAll(kSeparatorLine)) {
        throw CFileException::diskFull(fullPathOf(path));
    }
    if (!file.writeAll(seconds)) {
        throw CFileException::unknownError(fullPathOf(path));
    }
    if (!file.writeAll("\r\n") || !file.writeAll(kSeparatorLine) ||
        !file.writeAll(withCrLf(text)) || !file.close()) {
        throw CFileException::diskFull(fullPathOf(path));
    }
    return true;
}
