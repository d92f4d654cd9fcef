#include "platform/CurlFtpConnection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/CertificateCheck.h"
#include "platform/CurlUpload.h"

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

// The data connection of an active-mode upload could not be made: the server refused
// PORT/EPRT, could not connect back (425), or never did.
bool activeModeFailed(CURLcode code, const std::string& lastReply) {
    return code == CURLE_FTP_PORT_FAILED || code == CURLE_FTP_ACCEPT_FAILED ||
           code == CURLE_FTP_ACCEPT_TIMEOUT ||
           (code == CURLE_UPLOAD_FAILED && lastReply.starts_with("425"));
}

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

CurlFtpConnection::CurlFtpConnection(const FtpServerName& server, bool passive,
                                     const InternetTimeouts& timeouts,
                                     std::shared_ptr<CertificateCheck> check)
    : m_curl(curl_easy_init()), m_baseUrl(server.url()), m_port(server.port) {
    if (m_curl == nullptr) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    m_driver = std::make_unique<CurlDriver>(m_curl);
    const bool tls =
        server.security == FtpSecurity::ExplicitTls || server.security == FtpSecurity::ImplicitTls;
    if (!tls) {
        // libcurl drops a connection whose upload was cut off without a word; in clear text
        // the server can still be told that the session ends.
        m_driver->setOnAbandon([this] {
            if (m_loggedIn && m_controlSocket != CURL_SOCKET_BAD) {
                (void)::send(m_controlSocket, "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        });
    }
    if (tls && check == nullptr) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    // Active mode is never used over TLS: routers cannot see the encrypted PORT command,
    // and this libcurl can report an active-mode upload over TLS as stored while the
    // server got an empty file.
    m_passive = passive || tls;
    // No proxy among the common options: active mode cannot pass one.
    setUpCommon(m_curl, timeouts, &CurlFtpConnection::openSocket, this);
    setUp(m_curl, CURLOPT_PROTOCOLS_STR, tls ? "ftp,ftps" : "ftp");
    setUp(m_curl, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
    if (tls) {
        // TLS before the login and on every data connection (PROT P), never falling back
        // to clear text; data connections reuse the control connection's TLS session.
        m_check = std::move(check);
        setUp(m_curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        setUp(m_curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        setUp(m_curl, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_NONE));
        setUp(m_curl, CURLOPT_SSL_SESSIONID_CACHE, 1L);
        // TLS 1.2 only: over TLS 1.3 this libcurl fails to resume the control connection's
        // session from the second data connection on, and a server that demands it
        // (vsftpd's require_ssl_reuse) refuses those uploads with "522 ... session reuse
        // required".
        setUp(m_curl, CURLOPT_SSLVERSION,
              static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                  static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
        // The certificate check takes the place of libcurl's verification of the chain and
        // the name; libcurl still refuses a handshake whose result the check did not pass,
        // so a check that never ran cannot let a connection through.
        setUp(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
        setUp(m_curl, CURLOPT_SSL_VERIFYHOST, 0L);
        setUp(m_curl, CURLOPT_SSL_CTX_FUNCTION, &CertificateCheck::sslContext);
        setUp(m_curl, CURLOPT_SSL_CTX_DATA, m_check.get());
    }
    setUp(m_curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    setUp(m_curl, CURLOPT_PATH_AS_IS, 1L);
    setUp(m_curl, CURLOPT_TRANSFERTEXT, 0L);
    setUp(m_curl, CURLOPT_FRESH_CONNECT, 0L);
    setUp(m_curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    setUp(m_curl, CURLOPT_ACCEPTTIMEOUT_MS, curlMilliseconds(timeouts.accept));
    setUp(m_curl, CURLOPT_CLOSESOCKETFUNCTION, &CurlFtpConnection::closeSocket);
    setUp(m_curl, CURLOPT_CLOSESOCKETDATA, this);
    setUp(m_curl, CURLOPT_HEADERFUNCTION, &CurlFtpConnection::keepReply);
    setUp(m_curl, CURLOPT_HEADERDATA, this);
}

CurlFtpConnection::~CurlFtpConnection() {
    Close();
}

std::unique_ptr<CurlFtpConnection> CurlFtpConnection::open(
    const FtpServerName& server, const std::string& user, const std::string& password, bool passive,
    const InternetTimeouts& timeouts, std::shared_ptr<CertificateCheck> check,
    TransferControl* control) {
    std::unique_ptr<CurlFtpConnection> connection(
        new CurlFtpConnection(server, passive, timeouts, std::move(check)));
    connection->logIn(user, password, control);
    return connection;
}

void CurlFtpConnection::logIn(const std::string& user, const std::string& password,
                              TransferControl* control) {
    checkSendable(user, password);
    // A request for no body on the server's root logs in and asks for the current
    // directory, and leaves the connection open for the uploads.
    m_lastReply.clear();
    const CURLcode result = logInTo(m_curl, *m_driver, m_baseUrl, user, password, control);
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

bool CurlFtpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_curl != nullptr ? m_directory : std::string();
    return !directory.empty();
}

UploadResult CurlFtpConnection::PutFile(const std::string& localFile, const std::string& remoteFile,
                                        TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    const std::optional<std::string> path =
        isStorablePath(remoteFile) ? urlPathOf(m_curl, remoteFile) : std::nullopt;
    if (!path) {
        return unsendablePath();
    }
    const LocalFile file(localFile);
    if (!file.isRegular()) {
        return unreadableFile();
    }
    if (!controlConnectionAlive()) {
        m_lost = true;
        return lostConnection();
    }
    const std::string url = m_baseUrl + *path;
    CURLcode result = upload(url, file.fd(), file.size(), control);
    if (result != CURLE_OK && !m_passive && activeModeFailed(result, m_lastReply) &&
        controlConnectionAlive() && ::lseek(file.fd(), 0, SEEK_SET) == 0 &&
        curl_easy_setopt(m_curl, CURLOPT_FTPPORT, nullptr) == CURLE_OK) {
        m_passive = true;
        result = upload(url, file.fd(), file.size(), control);
    }
    return resultOf(result, control);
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

CURLcode CurlFtpConnection::upload(const std::string& url, int fd, curl_off_t size,
                                   TransferControl* control) {
    m_lastReply.clear();
    return uploadFile(m_curl, *m_driver, url, fd, size, control);
}

void CurlFtpConnection::Close() {
    if (m_curl != nullptr) {
        m_driver.reset();  // sends QUIT on a live connection
        curl_easy_cleanup(m_curl);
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

size_t CurlFtpConnection::keepReply(char* data, size_t size, size_t count, void* self) {
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    static_cast<CurlFtpConnection*>(self)->m_lastReply.assign(line);
    return size * count;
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
    const curl_socket_t socket = openCurlSocket(address);
    if (control) {
        connection->m_controlSocket = socket;
    }
    return socket;
}

int CurlFtpConnection::closeSocket(void* self, curl_socket_t socket) {
    auto* connection = static_cast<CurlFtpConnection*>(self);
    if (socket == connection->m_controlSocket) {
        connection->m_controlSocket = CURL_SOCKET_BAD;
    }
    return ::close(socket);
}
