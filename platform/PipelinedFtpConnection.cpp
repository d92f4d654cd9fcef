// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PipelinedFtpConnection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/CertificateCheck.h"
#include "platform/CurlListing.h"
#include "platform/CurlUpload.h"
#include "platform/FtpReplies.h"
#include "platform/PrintableText.h"
#include "platform/Secret.h"
#include "platform/TcpConnect.h"

namespace {

constexpr std::size_t kReadPiece = 2 * 1024 * 1024;
constexpr std::size_t kSlice = 256 * 1024;
// Files up to this size may go before the server's go-ahead. A server that refuses the
// upload meanwhile says so on the control connection, which the send watches while the
// data connection is full; one that drops what came early costs one such file again.
constexpr std::int64_t kEarlyBytes = 4 * 1024 * 1024;
// How long a data port given ahead of the next uploads is used: the server's listener may
// not wait for ever, and one that is gone costs a refused connection before a new request.
constexpr auto kKeptPortAge = std::chrono::seconds(2);
// The longest wait for a connection to a kept port, less than for a fresh one: a server
// whose firewall drops what comes to a port no longer listened on gives no answer.
constexpr auto kKeptPortConnect = std::chrono::seconds(2);

UploadResult refusedBy(const FtpReply& reply) {
    if (reply.code == 522) {
        // Where the server answers the failed handshake of a data connection, it answers
        // with 522 (vsftpd when the session was not resumed, pyftpdlib).
        return UploadResult::failure(FailureKind::Refused, InternetError::SecureChannelError,
                                     "The server refused the secure data connection.",
                                     reply.lastLine);
    }
    if (reply.code == 421) {
        // The server is closing the connection: nothing was refused for its own sake, and
        // another connection may try again.
        return UploadResult::failure(FailureKind::ConnectionLost, InternetError::ConnectionAborted,
                                     reply.lastLine, reply.lastLine);
    }
    // A 4xx is for now, as over libcurl: another connection may try again.
    return UploadResult::failure(failureKindOf(InternetError::ExtendedError, reply.lastLine),
                                 InternetError::ExtendedError, reply.lastLine, reply.lastLine);
}

// A data connection closed when this goes, in clear text or over TLS.
struct DataSocket {
    int fd = -1;
    std::unique_ptr<FtpTlsChannel> tls;
    ~DataSocket() { close(); }
    void close() {
        tls.reset();
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // As send(2) and recv(2), and what to wait for after EAGAIN.
    ssize_t send(const char* data, std::size_t size) {
        return tls ? tls->send(data, size) : ::send(fd, data, size, MSG_NOSIGNAL);
    }
    ssize_t recv(char* data, std::size_t size) {
        return tls ? tls->recv(data, size) : ::recv(fd, data, size, 0);
    }
    short events(short plain) const { return tls ? tls->events() : plain; }
    // The end of an upload's data. Over TLS, close_notify and the end of our side; the
    // socket stays open until the server's reply has been read, as closing it with the
    // server's last records unread would reset the connection under the data.
    UploadResult finish(TransferControl* control, std::chrono::milliseconds limit) {
        if (!tls) {
            close();
            return UploadResult::success();
        }
        UploadResult ended = tls->closeNotify(control, limit);
        ::shutdown(fd, SHUT_WR);
        return ended;
    }
};

// Sends the local file's `size` bytes on the data connection. The file is read in large
// pieces, as a read costs about the same few microseconds whatever its size; each piece then
// goes out in slices, and each slice passes the control's hash and rate limit just before it
// leaves, while it is still in the cache. With `watch`, the control connection: a reply that
// arrives there while the data connection is full is handed to `onReply`, once, which says
// whether to go on.
UploadResult sendData(DataSocket& data, int file, std::uint64_t size, TransferControl* control,
                      std::chrono::milliseconds stall, int watch = -1,
                      const std::function<UploadResult()>& onReply = {}) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, size));
    if (size > piece) {
        ::posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    std::vector<char> buffer(std::max<std::size_t>(piece, 1));
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - offset));
        const ssize_t n = ::read(file, buffer.data(), wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A file that shrank since it was opened cannot be sent as it was.
            return UploadResult::failure(InternetError::LocalFileUnreadable,
                                         "The local file could not be read.");
        }
        for (std::size_t from = 0; from < static_cast<std::size_t>(n);) {
            const char* slice = buffer.data() + from;
            const std::size_t length = std::min(kSlice, static_cast<std::size_t>(n) - from);
            if (control != nullptr) {
                control->contentRead(offset, slice, length);
                if (control->stopRequested()) {
                    return UploadResult::stopped();
                }
            }
            for (std::size_t at = 0; at < length;) {
                const ssize_t w = data.send(slice + at, length - at);
                if (w > 0) {
                    at += static_cast<std::size_t>(w);
                    continue;
                }
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    bool replied = false;
                    UploadResult ready = waitForEither(data.fd, data.events(POLLOUT), watch,
                                                       replied, control, stall);
                    if (!ready.stored()) {
                        return ready;
                    }
                    if (replied) {
                        watch = -1;
                        if (UploadResult goOn = onReply(); !goOn.stored()) {
                            return goOn;
                        }
                    }
                    continue;
                }
                return UploadResult::failure(InternetError::ConnectionAborted,
                                             "The data connection was ended.");
            }
            from += length;
            offset += length;
            if (control != nullptr) {
                control->sent(offset);
            }
        }
    }
    return UploadResult::success();
}

// The hold on an append from `from`: the data sent counts from the start of the file, and
// so do the pieces read.
class FromOffset final : public TransferControl {
public:
    FromOffset(TransferControl* inner, std::uint64_t from) : m_inner(inner), m_from(from) {}
    bool stopRequested() const override { return m_inner->stopRequested(); }
    void sent(std::uint64_t bytes) override { m_inner->sent(m_from + bytes); }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        m_inner->contentRead(m_from + offset, data, size);
    }

private:
    TransferControl* m_inner;
    std::uint64_t m_from;
};

