// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/UploadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A connection's hold on its transfers: the run's stop, and the bytes of its current job.
class WorkerControl : public TransferControl {
public:
    WorkerControl(const std::atomic<bool>& stop, std::function<void()> onSent = {})
        : m_stop(stop), m_onSent(std::move(onSent)) {}
    bool stopRequested() const override { return m_stop.load(); }
    void sent(std::uint64_t bytes) override {
        m_sent.store(bytes, std::memory_order_relaxed);
        if (m_onSent) {
            m_onSent();
        }
    }
    std::uint64_t bytes() const { return m_sent.load(std::memory_order_relaxed); }
    void startJob() { m_sent.store(0, std::memory_order_relaxed); }

private:
    const std::atomic<bool>& m_stop;
    std::function<void()> m_onSent;
    std::atomic<std::uint64_t> m_sent{0};
};

UploadResult lostConnectionResult() {
    return UploadResult::failure(InternetError::ConnectionAborted,
                                 "The connection with the server was ended.");
}

bool connectionLost(const UploadResult& result) {
    return result.status == UploadResult::Status::Failed &&
           (result.code == InternetError::ConnectionAborted ||
            result.code == InternetError::Timeout);
}

}  // namespace

// What the threads share: the jobs to hand out and the results to hand back, under one lock.
class UploadPool::Shared {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;           // the next job never handed out
    std::deque<std::size_t> again;  // jobs whose connection was lost, to go once more
    std::vector<bool> retried;      // per job: handed out a second time already
    std::vector<bool> needsConnection;
    std::vector<std::optional<UploadResult>> results;
    std::vector<bool> started;
    int working = 0;                       // connections that can still take jobs
    int underWay = 0;                      // jobs a connection is carrying out now
    std::optional<UploadResult> lastLoss;  // what the last lost connection gave
    std::vector<WorkerControl*> controls;
    // Logins started before run(), one per connection beyond the first, with their holds.
    // (Last, so that they are waited for before anything else goes.)
    std::vector<std::unique_ptr<WorkerControl>> earlyControls;
    std::vector<std::future<std::unique_ptr<CFtpConnection>>> early;

    // The next job for a connection, or nothing when there is none left for it.
    std::optional<std::size_t> take(const std::atomic<bool>& stop) {
        if (stop.load()) {
            return std::nullopt;
        }
        if (!again.empty()) {
            const std::size_t job = again.front();
            again.pop_front();
            return job;
        }
        while (next < results.size() && !needsConnection[next]) {
            ++next;
        }
        if (next == results.size()) {
            return std::nullopt;
        }
        started[next] = true;
        return next++;
    }
};

UploadPool::UploadPool(FtpConnector& connector, Account account, int connections,
                       const std::atomic<bool>& stop)
    : m_connector(connector),
      m_account(std::move(account)),
      m_connections(connections < 1 ? 1 : connections),
      m_stop(stop),
      m_shared(std::make_shared<Shared>()) {}

void UploadPool::prestart() {
    Shared& shared = *m_shared;
    for (int i = 1; i < m_connections; ++i) {
        shared.earlyControls.push_back(std::make_unique<WorkerControl>(m_stop));
        WorkerControl* control = shared.earlyControls.back().get();
        shared.early.push_back(std::async(std::launch::async, [this, control] {
            try {
                return m_connector.connect(m_account.server, m_account.user, m_account.password,
                                           control);
            } catch (...) {
                return std::unique_ptr<CFtpConnection>();  // refused: the others carry the run
            }
        }));
    }
}

std::uint64_t UploadPool::bytesInFlight() const {
    std::lock_guard lock(m_shared->mutex);
    std::uint64_t bytes = 0;
    for (const WorkerControl* control : m_shared->controls) {
        bytes += control->bytes();
    }
    return bytes;
}

namespace {

// The holds of a run's connections as bytesInFlight() sees them, withdrawn however the run
// ends, since they live on the run's stack.
class ControlsShown {
public:
    ControlsShown(std::mutex& mutex, std::vector<WorkerControl*>& shown,
                  std::vector<WorkerControl*> controls)
        : m_mutex(mutex), m_shown(shown) {
        std::lock_guard lock(m_mutex);
        m_shown = std::move(controls);
    }
    ~ControlsShown() {
        std::lock_guard lock(m_mutex);
        m_shown.clear();
    }
    ControlsShown(const ControlsShown&) = delete;
    ControlsShown& operator=(const ControlsShown&) = delete;

private:
    std::mutex& m_mutex;
    std::vector<WorkerControl*>& m_shown;
};

}  // namespace

