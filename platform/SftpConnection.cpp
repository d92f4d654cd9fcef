#include "platform/SftpConnection.h"

#include <new>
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

// One SFTP mkdir, sent as a libcurl quote command. libcurl tells the server's status only
// in its error text; SFTP version 3 servers (OpenSSH among them) answer a folder that
// exists with a bare "failure", so only a refusal or a missing parent counts as one.
UploadResult SftpConnection::MakeDirectory(const std::string& remoteDir, TransferControl* control) {
    if (m_curl == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    // Quoted, since a name may hold blanks; libcurl does not expand "/~/" in a quoted path,
    // and a relative one is taken from the login directory all the same.
    std::string line = "mkdir \"";
    for (const char c : remoteDir) {
        if (c == '"' || c == '\\') {
            line += '\\';
        }
        line += c;
    }
    line += '"';
    curl_slist* commands = curl_slist_append(nullptr, line.c_str());
    if (commands == nullptr) {
        throw std::bad_alloc();
    }
    char error[CURL_ERROR_SIZE] = "";
    const std::string url = m_baseUrl + "/~/";
    CURLcode result = curl_easy_setopt(m_curl, CURLOPT_QUOTE, commands);
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, error);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 0L);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
    }
    if (result == CURLE_OK) {
        result = m_driver->perform(control);
    }
    if (curl_easy_setopt(m_curl, CURLOPT_QUOTE, nullptr) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 0L) != CURLE_OK ||
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L) != CURLE_OK) {
        m_lost = true;
    }
    curl_slist_free_all(commands);
    if (result == CURLE_OK) {
        return UploadResult::success();
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && control != nullptr && control->stopRequested()) {
        m_lost = true;
        return UploadResult::stopped();
    }
    if (result == CURLE_QUOTE_ERROR) {
        std::string_view why(error);  // "mkdir command failed: REASON"
        if (why.find("Permission denied") == std::string_view::npos &&
            why.find("No such file") == std::string_view::npos) {
            return UploadResult::success();
        }
        if (const auto colon = why.find(": "); colon != std::string_view::npos) {
            why.remove_prefix(colon + 2);
        }
        return UploadResult::failure(InternetError::ExtendedError,
                                     "The server refused to create the folder.", std::string(why));
    }
    const CInternetException e = sftpError(result);
    return UploadResult::failure(e.code(), e.description().value_or(""));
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
