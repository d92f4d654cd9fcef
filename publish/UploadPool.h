// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpConnector.h"

// Carries out a run's uploads over one or several connections and hands their results back
// in list order, on the calling thread, whatever order they finish in.
//
// With one connection everything happens on the calling thread, one job after the other.
// With several, the first connection is the run's own and the others log in on threads of
// their own; each thread takes the next job in list order as soon as its connection is
// free. A connection the server refuses is given up and the others go on; a job whose
// connection is lost in mid-run is handed to another connection once. A stop ends every
// connection's transfer.
class UploadPool {
public:
    struct Account {
        std::string server, user, password;
    };
    // One job on a connection; it may be called on any of the pool's threads.
    using Task = std::function<UploadResult(std::size_t job, CFtpConnection& connection,
                                            TransferControl& control)>;
    // A job that needs no connection (a file found unchanged, say); on the calling thread.
    using LocalTask = std::function<std::optional<UploadResult>(std::size_t job)>;
    // The result of each job in list order, on the calling thread.
    using Deliver = std::function<void(std::size_t job, const UploadResult& result)>;

    UploadPool(FtpConnector& connector, Account account, int connections,
               const std::atomic<bool>& stop);

    // Starts the logins of the connections beyond the run's own at once, before that one is
    // made: for a server whose logins cannot ask a question. run() takes them as they come.
    void prestart();

    // Bytes sent of the jobs under way, added up over the connections.
    std::uint64_t bytesInFlight() const;

    // Runs jobs 0 .. count - 1. For each job `local` says first whether it can be settled
    // without a connection. `first` is the logged-in connection the run already has; it
    // stays the caller's. Returns the number of jobs delivered: fewer than `count` only when
    // a stop left the rest untried. `tick` is called on the calling thread at least ten
    // times a second while it waits for a result.
    std::size_t run(std::size_t count, CFtpConnection& first, const LocalTask& local,
                    const Task& task, const Deliver& deliver, const std::function<void()>& tick);

private:
    class Shared;

    FtpConnector& m_connector;
    Account m_account;
    int m_connections;
    const std::atomic<bool>& m_stop;
    std::shared_ptr<Shared> m_shared;
};
