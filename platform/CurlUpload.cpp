// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CurlUpload.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/OpenFile.h"
#include "platform/PrintableText.h"
#include "platform/SecretFiles.h"

namespace {

// Drives a libcurl easy handle through login and uploads, and turns its result codes into the
// program's errors. The handle goes through setUpCommon, logInTo and prepareUploads in that order,
// and then through uploadFile for each file. Uploads pull their bytes through readLocalFile, which
// reads from a source that uploadFile puts on its own stack. Refused options and unsendable
// accounts are thrown, while logins and uploads that fail while running come back as a code.
long wholeSeconds(std::chrono::milliseconds limit) {
    // Rounds up so that a limit is not cut short: 1500 ms becomes 2 s. The least is 1, because a
    // low-speed time of 0 would switch libcurl's stall check off.
    const long seconds = static_cast<long>((limit.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

size_t discardBody(char*, size_t size, size_t count, void*) {
    // Claims every byte as handled; a smaller count would make libcurl end the transfer with a
    // write error.
    return size * count;
}

// What an upload reads: the file, and how much of it is left to send.
struct UploadSource {
    int fd;
    curl_off_t left;
    TransferControl* control;  // hears every piece read, for the record's hash
    std::uint64_t offset = 0;  // of the next piece in the file
};

// Stops at the size the file had when it was opened, so a file that grows meanwhile (a
// live log) is sent as it was then, not for as long as it grows.
size_t readLocalFile(char* buffer, size_t size, size_t count, void* data) {
    auto& source = *static_cast<UploadSource*>(data);
    // With 10 bytes left and room for 16384, this asks for 10; once nothing is left, the 0
    // returned below tells libcurl that the data has ended.
    const size_t wanted = static_cast<size_t>(
        std::min<curl_off_t>(source.left, static_cast<curl_off_t>(size * count)));
    if (wanted == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t n = read(source.fd, buffer, wanted);
        // A read of 0 also comes through here: the file has become shorter than it was, and the
        // data ends before the announced size.
        if (n >= 0) {
            source.left -= n;
            if (source.control != nullptr && n > 0) {
                source.control->contentRead(source.offset, buffer, static_cast<size_t>(n));
            }
            source.offset += static_cast<std::uint64_t>(n);
            return static_cast<size_t>(n);
        }
        // EINTR means that a signal came before any byte was read, so the same read is tried
        // again. Any other error aborts the transfer.
        if (errno != EINTR) {
            return CURL_READFUNC_ABORT;
        }
    }
}

bool isSendable(std::string_view text) {
    // The length is given because a view made from the bare literal would end before its NUL, and
    // a NUL in the text would then go unnoticed.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

long curlMilliseconds(std::chrono::milliseconds limit) {
    // A 0 would make libcurl use its own default connect timeout instead of a very short one.
    return limit.count() < 1 ? 1 : static_cast<long>(limit.count());
}

void setUpCommon(CURL* curl, const InternetTimeouts& timeouts, curl_opensocket_callback openSocket,
                 void* openSocketData) {
    // Keeps libcurl from using signals for its timeouts, which would not work with transfers on
    // several threads.
    setUp(curl, CURLOPT_NOSIGNAL, 1L);
    setUp(curl, CURLOPT_PROXY, "");
    setUp(curl, CURLOPT_MAXCONNECTS, 1L);
    // Every passive data connection names the server's address and a new port, which
    // libcurl would keep as a name-cache entry of its own for a minute and walk on every
    // transfer: a long run would slow down file by file. The addresses are literal or
    // looked up once per connection, so nothing is kept.
    setUp(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    setUp(curl, CURLOPT_TCP_NODELAY, 1L);
    setUp(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    setUp(curl, CURLOPT_CONNECTTIMEOUT_MS, curlMilliseconds(timeouts.connect));
    setUp(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, wholeSeconds(timeouts.response));
    // Works together with the next option: a transfer that stays below 1 byte a second for the
    // whole stall time ends as timed out.
    setUp(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setUp(curl, CURLOPT_LOW_SPEED_TIME, wholeSeconds(timeouts.stall));
    setUp(curl, CURLOPT_WRITEFUNCTION, &discardBody);
    setUp(curl, CURLOPT_READFUNCTION, &readLocalFile);
    setUp(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    setUp(curl, CURLOPT_OPENSOCKETDATA, openSocketData);
}

curl_socket_t openCurlSocket(const curl_sockaddr* address) {
    // The flag is set in the same call that makes the socket, so a process started from another
    // thread in between cannot inherit it.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CInternetException curlError(CURLcode code) {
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
            // A value like any other failure: a transfer on a worker thread must not throw.
            return {InternalError, "The FTP client ran out of memory."};
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return {ConnectionAborted, "The connection with the server was ended."};
        case CURLE_READ_ERROR:  // the upload's read of the local file failed
            return {LocalFileUnreadable, "The local file could not be read."};
        case CURLE_FTP_ACCEPT_TIMEOUT:
            return {Timeout, "The server did not open the data connection in time."};
        case CURLE_FTP_ACCEPT_FAILED:
            return {CannotConnect, "The server's data connection could not be taken."};
        default:
            return {InternalError, "The FTP client could not complete the operation."};
    }
}

CInternetException stoppedError() {
    return {InternetError::OperationCancelled, "The connection was stopped."};
}

UploadResult lostConnection() {
    return UploadResult::failure(InternetError::ConnectionAborted,
                                 "The connection with the server was ended.");
}

UploadResult unsendablePath() {
    return UploadResult::failure(InternetError::InvalidRemotePath,
                                 "The remote path names no file or holds a control character.");
}

UploadResult unreadableFile() {
    return UploadResult::failure(InternetError::LocalFileUnreadable,
                                 "The local file could not be opened as a regular file.");
}

void checkSendable(const std::string& user, const std::string& password) {
    if (!isSendable(user)) {
        throw CInternetException(InternetError::IncorrectUserName,
                                 "The user name cannot be sent to the server.");
    }
    if (!isSendable(password)) {
        throw CInternetException(InternetError::IncorrectPassword,
                                 "The password cannot be sent to the server.");
    }
}

void throwIfRefused(const std::optional<TrustQuestion>& refused) {
    if (refused) {
        throw CUntrustedServerException(*refused, untrustedDescription(*refused));
    }
}

// libcurl copies these strings, so they need not outlive the call. A refused option is thrown,
// while a failed login comes back as a code, so a caller has to handle both.
CURLcode logInTo(CURL* curl, CurlDriver& driver, const std::string& url, const std::string& user,
                 const std::string& password, TransferControl* control) {
    setUp(curl, CURLOPT_USERNAME, user.c_str());
    setUp(curl, CURLOPT_PASSWORD, password.c_str());
    setUp(curl, CURLOPT_URL, url.c_str());
    setUp(curl, CURLOPT_NOBODY, 1L);
    return driver.perform(control);
}

std::string prepareUploads(CURL* curl) {
    std::string directory;
    // The text belongs to the handle, so it is copied into `directory` at once. It stays null when
    // the server reported no path, and the result is then empty.
    const char* entryPath = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_FTP_ENTRY_PATH, &entryPath) == CURLE_OK &&
        entryPath != nullptr) {
        directory = printableText(entryPath);
    }
    // Undoes what logInTo set on the same handle, so this runs after the login and before the
    // first uploadFile.
    setUp(curl, CURLOPT_NOBODY, 0L);
    setUp(curl, CURLOPT_UPLOAD, 1L);
    return directory;
}

bool isStorablePath(std::string_view path) {
    if (path.empty() || path.back() == '/') {
        return false;
    }
    // The bytes are taken as unsigned so that UTF-8 passes: as signed chars, those from 0x80 up
    // would be negative and count as control characters.
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Escaping the path in one go would turn its slashes into %2F. Taken by segments, "a b//c" is
// appended as "a%20b//c", the empty segment adding nothing but its slash. On false, `path` may
// already hold the segments before the one that failed.
bool appendEscapedPath(CURL* curl, std::string_view remote, std::string& path) {
    for (;;) {
        const auto slash = remote.find('/');
        const std::string_view segment = remote.substr(0, slash);
        if (!segment.empty()) {  // a length of 0 would make curl_easy_escape use strlen
            char* escaped =
                curl_easy_escape(curl, segment.data(), static_cast<int>(segment.size()));
            if (escaped == nullptr) {
                return false;
            }
            path += escaped;
            curl_free(escaped);
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path += '/';
        remote.remove_prefix(slash + 1);
    }
}

LocalFile::LocalFile(const std::string& path) {
    off_t size = 0;
    m_fd = openRegularFile(path, size);
    // The plan left secrets out already; the file opened here is judged again, so that one
    // swapped in since is not sent either.
    if (m_fd >= 0 && SecretFiles::user().reasonForOpen(m_fd)) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_regular = m_fd >= 0;
    m_size = static_cast<curl_off_t>(size);
}

LocalFile::~LocalFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

CURLcode uploadFile(CURL* curl, CurlDriver& driver, const std::string& url, int fd,
                    std::uint64_t offset, curl_off_t size, TransferControl* control) {
    // The handle keeps the address of this local after the function returns, so every upload has
    // to set READDATA anew before it performs. The same `size` bounds the reads and is announced
    // to libcurl.
    UploadSource source{fd, size, control, offset};
    // Set directly and not through setUp, so that a refused option becomes a result code and does
    // not throw.
    CURLcode result = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (result == CURLE_OK) {
        result = curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    }
    if (result == CURLE_OK) {
        result = curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
    }
    return result == CURLE_OK ? driver.perform(control) : result;
}
