// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SocketWatchdog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/TransferControl.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the waiting thread sleeps at most before it looks at the stop request, the
// clock and the progress again.
constexpr auto kWake = std::chrono::milliseconds(50);

// What the call and the waiting thread share while the call runs.
class Shared final : public WatchedCall {
public:
    // Only the first deadline is set here; m_limit stays zero until expect(). A call therefore has
    // to use expect() before sent(), or sent() would move the deadline to the present moment.
    explicit Shared(std::chrono::milliseconds limit) : m_deadline(Clock::now() + limit) {}

    void expect(std::chrono::milliseconds limit) override {
        std::lock_guard lock(m_mutex);
        m_limit = limit;
        m_deadline = Clock::now() + limit;
    }
    void sent(std::uint64_t bytes) override {
        std::lock_guard lock(m_mutex);
        m_bytes = bytes;
        // Each report grants the full limit again, so a long transfer may run far beyond it as
        // long as bytes keep moving.
        m_deadline = Clock::now() + m_limit;
    }
    void finish(std::exception_ptr failure) {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_failure = std::move(failure);
        }
        m_changed.notify_one();
    }

    // Waits until the call is done or kWake has passed; what the waiting thread acts on.
    struct View {
        bool done;
        std::uint64_t bytes;
        Clock::time_point deadline;
        std::exception_ptr failure;
    };
    View wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers a finish() that came before this wait began: its notification would
        // be lost, but m_done is already set. The view is copied under the lock, so its fields
        // belong together.
        m_changed.wait_for(lock, kWake, [this] { return m_done; });
        return {m_done, m_bytes, m_deadline, m_failure};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::uint64_t m_bytes = 0;
    std::chrono::milliseconds m_limit{0};
    Clock::time_point m_deadline;
    std::exception_ptr m_failure;
};

}  // namespace

SocketWatchdog::SocketWatchdog(int socket) : m_socket(::fcntl(socket, F_DUPFD_CLOEXEC, 0)) {
    if (m_socket < 0) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

SocketWatchdog::~SocketWatchdog() {
    ::close(m_socket);
}

// Shutting down acts on the connection itself, which the duplicate shares with the library's
// descriptor. Closing the duplicate would leave the library waiting.
void SocketWatchdog::shutDown() {
    ::shutdown(m_socket, SHUT_RDWR);
    m_shutDown = true;
}

SocketWatchdog::End SocketWatchdog::run(const std::function<void(WatchedCall&)>& call,
                                        std::chrono::milliseconds limit, TransferControl* control) {
    Shared shared(limit);
    std::thread worker([&call, &shared] {
        std::exception_ptr failure;
        // An exception leaving a thread's function would terminate the program, so it is carried
        // to run() through finish().
        try {
            call(shared);
        } catch (...) {
            failure = std::current_exception();
        }
        shared.finish(failure);
    });

    End end = End::Finished;
    std::uint64_t reported = 0;
    Shared::View view{};
    do {
        view = shared.wait();
        // Comes before the check for done, so the last count is passed on even when the call has
        // just finished. Reports made between two wakes merge into the latest. Comparing for
        // difference also lets a smaller count through, as when a next file begins.
        if (control != nullptr && view.bytes != reported) {
            reported = view.bytes;
            control->sent(reported);
        }
        // In a do-while, continue goes to the condition. After a stop or time-out the loop thus
        // keeps waiting for the worker without shutting down again or changing the reason, and a
        // call already done is never called late.
        if (view.done || end != End::Finished) {
            continue;
        }
        if (control != nullptr && control->stopRequested()) {
            end = End::Stopped;
        } else if (Clock::now() > view.deadline) {
            end = End::TimedOut;
        }
        if (end != End::Finished) {
            shutDown();
        }
    } while (!view.done);
    worker.join();

    // After a stop or time-out the call's failure is dropped, because the returned End already
    // gives the cause.
    if (end == End::Finished && view.failure) {
        std::rethrow_exception(view.failure);
    }
    return end;
}
