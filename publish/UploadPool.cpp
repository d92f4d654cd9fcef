// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/UploadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/ThreadPlacement.h"

namespace {

constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();
constexpr auto kTick = std::chrono::milliseconds(100);
// The most jobs one connection carries at once, however many it could.
constexpr std::size_t kMostAtOnce = 64;
// A job whose connection was lost, or that the server could not take for now, goes again
// on a fresh connection this many times, the first after a second and each later one
// after twice as long as the one before.
constexpr int kRetries = 3;
constexpr auto kFirstBackOff = std::chrono::milliseconds(1000);

UploadResult lostConnectionResult() {
    return UploadResult::failure(InternetError::ConnectionAborted, "");
}

UploadResult internalFailure(const char* what) {
    return UploadResult::failure(FailureKind::Internal, InternetError::InternalError,
                                 std::string("The upload could not be carried out: ") + what);
}

}  // namespace

// Where the run's own login is, for the others: they may log in beside it but send their
// password only once the server took the first's, so that a wrong one is tried once.
class LoginGate {
public:
    enum class Verdict { Pending, Accepted, Refused };
    void decide(Verdict verdict) {
        {
            std::lock_guard lock(m_mutex);
            if (m_verdict == Verdict::Pending) {
                m_verdict = verdict;
            }
        }
        m_changed.notify_all();
    }
    // Waits for the first login's answer, or for `stop`.
    bool accepted(const TransferControl& stop) {
        std::unique_lock lock(m_mutex);
        while (m_verdict == Verdict::Pending && !stop.stopRequested()) {
            m_changed.wait_for(lock, kTick);
        }
        return m_verdict == Verdict::Accepted && !stop.stopRequested();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Verdict m_verdict = Verdict::Pending;
};

// A connection's hold on its transfers: the run's stop or the pool's end, and the bytes of
// the job it is carrying out.
class UploadPool::Worker : public TransferControl {
public:
    // One job under way on the connection: its bytes, and the stop of the whole.
    class Slot : public TransferControl {
    public:
        explicit Slot(const Worker& worker) : m_worker(worker) {}
        bool stopRequested() const override { return m_worker.stopRequested(); }
        void sent(std::uint64_t bytes) override {
            m_sent.store(bytes, std::memory_order_relaxed);
            m_waiting.store(false, std::memory_order_relaxed);
        }
        // A job handed over with others may wait behind them on its connection (`waiting`):
        // it counts as under way once its first bytes are about to go.
        void begin(std::size_t job, bool waiting) {
            m_sent.store(0, std::memory_order_relaxed);
            m_waiting.store(waiting, std::memory_order_relaxed);
            m_job.store(job, std::memory_order_relaxed);
        }
        void end() { m_job.store(kNoJob, std::memory_order_relaxed); }
        std::size_t job() const { return m_job.load(std::memory_order_relaxed); }
        bool waiting() const { return m_waiting.load(std::memory_order_relaxed); }
        std::uint64_t bytes() const { return m_sent.load(std::memory_order_relaxed); }

    private:
        const Worker& m_worker;
        std::atomic<std::uint64_t> m_sent{0};
        std::atomic<bool> m_waiting{false};
        std::atomic<std::size_t> m_job{kNoJob};
    };

    Worker(const std::atomic<bool>& stop, const std::atomic<bool>& closing, LoginGate& gate,
           const std::atomic<std::size_t>& left)
        : m_stop(stop), m_closing(closing), m_gate(gate), m_left(left) {
        for (std::size_t i = 0; i < kMostAtOnce; ++i) {
            slots.push_back(std::make_unique<Slot>(*this));
        }
    }
    bool stopRequested() const override { return m_stop.load() || m_closing.load(); }
    bool passwordMayGo() override { return m_gate.accepted(*this); }
    // Jobs are still to be handed out: this connection may well take one of them next.
    bool moreToCome() const override {
        return m_left.load(std::memory_order_relaxed) > 0 && !stopRequested();
    }

