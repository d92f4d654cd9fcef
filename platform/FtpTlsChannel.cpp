// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpTlsChannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/CInternetSession.h"
#include "platform/FtpControl.h"
#include "platform/TransferControl.h"

namespace {

// The socket under a channel, as OpenSSL's BIO sees it.
struct BioSocket {
    int fd;
    bool ended = false;  // recv gave 0
};

BioSocket* socketOf(BIO* bio) {
    return static_cast<BioSocket*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n =
            ::send(socketOf(bio)->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_write(bio);
        }
        return -1;
    }
}

int bioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(socketOf(bio)->fd, data, static_cast<std::size_t>(size), 0);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            socketOf(bio)->ended = true;
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            BIO_set_retry_read(bio);
        }
        return -1;
    }
}

long bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return socketOf(bio)->ended ? 1 : 0;
        default:
            return 0;
    }
}

int bioDestroy(BIO* bio) {
    delete socketOf(bio);
    BIO_set_data(bio, nullptr);
    return 1;
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a connection the
// server has closed; the window does not ignore that signal.
const BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "FTP socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, &bioWrite);
            BIO_meth_set_read(made, &bioRead);
            BIO_meth_set_ctrl(made, &bioControl);
            BIO_meth_set_destroy(made, &bioDestroy);
        }
        return made;
    }();
    return method;
}

std::string openSslProblem() {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : std::string();
}

}  // namespace

FtpTlsChannel::FtpTlsChannel(SSL* ssl, int socket) : m_ssl(ssl), m_socket(socket) {
    const BIO_METHOD* method = socketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, new BioSocket{socket});
        BIO_set_init(bio, 1);
        SSL_set_bio(m_ssl, bio, bio);
    }  // else every call fails, as on a broken connection
}

FtpTlsChannel::~FtpTlsChannel() {
    SSL_free(m_ssl);
}

ssize_t FtpTlsChannel::outcome(int result) {
    const int saved = errno;
    if (result > 0) {
        return result;
    }
    switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ:
            m_events = POLLIN;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_WANT_WRITE:
            m_events = POLLOUT;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SYSCALL:
            m_problem = openSslProblem();
            errno = saved != 0 && saved != EAGAIN ? saved : ECONNRESET;
            return -1;
        default:
            m_problem = openSslProblem();
            errno = EPROTO;
            return -1;
    }
}

UploadResult FtpTlsChannel::handshake(TransferControl* control, std::chrono::milliseconds limit,
                                      int watch, const std::function<bool()>& answered,
                                      bool* interrupted) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (interrupted != nullptr) {
        *interrupted = false;
    }
    const bool watching = watch >= 0 && answered && interrupted != nullptr;
    bool look = watching;
    for (;;) {
        if (look && answered()) {
            *interrupted = true;
            return UploadResult::success();
        }
        look = false;
        ERR_clear_error();
        const int result = SSL_connect(m_ssl);
        if (result == 1) {
            return UploadResult::success();
        }
        if (outcome(result) == 0 || errno != EAGAIN) {
            return UploadResult::failure(
                InternetError::SecureChannelError,
                m_problem.empty()
                    ? std::string("A secure connection with the server could not be made.")
                    : "A secure connection with the server could not be made (" + m_problem + ").");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (UploadResult ready = waitForEither(m_socket, m_events, watching ? watch : -1, look,
                                               control, std::max(left, left.zero()));
            !ready.stored()) {
            return ready;
        }
    }
}

ssize_t FtpTlsChannel::send(const void* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    ERR_clear_error();
    const int asked = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    return outcome(SSL_write(m_ssl, data, asked));
}

ssize_t FtpTlsChannel::recv(void* data, std::size_t size) {
    ERR_clear_error();
    const int asked = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    return outcome(SSL_read(m_ssl, data, asked));
}

UploadResult FtpTlsChannel::closeNotify(TransferControl* control, std::chrono::milliseconds limit) {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_shutdown(m_ssl);
        if (result >= 0) {
            return UploadResult::success();  // sent; the server's own is not waited for
        }
        if (outcome(result) < 0 && errno == EAGAIN) {
            if (UploadResult ready = waitFor(m_socket, m_events, control, limit); !ready.stored()) {
                return ready;
            }
            continue;
        }
        return UploadResult::failure(InternetError::ConnectionAborted,
                                     "The data connection was ended.");
    }
}

bool FtpTlsChannel::resumed() const {
    return SSL_session_reused(m_ssl) == 1;
}

int FtpTlsChannel::group() const {
    return SSL_get_negotiated_group(m_ssl);
}