// After a file's data went (or failed to go) on `data`. A cut file gives the connection up,
// so that no 226 for it is ever taken; one whose data connection the server ended is
// answered by the server's reason, read into `reply`; a whole one ends as its kind of
// connection ends it. Success leaves the final reply to read.
UploadResult endOfData(DataSocket& data, const UploadResult& moved, bool giveUp,
                       FtpControl& control, FtpReply& reply, TransferControl* transfer,
                       const InternetTimeouts& timeouts) {
    if (!moved.stored()) {
        if (moved.status == UploadResult::Status::Stopped) {
            // The data cut first (never with close_notify), then a goodbye.
            data.close();
            control.quit(kQuitWait);
            return moved;
        }
        if (giveUp || moved.kind == FailureKind::TimedOut || moved.kind == FailureKind::LocalFile) {
            control.close();
            return moved;
        }
        data.close();
        if (UploadResult got = control.reply(reply, transfer, timeouts.response); !got.stored()) {
            return got;
        }
        return reply.code >= 400 ? refusedBy(reply) : moved;
    }
    if (UploadResult ended = data.finish(transfer, timeouts.stall);
        ended.status == UploadResult::Status::Stopped || ended.kind == FailureKind::TimedOut) {
        // As for a stop during the data.
        data.close();
        if (ended.status == UploadResult::Status::Stopped) {
            control.quit(kQuitWait);
        } else {
            control.close();
        }
        return ended;
    }
    return UploadResult::success();
}

bool isStoreReply(const FtpReply& reply) {
    return reply.code != 227 && reply.code != 229;
}

}  // namespace

PipelinedFtpConnection::PipelinedFtpConnection(int socket, const InternetTimeouts& timeouts,
                                               std::unique_ptr<FtpTlsContext> tls)
    : m_tls(std::move(tls)), m_control(socket), m_timeouts(timeouts) {
    // Over TLS the data can go only once the server has made the data connection's
    // handshake, which it does after taking the STOR; a SIZE sent behind the data would
    // meet a server such as proftpd still in the transfer, which refuses it. The variable
    // is for measuring the way every file goes on a server that drops data sent ahead.
    m_early = m_tls == nullptr && std::getenv("QUARVEL_FTP_NO_EARLY_DATA") == nullptr;
}

PipelinedFtpConnection::~PipelinedFtpConnection() {
    Close();
    wipeSecret(m_password);
}

std::unique_ptr<PipelinedFtpConnection> PipelinedFtpConnection::open(
    const FtpServerName& server, const std::string& user, const std::string& password,
    const InternetTimeouts& timeouts, TransferControl* control,
    std::shared_ptr<CertificateCheck> check) {
    checkSendable(user, password);
    std::unique_ptr<FtpTlsContext> tls;
    if (server.security == FtpSecurity::ExplicitTls ||
        server.security == FtpSecurity::ImplicitTls) {
        if (check == nullptr) {
            check = std::make_shared<CertificateCheck>(server.host, server.authority(),
                                                       std::string(), std::nullopt);
        }
        tls = std::make_unique<FtpTlsContext>(server.host, std::move(check));
    }
    const TcpConnection tcp = connectTcp(server.host, server.port, timeouts.connect, control);
    switch (tcp.outcome) {
        case TcpConnection::Outcome::Connected:
            break;
        case TcpConnection::Outcome::NotResolved:
            throw CInternetException(InternetError::NameNotResolved,
                                     "The server name could not be resolved.");
        case TcpConnection::Outcome::TimedOut:
            throw CInternetException(InternetError::Timeout, "The operation timed out.");
        case TcpConnection::Outcome::Stopped:
            throw stoppedError();
        case TcpConnection::Outcome::Unreachable:
            throw CInternetException(InternetError::CannotConnect,
                                     "The server could not be reached.");
    }
    std::unique_ptr<PipelinedFtpConnection> connection(
        new PipelinedFtpConnection(tcp.socket, timeouts, std::move(tls)));
    connection->logIn(server.security, user, password, control);
    connection->m_server = server;
    connection->m_user = user;
    replaceSecret(connection->m_password, password);
    return connection;
}

void PipelinedFtpConnection::logIn(FtpSecurity security, const std::string& user,
                                   const std::string& password, TransferControl* control) {
    // The whole login within the connect limit, each reply within the reply limit too.
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.connect;
    const auto left = [&] {
        return std::min(m_timeouts.response, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
    };
    bool loggedIn = false;
    const auto raise = [&](const UploadResult& failed) {
        if (failed.status == UploadResult::Status::Stopped) {
            // Once the server took the password, it hears the goodbye of a stopped login
            // too, as it does that of a stopped upload.
            if (loggedIn) {
                m_control.quit(kQuitWait);
            } else {
                m_control.close();
            }
            throw stoppedError();
        }
        m_control.close();
        throw CInternetException(failed.code, failed.description);
    };
    // A handshake that failed on the certificate is the check's question to ask.
    const auto startTls = [&] {
        UploadResult secured =
            m_control.startTls(m_tls->control(m_control.socket()), control, left());
        if (!secured.stored()) {
            m_control.close();
            throwIfRefused(m_tls->check().refused());
            raise(secured);
        }
        m_tls->preferGroup(m_control.tls()->group());
    };
    if (security == FtpSecurity::ImplicitTls) {
        startTls();
    }
    FtpReply reply;
    do {  // a "120 ready in a minute" comes before the greeting
        if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
            raise(r);
        }
    } while (reply.preliminary());
    if (!reply.completed()) {
        raise(refusedBy(reply));
    }
    if (security == FtpSecurity::ExplicitTls) {
        if (UploadResult r = m_control.send("AUTH TLS", control, left()); !r.stored()) {
            raise(r);
        }
        if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
            raise(r);
        }
        if (reply.code != 234) {
            raise(UploadResult::failure(InternetError::SecureChannelError,
                                        "The server does not offer FTP over TLS.", reply.lastLine));
        }
        startTls();
    }
    if (UploadResult r = m_control.send("USER " + user, control, left()); !r.stored()) {
        raise(r);
    }
    if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
        raise(r);
    }
    if (reply.intermediate()) {
        if (control != nullptr && !control->passwordMayGo()) {
            raise(UploadResult::stopped());
        }
        if (UploadResult r = m_control.send("PASS " + password, control, left()); !r.stored()) {
            raise(r);
        }
        if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
            raise(r);
        }
    }
    if (!reply.completed()) {
        raise(refusedBy(reply));
    }
    loggedIn = true;
    if (control != nullptr) {
        control->loggedIn();
    }
    if (m_tls != nullptr) {
        for (const char* line : {"PBSZ 0", "PROT P"}) {
            if (UploadResult r = expect(line, '2', control); !r.stored()) {
                raise(r.kind == FailureKind::Refused
                          ? UploadResult::failure(
                                InternetError::SecureChannelError,
                                "The server would not secure the data connections (" +
                                    r.serverReply + ").")
                          : r);
            }
        }
    }
    // TYPE and PWD in one round trip; each answer still comes in its turn.
    for (const char* line : {"TYPE I", "PWD"}) {
        if (UploadResult r = m_control.send(line, control, left()); !r.stored()) {
            raise(r);
        }
    }
    if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
        raise(r);
    }
    if (!reply.completed()) {
        raise(refusedBy(reply));
    }
    if (UploadResult r = m_control.reply(reply, control, left()); !r.stored()) {
        raise(r);
    }
    if (const auto folder = pwdFolder(reply.lastLine)) {
        m_directory = *folder;
    }
}

