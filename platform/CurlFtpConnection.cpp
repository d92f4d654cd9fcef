// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CurlFtpConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/CertificateCheck.h"
#include "platform/CurlListing.h"
#include "platform/CurlSocketClose.h"
#include "platform/CurlUpload.h"
#include "platform/FtpReplies.h"
#include "platform/PrintableText.h"

namespace {

constexpr long kUploadBufferSize = 512 * 1024;

// The one place where libcurl's result becomes our error: the server's last reply, when
// it says more than libcurl's code, and otherwise the error both connections give.
CInternetException internetError(CURLcode code, const std::string& lastReply) {
    using namespace InternetError;
    const bool errorReply = !lastReply.empty() && (lastReply[0] == '4' || lastReply[0] == '5');
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return curlError(CURLE_COULDNT_RESOLVE_HOST);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OUT_OF_MEMORY:
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl reports a "421" reply (the server is busy or closing) as a time-out.
            if (lastReply.starts_with("421")) {
                return {ExtendedError, lastReply};
            }
            break;
        case CURLE_LOGIN_DENIED:
            if (!lastReply.empty()) {
                return {ExtendedError, lastReply};
            }
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASS_REPLY:
        case CURLE_REMOTE_ACCESS_DENIED:
            if (!lastReply.empty()) {
                return {ExtendedError, lastReply};
            }
            return {ConnectionAborted, "The connection with the server was ended."};
        case CURLE_USE_SSL_FAILED:
            return {SecureChannelError, "The server does not offer FTP over TLS."};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return {SecureChannelError, "A secure connection with the server could not be made."};
        default:  // the connection's end (CURLE_GOT_NOTHING, ...) and every other code
            if (errorReply) {
                return {ExtendedError, lastReply};
            }
            break;
    }
    return curlError(code);
}

// The URL path for a remote path: each segment escaped on its own, and a leading "/"
// written as "%2F" so the server gets the absolute path.
std::optional<std::string> urlPathOf(CURL* curl, std::string_view remote) {
    std::string path;
    if (remote.starts_with('/')) {
        path = "%2F";
        remote.remove_prefix(1);
    }
    if (!appendEscapedPath(curl, remote, path)) {
        return std::nullopt;
    }
    return path;
}

// The upload's data connection could not be made the way it was tried: in passive mode the
// server refused EPSV and PASV, or its data port could not be reached; in active mode the
// server refused PORT/EPRT, could not connect back (425), or never did.
bool dataConnectionFailed(bool active, CURLcode code, const std::string& lastReply) {
    if (active) {
        return code == CURLE_FTP_PORT_FAILED || code == CURLE_FTP_ACCEPT_FAILED ||
               code == CURLE_FTP_ACCEPT_TIMEOUT ||
               ((code == CURLE_UPLOAD_FAILED || code == CURLE_REMOTE_FILE_NOT_FOUND ||
                 code == CURLE_FTP_COULDNT_RETR_FILE) &&
                lastReply.starts_with("425"));
    }
    return code == CURLE_FTP_WEIRD_PASV_REPLY || code == CURLE_FTP_CANT_GET_HOST ||
           code == CURLE_COULDNT_CONNECT;
}

// The hold on an upload that resumes at `from`: libcurl counts only the bytes of its own
// request, the caller the bytes of the file.
class FromOffset final : public TransferControl {
public:
    FromOffset(TransferControl& inner, std::uint64_t from) : m_inner(inner), m_from(from) {}
    bool stopRequested() const override { return m_inner.stopRequested(); }
    void sent(std::uint64_t bytes) override { m_inner.sent(m_from + bytes); }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        m_inner.contentRead(offset, data, size);
    }

private:
    TransferControl& m_inner;
    std::uint64_t m_from;
};

int portOf(const curl_sockaddr* address) {
    sockaddr_storage storage{};
    std::memcpy(&storage, &address->addr, std::min<size_t>(address->addrlen, sizeof storage));
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return -1;
}

}  // namespace

