// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>

// Where a thread just started first runs. The scheduler leaves a new thread on the
// processor of the thread that started it until that one blocks, and may keep it there for
// a good while (it does on virtual machines that pack their work onto few processors):
// work handed to a thread so that it goes on beside its starter would then wait for the
// starter instead. Such a thread is sent to the other processors the program may use.
class ThreadPlacement {
public:
    // Where the calling thread, and so the program, may run now.
    ThreadPlacement();
    // `thread`, just started by the calling thread, to any of the others; nothing where
    // there is no other.
    void elsewhere(std::thread& thread) const;
    // `thread` back to every processor the program may use.
    void anywhere(pthread_t thread) const;

private:
    cpu_set_t m_processors{};
    bool m_known = false;
};