bool PipelinedFtpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_control.lost() ? std::string() : m_directory;
    return !directory.empty();
}

void PipelinedFtpConnection::Close() {
    if (m_control.lost()) {
        return;
    }
    m_keptPort.reset();
    // QUIT without waiting long: its answer changes nothing.
    m_control.quit(std::chrono::seconds(1));
}

UploadResult PipelinedFtpConnection::lost() {
    return lostConnection();
}

// libcurl makes a connection it reuses again where the server dropped it meanwhile; so
// does this, with the same login, before any command goes on it.
void PipelinedFtpConnection::stayConnected(TransferControl* control) {
    if (m_control.lost() || !m_control.droppedWhileIdle()) {
        return;
    }
    const TcpConnection tcp = connectTcp(m_server.host, m_server.port, m_timeouts.connect, control);
    if (tcp.outcome != TcpConnection::Outcome::Connected) {
        return;  // lost: what comes next fails as on a lost connection, to go again elsewhere
    }
    m_control.reopen(tcp.socket);
    m_passiveReply.reset();
    m_keptPort.reset();  // the old login's
    try {
        logIn(m_server.security, m_user, m_password, control);
    } catch (const CException&) {
        m_control.close();
    }
}

UploadResult PipelinedFtpConnection::command(const std::string& line, FtpReply& reply,
                                             TransferControl* control) {
    if (m_control.lost()) {
        return lost();
    }
    UploadResult sent = m_control.send(line, control, m_timeouts.response);
    if (!sent.stored()) {
        return sent;
    }
    do {
        UploadResult got = m_control.reply(reply, control, m_timeouts.response);
        if (!got.stored()) {
            return got;
        }
    } while (reply.preliminary());
    if (reply.code == 421) {  // the server closes the connection after it
        m_control.close();
    }
    return UploadResult::success();
}

UploadResult PipelinedFtpConnection::expect(const std::string& line, char expected,
                                            TransferControl* control) {
    FtpReply reply;
    UploadResult result = command(line, reply, control);
    if (!result.stored()) {
        return result;
    }
    if (reply.lastLine.empty() || reply.lastLine[0] != expected) {
        return refusedBy(reply);
    }
    return result;
}

UploadResult PipelinedFtpConnection::FileSize(const std::string& remoteFile, std::uint64_t& size,
                                              TransferControl* control) {
    stayConnected(control);
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    FtpReply reply;
    UploadResult result = command("SIZE " + remoteFile, reply, control);
    if (!result.stored()) {
        return result;
    }
    const auto value = sizeOf(reply.lastLine);
    if (!value) {
        return refusedBy(reply);
    }
    size = *value;
    return result;
}

UploadResult PipelinedFtpConnection::ReadFile(const std::string& remoteFile, std::uint64_t from,
                                              std::size_t most, std::string& bytes,
                                              TransferControl* control) {
    stayConnected(control);
    bytes.clear();
    if (m_control.lost()) {
        return lost();
    }
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    if (most == 0) {
        return UploadResult::success();
    }
    UploadResult read = receive("RETR " + remoteFile, from, most, bytes, control);
    if (!read.stored()) {
        bytes.clear();
    }
    return read;
}

UploadResult PipelinedFtpConnection::RenameFile(const std::string& from, const std::string& to,
                                                TransferControl* control) {
    stayConnected(control);
    if (!isStorablePath(from) || !isStorablePath(to)) {
        return unsendablePath();
    }
    UploadResult result = expect("RNFR " + from, '3', control);
    return result.stored() ? expect("RNTO " + to, '2', control) : result;
}

UploadResult PipelinedFtpConnection::DeleteFile(const std::string& path, TransferControl* control) {
    stayConnected(control);
    return isStorablePath(path) ? expect("DELE " + path, '2', control) : unsendablePath();
}

UploadResult PipelinedFtpConnection::RemoveDirectory(const std::string& remoteDir,
                                                     TransferControl* control) {
    stayConnected(control);
    return isStorablePath(remoteDir) ? expect("RMD " + remoteDir, '2', control) : unsendablePath();
}

UploadResult PipelinedFtpConnection::enterFolder(const std::string& remoteDir, bool& entered,
                                                 TransferControl* control, std::string* refusal) {
    entered = false;
    if (m_directory.empty()) {
        return UploadResult::success();
    }
    FtpReply reply;
    UploadResult result = command("CWD " + remoteDir, reply, control);
    if (!result.stored() || !reply.completed()) {
        if (refusal != nullptr) {
            *refusal = reply.lastLine;
        }
        return result;
    }
    result = expect("CWD " + m_directory, '2', control);
    if (!result.stored()) {
        m_control.close();  // in another directory than the uploads' paths assume
        return lost();
    }
    entered = true;
    return result;
}

// As the libcurl connection does: a refused MKD does not tell a folder that is there from
// a failure, so only entering it does.
UploadResult PipelinedFtpConnection::MakeDirectory(const std::string& remoteDir,
                                                   TransferControl* control) {
    stayConnected(control);
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    FtpReply reply;
    if (!m_oneAtATime && !m_directory.empty() && !m_control.lost()) {
        return makeAndEnter(remoteDir, control);
    }
    UploadResult result = command("MKD " + remoteDir, reply, control);
    if (!result.stored() || reply.completed()) {
        return result;
    }
    bool entered = false;
    UploadResult check = enterFolder(remoteDir, entered, control);
    if (!check.stored()) {
        return check;
    }
    if (entered) {
        UploadResult there = UploadResult::success();
        there.existed = true;
        return there;
    }
    return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                 "The folder " + printableText(remoteDir) + " could not be made.",
                                 reply.lastLine);
}