CurlFtpConnection::CurlFtpConnection(const FtpServerName& server, DataConnections dataConnections,
                                     const InternetTimeouts& timeouts,
                                     std::shared_ptr<CertificateCheck> check)
    : m_easy(curl_easy_init()),
      m_curl(m_easy.get()),
      m_baseUrl(server.url()),
      m_port(server.port),
      m_stall(timeouts.stall) {
    if (m_curl == nullptr) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    const bool tls =
        server.security == FtpSecurity::ExplicitTls || server.security == FtpSecurity::ImplicitTls;
    m_clearText = !tls;
    makeDriver();
    if (tls && check == nullptr) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    // Active mode is never used over TLS: routers cannot see the encrypted PORT command,
    // and this libcurl can report an active-mode upload over TLS as stored while the
    // server got an empty file.
    m_active = !tls && dataConnections == DataConnections::ActiveFirst;
    m_switched = tls;
    // No proxy among the common options: active mode cannot pass one.
    setUpCommon(m_curl, timeouts, &CurlFtpConnection::openSocket, this);
    setUp(m_curl, CURLOPT_PROTOCOLS_STR, tls ? "ftp,ftps" : "ftp");
    setUp(m_curl, CURLOPT_FTPPORT, m_active ? "-" : nullptr);
    if (tls) {
        // TLS before the login and on every data connection (PROT P), never falling back
        // to clear text; data connections resume the control connection's TLS session
        // through m_tlsSessions rather than libcurl's own cache.
        m_check = std::move(check);
        setUp(m_curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        setUp(m_curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        setUp(m_curl, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
        setUp(m_curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        setUp(m_curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        // The certificate check takes the place of libcurl's verification of the chain and
        // the name; libcurl still refuses a handshake whose result the check did not pass,
        // so a check that never ran cannot let a connection through.
        setUp(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
        setUp(m_curl, CURLOPT_SSL_VERIFYHOST, 0L);
        // libcurl would read the system's whole authority bundle for each handshake, every
        // data connection's among them, only for the check to decide in its place: the
        // check keeps one store of authorities for every connection instead.
        setUp(m_curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        setUp(m_curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        setUp(m_curl, CURLOPT_SSL_CTX_FUNCTION, &CurlFtpConnection::sslContext);
        setUp(m_curl, CURLOPT_SSL_CTX_DATA, this);
    }
    setUp(m_curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    setUp(m_curl, CURLOPT_PATH_AS_IS, 1L);
    setUp(m_curl, CURLOPT_TRANSFERTEXT, 0L);
    setUp(m_curl, CURLOPT_FRESH_CONNECT, 0L);
    setUp(m_curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    setUp(m_curl, CURLOPT_ACCEPTTIMEOUT_MS, curlMilliseconds(timeouts.accept));
    setUp(m_curl, CURLOPT_SOCKOPTFUNCTION, &CurlFtpConnection::checkSocket);
    setUp(m_curl, CURLOPT_SOCKOPTDATA, this);
    setUp(m_curl, CURLOPT_CLOSESOCKETFUNCTION, &CurlFtpConnection::closeSocket);
    setUp(m_curl, CURLOPT_CLOSESOCKETDATA, this);
    setUp(m_curl, CURLOPT_WRITEFUNCTION, &CurlFtpConnection::keepBody);
    setUp(m_curl, CURLOPT_WRITEDATA, this);
    setUp(m_curl, CURLOPT_HEADERFUNCTION, &CurlFtpConnection::keepReply);
    setUp(m_curl, CURLOPT_HEADERDATA, this);
    // libcurl tells of the commands it sends only to a debug function, and only when
    // verbose; nothing is printed.
    setUp(m_curl, CURLOPT_DEBUGFUNCTION, &CurlFtpConnection::watchCommands);
    setUp(m_curl, CURLOPT_DEBUGDATA, this);
    setUp(m_curl, CURLOPT_VERBOSE, 1L);
}

CurlFtpConnection::~CurlFtpConnection() {
    Close();
}

std::unique_ptr<CurlFtpConnection> CurlFtpConnection::open(
    const FtpServerName& server, const std::string& user, const std::string& password,
    DataConnections dataConnections, const InternetTimeouts& timeouts,
    std::shared_ptr<CertificateCheck> check, TransferControl* control) {
    std::unique_ptr<CurlFtpConnection> connection(
        new CurlFtpConnection(server, dataConnections, timeouts, std::move(check)));
    connection->logIn(user, password, control);
    return connection;
}

void CurlFtpConnection::logIn(const std::string& user, const std::string& password,
                              TransferControl* control) {
    checkSendable(user, password);
    // A request for no body on the server's root logs in and asks for the current
    // directory, and leaves the connection open for the uploads.
    m_lastReply.clear();
    m_login = control;
    const CURLcode result = logInTo(m_curl, *m_driver, m_baseUrl, user, password, control);
    m_login = nullptr;
    if (result != CURLE_OK) {
        if (m_check != nullptr) {
            throwIfRefused(m_check->refused());
        }
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            throw stoppedError();
        }
        throw internetError(result, m_lastReply);
    }
    m_loggedIn = true;
    if (!controlConnectionAlive()) {
        throw CInternetException(InternetError::ConnectionAborted,
                                 "The connection with the server was ended.");
    }
    m_directory = prepareUploads(m_curl);
}

// Gives up the control connection and logs in again on a new one with the account the
// handle still holds, keeping the data connections' way. False when that fails; the
// connection is lost then.
bool CurlFtpConnection::reopen(TransferControl* control) {
    // The old connection is out of step or waits on a server that does not answer: it is
    // cut instead of being ended with a QUIT whose reply would never come in time.
    if (m_controlSocket != CURL_SOCKET_BAD) {
        ::shutdown(m_controlSocket, SHUT_RDWR);
    }
    m_driver.reset();
    m_loggedIn = false;
    m_activeProven = false;
    try {
        makeDriver();
        setUp(m_curl, CURLOPT_UPLOAD, 0L);
        setUp(m_curl, CURLOPT_NOBODY, 1L);
        setUp(m_curl, CURLOPT_URL, m_baseUrl.c_str());
        if (m_driver->perform(control) == CURLE_OK && controlConnectionAlive()) {
            m_loggedIn = true;
            prepareUploads(m_curl);
            return true;
        }
    } catch (const CInternetException&) {
    }
    m_lost = true;
    return false;
}

bool CurlFtpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_curl != nullptr ? m_directory : std::string();
    return !directory.empty();
}

UploadResult CurlFtpConnection::PutFile(const std::string& localFile, const std::string& remoteFile,
                                        TransferControl* control) {
    return put(localFile, remoteFile, 0, control);
}

UploadResult CurlFtpConnection::ResumeFile(const std::string& localFile,
                                           const std::string& remoteFile, std::uint64_t from,
                                           TransferControl* control) {
    if (control == nullptr) {
        return put(localFile, remoteFile, from, nullptr);
    }
    FromOffset counted(*control, from);
    return put(localFile, remoteFile, from, &counted);
}

// STOR from the start of the file, or APPE of what follows `from`.
UploadResult CurlFtpConnection::put(const std::string& localFile, const std::string& remoteFile,
                                    std::uint64_t from, TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    const std::optional<std::string> path =
        isStorablePath(remoteFile) ? urlPathOf(m_curl, remoteFile) : std::nullopt;
    if (!path) {
        return unsendablePath();
    }
    const LocalFile file(localFile);
    const auto start = static_cast<off_t>(from);
    if (!file.isRegular() || file.size() < start || ::lseek(file.fd(), start, SEEK_SET) != start) {
        return unreadableFile();
    }
    if (!controlConnectionAlive()) {
        m_lost = true;
        return lostConnection();
    }
    m_outOfStep = false;
    m_strangerRefused = false;
    const std::string url = m_baseUrl + *path;
    std::string note;
    CURLcode result = proveActiveMode(control);
    if (result == CURLE_OK) {
        result = upload(url, file.fd(), from, file.size() - start, control);
    }
    // The first way could not make the data connection, and nothing was stored: the upload
    // goes once more the other way, and so do all later ones. (Passive mode fails before
    // the upload is asked for; an active-mode upload that failed may have been started,
    // which only a STOR may try again: it begins the file anew, where an APPE would add
    // to what the first try may have left.)
    if (result != CURLE_OK && !m_switched && !m_strangerRefused &&
        dataConnectionFailed(m_active, result, m_lastReply) &&
        ((m_active && from == 0) || !m_storSent) && ::lseek(file.fd(), start, SEEK_SET) == start &&
        switchWay(result, control, note)) {
        result = proveActiveMode(control);
        if (result == CURLE_OK) {
            result = upload(url, file.fd(), from, file.size() - start, control);
        }
    }
    UploadResult outcome = transferResult(result, control);
    if (outcome.note.empty()) {
        outcome.note = std::move(note);
    }
    return outcome;
}

// Switches the data connections to the other way, for good. A server that never connected
// back in active mode may still answer later and so put the control connection out of
// step: it is opened again, and `note` says so. False when the connection cannot go on.
bool CurlFtpConnection::switchWay(CURLcode failure, TransferControl* control, std::string& note) {
    m_switched = true;
    if (!setActive(!m_active)) {
        return false;
    }
    if (failure != CURLE_FTP_ACCEPT_TIMEOUT) {
        return controlConnectionAlive();
    }
    const bool reopened = reopen(control);
    note = reopened ? "The server did not connect back in active mode; the connection was "
                      "opened again in passive mode."
                    : "The server did not connect back in active mode, and the connection "
                      "could not be opened again.";
    return reopened;
}

// Where libcurl itself has left the control connection out of step (it answered a refused
// upload over TLS with a command of its own) or closed it (with the stranger's data
// connection), through no fault of the server's: a new control connection lets the rest
// of the files go, and the outcome's note tells of it.
void CurlFtpConnection::recoverFromClientFault(UploadResult& outcome, TransferControl* control) {
    if (m_lost || !(m_outOfStep || m_strangerRefused || m_dataTlsRefused) ||
        outcome.status == UploadResult::Status::Stopped) {
        return;
    }
    const bool reopened = reopen(control);
    if (m_dataTlsRefused) {
        outcome.note = reopened ? "The connection was opened again after the server refused the "
                                  "secure data connection."
                                : "The connection could not be opened again after the server "
                                  "refused the secure data connection.";
    } else if (m_strangerRefused) {
        outcome.note = reopened ? "The connection was opened again after the refused data "
                                  "connection."
                                : "The connection could not be opened again after the refused "
                                  "data connection.";
    } else {
        outcome.note = reopened ? "The connection was out of step after the refusal and was "
                                  "opened again."
                                : "The connection was out of step after the refusal and could "
                                  "not be opened again.";
    }
}

// The outcome of a transfer (an upload or a listing) that libcurl ended with `code`. Two
// failures of the data connection alone are told apart from a lost connection, since the
// control connection (opened again where libcurl gave it up) goes on: a stranger's data
// connection that was refused, and a TLS handshake on a data connection that the server
// broke off (pyftpdlib drops one begun before the transfer's command, as libcurl begins
// it). Neither says anything about the file or the server's other files, so both are
// failures of this transfer alone, as a refusal is.
UploadResult CurlFtpConnection::transferResult(CURLcode code, TransferControl* control) {
    m_dataTlsRefused = false;
    UploadResult outcome = resultOf(code, control);
    if (outcome.status != UploadResult::Status::Failed) {
        return outcome;
    }
    if (m_strangerRefused) {
        outcome = UploadResult::failure(
            FailureKind::Refused, InternetError::CannotConnect,
            "A data connection from an address other than the server's was refused.");
    } else if (!m_clearText && m_tlsSessions.dataHandshakeBroken() &&
               outcome.kind != FailureKind::Refused && outcome.kind != FailureKind::Transient) {
        m_dataTlsRefused = true;
        outcome = UploadResult::failure(FailureKind::Refused, InternetError::SecureChannelError,
                                        "The server refused the secure data connection.");
    }
    recoverFromClientFault(outcome, control);
    return outcome;
}

// Before the first upload in active mode on a control connection: a listing of the login
// directory, whose data connection the server has to open. A server that cannot connect
// back fails this, before any upload could have emptied an existing file. CURLE_OK when
// active mode is not in use, or the server connected back, or the server refused the
// listing for a reason of its own (then this proves nothing and the uploads go ahead).
CURLcode CurlFtpConnection::proveActiveMode(TransferControl* control) {
    if (!m_active || m_activeProven) {
        return CURLE_OK;
    }
    CURLcode result = curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_DIRLISTONLY, 1L);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_URL, m_baseUrl.c_str());
    }
    if (result == CURLE_OK) {
        m_lastReply.clear();
        m_storSent = false;
        result = m_driver->perform(control);
    }
    if (curl_easy_setopt(m_curl, CURLOPT_DIRLISTONLY, 0L) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L) != CURLE_OK) {
        return CURLE_FAILED_INIT;
    }
    // A server that tries to connect back and cannot may not answer the listing before
    // libcurl stops waiting for its reply: that is the same failure.
    if (result == CURLE_OPERATION_TIMEDOUT) {
        return CURLE_FTP_ACCEPT_TIMEOUT;
    }
    if (result == CURLE_OK || (!dataConnectionFailed(true, result, m_lastReply) &&
                               result != CURLE_ABORTED_BY_CALLBACK && controlConnectionAlive())) {
        m_activeProven = true;
        return CURLE_OK;
    }
    return result;
}

bool CurlFtpConnection::setActive(bool active) {
    if (curl_easy_setopt(m_curl, CURLOPT_FTPPORT, active ? "-" : nullptr) != CURLE_OK) {
        return false;
    }
    m_active = active;
    m_activeProven = false;
    return true;
}

UploadResult CurlFtpConnection::commandResult(CURLcode code, char expected,
                                              TransferControl* control) {
    if (code != CURLE_OK) {
        return resultOf(code, control);
    }
    if (m_lastReply.starts_with(expected)) {
        return UploadResult::success();
    }
    return UploadResult::failure(InternetError::ExtendedError, m_lastReply, m_lastReply);
}

UploadResult CurlFtpConnection::FileSize(const std::string& remoteFile, std::uint64_t& size,
                                         TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    UploadResult result =
        commandResult(commands({"TYPE I", "SIZE " + remoteFile}, control), '2', control);
    if (!result.stored()) {
        return result;
    }
    const std::optional<std::uint64_t> value = sizeOfReply(m_lastReply);
    if (!value) {
        return UploadResult::failure(InternetError::ExtendedError, m_lastReply, m_lastReply);
    }
    size = *value;
    return result;
}

UploadResult CurlFtpConnection::ReadFile(const std::string& remoteFile, std::uint64_t from,
                                         std::size_t most, std::string& bytes,
                                         TransferControl* control) {
    bytes.clear();
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    const std::optional<std::string> path =
        isStorablePath(remoteFile) ? urlPathOf(m_curl, remoteFile) : std::nullopt;
    if (!path) {
        return unsendablePath();
    }
    if (most == 0) {
        return UploadResult::success();
    }
    if (!controlConnectionAlive()) {
        m_lost = true;
        return lostConnection();
    }
    m_body = &bytes;
    m_bodyLimit = most;
    m_bodyCut = false;
    const CURLcode result =
        download(m_baseUrl + *path, nullptr, static_cast<curl_off_t>(from), control);
    m_body = nullptr;
    m_bodyLimit = 0;
    if (m_bodyCut && result != CURLE_ABORTED_BY_CALLBACK && !m_lost) {
        // Read as far as asked. Whether the server's answer to the cut-off transfer ("426")
        // is still to come or libcurl has given up the connection, a new one is in step.
        return reopen(control) ? UploadResult::success() : lostConnection();
    }
    if ((result == CURLE_PARTIAL_FILE || result == CURLE_BAD_DOWNLOAD_RESUME) && !m_lost) {
        // The file's size ("SIZE", or the "150" reply) and what came disagree: not what a
        // copy that is as it was gives. libcurl may have given up the connection meanwhile.
        bytes.clear();
        if (!controlConnectionAlive() && !reopen(control)) {
            return lostConnection();
        }
        return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                     "The server sent another length of the file than it gave.");
    }
    UploadResult outcome = transferResult(result, control);
    if (!outcome.stored()) {
        bytes.clear();
    }
    return outcome;
}

// RNFR, then RNTO once the server has the name: two commands, as FTP has no other way.
UploadResult CurlFtpConnection::RenameFile(const std::string& from, const std::string& to,
                                           TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(from) || !isStorablePath(to)) {
        return unsendablePath();
    }
    UploadResult result = commandResult(command("RNFR " + from, control), '3', control);
    if (result.stored()) {
        result = commandResult(command("RNTO " + to, control), '2', control);
    }
    return result;
}

UploadResult CurlFtpConnection::DeleteFile(const std::string& path, TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(path)) {
        return unsendablePath();
    }
    return commandResult(command("DELE " + path, control), '2', control);
}

UploadResult CurlFtpConnection::RemoveDirectory(const std::string& remoteDir,
                                                TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    // The server refuses a folder that is not empty: what somebody else put there stays.
    return commandResult(command("RMD " + remoteDir, control), '2', control);
}

UploadResult CurlFtpConnection::MakeDirectory(const std::string& remoteDir,
                                              TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    if (!controlConnectionAlive()) {
        m_lost = true;
        return lostConnection();
    }
    CURLcode result = command("MKD " + remoteDir, control);
    if (result != CURLE_OK || m_lastReply.starts_with('2')) {
        return resultOf(result, control);
    }
    // A refusal does not tell an existing folder from a failure: "550 File exists" also
    // stands for a file in the way, and a text holding "exist" for a missing parent. Only
    // entering the folder (and going back to the login directory) shows a folder there.
    const std::string refusal = m_lastReply;
    bool entered = false;
    result = enterFolder(remoteDir, control, entered);
    if (result != CURLE_OK) {
        return resultOf(result, control);
    }
    if (entered) {
        UploadResult there = UploadResult::success();
        there.existed = true;
        return there;
    }
    return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                 "The folder " + printableText(remoteDir) + " could not be made.",
                                 refusal);
}

