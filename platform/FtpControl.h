// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FtpReplyReader.h"
#include "platform/UploadResult.h"

class FtpTlsChannel;
class TransferControl;

// Our own FTP control connection on a socket that connectTcp opened: commands out, replies
// in through one FtpReplyReader, in clear text or, once startTls is done, over TLS. Every wait
// wakes at least ten times a second, so a stop asked for by the transfer's control ends it within a
// second. A failure (stopped, timed out, the connection ended, a reply that cannot be read) leaves
// the connection lost: it is closed, and every later call fails at once.
class FtpControl {
public:
    explicit FtpControl(int socket);
    ~FtpControl();
    FtpControl(const FtpControl&) = delete;
    FtpControl& operator=(const FtpControl&) = delete;

    // Sends the command and CR LF, within `limit`.
    UploadResult send(std::string_view command, TransferControl* control,
                      std::chrono::milliseconds limit);
    // The next reply of the server, whichever command it answers, within `limit`.
    UploadResult reply(FtpReply& reply, TransferControl* control, std::chrono::milliseconds limit);
    bool lost() const { return m_socket < 0; }
    // Whether the server has left the connection while it was idle, for a second at least:
    // it ended it, or said something unasked for (a "421 Timeout"). Nothing may be due from
    // it meanwhile. A connection that ended sooner is lost as any other.
    bool droppedWhileIdle();
    // Ends the connection with a QUIT, where no command is half sent, waiting at most `limit`
    // for the server's goodbye so that the QUIT is read before the connection closes.
    void quit(std::chrono::milliseconds limit);
    // Takes a fresh connection on `socket` for this one, in clear text, nothing read yet.
    void reopen(int socket);
    // The socket, to wait on beside another (-1 once lost); replies are read with reply().
    int socket() const { return m_socket; }
    // See FtpReplyReader::keepLines.
    void keepLines(bool keep) {
        m_keepLines = keep;
        m_reader.keepLines(keep);
    }
    void close();
    // The server's address as the control connection reached it, for the data connections.
    const std::string& peerHost() const { return m_peer; }

    // Speaks TLS over `channel` from now on, once its handshake is done within `limit`.
    // Refused while bytes the server sent in clear text wait unread: nothing from before
    // the handshake may pass for protected.
    UploadResult startTls(std::unique_ptr<FtpTlsChannel> channel, TransferControl* control,
                          std::chrono::milliseconds limit);
    // Over TLS, the channel; else null.
    const FtpTlsChannel* tls() const { return m_tls.get(); }
    // Takes in what the server has sent so far, without waiting, and keeps its replies for
    // reply(): whether a final one (not a 1xx) is among them, or the connection is lost.
    bool finalReplyArrived();
    // A reply read too far, to be the next that reply() gives.
    void putBack(FtpReply reply) { m_ready.push_front(std::move(reply)); }

private:
    UploadResult fail(UploadResult result);
    // As send(2) and recv(2) on the socket, through TLS once it is on.
    ssize_t transmit(const char* data, std::size_t size);
    ssize_t receive(char* data, std::size_t size);
    // What to wait for after transmit or receive gave EAGAIN.
    short events(short plain) const;

    int m_socket;
    std::string m_peer;
    FtpReplyReader m_reader;
    std::deque<FtpReply> m_ready;  // read by finalReplyArrived, not yet by reply()
    std::unique_ptr<FtpTlsChannel> m_tls;
    bool m_keepLines = false;
    bool m_halfSent = false;  // a command went in part: nothing else may follow it
    std::chrono::steady_clock::time_point m_lastHeard = std::chrono::steady_clock::now();
};

// How long a stop waits for the server's goodbye: the stop itself ends within a second.
inline constexpr std::chrono::milliseconds kQuitWait{500};

// Waits until `socket` is ready for `events` (poll's) for at most `limit`, waking every
// tenth of a second to look at the stop; the result's failure says why it is not ready.
UploadResult waitFor(int socket, short events, TransferControl* control,
                     std::chrono::milliseconds limit);
// As waitFor, and also ready when `other` (a socket, or -1 for none) has something to
// read, which `otherReady` then says.
UploadResult waitForEither(int socket, short events, int other, bool& otherReady,
                           TransferControl* control, std::chrono::milliseconds limit);