std::size_t UploadPool::run(std::size_t count, CFtpConnection& first, const LocalTask& local,
                            const Task& task, const Deliver& deliver,
                            const std::function<void()>& tick) {
    if (m_connections == 1) {
        // One connection: the design's plain loop, on this thread.
        WorkerControl control(m_stop, tick);
        const ControlsShown shown(m_shared->mutex, m_shared->controls, {&control});
        for (std::size_t job = 0; job < count; ++job) {
            if (m_stop.load()) {
                return job;
            }
            std::optional<UploadResult> result = local(job);
            if (!result) {
                control.startJob();
                result = task(job, first, control);
            }
            control.startJob();
            deliver(job, *result);
            if (result->status == UploadResult::Status::Stopped) {
                return job + 1;
            }
        }
        return count;
    }

    Shared& shared = *m_shared;
    shared.results.assign(count, std::nullopt);
    shared.retried.assign(count, false);
    shared.started.assign(count, false);
    shared.needsConnection.assign(count, true);
    // Jobs settled without a connection are known before any connection takes one.
    std::vector<std::optional<UploadResult>> settled(count);
    for (std::size_t job = 0; job < count; ++job) {
        settled[job] = local(job);
        shared.needsConnection[job] = !settled[job].has_value();
    }

    std::vector<std::unique_ptr<WorkerControl>> controls;
    for (int i = 0; i < m_connections; ++i) {
        controls.push_back(std::make_unique<WorkerControl>(m_stop));
    }
    std::vector<WorkerControl*> holds;
    for (auto& control : controls) {
        holds.push_back(control.get());
    }
    const ControlsShown shown(shared.mutex, shared.controls, std::move(holds));
    {
        std::lock_guard lock(shared.mutex);
        shared.working = m_connections;
    }

    auto work = [&](int index, CFtpConnection* connection) {
        WorkerControl& control = *controls[static_cast<std::size_t>(index)];
        std::unique_ptr<CFtpConnection> own;
        if (connection == nullptr && static_cast<std::size_t>(index) <= shared.early.size()) {
            own = shared.early[static_cast<std::size_t>(index) - 1].get();
            connection = own.get();
        } else if (connection == nullptr) {
            try {
                own = m_connector.connect(m_account.server, m_account.user, m_account.password,
                                          &control);
            } catch (...) {
                // Refused (too many connections, a per-address limit) or unreachable: the
                // others carry the run.
            }
            connection = own.get();
        }
        std::unique_lock lock(shared.mutex);
        if (connection == nullptr) {
            --shared.working;
            shared.changed.notify_all();
            return;
        }
        for (;;) {
            const std::optional<std::size_t> job = shared.take(m_stop);
            if (!job) {
                // A job under way on another connection may yet come back to be sent again:
                // this connection waits for it while any is under way.
                if (shared.underWay > 0 && !m_stop.load()) {
                    shared.changed.wait_for(lock, std::chrono::milliseconds(100));
                    continue;
                }
                break;
            }
            ++shared.underWay;
            lock.unlock();
            control.startJob();
            UploadResult result = task(*job, *connection, control);
            control.startJob();
            lock.lock();
            --shared.underWay;
            if (connectionLost(result) && !shared.retried[*job] && !m_stop.load()) {
                // The job goes to another connection; this one is done.
                shared.retried[*job] = true;
                shared.again.push_back(*job);
                shared.lastLoss = result;
                shared.changed.notify_all();
                break;
            }
            shared.results[*job] = std::move(result);
            shared.changed.notify_all();
            if (connectionLost(*shared.results[*job])) {
                break;
            }
        }
        --shared.working;
        shared.changed.notify_all();
        lock.unlock();
        if (own) {
            own->Close();
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(work, 0, &first);
    for (int i = 1; i < m_connections; ++i) {
        threads.emplace_back(work, i, nullptr);
    }

    std::size_t delivered = 0;
    for (std::size_t job = 0; job < count; ++job) {
        if (settled[job]) {
            if (m_stop.load()) {
                break;
            }
            deliver(job, *settled[job]);
            ++delivered;
            continue;
        }
        std::unique_lock lock(shared.mutex);
        bool untried = false;
        while (!shared.results[job]) {
            if (shared.working == 0) {
                // Every connection is gone: what was never sent fails as a lost connection
                // would, or was left untried by a stop.
                if (m_stop.load() && !shared.started[job]) {
                    untried = true;
                    break;
                }
                shared.results[job] = shared.lastLoss ? *shared.lastLoss : lostConnectionResult();
                break;
            }
            if (m_stop.load() && !shared.started[job] &&
                std::find(shared.again.begin(), shared.again.end(), job) == shared.again.end()) {
                untried = true;
                break;
            }
            shared.changed.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tick();
            lock.lock();
        }
        if (untried) {
            break;
        }
        const UploadResult result = *shared.results[job];
        lock.unlock();
        deliver(job, result);
        ++delivered;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return delivered;
}