// Whether `remoteDir` is a folder the account can enter: CWD into it, and back to the login
// directory. Without the login directory there is no way back, and nothing is tried
// (`entered` stays false). A connection that cannot go back is lost.
CURLcode CurlFtpConnection::enterFolder(const std::string& remoteDir, TransferControl* control,
                                        bool& entered) {
    entered = false;
    if (m_directory.empty()) {
        return CURLE_OK;
    }
    CURLcode result = command("CWD " + remoteDir, control);
    if (result != CURLE_OK || !m_lastReply.starts_with('2')) {
        return result;
    }
    result = command("CWD " + m_directory, control);
    if (result == CURLE_OK && !m_lastReply.starts_with('2')) {
        result = CURLE_REMOTE_ACCESS_DENIED;
    }
    if (result != CURLE_OK) {
        m_lost = true;  // in another directory than the uploads' paths assume
        return result;
    }
    entered = true;
    return CURLE_OK;
}

// A folder's listing in reply to "STAT path", whose path the server takes apart as ls
// takes its arguments (pure-ftpd splits it at blanks): only a path with nothing in it that
// ls reads as a pattern, an option or a second name is asked for this way. A NOOP follows
// on the same request: a reply to it other than 200 shows that a name in the listing held
// a line end and a reply code, which ended the listing early and left its rest on the
// control connection; the connection is then opened again (`reopened`) and the caller
// lists the other way.
std::optional<CURLcode> CurlFtpConnection::statListing(const std::string& remoteDir,
                                                       std::string& body, bool& reopened,
                                                       TransferControl* control) {
    reopened = false;
    if (m_statRefused || remoteDir.empty() || m_lost || lsMayMisread(remoteDir)) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    m_replyLines = &lines;
    const CURLcode result = commands({"STAT " + remoteDir, "NOOP"}, control);
    m_replyLines = nullptr;
    if (result != CURLE_OK) {
        return result;
    }
    // "213-Status follows:", the listing's lines, "213 End of status", "200 NOOP ok".
    const auto isFinal = [](const std::string& line) {
        return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) &&
               std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
    };
    // The STAT reply ends at its first final line; the NOOP's follows.
    std::size_t end = 0;
    while (end < lines.size() && !isFinal(lines[end])) {
        ++end;
    }
    const bool inStep = end + 2 == lines.size() && isFinal(lines.back());
    if (inStep && (lines[end].size() < 3 || lines[end][0] != '2' || lines[end][1] != '1')) {
        m_statRefused = true;  // a server without STAT of a folder: listed otherwise
        return std::nullopt;
    }
    if (!inStep || !lines.back().starts_with("200")) {
        // The STAT reply was cut short by a name: what was read of it cannot be trusted,
        // and the connection is out of step.
        reopened = reopen(control);
        if (!reopened) {
            return CURLE_WEIRD_SERVER_REPLY;
        }
        return std::nullopt;
    }
    lines.pop_back();  // the NOOP's
    std::optional<std::string> listing = statListingBody(lines);
    if (!listing) {
        m_statRefused = true;
        return std::nullopt;
    }
    body += *listing;
    return CURLE_OK;
}