// MakeDirectory in one round trip: the MKD, and the CWD into the folder and back behind it,
// whose answers tell a folder that was there already from one that cannot be made.
UploadResult PipelinedFtpConnection::makeAndEnter(const std::string& remoteDir,
                                                  TransferControl* control) {
    for (const std::string& line : {"MKD " + remoteDir, "CWD " + remoteDir, "CWD " + m_directory}) {
        if (UploadResult sent = m_control.send(line, control, m_timeouts.response);
            !sent.stored()) {
            return sent;
        }
    }
    FtpReply replies[3];
    for (FtpReply& reply : replies) {
        do {
            if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
                !got.stored()) {
                return got;
            }
        } while (reply.preliminary());
        if (reply.code == 421) {
            m_control.close();
            return refusedBy(reply);
        }
    }
    if (!replies[2].completed()) {
        m_control.close();  // in another directory than the uploads' paths assume
        return lost();
    }
    if (replies[0].completed()) {
        return UploadResult::success();
    }
    if (replies[1].completed()) {
        UploadResult there = UploadResult::success();
        there.existed = true;
        return there;
    }
    return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                 "The folder " + printableText(remoteDir) + " could not be made.",
                                 replies[0].lastLine);
}

UploadResult PipelinedFtpConnection::askPassive(TransferControl* control) {
    m_keptPort.reset();  // the server listens on one data port at a time
    return m_control.send(m_pasv ? "PASV" : "EPSV", control, m_timeouts.response);
}

UploadResult PipelinedFtpConnection::passivePort(int& port, bool& outOfOrder,
                                                 TransferControl* control) {
    outOfOrder = false;
    FtpReply reply;
    if (m_passiveReply) {  // read already, behind a refused upload's answer
        reply = *std::exchange(m_passiveReply, std::nullopt);
    } else if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
               !got.stored()) {
        return got;
    }
    if (reply.code == 421) {
        m_control.close();
        return refusedBy(reply);
    }
    if (!m_pasv && reply.code >= 500) {
        // A server without EPSV: PASV from here on, asked at once for this file.
        m_pasv = true;
        UploadResult sent = askPassive(control);
        return sent.stored() ? passivePort(port, outOfOrder, control) : sent;
    }
    const std::optional<int> value = m_pasv ? pasvPort(reply.lastLine) : epsvPort(reply.lastLine);
    if (value) {
        port = *value;
        return UploadResult::success();
    }
    if (reply.code >= 400) {
        return refusedBy(reply);
    }
    outOfOrder = true;  // the answer to some other command
    return refusedBy(reply);
}

UploadResult PipelinedFtpConnection::openData(int port, int& socket, TransferControl* control,
                                              std::optional<std::chrono::milliseconds> limit) {
    const TcpConnection tcp =
        connectTcp(m_control.peerHost(), port, limit.value_or(m_timeouts.connect), control);
    switch (tcp.outcome) {
        case TcpConnection::Outcome::Connected:
            socket = tcp.socket;
            return UploadResult::success();
        case TcpConnection::Outcome::Stopped:
            return UploadResult::stopped();
        case TcpConnection::Outcome::TimedOut:
            return UploadResult::failure(InternetError::Timeout,
                                         "The data connection could not be made in time.");
        default:
            return UploadResult::failure(InternetError::CannotConnect,
                                         "The data connection could not be made.");
    }
}

UploadResult PipelinedFtpConnection::secureData(int socket, std::unique_ptr<FtpTlsChannel>& tls,
                                                bool& answered, TransferControl* control) {
    answered = false;
    if (m_tls == nullptr) {
        return UploadResult::success();
    }
    tls = m_tls->data(socket);
    if (tls == nullptr) {
        m_control.close();
        return UploadResult::failure(InternetError::InternalError,
                                     "The FTP client could not be set up.");
    }
    // The control connection's replies are taken in meanwhile: a server that refuses the
    // command answers there and never makes the handshake.
    UploadResult secured = tls->handshake(
        control, m_timeouts.connect, m_control.socket(),
        [this] { return m_control.finalReplyArrived(); }, &answered);
    if (secured.stored()) {
        return secured;
    }
    if (secured.status == UploadResult::Status::Stopped || secured.kind == FailureKind::TimedOut) {
        // The server waits on the handshake with the command taken; on a stop, it hears the
        // goodbye once the data connection is cut.
        tls.reset();
        ::shutdown(socket, SHUT_RDWR);
        if (secured.status == UploadResult::Status::Stopped) {
            m_control.quit(kQuitWait);
        } else {
            m_control.close();
        }
        return secured;
    }
    if (const auto& question = m_tls->check().refused()) {
        // A data connection that made a full handshake, with a certificate not trusted.
        m_control.close();
        return UploadResult::failure(FailureKind::Refused, InternetError::UntrustedServer,
                                     untrustedDescription(*question));
    }
    // The server gave up the handshake: its reply, where it comes at once, says why
    // (vsftpd's 522 for a session not resumed, proftpd's 550 for a STOR it refused just
    // after it began the handshake) and answers the command, which is left to read.
    FtpReply reply;
    while (m_control.reply(reply, control, std::chrono::seconds(1)).stored()) {
        if (!reply.preliminary()) {
            if (reply.code < 400) {
                break;  // not an answer to a transfer that never began
            }
            m_control.putBack(std::move(reply));
            answered = true;
            return UploadResult::success();
        }
    }
    m_control.close();
    return UploadResult::failure(FailureKind::Refused, InternetError::SecureChannelError,
                                 "The server refused the secure data connection.");
}

bool PipelinedFtpConnection::finalReplySoon(TransferControl* control) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::min<std::chrono::milliseconds>(std::chrono::seconds(1), m_timeouts.response);
    while (!m_control.finalReplyArrived()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitFor(m_control.socket(), POLLIN, control, left).stored()) {
            return false;
        }
    }
    return true;
}

void PipelinedFtpConnection::goOneAtATime(UploadResult& result, const std::string& why) {
    if (!m_oneAtATime) {
        result.note = "The server answered out of order (" + why +
                      "): this connection sends one command at a time from now on.";
    }
    m_oneAtATime = true;
}

// A NOOP, whose answer comes after any that the commands before it still get, and every
// reply up to it read past: the connection is in step again.
UploadResult PipelinedFtpConnection::resync(TransferControl* control) {
    m_passiveReply.reset();
    if (UploadResult sent = m_control.send("NOOP", control, m_timeouts.response); !sent.stored()) {
        return sent;
    }
    FtpReply late;
    do {
        if (UploadResult got = m_control.reply(late, control, m_timeouts.response); !got.stored()) {
            return got;
        }
    } while (late.code != 200);
    return UploadResult::success();
}