    std::unique_ptr<CFtpConnection> connection;
    // Connections this one took the place of, closed: the run may still hold the first.
    std::vector<std::unique_ptr<CFtpConnection>> retired;
    std::vector<std::unique_ptr<Slot>> slots;
    // The slots before it may hold a job; the others hold none.
    std::atomic<std::size_t> slotsUsed{0};

private:
    const std::atomic<bool>& m_stop;
    const std::atomic<bool>& m_closing;
    LoginGate& m_gate;
    const std::atomic<std::size_t>& m_left;
};

// What the threads share, under one lock: the batch's jobs to hand out and the results to
// hand back.
class UploadPool::Shared {
public:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> closing{false};
    LoginGate gate;
    std::vector<std::unique_ptr<Worker>> workers;
    // Started by the run's thread, and by the first login's where that has a thread.
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
    int working = 0;  // connections logged in or logging in
    bool othersStarted = false;
    // The first login on a thread of its own: begun, and ended (logged in, or its failure).
    bool firstOnThread = false;
    bool firstBegun = false;     // by that thread
    bool firstByCaller = false;  // by the run, since that thread had not begun
    bool firstEnded = false;
    std::exception_ptr firstFailure;
    // Where the first login's thread goes: elsewhere than the run's, as long as it logs in.
    std::optional<ThreadPlacement> placement;

    // The first login's thread, once its login is over or left to the run: after its start
    // elsewhere (in the same hold of the lock), back to every processor the program may use.
    void runAnywhere(pthread_t first) {
        const std::lock_guard lock(threadsMutex);
        placement->anywhere(first);
    }

    // The batch under way, or none.
    const Batch* batch = nullptr;
    std::size_t next = 0;           // every job before it was handed out, settled or parked
    std::deque<std::size_t> again;  // jobs whose connection was lost, to go once more
    // Jobs waiting for an earlier one of their path, by that job; those it released.
    std::unordered_map<std::size_t, std::vector<std::size_t>> parked;
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    std::vector<bool> handedOut, ended;
    std::vector<std::uint8_t> retries;  // per job: how often it went again
    // Per job in `again`: not to be taken before then.
    std::unordered_map<std::size_t, std::chrono::steady_clock::time_point> due;
    // The results not yet delivered, by job, but for plain successes (most of a large run,
    // whose results may wait long for an earlier job): a job's goes once it is delivered.
    std::unordered_map<std::size_t, UploadResult> results;
    // Per job handed out again: what its first connection gave, should no other take it.
    std::unordered_map<std::size_t, UploadResult> lost;
    int underWay = 0;                // jobs a connection is carrying out now
    std::size_t neverHandedOut = 0;  // jobs that need a connection and never had one
    // The jobs to hand out still, new or again, for the connections to read without the lock.
    std::atomic<std::size_t> left{0};
    void countLeft() { left.store(neverHandedOut + again.size(), std::memory_order_relaxed); }
    std::optional<UploadResult> lastLoss;  // what the last lost connection gave

    static bool plainSuccess(const UploadResult& r) { return r == UploadResult::success(); }
    // The result of a job that ended and is not yet delivered; it goes with this.
    UploadResult takeResult(std::size_t job) {
        const auto found = results.find(job);
        if (found == results.end()) {
            return UploadResult::success();
        }
        UploadResult result = std::move(found->second);
        results.erase(found);
        return result;
    }

    bool finished(std::size_t job) const { return batch->settled[job] != nullptr || ended[job]; }
    bool mayStart(std::size_t job) const {
        const auto& after = batch->after;
        return job >= after.size() || !after[job] || finished(*after[job]);
    }

