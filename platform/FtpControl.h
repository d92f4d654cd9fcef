// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FtpReplyReader.h"
#include "platform/UploadResult.h"

class TransferControl;

// Our own FTP control connection on a socket that connectTcp opened: commands out, replies
// in through one FtpReplyReader. Every wait wakes at least ten times a second, so a stop
// asked for by the transfer's control ends it within a second. A failure (stopped, timed
// out, the connection ended, a reply that cannot be read) leaves the connection lost: it
// is closed, and every later call fails at once.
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
    // See FtpReplyReader::keepLines.
    void keepLines(bool keep) { m_reader.keepLines(keep); }
    void close();
    // The server's address as the control connection reached it, for the data connections.
    const std::string& peerHost() const { return m_peer; }

private:
    UploadResult fail(UploadResult result);

    int m_socket;
    std::string m_peer;
    FtpReplyReader m_reader;
};

// Waits until `socket` is ready for `events` (poll's) for at most `limit`, waking every
// tenth of a second to look at the stop; the result's failure says why it is not ready.
UploadResult waitFor(int socket, short events, TransferControl* control,
                     std::chrono::milliseconds limit);