UploadResult PipelinedFtpConnection::PutFile(const std::string& localFile,
                                             const std::string& remoteFile,
                                             TransferControl* control) {
    return PutFiles({{localFile, remoteFile, control, {}}}, control).front();
}

std::vector<UploadResult> PipelinedFtpConnection::PutFiles(const std::vector<PutRequest>& puts,
                                                           TransferControl* control) {
    stayConnected(control);
    std::vector<UploadResult> results;
    results.reserve(puts.size());
    bool passiveAsked = false;
    for (std::size_t i = 0; i < puts.size(); ++i) {
        PutRequest put = puts[i];
        if (put.control == nullptr) {
            put.control = control;
        }
        if (control != nullptr && control->stopRequested()) {
            UploadResult untried = UploadResult::stopped();
            untried.notBegun = true;
            results.push_back(std::move(untried));
            continue;
        }
        bool again = false;
        // Behind the last upload, the next one's data connection is asked for too where
        // more are to follow on this connection.
        const bool next = i + 1 < puts.size() || (control != nullptr && control->moreToCome());
        UploadResult result = putOne(put, passiveAsked, next, again);
        if (again) {
            // The server was out of step with what was sent, or kept less than was sent
            // ahead: the file once more, the safer way the connection now goes, and its
            // note says why.
            std::string note = result.note;
            result = putOne(put, passiveAsked, next, again);
            if (result.note.empty()) {
                result.note = note;
            }
        }
        results.push_back(std::move(result));
        if (put.ended) {
            put.ended(results.back());
        }
    }
    if (passiveAsked && !m_control.lost()) {
        // The EPSV sent ahead for the uploads still to come, or for a file that was not
        // sent after all: its port is kept for the next upload.
        int port = 0;
        bool outOfOrder = false;
        if (passivePort(port, outOfOrder, control).stored() && m_keepPorts) {
            m_keptPort = KeptPort{port, std::chrono::steady_clock::now()};
        } else if (outOfOrder) {
            m_control.close();
        }
    }
    if (control != nullptr && control->stopRequested() && !m_control.lost()) {
        // A stop ends the connection, as a stop in mid-upload does, with a QUIT where the
        // connection is still in step.
        m_control.quit(kQuitWait);
    }
    return results;
}

