// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/RecordWriter.h"

RecordWriter::RecordWriter(std::unique_ptr<PublishRecord> record)
    : m_record(std::move(record)), m_thread([this] { work(); }) {}

RecordWriter::~RecordWriter() {
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

RecordWriter::Ticket RecordWriter::post(Write write) {
    Ticket ticket = 0;
    {
        const std::lock_guard lock(m_mutex);
        ticket = m_next++;
        m_queue.emplace_back(ticket, std::move(write));
    }
    m_queued.notify_one();
    return ticket;
}

bool RecordWriter::wait(Ticket ticket) {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_doneUpTo >= ticket; });
    return !m_failed;
}

bool RecordWriter::waitUnlessStalled(Ticket ticket, std::chrono::milliseconds patience) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_doneUpTo >= ticket) {
            return !m_failed;
        }
        if (m_failed) {
            return false;
        }
        if (m_busySince && std::chrono::steady_clock::now() - *m_busySince >= patience) {
            return false;
        }
        // A write that ends wakes this wait; one that goes on too long ends it at its time.
        if (m_busySince) {
            m_done.wait_until(lock, *m_busySince + patience);
        } else {
            m_done.wait(lock);
        }
    }
}

std::optional<std::string> RecordWriter::failure() const {
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

bool RecordWriter::failed() const {
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

void RecordWriter::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;  // ending, with nothing left to write
        }
        auto [ticket, write] = std::move(m_queue.front());
        m_queue.pop_front();
        if (!m_failed) {
            m_busySince = std::chrono::steady_clock::now();
            m_done.notify_all();  // waits with patience now have a time to end at
            lock.unlock();
            const bool written = write(*m_record);
            lock.lock();
            m_busySince.reset();
            if (!written) {
                m_failed = true;
                m_failure = m_record->lastError();
                m_queue.clear();
                ticket = m_next - 1;  // every write handed in so far is dropped
            }
        }
        m_doneUpTo = ticket;
        m_done.notify_all();
    }
}