// Whether the server offers MLSD, asked once per connection with FEAT (RFC 3659 names it
// with the MLST feature). A server that refuses FEAT offers nothing.
bool CurlFtpConnection::offersMlsd(TransferControl* control) {
    if (m_mlsd != Mlsd::Unknown) {
        return m_mlsd == Mlsd::Offered;
    }
    std::vector<std::string> lines;
    m_replyLines = &lines;
    const CURLcode result = command("FEAT", control);
    m_replyLines = nullptr;
    if (result != CURLE_OK) {
        return false;  // the caller's request meets the same fault
    }
    m_mlsd = featOffersMlsd(lines) ? Mlsd::Offered : Mlsd::NotOffered;
    return m_mlsd == Mlsd::Offered;
}

// One listing of `url` (a folder's, ending in "/") into m_body.
CURLcode CurlFtpConnection::list(const std::string& url, bool mlsd, TransferControl* control) {
    return download(url, mlsd ? "MLSD" : nullptr, 0, control);
}

// One transfer from the server over a data connection (a listing, or a file from `from`
// on, with `request` in place of libcurl's own command where given) into m_body; the
// handle is put back for uploads afterwards.
CURLcode CurlFtpConnection::download(const std::string& url, const char* request, curl_off_t from,
                                     TransferControl* control) {
    CURLcode result = curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, request);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_RESUME_FROM_LARGE, from);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    }
    if (result == CURLE_OK) {
        m_lastReply.clear();
        m_storSent = false;
        m_outOfStep = false;
        m_strangerRefused = false;
        m_tlsSessions.beginRequest();
        result = m_driver->perform(control);
    }
    if (curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0}) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L) != CURLE_OK) {
        m_lost = true;  // the handle cannot be set back for uploads
    }
    return result;
}

