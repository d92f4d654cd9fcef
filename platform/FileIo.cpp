// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileIo.h"

#include <unistd.h>

#include <cstdio>

// Passes each call straight to the system or C library function of the same name, leaving result
// and errno untouched, so short transfers and EINTR are the caller's to handle.
ssize_t FileIo::read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t FileIo::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileIo::fsync(int fd) {
    return ::fsync(fd);
}

int FileIo::close(int fd) {
    return ::close(fd);
}

int FileIo::rename(const char* from, const char* to) {
    return std::rename(from, to);
}

FileIo& FileIo::system() {
    static FileIo io;
    return io;
}