UploadResult PipelinedFtpConnection::putOne(const PutRequest& put, bool& passiveAsked, bool next,
                                            bool& again) {
    again = false;
    TransferControl* control = put.control;
    const bool ahead = passiveAsked;
    passiveAsked = false;
    const auto skipAhead = [&] {
        // The EPSV sent ahead for this file is answered all the same.
        if (ahead) {
            int port = 0;
            bool outOfOrder = false;
            if (!passivePort(port, outOfOrder, control).stored() && outOfOrder) {
                m_control.close();
            }
        }
    };
    if (m_control.lost()) {
        return lost();
    }
    if (!isStorablePath(put.remoteFile)) {
        skipAhead();
        return unsendablePath();
    }
    LocalFile file(put.localFile);
    if (!file.isRegular()) {
        skipAhead();
        return unreadableFile();
    }
    const bool pipelined = !m_oneAtATime;
    DataSocket data;
    // A port kept from before is connected to before the STOR goes, so that one the server
    // no longer listens on costs only a new request. The data could not go any sooner.
    bool connected = false;
    if (!ahead && m_keptPort) {
        const KeptPort kept = *std::exchange(m_keptPort, std::nullopt);
        if (std::chrono::steady_clock::now() - kept.since < kKeptPortAge) {
            UploadResult opened =
                openData(kept.port, data.fd, control,
                         std::min<std::chrono::milliseconds>(m_timeouts.connect, kKeptPortConnect));
            if (opened.status == UploadResult::Status::Stopped) {
                return opened;
            }
            connected = opened.stored();
            // A server that closes its listener between uploads: asked anew from now on.
            m_keepPorts = connected;
        }
    }
    int port = 0;
    if (!connected) {
        if (!ahead) {
            if (UploadResult sent = askPassive(control); !sent.stored()) {
                return sent;
            }
        }
        bool outOfOrder = false;
        UploadResult passive = passivePort(port, outOfOrder, control);
        if (ahead && !outOfOrder && passive.kind == FailureKind::Transient && !m_control.lost()) {
            // The request went behind the last file's data, and the server, which still took
            // that transfer for under way, said not now (proftpd: "450 EPSV: data transfer
            // in progress"). That transfer has been answered since: asked once more.
            if (UploadResult sent = askPassive(control); !sent.stored()) {
                return sent;
            }
            passive = passivePort(port, outOfOrder, control);
        }
        if (outOfOrder && pipelined) {
            goOneAtATime(passive,
                         "a passive-mode request was answered with " + passive.serverReply);
            UploadResult synced = resync(control);
            again = synced.stored();
            return again ? passive : synced;
        }
        if (!passive.stored()) {
            return passive;
        }
    }
    const std::string stor = "STOR " + put.remoteFile;
    if (pipelined && !connected) {
        // The STOR travels while the data connection opens.
        if (control != nullptr) {
            control->touching();
        }
        if (UploadResult sent = m_control.send(stor, control, m_timeouts.response);
            !sent.stored()) {
            return sent;
        }
    }
    if (UploadResult opened =
            connected ? UploadResult::success() : openData(port, data.fd, control);
        !opened.stored()) {
        if (pipelined && opened.status != UploadResult::Status::Stopped) {
            // A server that refused the STOR may close its data port right behind the
            // refusal (proftpd does): where that refusal comes at once, it is the file's
            // answer, and the connection is still in step.
            FtpReply refusal;
            if (finalReplySoon(control) &&
                m_control.reply(refusal, control, m_timeouts.response).stored()) {
                while (refusal.preliminary() &&
                       m_control.reply(refusal, control, m_timeouts.response).stored()) {
                }
                if (refusal.code >= 400 && refusal.code != 421) {
                    return refusedBy(refusal);
                }
            }
        }
        if (pipelined) {
            // The server waits for a data connection that will not come: the STOR's
            // answer is not worth waiting for, and the control connection is given up.
            m_control.close();
            opened.kind =
                opened.kind == FailureKind::Stopped ? opened.kind : FailureKind::ConnectionLost;
        }
        return opened;
    }
    if (!pipelined || connected) {
        if (control != nullptr) {
            control->touching();
        }
        if (UploadResult sent = m_control.send(stor, control, m_timeouts.response);
            !sent.stored()) {
            return sent;
        }
    }
    if (m_tls == nullptr) {
        // The last piece of the data waits for the end, so that the FIN goes with it: a
        // FIN of its own, behind a full congestion window, would wait a round trip more.
        const int on = 1;
        ::setsockopt(data.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    bool answered = false;
    if (UploadResult secured = secureData(data.fd, data.tls, answered, control);
        !secured.stored()) {
        return secured;
    }
    // A small file's data may go before the server has taken the STOR, if a SIZE behind it
    // shows that the server kept all of it.
    const bool early = pipelined && m_early && !answered && file.size() <= kEarlyBytes;
    FtpReply reply;
    if (!early) {
        do {  // where the STOR was refused during the handshake, past its 1xx to the refusal
            if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
                !got.stored()) {
                return got;
            }
        } while (answered && reply.preliminary());
        if (!reply.preliminary()) {
            if (reply.code == 421) {
                m_control.close();
            }
            if (reply.code >= 400 || !pipelined) {
                return refusedBy(reply);
            }
            // A STOR answered at once with a completion: not what was asked.
            UploadResult odd = refusedBy(reply);
            goOneAtATime(odd, "STOR was answered with " + reply.lastLine);
            UploadResult synced = resync(control);
            again = synced.stored();
            return again ? odd : synced;
        }
    }
    if (control != nullptr) {
        control->sent(0);
    }
    // Data sent ahead may meet the STOR's answer while it waits for room: a go-ahead lets it
    // go on; a refusal ends it with the connection still in step, as nothing went behind the
    // STOR yet.
    bool refusedAhead = false;
    bool goneAhead = false;  // the server's go-ahead came while the data waited
    const auto onReply = [&]() -> UploadResult {
        FtpReply answer;
        if (UploadResult got = m_control.reply(answer, control, m_timeouts.response);
            !got.stored()) {
            return got;
        }
        if (answer.preliminary()) {
            goneAhead = true;
            return UploadResult::success();
        }
        if (answer.code >= 400) {
            refusedAhead = answer.code != 421;
            return refusedBy(answer);
        }
        return UploadResult::failure(InternetError::ConnectionAborted,
                                     "The server ended the upload before all of it was sent.",
                                     answer.lastLine);
    };
    UploadResult moved = sendData(data, file.fd(), static_cast<std::uint64_t>(file.size()), control,
                                  m_timeouts.stall, early ? m_control.socket() : -1, onReply);
    if (!moved.stored() && refusedAhead) {
        moved.untouched = true;
        return moved;
    }
    // Data sent ahead of the go-ahead that fails in any way gives the connection up too.
    if (UploadResult ended = endOfData(data, moved, early, m_control, reply, control, m_timeouts);
        !ended.stored()) {
        return ended;
    }
    if (early) {
        if (UploadResult sent =
                m_control.send("SIZE " + put.remoteFile, control, m_timeouts.response);
            !sent.stored()) {
            return sent;
        }
    }
    if (pipelined && next) {
        // The next file's passive request right behind the data.
        if (UploadResult sent = askPassive(control); !sent.stored()) {
            return sent;
        }
        passiveAsked = true;
    }
    // Where the replies are out of the order of the commands (pyftpdlib even drops the
    // transfer an EPSV arrives during, and never answers it), this file goes again one
    // command at a time.
    const auto outOfStep = [&](const FtpReply& odd) {
        passiveAsked = false;
        UploadResult result =
            UploadResult::failure(InternetError::ExtendedError, odd.lastLine, odd.lastLine);
        goOneAtATime(result, "a command was answered before the upload's end");
        UploadResult synced = resync(control);
        again = synced.stored();
        return again ? result : synced;
    };
    if (UploadResult got = m_control.reply(reply, control, m_timeouts.response); !got.stored()) {
        return got;
    }
    if (early) {
        const bool goAhead = goneAhead || reply.preliminary();
        if (reply.preliminary()) {
            if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
                !got.stored()) {
                return got;
            }
        }
        FtpReply size;
        if (reply.code != 421) {
            if (UploadResult got = m_control.reply(size, control, m_timeouts.response);
                !got.stored()) {
                return got;
            }
        }
        // A server that reads commands during a transfer (proftpd) answers the SIZE before
        // the transfer's own reply. Each is told by its code (a SIZE's is never a STOR's),
        // and the size is then what the file held before its end, asked again below.
        bool sizeFirst = false;
        if (reply.code == 213 && !size.preliminary() && size.code != 213 && isStoreReply(size)) {
            if (size.code >= 400 && passiveAsked) {
                // The transfer's refusal, or the passive request's "not now" while the
                // transfer went on: the reply after it tells which.
                FtpReply third;
                if (UploadResult got = m_control.reply(third, control, m_timeouts.response);
                    !got.stored()) {
                    return got;
                }
                if (!isStoreReply(third)) {
                    m_passiveReply = std::move(third);  // the next file's data connection
                } else if (third.completed() && third.code != 213) {
                    m_passiveReply = std::move(size);  // asked again for the next file
                    size = std::move(third);
                } else {
                    return outOfStep(third);
                }
            }
            sizeFirst = size.completed() || size.code >= 400;
            if (sizeFirst) {
                std::swap(reply, size);
            }
        }
        // pure-ftpd answers what comes during a transfer with a single "500 Unknown command"
        // and forgets the rest: the SIZE and the passive request behind it may go unanswered,
        // and only a NOOP puts the connection in step again, one command at a time from then.
        if (!isStoreReply(reply) || reply.preliminary() || size.code == 227 || size.code == 229 ||
            (size.code >= 100 && size.code < 300 && size.code != 213)) {
            return outOfStep(isStoreReply(reply) ? size : reply);
        }
        if (reply.code == 421) {
            m_control.close();
        }
        if (!reply.completed()) {
            UploadResult refused = refusedBy(reply);
            refused.untouched = !goAhead;
            return refused;
        }
        if (sizeFirst && sizeOf(size.lastLine) < static_cast<std::uint64_t>(file.size())) {
            // Asked before the transfer's end: asked once more, after it. The passive request
            // sent ahead is answered first and kept for the next file.
            if (passiveAsked && !m_passiveReply) {
                FtpReply passive;
                if (UploadResult got = m_control.reply(passive, control, m_timeouts.response);
                    !got.stored()) {
                    return got;
                }
                m_passiveReply = std::move(passive);
            }
            if (UploadResult asked = command("SIZE " + put.remoteFile, size, control);
                !asked.stored()) {
                return asked;
            }
        }
        if (sizeOf(size.lastLine) != static_cast<std::uint64_t>(file.size())) {
            // Not all of what went ahead was kept: the file again, its data after the
            // server's go-ahead, and so every file of this connection from now on.
            UploadResult kept = UploadResult::failure(
                InternetError::ExtendedError,
                "The server did not keep the whole file sent ahead of its reply.", size.lastLine);
            if (m_early) {
                kept.note =
                    "The server did not keep a file sent ahead of its reply: this connection "
                    "waits for each upload's go-ahead from now on.";
            }
            m_early = false;
            again = true;
            return kept;
        }
        return UploadResult::success();
    }
    if (!isStoreReply(reply) && passiveAsked) {
        return outOfStep(reply);
    }
    if (passiveAsked && reply.code >= 400 && reply.code != 421) {
        // proftpd refuses a command that comes during a transfer at once ("450 EPSV: data
        // transfer in progress"), ahead of the transfer's own reply: the next reply tells
        // whose this one is. A passive reply is the next file's, kept for it; any other
        // is the upload's, and the passive request was the one refused.
        FtpReply second;
        if (UploadResult got = m_control.reply(second, control, m_timeouts.response);
            !got.stored()) {
            return got;
        }
        if (!isStoreReply(second)) {
            m_control.putBack(std::move(second));
            return refusedBy(reply);
        }
        passiveAsked = false;
        reply = std::move(second);
    }
    if (reply.code == 421) {
        m_control.close();
    }
    if (!reply.completed() && passiveAsked && !m_control.lost()) {
        // A server that answers commands during a transfer (proftpd) refuses the passive
        // request that went behind the data ("450 EPSV: data transfer in progress") before
        // it answers the upload: the reply after it tells whose refusal this was.
        FtpReply after;
        if (UploadResult got = m_control.reply(after, control, m_timeouts.response);
            !got.stored()) {
            return got;
        }
        if (!isStoreReply(after)) {
            m_passiveReply = after;  // the next file's data connection
        } else if (after.completed()) {
            return outOfStep(reply);
        } else {
            passiveAsked = false;  // both refused: the next file asks again
            if (after.code == 421) {
                m_control.close();
            }
        }
    }
    if (!reply.completed()) {
        return refusedBy(reply);
    }
    return UploadResult::success();
}

