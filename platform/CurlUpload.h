// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CException.h"
#include "platform/CInternetSession.h"
#include "platform/CurlDriver.h"
#include "platform/TrustQuestion.h"

// What the FTP connection does on its libcurl easy handle, and the checks and results
// that the SFTP connection (on libssh) shares with it: the account and remote path that
// can be sent, the local file, and the results of uploads that fail before anything is
// sent.

// Sets an option of the handle; raises CInternetException when libcurl refuses it.
template <typename Value>
void setUp(CURL* curl, CURLoption option, Value value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

// A time limit as libcurl takes it: whole milliseconds, at least 1.
long curlMilliseconds(std::chrono::milliseconds limit);

// The options both connections set alike: no signals, no proxy, one connection kept, the
// time limits, the body of a reply dropped, uploads read through uploadFile's source, and
// every socket opened through `openSocket`.
void setUpCommon(CURL* curl, const InternetTimeouts& timeouts, curl_opensocket_callback openSocket,
                 void* openSocketData);

// A socket for libcurl as it asked for one, closed on exec.
curl_socket_t openCurlSocket(const curl_sockaddr* address);

// libcurl's result as our error, for the codes both connections see alike.
CInternetException curlError(CURLcode code);

// The error of a connect that was stopped.
CInternetException stoppedError();

// The results of uploads that fail before anything is sent.
UploadResult lostConnection();  // the connection is closed or was lost
UploadResult unsendablePath();  // the remote path names no file or cannot be sent
UploadResult unreadableFile();  // the local file is missing, unreadable or not a file

// Raises CInternetException when the user name or password holds CR, LF or NUL, which
// would let it carry a command of its own.
void checkSendable(const std::string& user, const std::string& password);

// Raises CUntrustedServerException when the server's certificate or host key was refused.
void throwIfRefused(const std::optional<TrustQuestion>& refused);

// Logs in by asking for no body of `url`, the handle's user name and password set first.
// The code of a failed request, or CURLE_OK.
CURLcode logInTo(CURL* curl, CurlDriver& driver, const std::string& url, const std::string& user,
                 const std::string& password, TransferControl* control);

// After a login: the directory the server reported (made printable), and the handle set
// for uploads.
std::string prepareUploads(CURL* curl);

// A remote path the server can be sent: a file name at its end, and no control character
// (CR and LF would end a command early). libcurl would refuse these only after logging
// in, and then drop the connection.
bool isStorablePath(std::string_view path);

// Appends each segment of `remote` escaped on its own, keeping the slashes between them.
// False when libcurl could not escape one.
bool appendEscapedPath(CURL* curl, std::string_view remote, std::string& path);

// A local file opened for an upload, closed when this goes. Opening never waits (a FIFO
// in the publish list fails at once) and only a regular file counts as opened; a path
// holding a NUL byte never opens, nor does a file that SecretFiles::user() names.
class LocalFile {
public:
    explicit LocalFile(const std::string& path);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Whether it opened and is a regular file.
    bool isRegular() const { return m_regular; }
    int fd() const { return m_fd; }
    // The size when it was opened: what an upload sends, however the file grows after.
    curl_off_t size() const { return m_size; }

private:
    int m_fd = -1;
    bool m_regular = false;
    curl_off_t m_size = 0;
};

// Uploads `size` bytes read from `fd` (from its current offset, which is `offset` in the
// file) to `url`; a file that has grown since is cut there.
CURLcode uploadFile(CURL* curl, CurlDriver& driver, const std::string& url, int fd,
                    std::uint64_t offset, curl_off_t size, TransferControl* control);
