// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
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

// Opens the log for writing with the lock held. The file is opened without truncation
// and emptied only once the lock is ours, so a file that another writer holds is never
// cut. A new file is never writable by others, whatever the umask: 0644 less the umask.
// Returns -1 when it cannot be opened, or stays locked for longer than `lockWait`.
int openLocked(const std::string& path, bool reset, std::chrono::milliseconds lockWait) {
    // A FIFO nobody reads fails at once instead of hanging the run; writes block as usual.
    const int fd = openWithoutWaiting(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        return -1;
    }
    if (!lockWithin(fd, lockWait)) {
        ::close(fd);
        return -1;
    }
    struct stat st {};
    if (reset && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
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

std::string fullPathOf(const std::string& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::int64_t systemTimeSeconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool appendPublishLog(const SessionState& s, UiServices& ui, std::string text, const Clock& now,
                      std::chrono::milliseconds lockWait) {
    const std::string& path = s.logFilePath;
    if (path.empty()) {
        return true;
    }
    const bool reset = s.resetLog == 1;
    if (reset) {
        ui.messageBox("Reset is TRUE.", MessageBoxType::Ok);
    }

    LogFile file(openLocked(path, reset, lockWait));
    if (file.fd() < 0) {
        ui.messageBox("Unable to open log file. " + path, MessageBoxType::Ok);
        return false;
    }
    if (::lseek(file.fd(), 0, SEEK_END) < 0) {
        // A device or pipe has no end to move to; writing goes on where it stands.
        errno = 0;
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