// APPE of what follows `from`, one command at a time: nothing else is due meanwhile.
UploadResult PipelinedFtpConnection::ResumeFile(const std::string& localFile,
                                                const std::string& remoteFile, std::uint64_t from,
                                                TransferControl* control) {
    stayConnected(control);
    if (m_control.lost()) {
        return lost();
    }
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    LocalFile file(localFile);
    const auto start = static_cast<off_t>(from);
    if (!file.isRegular() || file.size() < start || ::lseek(file.fd(), start, SEEK_SET) != start) {
        return unreadableFile();
    }
    int port = 0;
    if (UploadResult passive = passiveNow(port, control); !passive.stored()) {
        return passive;
    }
    DataSocket data;
    if (UploadResult opened = openData(port, data.fd, control); !opened.stored()) {
        return opened;
    }
    if (UploadResult sent = m_control.send("APPE " + remoteFile, control, m_timeouts.response);
        !sent.stored()) {
        return sent;
    }
    bool answered = false;
    if (UploadResult secured = secureData(data.fd, data.tls, answered, control);
        !secured.stored()) {
        return secured;
    }
    FtpReply reply;
    do {
        if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
            !got.stored()) {
            return got;
        }
    } while (answered && reply.preliminary());
    if (!reply.preliminary()) {
        if (reply.code == 421) {
            m_control.close();
        }
        return refusedBy(reply);
    }
    FromOffset counted(control, from);
    if (control != nullptr) {
        control->sent(from);
    }
    UploadResult moved = sendData(data, file.fd(), static_cast<std::uint64_t>(file.size() - start),
                                  control != nullptr ? &counted : nullptr, m_timeouts.stall);
    if (UploadResult ended = endOfData(data, moved, false, m_control, reply, control, m_timeouts);
        !ended.stored()) {
        return ended;
    }
    if (UploadResult got = m_control.reply(reply, control, m_timeouts.response); !got.stored()) {
        return got;
    }
    data.close();
    if (reply.code == 421) {
        m_control.close();
    }
    return reply.completed() ? UploadResult::success() : refusedBy(reply);
}

UploadResult PipelinedFtpConnection::readListing(const std::string& line, std::string& body,
                                                 TransferControl* control) {
    return receive(line, 0, 0, body, control);
}

UploadResult PipelinedFtpConnection::passiveNow(int& port, TransferControl* control) {
    if (m_control.lost()) {
        return lost();
    }
    if (UploadResult sent = askPassive(control); !sent.stored()) {
        return sent;
    }
    bool outOfOrder = false;
    UploadResult passive = passivePort(port, outOfOrder, control);
    if (outOfOrder) {
        // Nothing else was due: a server out of step is not talked to any further.
        m_control.close();
        passive.kind = FailureKind::ConnectionLost;
    }
    return passive;
}

UploadResult PipelinedFtpConnection::receive(const std::string& line, std::uint64_t from,
                                             std::size_t most, std::string& body,
                                             TransferControl* control) {
    int port = 0;
    if (UploadResult passive = passiveNow(port, control); !passive.stored()) {
        return passive;
    }
    DataSocket data;
    if (UploadResult opened = openData(port, data.fd, control); !opened.stored()) {
        return opened;
    }
    // The REST right before its transfer: a restart point left behind by a refused one
    // would otherwise start a later upload in the middle of its file.
    if (from > 0) {
        if (UploadResult rest = expect("REST " + std::to_string(from), '3', control);
            !rest.stored()) {
            return rest;
        }
    }
    if (UploadResult sent = m_control.send(line, control, m_timeouts.response); !sent.stored()) {
        return sent;
    }
    bool answered = false;
    if (UploadResult secured = secureData(data.fd, data.tls, answered, control);
        !secured.stored()) {
        return secured;
    }
    FtpReply reply;
    do {
        if (UploadResult got = m_control.reply(reply, control, m_timeouts.response);
            !got.stored()) {
            return got;
        }
    } while (answered && reply.preliminary());
    if (!reply.preliminary()) {
        if (reply.code == 421) {
            m_control.close();
        } else if (from > 0) {
            expect("REST 0", '3', control);  // a server may keep the restart point
        }
        return refusedBy(reply);
    }
    char buffer[16 * 1024];
    for (;;) {
        if (most != 0 && body.size() >= most) {
            break;  // read as far as asked: the rest is not wanted
        }
        const std::size_t wanted =
            most == 0 ? sizeof buffer : std::min(sizeof buffer, most - body.size());
        const ssize_t n = data.recv(buffer, wanted);
        if (n > 0) {
            body.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_control.close();
            return UploadResult::failure(InternetError::ConnectionAborted,
                                         "The data connection was ended.");
        }
        if (UploadResult ready = waitFor(data.fd, data.events(POLLIN), control, m_timeouts.stall);
            !ready.stored()) {
            m_control.close();
            return ready;
        }
    }
    // Closed where the reading stopped: a server with more to send answers the cut transfer
    // (426, or 226 where all of it had left already), which is read past all the same.
    const bool cut = most != 0 && body.size() >= most;
    data.close();
    if (UploadResult got = m_control.reply(reply, control, m_timeouts.response); !got.stored()) {
        return got;
    }
    if (cut) {
        if (reply.code == 421) {
            m_control.close();
        }
        return UploadResult::success();
    }
    return reply.completed() ? UploadResult::success() : refusedBy(reply);
}

