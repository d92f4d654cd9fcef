// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <openssl/ossl_typ.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/UploadResult.h"

class TransferControl;

// TLS on one non-blocking socket of an FTP connection: its control connection or one data
// connection. OpenSSL reads and writes the socket through calls of our own, which never
// raise SIGPIPE. send and recv behave as the system's calls do on a non-blocking socket,
// EAGAIN included; events() then says what to wait for (TLS may need to read where a write
// was asked for). recv gives 0 at the end of the peer's data, close_notify or not: what was
// received is judged by the server's reply on the control connection.
//
// Dropping the channel without closeNotify sends nothing: a cut upload ends as a cut
// connection, never as the end of its data.
class FtpTlsChannel {
public:
    // Takes over `ssl`, which is not yet bound to a socket; `socket` stays the caller's and
    // must outlive the channel.
    FtpTlsChannel(SSL* ssl, int socket);
    ~FtpTlsChannel();
    FtpTlsChannel(const FtpTlsChannel&) = delete;
    FtpTlsChannel& operator=(const FtpTlsChannel&) = delete;

    // The client's side of the handshake within `limit`, waking every tenth of a second to
    // look at the stop. While it waits, `watch` (another socket, or -1) becoming readable
    // calls `answered`, and so does the start; when that is true, the handshake is given
    // up and `interrupted` set: the server answered on the other socket instead of making
    // this one secure. The failure of a handshake says why in OpenSSL's words.
    UploadResult handshake(TransferControl* control, std::chrono::milliseconds limit,
                           int watch = -1, const std::function<bool()>& answered = {},
                           bool* interrupted = nullptr);

    ssize_t send(const void* data, std::size_t size);
    ssize_t recv(void* data, std::size_t size);
    // What poll must wait for after send or recv gave EAGAIN.
    short events() const { return m_events; }

    // Sends close_notify, within `limit`: the end of the data, which the server can tell
    // from a connection that was cut.
    UploadResult closeNotify(TransferControl* control, std::chrono::milliseconds limit);

    // Whether the handshake resumed the session it was offered.
    bool resumed() const;
    // The key exchange group the handshake agreed on (OpenSSL's NID), or 0.
    int group() const;

private:
    // The outcome of an OpenSSL call that returned `result`: > 0 passes through; EAGAIN
    // with m_events set; 0 at the end of the peer's data; else -1 with errno set and
    // m_problem in OpenSSL's words.
    ssize_t outcome(int result);

    SSL* m_ssl;
    int m_socket;
    short m_events = 0;
    std::string m_problem;
};