    // The next job for a connection, or kNoJob when none may start now. Each job is looked
    // at once on the way: one that waits for an earlier job of its path is parked with that
    // job and comes back, in list order before the later ones, once the earlier one ended.
    std::size_t take(bool stopping) {
        if (batch == nullptr || stopping) {
            return kNoJob;
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto waiting = again.begin(); waiting != again.end(); ++waiting) {
            if (due.at(*waiting) <= now) {
                const std::size_t job = *waiting;
                again.erase(waiting);
                due.erase(job);
                countLeft();
                return job;
            }
        }
        const std::size_t count = ended.size();
        bool endedHere = false;
        for (;;) {
            std::size_t job = kNoJob;
            if (!ready.empty()) {
                job = ready.top();
                ready.pop();
            }
            while (job == kNoJob && next < count) {
                const std::size_t candidate = next++;
                if (handedOut[candidate] || batch->settled[candidate]) {
                    continue;
                }
                if (!mayStart(candidate)) {
                    parked[*batch->after[candidate]].push_back(candidate);
                    continue;
                }
                job = candidate;
            }
            if (job == kNoJob) {
                if (endedHere) {
                    changed.notify_all();
                }
                return kNoJob;
            }
            handedOut[job] = true;
            --neverHandedOut;
            countLeft();
            if (batch->needless && batch->needless(job)) {
                finish(job, UploadResult::success());
                endedHere = true;
                continue;
            }
            if (endedHere) {
                changed.notify_all();
            }
            return job;
        }
    }