UploadResult CurlFtpConnection::ListDirectory(const std::string& remoteDir,
                                              std::vector<RemoteEntry>& entries,
                                              TransferControl* control) {
    entries.clear();
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    std::optional<std::string> path = std::string();
    if (!remoteDir.empty()) {
        path = isStorablePath(remoteDir) ? urlPathOf(m_curl, remoteDir) : std::nullopt;
        if (!path) {
            return unsendablePath();
        }
        *path += '/';
    }
    if (!controlConnectionAlive()) {
        m_lost = true;
        return lostConnection();
    }
    // A path that a server reading it as ls would take apart is listed from inside the
    // folder (CWD takes its argument whole), with no argument, and the way back is the
    // login directory.
    const bool inside = !remoteDir.empty() && !m_directory.empty() && lsMayMisread(remoteDir);
    const auto enter = [&]() -> std::optional<UploadResult> {
        const CURLcode entered = command("CWD " + remoteDir, control);
        if (entered != CURLE_OK) {
            return resultOf(entered, control);
        }
        if (!m_lastReply.starts_with('2')) {
            return UploadResult::failure(
                FailureKind::Refused, InternetError::ExtendedError,
                "The folder " + printableText(remoteDir) + " does not exist on the server.",
                m_lastReply);
        }
        return std::nullopt;
    };
    if (inside) {
        if (auto failed = enter()) {
            return *failed;
        }
    }
    std::string body;
    // STAT answers on the control connection, in two round trips where a listing over a
    // data connection takes four or five; a server that will not is asked the usual way.
    bool mlsd = false;
    bool reopened = false;
    const std::optional<CURLcode> stated =
        statListing(inside ? std::string(".") : remoteDir, body, reopened, control);
    CURLcode result = CURLE_OK;
    if (stated) {
        result = *stated;
    } else {
        if (inside && reopened) {
            if (auto failed = enter()) {
                return *failed;
            }
        }
        mlsd = offersMlsd(control);
        m_body = &body;
        result = m_lost ? CURLE_SEND_ERROR
                        : list(m_baseUrl + (inside ? std::string() : *path), mlsd, control);
        m_body = nullptr;
    }
    if (inside && !m_lost) {
        const CURLcode back = command("CWD " + m_directory, control);
        if (back != CURLE_OK || !m_lastReply.starts_with('2')) {
            m_lost = true;  // in another directory than the uploads' paths assume
            if (result == CURLE_OK) {
                result = back != CURLE_OK ? back : CURLE_REMOTE_ACCESS_DENIED;
            }
        }
    }
    if (result != CURLE_OK) {
        UploadResult outcome = transferResult(result, control);
        if (outcome.kind == FailureKind::Refused && !outcome.serverReply.empty()) {
            outcome.description =
                "The folder " + printableText(remoteDir) + " could not be listed.";
        }
        return outcome;
    }
    if (mlsd) {
        readMlsdListing(body, entries);
        return UploadResult::success();
    }
    readUnixListing(body, entries);
    if (!remoteDir.empty() && !inside && mayNotBeTheFolder(remoteDir, entries)) {
        const std::string reply = m_lastReply;
        bool entered = false;
        result = enterFolder(remoteDir, control, entered);
        if (result != CURLE_OK) {
            return resultOf(result, control);
        }
        if (!entered) {
            entries.clear();
            return UploadResult::failure(
                FailureKind::Refused, InternetError::ExtendedError,
                "The folder " + printableText(remoteDir) + " does not exist on the server.",
                m_lastReply.starts_with('5') || m_lastReply.starts_with('4') ? m_lastReply : reply);
        }
    }
    return UploadResult::success();
}

