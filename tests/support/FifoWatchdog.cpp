// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FifoWatchdog.h"

#include <fcntl.h>
#include <unistd.h>

// Watches a FIFO from a thread that sleeps until the patience runs out, then tries its writing end
// again and again until the destructor sets m_stopping and wakes it. The mutex covers m_stopping,
// while m_fired is atomic because fired() reads it without the lock.
FifoWatchdog::FifoWatchdog(std::string fifo, std::chrono::milliseconds patience)
    : m_fifo(std::move(fifo)) {
    m_thread = std::thread([this, patience] {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (m_done.wait_until(lock, deadline, [this] { return m_stopping; })) {
                return;
            }
            // Opening the writing end without waiting succeeds only while someone is
            // blocked opening the reading end.
            const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_fired = true;
                ::close(fd);
            }
            // The deadline has passed by now and the wait above returns at once, so this one
            // spaces the attempts.
            m_done.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stopping; });
            if (m_stopping) {
                return;
            }
        }
    });
}

FifoWatchdog::~FifoWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_done.notify_all();
    m_thread.join();
}
