// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Missing folders are made from the outermost inwards, a file is read only after its open
// descriptor has passed the checks, and a write goes to a temporary file that is then renamed.
// writePrivateFile calls makePrivateFolder before anything else is created, since the temporary
// file lies in the target's folder. Where later calls could overwrite errno, it is saved first, so
// the reason reported is that of the first failure.
bool makePrivateFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    // For "/home/a/b" this makes "/home/a" first. A slash at position 0, or none, ends the
    // recursion.
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePrivateFolder(folder.substr(0, slash))) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Another process may have made the folder since the stat; that counts as success and its
        // mode is left alone.
        return errno == EEXIST;
    }
    return ::chmod(folder.c_str(), 0700) == 0;  // exactly 0700, whatever the umask
}

PrivateRead readPrivateFile(const std::string& path, std::size_t maxBytes) {
    PrivateRead result;
    // A link is followed: what is believed is decided by the file it leads to (its owner
    // and mode, below), wherever a dotfile manager keeps it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        result.status = error == ENOENT || error == ENOTDIR ? PrivateRead::Status::Missing
                                                            : PrivateRead::Status::Unreadable;
        result.why = std::strerror(error);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.status = PrivateRead::Status::Unreadable;
        result.why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        result.status = PrivateRead::Status::Refused;
        result.why = "it is not a file of this user";
    } else if ((info.st_mode & 022) != 0) {
        // Only write permission for group or others matters: mode 0644 is read, 0664 is refused.
        result.status = PrivateRead::Status::Refused;
        result.why = "other users may change it";
    } else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        result.status = PrivateRead::Status::Unreadable;
        result.why = "it is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        result.status = PrivateRead::Status::Read;
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // The limit is tested again for each block, because the file can grow after its size
            // was taken.
            if (n > 0 && result.text.size() + static_cast<std::size_t>(n) <= maxBytes) {
                result.text.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // At the end of the file n is 0 and the status stays Read. An error or a block over
            // the limit drops the text gathered so far, so no partial content is returned.
            if (n != 0) {
                result.status = PrivateRead::Status::Unreadable;
                result.why = n < 0 ? std::strerror(errno) : "it grew while it was read";
                result.text.clear();
            }
            break;
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::string> writePrivateFile(const std::string& linkOrPath, std::string_view bytes) {
    // Through a symbolic link the file it leads to is replaced, so the link stays.
    std::string path = linkOrPath;
    struct stat link {};
    if (::lstat(linkOrPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* real = ::realpath(linkOrPath.c_str(), nullptr);
        // A link that leads nowhere ends here with an error, and the link is not replaced.
        if (real == nullptr) {
            return std::string(std::strerror(errno));
        }
        path = real;
        std::free(real);
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makePrivateFolder(path.substr(0, slash))) {
        return std::string(std::strerror(errno));
    }
    // Being in the same folder keeps the rename within one file system, and the process id keeps
    // two processes from sharing a temporary file.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    // The mode given to open() counts only for a new file, so one left over with another mode is
    // set to 0600 here.
    bool written = ::fchmod(fd, 0600) == 0;
    // write() may take less than asked: if 4096 of 10000 bytes go out, the next round starts at
    // byte 4096.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            written = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose content never reached the disk.
    written = written && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        return std::string(std::strerror(error));
    }
    return std::nullopt;
}
