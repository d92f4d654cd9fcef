// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "publish/PublishRecord.h"

// The one writer of a run's record: every write is handed to it and carried out on a
// thread of its own, in the order handed in, so that no connection ever waits on SQLite.
// A record that another program holds locked costs one wait, on this thread: once a write
// fails, every later one is dropped at once and whoever waits is let go.
//
// A note that must be in the record before a transfer goes on (a temporary name before its
// upload, a forgotten file before its replacement) is handed in early, and the transfer
// waits for its ticket, which is normally long done by then.
class RecordWriter {
public:
    using Write = std::function<bool(PublishRecord&)>;
    using Ticket = std::uint64_t;

    explicit RecordWriter(std::unique_ptr<PublishRecord> record);
    // Carries out what was handed in, then ends the thread.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Queues `write`; any thread. Its ticket is done once it was carried out or dropped.
    Ticket post(Write write);
    // Until every write up to `ticket` is done: whether all of them went into the record.
    bool wait(Ticket ticket);
    // As wait, but gives up, false, once the writer has spent longer than `patience` on one
    // write (another program holds the record): for a note the caller can go on without.
    bool waitUnlessStalled(Ticket ticket, std::chrono::milliseconds patience);
    // post, then wait: for the run's own thread, and for reads.
    bool run(Write write) { return wait(post(std::move(write))); }

    // Once a write failed: why, in a sentence for the user.
    std::optional<std::string> failure() const;
    bool failed() const;

private:
    void work();

    std::unique_ptr<PublishRecord> m_record;
    mutable std::mutex m_mutex;
    std::condition_variable m_queued, m_done;
    std::deque<std::pair<Ticket, Write>> m_queue;
    Ticket m_next = 1;      // the ticket of the next write handed in
    Ticket m_doneUpTo = 0;  // every write up to this one was carried out or dropped
    bool m_failed = false;  // a write failed: the later ones are dropped
    std::optional<std::string> m_failure;
    // When the write under way began; nothing between writes.
    std::optional<std::chrono::steady_clock::time_point> m_busySince;
    bool m_ending = false;
    std::thread m_thread;
};
