// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CurlSocketClose.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Shuts down our half of a connected socket, then loops over poll, a non-blocking read and the
// kernel's count of unacknowledged bytes. The loop ends when the peer closes, an error shows or
// nothing has moved for the caller's stall time.
constexpr int kWakeMs = 100;

// Bytes written to the socket that the server has not yet acknowledged; -1 when unknown.
int unacknowledged(int socket) {
    int queued = 0;
    return ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace

void awaitPeerClose(int socket, std::chrono::milliseconds stall) {
    // When shutdown fails, for instance because the socket is no longer connected, there is no
    // close to wait for.
    if (::shutdown(socket, SHUT_WR) == 0) {
        using Clock = std::chrono::steady_clock;
        auto lastProgress = Clock::now();
        int queued = unacknowledged(socket);
        for (;;) {
            pollfd waiting{socket, POLLIN | POLLRDHUP, 0};
            // Poll does not report acknowledgements, so the wait is cut into slices of 100 ms and
            // the queue is looked at again after each, even when nothing arrives.
            const int ready = poll(&waiting, 1, kWakeMs);
            if (ready < 0 && errno != EINTR) {
                break;
            }
            bool moved = false;
            if (ready > 0) {
                char dropped[4096];
                const ssize_t n = ::recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    break;  // the server closed its side, or the connection is gone
                }
                moved = n > 0;
            }
            const int nowQueued = unacknowledged(socket);
            if (nowQueued != queued) {
                queued = nowQueued;
                moved = true;
            }
            if (moved) {
                lastProgress = Clock::now();
            } else if (Clock::now() - lastProgress >= stall) {
                break;
            }
        }
    }
}
