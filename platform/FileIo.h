// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>

// The system calls through which session files are read and saved. The program uses
// FileIo::system(); a test derives from it to make one call fail and show what a failed
// read or save leaves behind.
class FileIo {
public:
    virtual ~FileIo() = default;
    virtual ssize_t read(int fd, void* buffer, std::size_t size);
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);

    // The plain system calls; it holds no state.
    static FileIo& system();
};
