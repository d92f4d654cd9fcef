#include "platform/SftpConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/HostKeyCheck.h"
#include "platform/TrustQuestion.h"

namespace {

long milliseconds(std::chrono::milliseconds limit) {
    return limit.count() < 1 ? 1 : static_cast<long>(limit.count());
}

long wholeSeconds(std::chrono::milliseconds limit) {
    const long seconds = static_cast<long>((limit.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

template <typename Value>
void setUp(CURL* curl, CURLoption option, Value value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

CInternetException sftpError(CURLcode code) {
    using namespace InternetError;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return {NameNotResolved, "The server name could not be resolved."};
        case CURLE_COULDNT_CONNECT:
            return {CannotConnect, "The server could not be reached."};
        case CURLE_OPERATION_TIMEDOUT:
            return {Timeout, "The operation timed out."};
        case CURLE_LOGIN_DENIED:
            return {ExtendedError, "The server refused the login."};
        case CURLE_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_SSH:
            return {ConnectionAborted, "The connection with the server was ended."};
        default:
            return {InternalError, "The FTP client could not complete the operation."};
    }
}

size_t discardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

size_t readLocalFile(char* buffer, size_t size, size_t count, void* fd) {
    for (;;) {
        const ssize_t n = read(*static_cast<int*>(fd), buffer, size * count);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return CURL_READFUNC_ABORT;
        }
    }
}

bool isSendable(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The URL path for a remote path: "/~/" + the path when it is relative to the login
// directory, the path itself when absolute; each segment escaped on its own.
std::optional<std::string> urlPathOf(CURL* curl, std::string_view remote) {
    if (remote.empty() || remote.back() == '/') {
        return std::nullopt;
    }
    for (const unsigned char c : remote) {
        if (c < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    std::string path = remote.starts_with('/') ? "" : "/~/";
    for (;;) {
        const auto slash = remote.find('/');
        const std::string_view segment = remote.substr(0, slash);
        if (!segment.empty()) {
            char* escaped =
                curl_easy_escape(curl, segment.data(), static_cast<int>(segment.size()));
            if (escaped == nullptr) {
                return std::nullopt;
            }
            path += escaped;
            curl_free(escaped);
        }
        if (slash == std::string_view::npos) {
            return path;
        }
        path += '/';
        remote.remove_prefix(slash + 1);
    }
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
    setUp(m_curl, CURLOPT_NOSIGNAL, 1L);
    setUp(m_curl, CURLOPT_PROTOCOLS_STR, "sftp");
    setUp(m_curl, CURLOPT_PROXY, "");
    setUp(m_curl, CURLOPT_SSH_AUTH_TYPES,
          static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    setUp(m_curl, CURLOPT_SSH_KNOWNHOSTS, m_check->knownHostsFile().c_str());
    setUp(m_curl, CURLOPT_SSH_KEYFUNCTION, &HostKeyCheck::decide);
    setUp(m_curl, CURLOPT_SSH_KEYDATA, m_check.get());
    setUp(m_curl, CURLOPT_MAXCONNECTS, 1L);
    setUp(m_curl, CURLOPT_TCP_NODELAY, 1L);
    setUp(m_curl, CURLOPT_TCP_KEEPALIVE, 1L);
    setUp(m_curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(timeouts.connect));
    setUp(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(timeouts.response));
    setUp(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setUp(m_curl, CURLOPT_LOW_SPEED_TIME, wholeSeconds(timeouts.stall));
    setUp(m_curl, CURLOPT_WRITEFUNCTION, &discardBody);
    setUp(m_curl, CURLOPT_READFUNCTION, &readLocalFile);
    setUp(m_curl, CURLOPT_OPENSOCKETFUNCTION, &SftpConnection::openSocket);
    setUp(m_curl, CURLOPT_OPENSOCKETDATA, this);
}

SftpConnection::~SftpConnection() {
    Close();
}

std::unique_ptr<SftpConnection> SftpConnection::open(const FtpServerName& server,
                                                     const std::string& user,
                                                     const std::string& password,
                                                     const InternetTimeouts& timeouts,
                                                     std::shared_ptr<HostKeyCheck> check) {
    std::unique_ptr<SftpConnection> connection(
        new SftpConnection(server, timeouts, std::move(check)));
    connection->logIn(user, password);
    return connection;
}

void SftpConnection::logIn(const std::string& user, const std::string& password) {
    if (!isSendable(user)) {
        throw CInternetException(InternetError::IncorrectUserName,
                                 "The user name cannot be sent to the server.");
    }
    if (!isSendable(password)) {
        throw CInternetException(InternetError::IncorrectPassword,
                                 "The password cannot be sent to the server.");
    }
    setUp(m_curl, CURLOPT_USERNAME, user.c_str());
    setUp(m_curl, CURLOPT_PASSWORD, password.c_str());
    // Asking for no body of the login directory logs in and learns where that is.
    const std::string url = m_baseUrl + "/~/";
    setUp(m_curl, CURLOPT_URL, url.c_str());
    setUp(m_curl, CURLOPT_NOBODY, 1L);
    const CURLcode result = curl_easy_perform(m_curl);
    if (result != CURLE_OK) {
        if (m_check->refused()) {
            const TrustQuestion& question = *m_check->refused();
            throw CUntrustedServerException(question, untrustedDescription(question));
        }
        throw sftpError(result);
    }
    m_loggedIn = true;
    const char* entryPath = nullptr;
    if (curl_easy_getinfo(m_curl, CURLINFO_FTP_ENTRY_PATH, &entryPath) == CURLE_OK &&
        entryPath != nullptr) {
        m_directory = entryPath;
    }
    setUp(m_curl, CURLOPT_NOBODY, 0L);
    setUp(m_curl, CURLOPT_UPLOAD, 1L);
}

bool SftpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_curl != nullptr ? m_directory : std::string();
    return !directory.empty();
}

bool SftpConnection::PutFile(const std::string& localFile, const std::string& remoteFile) {
    if (m_curl == nullptr) {
        return false;
    }
    const std::optional<std::string> path = urlPathOf(m_curl, remoteFile);
    if (!path) {
        return false;
    }
    const int fd = ::open(localFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool stored = false;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        const std::string url = m_baseUrl + *path;
        int readFd = fd;
        stored = curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                 curl_easy_setopt(m_curl, CURLOPT_READDATA, &readFd) == CURLE_OK &&
                 curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE,
                                  static_cast<curl_off_t>(status.st_size)) == CURLE_OK &&
                 curl_easy_perform(m_curl) == CURLE_OK;
    }
    ::close(fd);
    return stored;
}

void SftpConnection::Close() {
    if (m_curl != nullptr) {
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
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}
