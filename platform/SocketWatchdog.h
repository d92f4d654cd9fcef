// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

class TransferControl;

// What a call run by SocketWatchdog tells the waiting thread as it goes.
class WatchedCall {
public:
    virtual ~WatchedCall() = default;
    // The call is about to wait on the server: it is ended when it reports nothing more
    // within `limit`.
    virtual void expect(std::chrono::milliseconds limit) = 0;
    // `bytes` of the current file have left for the server; the clock of the last
    // expect() starts again.
    virtual void sent(std::uint64_t bytes) = 0;
};

// Runs blocking calls of a library that speaks over one socket on a thread of their own,
// while the thread that asked for them waits, passes their progress on to its
// TransferControl, and watches for a stop request and for a step that takes longer than
// it may. Either one shuts the socket down, which wakes the library at once wherever it
// waits (for the server's reply, or for room to send), and fails the call; the connection
// is gone from then on. The calls never see the TransferControl, so it is only ever
// called on the thread that owns it.
class SocketWatchdog {
public:
    enum class End {
        Finished,  // the call returned (or raised, which run() raises again)
        Stopped,   // the control asked for a stop
        TimedOut,  // a step took longer than it was given
    };

    // Watches `socket`, through a descriptor of its own: the library may close its own
    // descriptor whenever it fails, and this one stays valid until the watchdog goes.
    // Raises CInternetException (InternalError) when no descriptor is left for it.
    explicit SocketWatchdog(int socket);
    ~SocketWatchdog();
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;

    // Runs `call`, which has `limit` before it first reports. Returns when it has
    // returned, which after a stop or a time-out is at once: the wait for the shut-down
    // library to give up takes no server's answer.
    End run(const std::function<void(WatchedCall&)>& call, std::chrono::milliseconds limit,
            TransferControl* control);

    // Shuts the socket down now; every later use of the connection fails at once.
    void shutDown();
    // Whether it was; the call may ask while it runs.
    bool isShutDown() const { return m_shutDown; }

private:
    int m_socket = -1;
    std::atomic<bool> m_shutDown{false};
};