// Sends one command on the control connection, outside any transfer, and keeps its reply
// in m_lastReply. libcurl drops the connection when a command it sends for us is refused,
// so it is told to take no notice ("*"): the reply says how it went. Every request of the
// handle is an upload but this one; it is put back to that afterwards.
CURLcode CurlFtpConnection::command(const std::string& line, TransferControl* control) {
    return commands({line}, control);
}

// Several commands in one request, each sent whatever the reply to the one before; the
// last one's reply is kept.
CURLcode CurlFtpConnection::commands(const std::vector<std::string>& lines,
                                     TransferControl* control) {
    curl_slist* commands = nullptr;
    for (const std::string& line : lines) {
        curl_slist* longer = curl_slist_append(commands, ("*" + line).c_str());
        if (longer == nullptr) {
            curl_slist_free_all(commands);
            return CURLE_OUT_OF_MEMORY;
        }
        commands = longer;
    }
    CURLcode result = curl_easy_setopt(m_curl, CURLOPT_QUOTE, commands);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_URL, m_baseUrl.c_str());
    }
    if (result == CURLE_OK) {
        m_lastReply.clear();
        result = m_driver->perform(control);
    }
    if (curl_easy_setopt(m_curl, CURLOPT_QUOTE, nullptr) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 0L) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L) != CURLE_OK) {
        m_lost = true;  // the handle cannot be set back for uploads
    }
    curl_slist_free_all(commands);
    if (result == CURLE_OK && m_lastReply.empty()) {
        result = CURLE_WEIRD_SERVER_REPLY;  // no reply was seen: the connection is out of step
        m_lost = true;
    }
    return result;
}

