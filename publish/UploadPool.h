// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpConnector.h"

// A run's connections and the one loop that carries out its jobs over them, one connection
// or eight alike, handing the results back in list order on the calling thread whatever
// order they finish in.
//
// The run's own connection logs in first, on the calling thread, so that a login that asks
// a question asks it once and a refused login is tried once; where no login can ask one,
// it may begin on its connection's thread while the caller reads its record (startFirst).
// The others log in beside the work on threads of their own. Each connection takes the next job
// that may start as soon as it is free. A connection the server refuses is given up and the others
// go on; a job whose connection is lost, or that the server could not take for now (a 4xx reply),
// goes again a few times, after a growing wait, and the connection that lost it is opened anew to
// take its place. Every thread ends with the pool, which tells logins still under way to stop.
class UploadPool {
public:
    struct Account {
        std::string server, user, password;
    };
    // One job on a connection; called on any of the pool's threads.
    using Task = std::function<UploadResult(std::size_t job, CFtpConnection& connection,
                                            TransferControl& control)>;
    // A job of several carried out at once has its result (`n`: its place among them) while
    // the others may still be under way; called on the connection's thread. A result the
    // job may go again for counts only once they all returned.
    using Ended = std::function<void(std::size_t n, UploadResult result)>;
    // Several jobs at once on a connection that carries several uploads at once
    // (CFtpConnection::uploadsAtOnce), each with its own hold; `all` can stop them all. The
    // results in the order of `jobs`; those told to `ended` first, as soon as they were
    // known, stand as they were told.
    using Tasks = std::function<std::vector<UploadResult>(
        const std::vector<std::size_t>& jobs, CFtpConnection& connection,
        const std::vector<TransferControl*>& controls, TransferControl& all, const Ended& ended)>;
    // The result of each job in list order, on the calling thread.
    using Deliver = std::function<void(std::size_t job, const UploadResult& result)>;

    // Per job: its result when it is settled without a connection (a file found unchanged,
    // an entry that names no file). A large site settles most of its jobs with one and the
    // same result, so each job holds only the place of its result among those given.
    class Settled {
    public:
        // `count` jobs, none of them settled.
        void assign(std::size_t count, std::nullopt_t);
        void resize(std::size_t count) { m_of.resize(count, 0); }
        std::size_t size() const { return m_of.size(); }
        void settle(std::size_t job, UploadResult result);
        // The job's result, or null when it needs a connection.
        const UploadResult* operator[](std::size_t job) const {
            return m_of[job] == 0 ? nullptr : &m_results[m_of[job] - 1];
        }

    private:
        std::vector<std::uint32_t> m_of;  // per job: 0, or the place of its result + 1
        std::vector<UploadResult> m_results;
    };

    // Jobs 0 .. size() - 1 of one step of a run (the listings, then the uploads).
    struct Batch {
        Settled settled;
        // Per job: a job that must have finished before this one may start (an earlier
        // job with the same remote path), so that the later one always ends up there.
        std::vector<std::optional<std::size_t>> after;
        Task task;
        // When given, a connection that carries several uploads at once takes several jobs.
        Tasks tasks;
        Deliver deliver;
        // When given: whether a job whose earlier job (`after`) has ended needs no connection
        // after all; it then ends at once with success, never handed to a connection. Called
        // on any of the pool's threads, once that earlier job's task has returned.
        std::function<bool(std::size_t job)> needless;
        // Called on the calling thread at least ten times a second while it waits.
        std::function<void()> tick;
    };
    struct Outcome {
        std::size_t delivered = 0;
        std::size_t notTried = 0;  // jobs a stop left alone: never begun
        bool stopped = false;      // a stop ended the batch before every job was done
    };
    // A job being carried out, for progress.
    struct UnderWay {
        std::size_t job;
        std::uint64_t bytes;  // of its file, sent so far
        // Handed to its connection with others, and none of its bytes gone yet: it may
        // wait there behind them.
        bool waiting;
    };

    UploadPool(FtpConnector& connector, Account account, int connections,
               const std::atomic<bool>& stop);
    ~UploadPool();
    UploadPool(const UploadPool&) = delete;
    UploadPool& operator=(const UploadPool&) = delete;

    // Logs in the run's own connection on the calling thread (or waits for the login that
    // startFirst began) and then starts the others; raises as the connector does. `control`
    // can stop this login.
    CFtpConnection& connectFirst(TransferControl& control);
    // Before connectFirst, where no login to the server can stop to ask a question: the
    // run's own login begins at once, on its connection's thread, which then carries out
    // that connection's jobs, while the caller goes on with what comes before them (the
    // record, the plan). connectFirst then waits for that login, and raises as it would
    // have. `control` must outlive the pool.
    void startFirst(TransferControl& control);

    // Carries out the batch over every connection there is. A job that began is always
    // delivered, also after a stop, with what became of it.
    Outcome run(const Batch& batch);

    std::vector<UnderWay> underWay() const;
    // Connections logged in or logging in.
    int working() const;

    // Ends the logins under way, closes every connection and waits for the threads.
    void close();
    // The first half of close: every connection is told to end, and ends on its own thread.
    void letGo();

private:
    class Shared;
    class Worker;

    void work(std::size_t index);
    bool connectAndWork(Worker& worker, std::chrono::steady_clock::duration& backOff);
    // Starts the thread of the connection `index`; false when no thread could be had. The
    // first connection's thread logs in first when given the run's `login`.
    bool startWorker(std::size_t index, TransferControl* login = nullptr);
    void makeWorkers();
    // The run's own login, and the others' start as it goes; raises as the connector does,
    // once the others have been told to end.
    void logInFirst(TransferControl& control);
    void startOthers();
    void logInFirstThenWork(TransferControl& control);
    // The first login is over; its failure, if it failed.
    void endFirst(std::exception_ptr failure);

    FtpConnector& m_connector;
    Account m_account;
    int m_connections;
    const std::atomic<bool>& m_stop;
    std::unique_ptr<Shared> m_shared;
};
