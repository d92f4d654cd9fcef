// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "publish/Destination.h"

// One run at a time to a destination: a file per destination (normalised, so that two
// spellings of one place share it) beside the record in the state folder, locked with
// flock for as long as the run lives and naming its process. The kernel lets go of the lock
// when the process ends however it ends, so a killed run never blocks the next one, and
// whatever a run left in the record (temporary names, partial uploads) is, while another
// run holds the lock, that run's own or left by one that has ended.
class RunLock {
public:
    enum class Status { Taken, Held, Failed };
    struct Attempt {
        Status status = Status::Failed;
        std::unique_ptr<RunLock> lock;  // with Taken
        pid_t holder = 0;               // with Held: the other run's process, 0 when unknown
        std::string problem;            // with Failed: why, in a sentence for the user
    };
    // Takes the destination's lock if no other run holds it; never waits.
    static Attempt tryTake(const std::string& stateFolder, const Destination& destination);

    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    explicit RunLock(int fd) : m_fd(fd) {}
    int m_fd;
};