// The one place where an upload's outcome becomes our result.
UploadResult CurlFtpConnection::resultOf(CURLcode code, TransferControl* control) {
    if (code == CURLE_OK) {
        return UploadResult::success();
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && control != nullptr && control->stopRequested()) {
        m_lost = true;  // the upload was cut off in mid-stream: the connection is out of step
        return UploadResult::stopped();
    }
    const CInternetException error = internetError(code, m_lastReply);
    const bool errorReply =
        !m_lastReply.empty() && (m_lastReply[0] == '4' || m_lastReply[0] == '5');
    return UploadResult::failure(error.code(), error.description().value_or(""),
                                 errorReply ? m_lastReply : std::string());
}

CURLcode CurlFtpConnection::upload(const std::string& url, int fd, std::uint64_t from,
                                   curl_off_t size, TransferControl* control) {
    m_lastReply.clear();
    m_storSent = false;
    m_tlsSessions.beginRequest();
    if (curl_easy_setopt(m_curl, CURLOPT_APPEND, from > 0 ? 1L : 0L) != CURLE_OK) {
        return CURLE_FAILED_INIT;
    }
    const CURLcode result = uploadFile(m_curl, *m_driver, url, fd, from, size, control);
    if (from > 0 && curl_easy_setopt(m_curl, CURLOPT_APPEND, 0L) != CURLE_OK) {
        m_lost = true;  // every later upload would append
    }
    return result;
}

void CurlFtpConnection::Close() {
    if (m_curl != nullptr) {
        m_driver.reset();  // sends QUIT on a live connection
        m_easy.reset();
        m_curl = nullptr;
    }
}

