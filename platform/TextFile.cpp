// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/OpenFile.h"

namespace {

constexpr char ctrlZ = '\x1A';

std::string_view untilCtrlZ(std::string_view text) {
    const void* z = std::memchr(text.data(), ctrlZ, text.size());
    return z ? text.substr(0, static_cast<const char*>(z) - text.data()) : text;
}

// A name beside the target that no other save of this or another process picks.
std::string tempName(const std::string& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return folder + "/." + name + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) +
           ".tmp";
}

}  // namespace

TextLines::TextLines(std::string_view text) : m_rest(untilCtrlZ(text)) {}

bool TextLines::next(std::string_view& line) {
    if (m_rest.empty()) {
        return false;
    }
    const char* start = m_rest.data();
    const void* lf = std::memchr(start, '\n', m_rest.size());
    if (!lf) {
        line = m_rest;
        m_rest = {};
        return true;
    }
    std::size_t length = static_cast<const char*>(lf) - start;
    m_rest.remove_prefix(length + 1);
    if (length > 0 && start[length - 1] == '\r') {
        --length;
    }
    line = std::string_view(start, length);
    return true;
}

void appendLine(std::string& out, std::string_view line) {
    out.append(line);
    out.append("\r\n");
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::optional<TextFileContent> readTextFile(const std::string& path, FileIo& io) {
    if (path.empty()) {
        return std::nullopt;
    }
    off_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0) {
        return std::nullopt;
    }
    TextFileContent content;
    std::string& text = content.text;
    if (size > static_cast<off_t>(kMaxTextFileSize)) {
        ::close(fd);
        content.complete = false;
        return content;
    }
    // One byte more than the size, so that the read that finds the end needs no growth.
    text.resize(size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024);
    std::size_t used = 0;
    for (;;) {
        if (used > kMaxTextFileSize) {  // it grew past the limit while it was read
            content.complete = false;
            used = 0;
            break;
        }
        if (used == text.size()) {
            text.resize(std::min(text.size() * 2, kMaxTextFileSize + 1));
        }
        const ssize_t n = io.read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            content.complete = false;
            break;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(used);
    const std::size_t end = untilCtrlZ(text).size();
    if (end < text.size()) {
        text.resize(end);
        content.complete = true;  // the text ended before the failed read
    } else if (!content.complete) {
        const std::size_t lastLineEnd = text.rfind('\n');
        text.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    return content;
}

SaveResult replaceFile(const std::string& path, std::string_view bytes, FileIo& io) {
    std::string target = absolutePath(path);
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(realpath(target.c_str(), nullptr),
                                                               &std::free);
        if (real) {
            target = real.get();
        }
    }
    const bool exists = stat(target.c_str(), &info) == 0;
    // The old file is replaced only where it could have been written in place.
    if (exists && (!S_ISREG(info.st_mode) || access(target.c_str(), W_OK) != 0)) {
        return SaveResult::CannotOpen;
    }
    const std::filesystem::path targetPath(target);
    const std::string name = targetPath.filename().string();
    if (name.empty()) {
        return SaveResult::CannotOpen;
    }
    const std::string folder = targetPath.parent_path().string();

    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = tempName(folder, name);
        // Private from the start: the old file's mode is given to it below, before a byte
        // of the session (which may hold a password) is written.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return SaveResult::CannotOpen;
        }
    }
    if (fd < 0) {
        return SaveResult::CannotOpen;
    }
    const auto fail = [&] {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temp.c_str());
        return SaveResult::Failed;
    };
    if (exists) {
        // Owner first: changing it may clear set-id bits that the mode then restores.
        // Either may be refused (another user's file in a shared folder); the new file is
        // then ours, readable as the umask allows.
        if (fchown(fd, info.st_uid, info.st_gid) != 0) {
        }
        if (fchmod(fd, info.st_mode & 07777) != 0) {
        }
    } else if (fchmod(fd, 0600) != 0) {  // exactly 0600, whatever the umask
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = io.write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail();
        }
        done += static_cast<std::size_t>(n);
    }
    if (io.fsync(fd) != 0) {
        return fail();
    }
    const int closed = io.close(fd);
    fd = -1;
    if (closed != 0 || io.rename(temp.c_str(), target.c_str()) != 0) {
        return fail();
    }
    // Makes the rename itself last; the new content is in place whether or not this works.
    const int folderFd =
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return SaveResult::Saved;
}
