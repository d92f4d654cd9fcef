/*
 * Hashes one file at a time on a worker thread that start() creates once and later calls reuse.
 * start() puts the file in m_next, work() takes it and leaves the outcome in m_result, and
 * collect() waits for that and takes it away. One condition variable signals every change, so each
 * wait tests its own condition.
 */
#include "publish/BackgroundHasher.h"

#include <utility>

BackgroundHasher::~BackgroundHasher() {
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        m_cancel = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BackgroundHasher::start(std::string path, FileStamp stamp) {
    giveUp();
    {
        const std::lock_guard lock(m_mutex);
        m_next.emplace(std::move(path), stamp);
        m_done = false;
        m_result.reset();
        if (!m_thread.joinable()) {
            m_thread = std::thread(&BackgroundHasher::work, this);
        }
    }
    m_changed.notify_all();
}

std::optional<ContentHash> BackgroundHasher::collect() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done || (!m_next && !m_busy); });
    if (!m_done) {
        return std::nullopt;
    }
    m_done = false;
    return std::exchange(m_result, std::nullopt);
}

void BackgroundHasher::giveUp() {
    std::unique_lock lock(m_mutex);
    m_next.reset();
    m_cancel = true;
    // The cancel flag may be lowered only once the worker is idle; lowered sooner, the old hash
    // could run on to its end.
    m_changed.wait(lock, [this] { return !m_busy; });
    m_cancel = false;
    m_done = false;
    m_result.reset();
}

void BackgroundHasher::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_next; });
        if (m_quit) {
            return;
        }
        const auto [path, stamp] = std::move(*m_next);
        m_next.reset();
        m_busy = true;
        // The lock is released while hashing so that giveUp() can get in and raise m_cancel, which
        // is atomic because hashOfFile reads it without the lock.
        lock.unlock();
        std::optional<ContentHash> hash = hashOfFile(path, stamp, &m_cancel);
        lock.lock();
        m_busy = false;
        if (!m_next && !m_cancel) {
            m_result = hash;
            m_done = true;
        }
        m_changed.notify_all();
    }
}
