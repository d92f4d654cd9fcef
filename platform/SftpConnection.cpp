#include "platform/SftpConnection.h"

#include <optional>
#include <string_view>

#include "platform/CurlUpload.h"
#include "platform/HostKeyCheck.h"

namespace {

// The one place where libcurl's result becomes our error over SFTP.
CInternetException sftpError(CURLcode code) {
    if (code == CURLE_SSH) {
        return {InternetError::ConnectionAborted, "The connection with the server was ended."};
    }
    return curlError(code);
}

// The URL path for a remote path: "/~/" + the path when it is relative to the login
// directory, the path itself when absolute; each segment escaped on its own.
std::optional<std::string> urlPathOf(CURL* curl, std::string_view remote) {
    std::string path = remote.starts_with('/') ? "" : "/~/";
    if (!isStorablePath(remote) || !appendEscapedPath(curl, remote, path)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

SftpConnection::SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                               std::shared_ptr<HostKeyCheck> check)
    : m_curl(curl_easy_init()), m_check(std::move(check)) {
    const std::string url = server.url();  // "sftp://host:port/"
    m_baseUrl = url.substr(0, url.size() - 1);
    if (m_curl == nullptr || m_check == nullptr) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
    m_driver = std::make_unique<CurlDriver>(m_curl);
    setUpCommon(m_curl, timeouts, &SftpConnection::openSocket, this);
    setUp(m_curl, CURLOPT_PROTOCOLS_STR, "sftp");
    setUp(m_curl, CURLOPT_SSH_AUTH_TYPES,
          static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    setUp(m_curl, CURLOPT_SSH_KNOWNHOSTS, m_check->knownHostsFile().c_str());
    setUp(m_curl, CURLOPT_SSH_KEYFUNCTION, &HostKeyCheck::decide);
    setUp(m_curl, CURLOPT_SSH_KEYDATA, m_check.get());
}

SftpConnection::~SftpConnection() {
    Close();
}

std::unique_ptr<SftpConnection> SftpConnection::open(const FtpServerName& server,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     const InternetTimeouts& timeouts,
                                                     std::shared_ptr<HostKeyCheck> check,
                                                     TransferControl* control) {
    std::unique_ptr<SftpConnection> connection(
        new SftpConnection(server, timeouts, std::move(check)));
    connection->logIn(user, password, control);
    return connection;
}

void SftpConnection::logIn(const std::string& user, const std::string& password,
                           TransferControl* control) {
    checkSendable(user, password);
    // Asking for no body of the login directory logs in and learns where that is.
    const CURLcode result = logInTo(m_curl, *m_driver, m_baseUrl + "/~/", user, password, control);
    if (result != CURLE_OK) {
        throwIfRefused(m_check->refused());
        if (result == CURLE_ABORTED_BY_CALLBACK) {
            throw stoppedError();
        }
        throw sftpError(result);
    }
    m_loggedIn = true;
    m_directory = prepareUploads(m_curl);
}

bool SftpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_curl != nullptr ? m_directory : std::string();
    return !directory.empty();
}

UploadResult SftpConnection::PutFile(const std::string& localFile, const std::string& remoteFile,
                                     TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    const std::optional<std::string> path = urlPathOf(m_curl, remoteFile);
    if (!path) {
        return unsendablePath();
    }
    const LocalFile file(localFile);
    if (!file.isRegular()) {
        return unreadableFile();
    }
    const CURLcode result =
        uploadFile(m_curl, *m_driver, m_baseUrl + *path, file.fd(), file.size(), control);
    if (result == CURLE_OK) {
        return UploadResult::success();
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && control != nullptr && control->stopRequested()) {
        m_lost = true;
        return UploadResult::stopped();
    }
    const CInternetException error = sftpError(result);
    return UploadResult::failure(error.code(), error.description().value_or(""));
}

void SftpConnection::Close() {
    if (m_curl != nullptr) {
        m_driver.reset();
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
}

// After the login no new connection may be opened: libcurl would silently connect and log
// in again once the first one is gone.
curl_socket_t SftpConnection::openSocket(void* self, curlsocktype, curl_sockaddr* address) {
    if (static_cast<const SftpConnection*>(self)->m_loggedIn) {
        return CURL_SOCKET_BAD;
    }
    return openCurlSocket(address);
}
