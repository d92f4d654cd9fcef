// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/PrivateFile.h"

namespace {

// Wider than any process number (at most 2^22 on Linux), and than what a run of an earlier
// version wrote.
constexpr std::size_t kPidWidth = 24;

std::string lockFileOf(const std::string& stateFolder, const Destination& destination) {
    return stateFolder + "/run-" + fileNameOf(normalised(destination)) + ".lock";
}

pid_t holderOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    pid_t pid = 0;
    if (got > 0) {
        std::from_chars(text, text + got, pid);
    }
    return pid > 0 ? pid : 0;
}

}  // namespace

RunLock::Attempt RunLock::tryTake(const std::string& stateFolder, const Destination& destination) {
    Attempt attempt;
    const std::string path = lockFileOf(stateFolder, destination);
    const auto failed = [&](const char* what) {
        attempt.problem = "The lock file " + path + " could not be " + what + " (" +
                          std::strerror(errno) +
                          "), so nothing makes sure that no other run publishes to this "
                          "destination at the same time.";
    };
    if (!makePrivateFolder(stateFolder)) {
        failed("made");
        return attempt;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        failed("opened");
        return attempt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            failed("locked");
            ::close(fd);
            return attempt;
        }
        attempt.status = Status::Held;
        attempt.holder = holderOf(fd);
        ::close(fd);
        return attempt;
    }
    // The holder's process, for the run that finds the lock taken. Written in place: the
    // file is only ever read under a failed attempt, and a short read names no process.
    // Padded to one width, so that it covers any number an earlier run left there: cutting
    // the file short first costs a journal commit on ext4, longer than the rest of taking it.
    std::string pid = std::to_string(::getpid());
    pid.resize(kPidWidth - 1, ' ');
    pid += '\n';
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        failed("written");
        ::close(fd);
        return attempt;
    }
    attempt.status = Status::Taken;
    attempt.lock.reset(new RunLock(fd));
    return attempt;
}

RunLock::~RunLock() {
    ::close(m_fd);
}