    // `job` has its result: the jobs parked behind it may start.
    void finish(std::size_t job, UploadResult result) {
        if (!plainSuccess(result)) {
            results.insert_or_assign(job, std::move(result));
        }
        ended[job] = true;
        const auto waiting = parked.find(job);
        if (waiting != parked.end()) {
            for (const std::size_t later : waiting->second) {
                ready.push(later);
            }
            parked.erase(waiting);
        }
    }
};

void UploadPool::Settled::assign(std::size_t count, std::nullopt_t) {
    m_of.assign(count, 0);
    m_results.clear();
}

void UploadPool::Settled::settle(std::size_t job, UploadResult result) {
    if (m_results.empty() || !(m_results.back() == result)) {
        m_results.push_back(std::move(result));
    }
    m_of[job] = static_cast<std::uint32_t>(m_results.size());
}

UploadPool::UploadPool(FtpConnector& connector, Account account, int connections,
                       const std::atomic<bool>& stop)
    : m_connector(connector),
      m_account(std::move(account)),
      m_connections(connections < 1 ? 1 : connections),
      m_stop(stop),
      m_shared(std::make_unique<Shared>()) {}

UploadPool::~UploadPool() {
    close();
}

bool UploadPool::startWorker(std::size_t index, TransferControl* login) {
    Shared& shared = *m_shared;
    {
        std::lock_guard lock(shared.mutex);
        ++shared.working;
    }
    try {
        const std::lock_guard lock(shared.threadsMutex);
        if (login != nullptr) {
            shared.threads.emplace_back(&UploadPool::logInFirstThenWork, this, std::ref(*login));
            shared.placement->elsewhere(shared.threads.back());
        } else {
            shared.threads.emplace_back(&UploadPool::work, this, index);
        }
        return true;
    } catch (const std::system_error&) {
        // Fewer threads than connections asked for: the ones there are carry the run.
        std::lock_guard lock(shared.mutex);
        --shared.working;
        if (index == 0) {
            shared.lastLoss = internalFailure("no thread could be started for it.");
        }
        return false;
    }
}

namespace {

// The run's own login as the pool follows it.
class FirstLogin : public TransferControl {
public:
    FirstLogin(TransferControl& inner, LoginGate& gate, const std::atomic<bool>& closing,
               std::function<void()> asked)
        : m_inner(inner), m_gate(gate), m_closing(closing), m_asked(std::move(asked)) {}
    // A pool that closes before the login is over ends it.
    bool stopRequested() const override { return m_inner.stopRequested() || m_closing.load(); }
    void sent(std::uint64_t bytes) override { m_inner.sent(bytes); }
    // The server is there and answering: the others may begin.
    bool passwordMayGo() override {
        if (m_asked) {
            std::exchange(m_asked, nullptr)();
        }
        return m_inner.passwordMayGo();
    }
    void loggedIn() override { m_gate.decide(LoginGate::Verdict::Accepted); }

private:
    TransferControl& m_inner;
    LoginGate& m_gate;
    const std::atomic<bool>& m_closing;
    std::function<void()> m_asked;
};

}  // namespace

void UploadPool::makeWorkers() {
    Shared& shared = *m_shared;
    for (int i = 0; i < m_connections; ++i) {
        shared.workers.push_back(
            std::make_unique<Worker>(m_stop, shared.closing, shared.gate, shared.left));
    }
}

void UploadPool::startOthers() {
    Shared& shared = *m_shared;
    if (std::exchange(shared.othersStarted, true)) {
        return;
    }
    for (std::size_t i = 1; i < shared.workers.size(); ++i) {
        if (!startWorker(i)) {
            break;
        }
    }
}

void UploadPool::logInFirst(TransferControl& control) {
    Shared& shared = *m_shared;
    // Where no login can stop to ask a question, the others begin once the server has asked
    // the first for its password, and send theirs once it took the first's: a password it
    // refuses, however long it takes to say so, is tried once. Elsewhere they begin after
    // the whole of the first login, whose question is asked once.
    const bool early = m_connections > 1 && !m_connector.mayAsk(m_account.server);
    FirstLogin login(control, shared.gate, shared.closing,
                     early ? std::function<void()>([this] { startOthers(); }) : nullptr);
    try {
        shared.workers[0]->connection =
            m_connector.connect(m_account.server, m_account.user, m_account.password, &login);
        if (!shared.workers[0]->connection) {
            throw CInternetException(InternetError::CannotConnect, "");
        }
    } catch (...) {
        shared.gate.decide(LoginGate::Verdict::Refused);
        shared.closing.store(true);  // the others end where they are
        shared.changed.notify_all();
        throw;
    }
    shared.gate.decide(LoginGate::Verdict::Accepted);
}

void UploadPool::startFirst(TransferControl& control) {
    Shared& shared = *m_shared;
    if (!shared.workers.empty()) {
        return;
    }
    makeWorkers();
    shared.placement.emplace();
    shared.firstOnThread = startWorker(0, &control);
}

void UploadPool::logInFirstThenWork(TransferControl& control) {
    Shared& shared = *m_shared;
    {
        // A thread that has not begun by the time the run wants its connection was kept
        // from its processor: the run logs in itself, and the connection gets a thread anew.
        std::unique_lock lock(shared.mutex);
        if (shared.firstByCaller) {
            --shared.working;
            lock.unlock();
            shared.changed.notify_all();
            return;
        }
        shared.firstBegun = true;
    }
    std::exception_ptr failure;
    try {
        logInFirst(control);
        shared.runAnywhere(::pthread_self());
        startOthers();
    } catch (...) {
        failure = std::current_exception();
    }
    const bool failed = failure != nullptr;
    endFirst(std::move(failure));
    if (failed) {
        {
            std::lock_guard lock(shared.mutex);
            --shared.working;
        }
        shared.changed.notify_all();
        return;
    }
    work(0);
}

void UploadPool::endFirst(std::exception_ptr failure) {
    Shared& shared = *m_shared;
    {
        std::lock_guard lock(shared.mutex);
        shared.firstFailure = std::move(failure);
        shared.firstEnded = true;
    }
    shared.changed.notify_all();
}

CFtpConnection& UploadPool::connectFirst(TransferControl& control) {
    Shared& shared = *m_shared;
    bool onThread = false;
    if (shared.firstOnThread) {
        {
            std::lock_guard lock(shared.mutex);
            onThread = shared.firstBegun;
            shared.firstByCaller = !onThread;
        }
        if (!onThread) {
            // It has only to end, wherever it can.
            pthread_t first{};
            {
                const std::lock_guard lock(shared.threadsMutex);
                first = shared.threads.front().native_handle();
            }
            shared.runAnywhere(first);
        }
    }
    if (onThread) {
        // The login tells the others itself; a stop ends it like any other.
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.firstEnded; });
        if (shared.firstFailure) {
            std::rethrow_exception(shared.firstFailure);
        }
        return *shared.workers[0]->connection;
    }
    if (shared.workers.empty()) {
        makeWorkers();
    }
    try {
        logInFirst(control);
    } catch (...) {
        if (shared.firstOnThread) {
            endFirst(std::current_exception());
        }
        throw;
    }
    CFtpConnection& first = *shared.workers[0]->connection;
    if (shared.firstOnThread) {
        endFirst(nullptr);
    }
    startWorker(0);
    startOthers();
    return first;
}

