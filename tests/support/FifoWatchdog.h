// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// For a test that a FIFO nobody writes to is never waited for: should an open of it for
// reading block, this opens its other end after `patience` and closes it again, so the
// blocked open returns and the test ends (and fails on fired()) instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string fifo,
                          std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether a reader was found waiting after the patience ran out.
    bool fired() const { return m_fired; }

private:
    std::string m_fifo;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopping = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
