// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OpenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Both functions share one open() call made with O_NONBLOCK. openRegularFile then checks the
// descriptor it got rather than the path, so the file judged is the file handed back.
int openWithoutWaiting(const std::string& path, int flags, mode_t mode) {
    if (std::memchr(path.data(), '\0', path.size()) != nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0 || (flags & O_NONBLOCK) != 0) {
        return fd;
    }
    // O_NONBLOCK was needed only for the open itself, so it comes off again unless the caller
    // asked for it.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int openRegularFile(const std::string& path, off_t& size) {
    const int fd = openWithoutWaiting(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    size = info.st_size;
    return fd;
}