void UploadPool::work(std::size_t index) {
    Shared& shared = *m_shared;
    Worker& worker = *shared.workers[index];
    std::chrono::steady_clock::duration backOff{};
    for (;;) {
        if (!connectAndWork(worker, backOff)) {
            break;
        }
    }
    std::lock_guard lock(shared.mutex);
    --shared.working;
    shared.changed.notify_all();
}

// One connection's life: logged in after `backOff` where it is not yet, then carrying out
// jobs until none is left or it is lost. True when a job it lost goes again and a fresh
// connection is to take its place after `backOff`.
bool UploadPool::connectAndWork(Worker& worker, std::chrono::steady_clock::duration& backOff) {
    Shared& shared = *m_shared;
    if (backOff > std::chrono::steady_clock::duration::zero()) {
        std::unique_lock lock(shared.mutex);
        const auto until = std::chrono::steady_clock::now() + backOff;
        while (!m_stop.load() && !shared.closing.load() &&
               std::chrono::steady_clock::now() < until) {
            shared.changed.wait_until(lock,
                                      std::min(until, std::chrono::steady_clock::now() + kTick));
        }
        if (m_stop.load() || shared.closing.load()) {
            return false;
        }
    }
    if (!worker.connection) {
        try {
            worker.connection =
                m_connector.connect(m_account.server, m_account.user, m_account.password, &worker);
        } catch (...) {
            // Refused (too many connections, a per-address limit), unreachable, stopped, or
            // out of memory: the others carry the run.
        }
    }
    std::unique_lock lock(shared.mutex);
    if (!worker.connection || shared.closing.load()) {
        lock.unlock();
        if (worker.connection) {
            worker.connection->Close();
        }
        return false;
    }
    // A connection that carries several uploads at once takes several jobs, but no more
    // than its share of what is left, so that the other connections get theirs. The jobs
    // to go again count with the rest: those a lost connection took with it go again
    // together, and lose at most one connection between them each time.
    const std::size_t atOnce =
        std::clamp<std::size_t>(worker.connection->uploadsAtOnce(), 1, kMostAtOnce);
    for (;;) {
        const bool stopping = m_stop.load() || shared.closing.load();
        std::vector<std::size_t> jobs;
        const std::size_t share =
            shared.batch != nullptr && shared.batch->tasks && atOnce > 1
                ? std::clamp<std::size_t>((shared.neverHandedOut + shared.again.size()) /
                                              static_cast<std::size_t>(std::max(shared.working, 1)),
                                          1, atOnce)
                : 1;
        for (std::size_t job = shared.take(stopping); job != kNoJob;
             job = jobs.size() < share ? shared.take(stopping) : kNoJob) {
            jobs.push_back(job);
        }
        if (jobs.empty()) {
            if (shared.closing.load()) {
                break;
            }
            shared.changed.wait_for(lock, kTick);
            continue;
        }
        shared.underWay += static_cast<int>(jobs.size());
        const Batch& batch = *shared.batch;
        lock.unlock();
        std::vector<TransferControl*> controls;
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            worker.slots[k]->begin(jobs[k], jobs.size() > 1);
            worker.slotsUsed.store(std::max(worker.slotsUsed.load(), k + 1));
            controls.push_back(worker.slots[k].get());
        }
        // A job of several that has its result ends at once, so that it is delivered while
        // the others are still under way; one that may go again waits for them all, since
        // what becomes of it depends on the connection's fate.
        std::vector<bool> endedEarly(jobs.size(), false);
        const Ended ended = [&](std::size_t n, UploadResult result) {
            if (n >= jobs.size() || endedEarly[n] || result.mayRetryElsewhere() ||
                result.notBegun) {
                return;
            }
            endedEarly[n] = true;
            worker.slots[n]->end();
            {
                const std::lock_guard hold(shared.mutex);
                --shared.underWay;
                shared.finish(jobs[n], std::move(result));
            }
            shared.changed.notify_all();
        };
        std::vector<UploadResult> results;
        try {
            if (jobs.size() == 1) {
                results.push_back(batch.task(jobs[0], *worker.connection, *worker.slots[0]));
            } else {
                results = batch.tasks(jobs, *worker.connection, controls, worker, ended);
            }
        } catch (const std::bad_alloc&) {
            results.assign(jobs.size(), internalFailure("out of memory."));
        } catch (const std::exception& e) {
            results.assign(jobs.size(), internalFailure(e.what()));
        } catch (...) {
            results.assign(jobs.size(), internalFailure("an unknown error."));
        }
        results.resize(jobs.size(), internalFailure("no result was given."));
        int stillUnderWay = 0;
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            if (!endedEarly[k]) {
                worker.slots[k]->end();
                ++stillUnderWay;
            }
        }
        lock.lock();
        shared.underWay -= stillUnderWay;
        bool connectionGone = false;
        std::chrono::steady_clock::duration retryAfter{};
        for (std::size_t k = 0; k < jobs.size(); ++k) {
            if (endedEarly[k]) {
                continue;
            }
            const std::size_t job = jobs[k];
            UploadResult& result = results[k];
            if (result.notBegun && m_stop.load()) {
                // A stop came before the connection began it: not tried, as a job never
                // handed out.
                shared.handedOut[job] = false;
                ++shared.neverHandedOut;
                continue;
            }
            const bool lost = result.mayRetryElsewhere();
            connectionGone = connectionGone || lost;
            if (lost && shared.retries[job] < kRetries && !m_stop.load()) {
                // The job goes again, on this connection's successor or another one.
                const auto wait = kFirstBackOff * (1 << shared.retries[job]);
                ++shared.retries[job];
                shared.due[job] = std::chrono::steady_clock::now() + wait;
                retryAfter = std::max<std::chrono::steady_clock::duration>(retryAfter, wait);
                shared.again.push_back(job);
                shared.countLeft();
                shared.lost.insert_or_assign(job, result);
                shared.lastLoss = result;
                continue;
            }
            if (lost) {
                shared.lastLoss = result;
            }
            shared.finish(job, std::move(result));
        }
        shared.changed.notify_all();
        if (connectionGone) {
            // This connection is done; a fresh one takes its place when a job goes again.
            lock.unlock();
            worker.connection->Close();
            worker.retired.push_back(std::move(worker.connection));
            backOff = retryAfter;
            return retryAfter > std::chrono::steady_clock::duration::zero();
        }
    }
    lock.unlock();
    worker.connection->Close();
    return false;
}

