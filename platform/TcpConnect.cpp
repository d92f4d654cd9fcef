// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TcpConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/TransferControl.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait sleeps at most before it looks at the stop request again.
constexpr auto kWake = std::chrono::milliseconds(50);

// A name lookup that may outlive the wait for it: getaddrinfo cannot be interrupted, so
// it runs on a thread of its own that the waiting side can leave behind; whichever side
// ends last frees the result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int status = EAI_FAIL;
    addrinfo* addresses = nullptr;

    ~Lookup() {
        if (addresses != nullptr) {
            freeaddrinfo(addresses);
        }
    }
};

bool stopRequested(TransferControl* control) {
    return control != nullptr && control->stopRequested();
}

std::shared_ptr<Lookup> startLookup(const std::string& host, int port) {
    auto lookup = std::make_shared<Lookup>();
    // The thread gets its own copies of the host and port text and a share of the Lookup, because
    // connectTcp may return on a stop or a timeout while getaddrinfo is still using them.
    std::thread([lookup, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* addresses = nullptr;
        const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
        // The lock is taken only once getaddrinfo has returned, so the waiting side can go on
        // checking for a stop meanwhile. All three fields change under it, so whoever sees done
        // set also sees the final status and addresses.
        std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->addresses = status == 0 ? addresses : nullptr;
        lookup->done = true;
        lookup->finished.notify_one();
    }).detach();
    return lookup;
}

// Waits for a non-blocking connect to end: its error (0 when connected), or ETIMEDOUT and
// ECANCELED for the limit and a stop.
int finishConnect(int fd, Clock::time_point deadline, TransferControl* control) {
    for (;;) {
        if (stopRequested(control)) {
            return ECANCELED;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return ETIMEDOUT;
        }
        // The wait is rounded up to whole milliseconds for poll, so that a short rest does not
        // become a zero timeout and a busy loop: 0.4 ms left gives 1, while 120 ms left gives 50.
        const auto wait = std::min<Clock::duration>(kWake, deadline - now);
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(
            &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        // An interrupted or expired wait is no error here; the next round checks the stop and the
        // deadline again.
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        if (ready > 0) {
            // poll also reports a failed connect as ready, so only SO_ERROR tells success (0) from
            // an error such as ECONNREFUSED.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                return errno;
            }
            return error;
        }
    }
}

}  // namespace

TcpConnection connectTcp(const std::string& host, int port, std::chrono::milliseconds limit,
                         TransferControl* control) {
    using Outcome = TcpConnection::Outcome;
    // One deadline covers the lookup and all addresses together: with a limit of 10 s and 4 s
    // spent resolving, 6 s remain for every connect attempt combined.
    const auto deadline = Clock::now() + limit;
    const std::shared_ptr<Lookup> lookup = startLookup(host, port);
    {
        std::unique_lock lock(lookup->mutex);
        while (!lookup->done) {
            if (stopRequested(control)) {
                return {Outcome::Stopped};
            }
            if (Clock::now() >= deadline) {
                return {Outcome::TimedOut};
            }
            lookup->finished.wait_for(lock, kWake);
        }
    }
    // Read without the lock, since the worker writes neither field again after setting done.
    if (lookup->status != 0 || lookup->addresses == nullptr) {
        return {Outcome::NotResolved};
    }

    for (const addrinfo* a = lookup->addresses; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket that cannot be made, for instance for an unsupported address family, costs only
        // this address.
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno == EINPROGRESS ? finishConnect(fd, deadline, control) : errno;
        }
        if (error == 0) {
            return {Outcome::Connected, fd};
        }
        ::close(fd);
        if (error == ECANCELED) {
            return {Outcome::Stopped};
        }
        // The system can give up on one address with its own ETIMEDOUT before the deadline; the
        // loop then goes on to the next address, and only a passed deadline ends the whole
        // attempt.
        if (error == ETIMEDOUT && Clock::now() >= deadline) {
            return {Outcome::TimedOut};
        }
    }
    return {Outcome::Unreachable};
}