// A folder's listing in reply to "STAT path", with a TYPE I sent behind it, whose "200"
// every server gives: any other reply, or a line of no reply, between the two shows that a
// name in the listing held a line end and a reply code, which ended the listing early; its
// rest is read past, up to that 200, and the connection lists the other way from then on.
// Nothing when the server gave no listing (or such a broken one): then a LIST or MLSD is
// made instead.
std::optional<UploadResult> PipelinedFtpConnection::statListing(const std::string& path,
                                                                std::string& body,
                                                                TransferControl* control) {
    if (m_statRefused || path.empty() || lsMayMisread(path)) {
        return std::nullopt;
    }
    if (UploadResult sent =
            m_control.send("STAT " + path + "\r\nTYPE I", control, m_timeouts.response);
        !sent.stored()) {
        return sent;
    }
    FtpReply stat, after;
    bool cut = false;  // the listing's rest came after its reply
    m_control.keepLines(true);
    UploadResult got = m_control.reply(stat, control, m_timeouts.response);
    while (got.stored() && stat.code != 421) {
        got = m_control.reply(after, control, m_timeouts.response);
        if (after.code == 200 || after.code == 421) {
            break;
        }
        cut = true;
    }
    m_control.keepLines(false);
    if (!got.stored()) {
        return got;
    }
    if (stat.code == 421 || after.code == 421) {
        m_control.close();
        return refusedBy(stat.code == 421 ? stat : after);
    }
    std::optional<std::string> listing =
        !cut && stat.code / 10 == 21 ? statListingBody(stat.lines) : std::nullopt;
    if (!listing) {
        m_statRefused = true;  // a server without STAT of a folder: listed otherwise
        return std::nullopt;
    }
    body += *listing;
    return UploadResult::success();
}

// Whether the server offers MLSD, asked once per connection with FEAT (RFC 3659 names it
// with the MLST feature). A server that refuses FEAT offers nothing.
UploadResult PipelinedFtpConnection::askFeatures(TransferControl* control) {
    if (m_mlsd) {
        return UploadResult::success();
    }
    if (UploadResult sent = m_control.send("FEAT", control, m_timeouts.response); !sent.stored()) {
        return sent;
    }
    FtpReply reply;
    m_control.keepLines(true);
    UploadResult got = m_control.reply(reply, control, m_timeouts.response);
    m_control.keepLines(false);
    if (!got.stored()) {
        return got;
    }
    if (reply.code == 0) {
        m_control.close();  // a line of no reply: the server is out of step
        return lost();
    }
    m_mlsd = reply.completed() && featOffersMlsd(reply.lines);
    return UploadResult::success();
}

// As the libcurl connection lists: STAT where the server answers it with a listing, else
// MLSD where FEAT offers MLST, else LIST; a path that ls would take apart from inside the
// folder, and the way back is the login directory.
UploadResult PipelinedFtpConnection::ListDirectory(const std::string& remoteDir,
                                                   std::vector<RemoteEntry>& entries,
                                                   TransferControl* control) {
    stayConnected(control);
    entries.clear();
    if (m_control.lost()) {
        return lost();
    }
    if (!remoteDir.empty() && !isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    const bool inside = !remoteDir.empty() && !m_directory.empty() && lsMayMisread(remoteDir);
    if (inside) {
        FtpReply reply;
        if (UploadResult entered = command("CWD " + remoteDir, reply, control); !entered.stored()) {
            return entered;
        }
        if (!reply.completed()) {
            return UploadResult::failure(
                FailureKind::Refused, InternetError::ExtendedError,
                "The folder " + printableText(remoteDir) + " does not exist on the server.",
                reply.lastLine);
        }
    }
    std::string body;
    bool mlsd = false;
    UploadResult result = UploadResult::success();
    if (std::optional<UploadResult> stated =
            statListing(inside ? std::string(".") : remoteDir, body, control)) {
        result = *stated;
    } else {
        result = askFeatures(control);
        mlsd = m_mlsd.value_or(false);
        if (result.stored()) {
            const std::string folder =
                inside || remoteDir.empty() ? std::string() : " " + remoteDir;
            result = readListing((mlsd ? "MLSD" : "LIST") + folder, body, control);
        }
    }
    if (inside && !m_control.lost()) {
        if (UploadResult back = expect("CWD " + m_directory, '2', control); !back.stored()) {
            m_control.close();  // in another directory than the uploads' paths assume
            if (result.stored()) {
                result = back.kind == FailureKind::Stopped ? back : lost();
            }
        }
    }
    if (!result.stored()) {
        if (result.kind == FailureKind::Refused && !result.serverReply.empty()) {
            result.description = "The folder " + printableText(remoteDir) + " could not be listed.";
        }
        return result;
    }
    if (mlsd) {
        readMlsdListing(body, entries);
        return result;
    }
    readUnixListing(body, entries);
    if (!remoteDir.empty() && !inside && mayNotBeTheFolder(remoteDir, entries)) {
        bool entered = false;
        std::string refusal;
        if (UploadResult check = enterFolder(remoteDir, entered, control, &refusal);
            !check.stored()) {
            return check;
        }
        if (!entered && !m_directory.empty()) {
            entries.clear();
            return UploadResult::failure(
                FailureKind::Refused, InternetError::ExtendedError,
                "The folder " + printableText(remoteDir) + " does not exist on the server.",
                refusal);
        }
    }
    return result;
}