UploadPool::Outcome UploadPool::run(const Batch& batch) {
    Shared& shared = *m_shared;
    const std::size_t count = batch.settled.size();
    {
        std::lock_guard lock(shared.mutex);
        shared.batch = &batch;
        shared.next = 0;
        shared.again.clear();
        shared.parked.clear();
        shared.ready = {};
        shared.handedOut.assign(count, false);
        shared.retries.assign(count, 0);
        shared.due.clear();
        shared.ended.assign(count, false);
        shared.results.clear();
        shared.lost.clear();
        shared.neverHandedOut = 0;
        for (std::size_t j = 0; j < count; ++j) {
            shared.neverHandedOut += batch.settled[j] ? 0 : 1;
        }
        shared.countLeft();
    }
    shared.changed.notify_all();

    Outcome outcome;
    std::size_t job = 0;
    for (; job < count; ++job) {
        if (batch.settled[job]) {
            if (m_stop.load()) {
                break;
            }
            batch.deliver(job, *batch.settled[job]);
            ++outcome.delivered;
            continue;
        }
        std::unique_lock lock(shared.mutex);
        bool stopped = false;
        while (!shared.ended[job]) {
            if (shared.working == 0) {
                // Every connection is gone: a job never sent fails as a lost connection
                // would, unless a stop left it alone.
                if (m_stop.load() && !shared.handedOut[job]) {
                    stopped = true;
                    break;
                }
                const auto lost = shared.lost.find(job);
                shared.finish(job, lost != shared.lost.end() ? lost->second
                                   : shared.lastLoss         ? *shared.lastLoss
                                                             : lostConnectionResult());
                break;
            }
            if (m_stop.load()) {
                stopped = true;  // what began is delivered below, once it has ended
                break;
            }
            shared.changed.wait_for(lock, kTick);
            lock.unlock();
            if (batch.tick) {
                batch.tick();
            }
            lock.lock();
        }
        if (stopped) {
            break;
        }
        const UploadResult result = shared.takeResult(job);
        shared.lost.erase(job);
        lock.unlock();
        batch.deliver(job, result);
        ++outcome.delivered;
    }

    // A stop: wait for the jobs under way to end, then deliver every one that began, with
    // the settled ones before it, so that no cut-off upload goes unreported.
    if (job < count) {
        std::unique_lock lock(shared.mutex);
        while (shared.underWay > 0) {
            shared.changed.wait_for(lock, kTick);
            lock.unlock();
            if (batch.tick) {
                batch.tick();
            }
            lock.lock();
        }
        std::size_t lastBegun = job;
        for (std::size_t j = job; j < count; ++j) {
            if (shared.handedOut[j]) {
                lastBegun = j + 1;
            }
        }
        for (std::size_t j = job; j < count; ++j) {
            std::optional<UploadResult> result;
            if (shared.handedOut[j]) {
                const auto lost = shared.lost.find(j);
                result = shared.ended[j]             ? shared.takeResult(j)
                         : lost != shared.lost.end() ? lost->second
                                                     : UploadResult::stopped();
            } else if (batch.settled[j] && j < lastBegun) {
                result = *batch.settled[j];
            }
            if (!result) {
                ++outcome.notTried;
                outcome.stopped = true;
                continue;
            }
            lock.unlock();
            batch.deliver(j, *result);
            ++outcome.delivered;
            lock.lock();
        }
    }
    {
        // No connection is carrying out a job of this batch now: it may go.
        std::unique_lock lock(shared.mutex);
        while (shared.underWay > 0) {
            shared.changed.wait_for(lock, kTick);
        }
        shared.batch = nullptr;
        shared.left.store(0, std::memory_order_relaxed);
    }
    return outcome;
}

std::vector<UploadPool::UnderWay> UploadPool::underWay() const {
    std::vector<UnderWay> jobs;
    for (const auto& worker : m_shared->workers) {
        const std::size_t used = std::min(worker->slotsUsed.load(), worker->slots.size());
        for (std::size_t k = 0; k < used; ++k) {
            const auto& slot = worker->slots[k];
            const std::size_t job = slot->job();
            if (job != kNoJob) {
                jobs.push_back({job, slot->bytes(), slot->waiting()});
            }
        }
    }
    return jobs;
}

int UploadPool::working() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->working;
}

void UploadPool::letGo() {
    Shared& shared = *m_shared;
    shared.closing.store(true);
    shared.changed.notify_all();
}

void UploadPool::close() {
    Shared& shared = *m_shared;
    letGo();
    if (shared.firstOnThread) {
        // The first login starts threads until it ends; closing ends it.
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] { return shared.firstEnded; });
    }
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(shared.threadsMutex);
        threads.swap(shared.threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The first connection stays open when its thread never started.
    for (auto& worker : shared.workers) {
        if (worker->connection) {
            worker->connection->Close();
        }
    }
}