// Whether the control connection is still open with nothing unasked-for waiting on it:
// the end of the stream or an unasked-for reply (such as "421 Timeout") means the server
// has dropped or is dropping it.
bool CurlFtpConnection::controlConnectionAlive() const {
    if (m_controlSocket == CURL_SOCKET_BAD) {
        return false;
    }
    pollfd waiting{m_controlSocket, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = poll(&waiting, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// Whether `socket` comes from the address the control connection goes to.
bool CurlFtpConnection::isServerAddress(curl_socket_t socket) const {
    sockaddr_storage server{}, peer{};
    socklen_t serverLength = sizeof server, peerLength = sizeof peer;
    if (m_controlSocket == CURL_SOCKET_BAD ||
        getpeername(m_controlSocket, reinterpret_cast<sockaddr*>(&server), &serverLength) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
        server.ss_family != peer.ss_family) {
        return false;
    }
    if (server.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(server).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
    }
    if (server.ss_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(server).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

size_t CurlFtpConnection::keepReply(char* data, size_t size, size_t count, void* self) {
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    auto* connection = static_cast<CurlFtpConnection*>(self);
    if (connection->m_replyLines != nullptr) {
        connection->m_replyLines->emplace_back(line);
    }
    connection->m_lastReply = printableText(line);
    // The login's own hold hears where it is; a hold that says no before the password
    // goes ends the login here (libcurl takes a short return for a failed write).
    if (TransferControl* login = connection->m_login; login != nullptr) {
        if (line.starts_with("331") && !login->passwordMayGo()) {
            return 0;
        }
        if (line.starts_with("230")) {
            login->loggedIn();
        }
    }
    return size * count;
}

size_t CurlFtpConnection::keepBody(char* data, size_t size, size_t count, void* self) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    std::string* body = connection->m_body;
    if (body == nullptr) {
        return size * count;
    }
    const std::size_t limit = connection->m_bodyLimit;
    if (limit > 0 && body->size() + size * count > limit) {
        body->append(data, limit - body->size());
        connection->m_bodyCut = true;
        return 0;  // libcurl ends the transfer
    }
    body->append(data, size * count);
    return size * count;
}

// Sees each command libcurl sends. This libcurl, when a TLS data connection fails because
// the server refused the upload and closed it, takes that for a failed EPSV and sends
// PASV while the upload's reply is still due: from then on every reply it reads belongs
// to the command before.
int CurlFtpConnection::watchCommands(CURL*, curl_infotype type, char* data, size_t size,
                                     void* self) {
    if (type != CURLINFO_HEADER_OUT) {
        return 0;
    }
    auto* connection = static_cast<CurlFtpConnection*>(self);
    const std::string_view command(data, size);
    const std::string_view verb = command.substr(0, command.find_first_of(" \r\n"));
    if (verb == "STOR" || verb == "APPE" || verb == "RETR" || verb == "LIST" || verb == "MLSD") {
        connection->m_storSent = true;
    } else if (connection->m_storSent &&
               (verb == "PASV" || verb == "EPSV" || verb == "PORT" || verb == "EPRT")) {
        connection->m_outOfStep = true;
    }
    return 0;
}

// libcurl would silently reconnect and log in again when the control connection is gone
// (or breaks as a command is sent on it). After the login, no socket to the server's
// control port may be opened; data connections (a listening socket in active mode, the
// server's data port in passive mode) still can.
curl_socket_t CurlFtpConnection::openSocket(void* self, curlsocktype purpose,
                                            curl_sockaddr* address) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    const bool control = purpose == CURLSOCKTYPE_IPCXN && portOf(address) == connection->m_port;
    if (control && connection->m_loggedIn) {
        return CURL_SOCKET_BAD;
    }
    std::lock_guard lock(connection->m_socketsMutex);
    const curl_socket_t socket = openCurlSocket(address);
    if (socket != CURL_SOCKET_BAD) {
        connection->m_sockets.push_back(socket);
    }
    if (control) {
        connection->m_controlSocket = socket;
        connection->m_controlHandshake = true;
    }
    return socket;
}

// An active-mode data connection is taken only from the server's address: anyone else who
// reaches the listening port first would otherwise be handed the file.
int CurlFtpConnection::checkSocket(void* self, curl_socket_t socket, curlsocktype purpose) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    if (purpose == CURLSOCKTYPE_ACCEPT && !connection->isServerAddress(socket)) {
        connection->m_strangerRefused = true;
        return CURL_SOCKOPT_ERROR;
    }
    return CURL_SOCKOPT_OK;
}

int CurlFtpConnection::closeSocket(void* self, curl_socket_t socket) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    // A TLS data connection that carried a transfer (the server's last reply opened it:
    // 1xx) ends only once the server has read all of it; one that the server refused is
    // closed at once. The socket stays among m_sockets meanwhile, so that a stop can still
    // cut it.
    if (!connection->m_clearText && socket != connection->m_controlSocket &&
        connection->m_lastReply.starts_with('1')) {
        awaitPeerClose(socket, connection->m_stall);
    }
    std::lock_guard lock(connection->m_socketsMutex);
    if (socket == connection->m_controlSocket) {
        connection->m_controlSocket = CURL_SOCKET_BAD;
    }
    std::erase(connection->m_sockets, socket);
    return ::close(socket);
}

void CurlFtpConnection::makeDriver() {
    m_driver = std::make_unique<CurlDriver>(m_curl);
    m_driver->setOnStop([this] { cutSockets(); });
}

// A stop while libcurl waits: in clear text the server is told that the session ends (libcurl
// drops a connection whose request was cut off without a word), then every socket is cut,
// which ends the wait at once. Called on the driver's watcher or the request's thread.
void CurlFtpConnection::cutSockets() {
    std::lock_guard lock(m_socketsMutex);
    if (m_clearText && m_loggedIn && m_controlSocket != CURL_SOCKET_BAD) {
        (void)::send(m_controlSocket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    for (const curl_socket_t socket : m_sockets) {
        ::shutdown(socket, SHUT_RDWR);
    }
}

// Every TLS handshake of the handle: the certificate check, and the session that data
// connections resume. The first handshake after a control socket was opened is the
// control connection's.
CURLcode CurlFtpConnection::sslContext(CURL* curl, void* sslContext, void* self) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    const bool control = connection->m_controlHandshake;
    connection->m_controlHandshake = false;
    connection->m_tlsSessions.prepare(static_cast<SSL_CTX*>(sslContext), control);
    return static_cast<CURLcode>(
        CertificateCheck::sslContext(curl, sslContext, connection->m_check.get()));
}
