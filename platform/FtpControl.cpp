// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/CInternetSession.h"
#include "platform/FtpTlsChannel.h"
#include "platform/TransferControl.h"

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);

std::string peerOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

UploadResult ended() {
    return UploadResult::failure(InternetError::ConnectionAborted,
                                 "The connection with the server was ended.");
}

}  // namespace

UploadResult waitFor(int socket, short events, TransferControl* control,
                     std::chrono::milliseconds limit) {
    bool otherReady = false;
    return waitForEither(socket, events, -1, otherReady, control, limit);
}

UploadResult waitForEither(int socket, short events, int other, bool& otherReady,
                           TransferControl* control, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    otherReady = false;
    for (;;) {
        if (control != nullptr && control->stopRequested()) {
            return UploadResult::stopped();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return UploadResult::failure(InternetError::Timeout, "The operation timed out.");
        }
        pollfd watched[2] = {{socket, events, 0}, {other, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(std::min(left, kTick).count()));
        if (ready > 0) {
            otherReady = watched[1].revents != 0;
            return UploadResult::success();  // errors and hang-ups show in the next call
        }
        if (ready < 0 && errno != EINTR) {
            return ended();
        }
    }
}

FtpControl::FtpControl(int socket) : m_socket(socket), m_peer(peerOf(socket)) {}

FtpControl::~FtpControl() {
    close();
}

void FtpControl::close() {
    m_tls.reset();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

UploadResult FtpControl::fail(UploadResult result) {
    close();
    return result;
}

bool FtpControl::droppedWhileIdle() {
    if (lost()) {
        return true;
    }
    // A server that ends connections as it goes (after a refusal, after each file) is not
    // logged in to again at once: its connection is lost, and the run's back-off applies.
    if (std::chrono::steady_clock::now() - m_lastHeard < std::chrono::seconds(1)) {
        return false;
    }
    pollfd waiting{m_socket, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0 && m_ready.empty() && m_reader.pending() == 0) {
        return false;
    }
    // Anything the server sent unasked for, or its end of the connection, means it is done
    // with this one (over TLS, a close_notify or a ticket may come alone: those read as
    // nothing and leave the connection as it was).
    const bool arrived = finalReplyArrived();
    if (lost() || arrived || !m_ready.empty() || m_reader.pending() > 0) {
        close();
        return true;
    }
    return false;
}

void FtpControl::quit(std::chrono::milliseconds limit) {
    if (lost()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    if (!m_halfSent && send("QUIT", nullptr, left()).stored()) {
        // Replies still due come first (a 426 for a transfer cut off); the goodbye ends it.
        FtpReply goodbye;
        while (std::chrono::steady_clock::now() < deadline &&
               reply(goodbye, nullptr, left()).stored() && goodbye.code != 221) {
        }
    }
    close();
}

void FtpControl::reopen(int socket) {
    close();
    m_socket = socket;
    m_peer = peerOf(socket);
    m_reader = FtpReplyReader();
    m_reader.keepLines(m_keepLines);
    m_ready.clear();
    m_halfSent = false;
    m_lastHeard = std::chrono::steady_clock::now();
}

UploadResult FtpControl::send(std::string_view command, TransferControl* control,
                              std::chrono::milliseconds limit) {
    if (lost()) {
        return ended();
    }
    std::string line(command);
    line += "\r\n";
    std::size_t at = 0;
    while (at < line.size()) {
        const ssize_t n = transmit(line.data() + at, line.size() - at);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_halfSent = at > 0 || m_tls != nullptr;  // a TLS record may be under way
            UploadResult ready = waitFor(m_socket, events(POLLOUT), control, limit);
            if (!ready.stored()) {
                return fail(ready);
            }
            continue;
        }
        return fail(ended());
    }
    m_halfSent = false;
    return UploadResult::success();
}

UploadResult FtpControl::reply(FtpReply& reply, TransferControl* control,
                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!m_ready.empty()) {  // also when the server closed the connection after them
            reply = std::move(m_ready.front());
            m_ready.pop_front();
            m_lastHeard = std::chrono::steady_clock::now();
            return UploadResult::success();
        }
        if (lost()) {
            return ended();
        }
        if (auto next = m_reader.next()) {
            reply = std::move(*next);
            m_lastHeard = std::chrono::steady_clock::now();
            return UploadResult::success();
        }
        if (m_reader.broken()) {
            return fail(UploadResult::failure(InternetError::ConnectionAborted,
                                              "The server's reply could not be read."));
        }
        char buffer[16 * 1024];
        const ssize_t n = receive(buffer, sizeof buffer);
        if (n > 0) {
            m_reader.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return fail(ended());
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(ended());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        UploadResult ready = waitFor(m_socket, events(POLLIN), control, std::max(left, kTick * 0));
        if (ready.status == UploadResult::Status::Stopped) {
            // Between commands: the server hears that we are going.
            quit(kQuitWait);
            return ready;
        }
        if (!ready.stored()) {
            return fail(ready);
        }
    }
}

ssize_t FtpControl::transmit(const char* data, std::size_t size) {
    return m_tls ? m_tls->send(data, size) : ::send(m_socket, data, size, MSG_NOSIGNAL);
}

ssize_t FtpControl::receive(char* data, std::size_t size) {
    return m_tls ? m_tls->recv(data, size) : ::recv(m_socket, data, size, 0);
}

short FtpControl::events(short plain) const {
    return m_tls ? m_tls->events() : plain;
}

UploadResult FtpControl::startTls(std::unique_ptr<FtpTlsChannel> channel, TransferControl* control,
                                  std::chrono::milliseconds limit) {
    if (lost()) {
        return ended();
    }
    if (channel == nullptr) {
        return fail(UploadResult::failure(InternetError::InternalError,
                                          "The FTP client could not be set up."));
    }
    if (m_reader.pending() > 0 || !m_ready.empty()) {
        return fail(UploadResult::failure(
            InternetError::SecureChannelError,
            "The server sent more than its answer before the secure connection began."));
    }
    UploadResult done = channel->handshake(control, limit);
    if (!done.stored()) {
        return fail(done);
    }
    m_tls = std::move(channel);
    return done;
}

bool FtpControl::finalReplyArrived() {
    for (;;) {
        if (lost()) {
            return true;
        }
        while (auto next = m_reader.next()) {
            m_ready.push_back(std::move(*next));
        }
        for (const FtpReply& reply : m_ready) {
            if (!reply.preliminary()) {
                return true;
            }
        }
        if (m_reader.broken()) {
            return true;  // reply() says so
        }
        char buffer[16 * 1024];
        const ssize_t n = receive(buffer, sizeof buffer);
        if (n > 0) {
            m_reader.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        fail(ended());
        return true;
    }
}
