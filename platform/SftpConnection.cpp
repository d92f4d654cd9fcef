// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SftpConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/CurlUpload.h"
#include "platform/HostKeyCheck.h"
#include "platform/PrintableText.h"
#include "platform/TcpConnect.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// libssh's SFTP writes wait for the server's answer to each request before the next, so
// the request size sets the speed over a slow link. OpenSSH's server takes requests of up
// to 256 KiB (its "max-write-length" is 255 KiB); other servers are only sure to take the
// 32 KiB that the SFTP drafts ask every server to handle.
constexpr std::size_t kOpenSshWriteSize = 255 * 1024;
constexpr std::size_t kPlainWriteSize = 32 * 1024;
// How long Close waits to end the SFTP channel politely; the file of the last upload is
// closed by then, so a server that takes longer is not waited for.
constexpr auto kCloseLimit = 2000ms;

// libssh's global set-up, done once for the whole program before the first session.
void initLibssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// The one place where libssh's failures become our errors: the functions from here to
// refusedUpload.

enum class Step { Handshake, HostKey, LogIn, StartSftp };

CInternetException setUpError() {
    return {InternetError::InternalError, "The FTP client could not be set up."};
}

CInternetException timedOut() {
    return {InternetError::Timeout, "The operation timed out."};
}

CInternetException connectError(TcpConnection::Outcome outcome) {
    using namespace InternetError;
    switch (outcome) {
        case TcpConnection::Outcome::NotResolved:
            return {NameNotResolved, "The server name could not be resolved."};
        case TcpConnection::Outcome::TimedOut:
            return timedOut();
        case TcpConnection::Outcome::Stopped:
            return stoppedError();
        case TcpConnection::Outcome::Connected:
        case TcpConnection::Outcome::Unreachable:
            break;
    }
    return {CannotConnect, "The server could not be reached."};
}

// Whether the session can no longer be used: the connection ended, or libssh met a fault
// (a broken message, no memory) after which the SFTP stream cannot be trusted to be in
// step. A request the server refused with an SFTP status leaves it usable.
bool sessionFailed(ssh_session session) {
    return ssh_is_connected(session) == 0 ||
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
           ssh_get_error_code(session) == SSH_FATAL;
}

CInternetException loginError(ssh_session session, Step step) {
    using namespace InternetError;
    if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
        return {ConnectionAborted, "The connection with the server was ended."};
    }
    switch (step) {
        case Step::Handshake:
        case Step::HostKey:
            break;
        case Step::LogIn:
            return {ExtendedError, "The server refused the login."};
        case Step::StartSftp:
            return {ExtendedError, "The server does not offer SFTP."};
    }
    return {SecureChannelError, "A secure connection with the server could not be made."};
}

// The status text the server gave with its refusal, made printable: libssh keeps it in
// the session's error, after a prefix of its own.
std::string serverStatusText(ssh_session session) {
    constexpr std::string_view prefix = "SFTP server: ";
    std::string_view text = ssh_get_error(session);
    if (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    return printableText(text);
}

UploadResult refusedUpload(int status, std::string statusText) {
    using namespace InternetError;
    switch (status) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH:
            return UploadResult::failure(ExtendedError, "The remote folder does not exist.",
                                         std::move(statusText));
        case SSH_FX_PERMISSION_DENIED:
        case SSH_FX_WRITE_PROTECT:
            return UploadResult::failure(ExtendedError,
                                         "The server does not allow the file to be written.",
                                         std::move(statusText));
        default:
            return UploadResult::failure(ExtendedError, "The server could not store the file.",
                                         std::move(statusText));
    }
}

// Keyboard-interactive login as servers offer it for a password: every round of a single
// prompt is answered with the password; a round of several prompts asks for more than the
// password and is not answered.
int keyboardInteractive(ssh_session session, const std::string& password) {
    int result = ssh_userauth_kbdint(session, nullptr, nullptr);
    for (int round = 0; result == SSH_AUTH_INFO && round < 8; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        if (prompts > 1 ||
            (prompts == 1 && ssh_userauth_kbdint_setanswer(session, 0, password.c_str()) < 0)) {
            return SSH_AUTH_DENIED;
        }
        result = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return result == SSH_AUTH_INFO ? SSH_AUTH_DENIED : result;
}

}  // namespace

SftpConnection::SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                               std::shared_ptr<HostKeyCheck> check)
    : m_server(server), m_timeouts(timeouts), m_check(std::move(check)) {
    if (m_check == nullptr) {
        throw setUpError();
    }
    initLibssh();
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
    // libssh's own limit stays out of the way of the connect limit, which ends the login
    // through the watchdog; no configuration file may redirect the connection.
    const long libsshSeconds =
        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(m_timeouts.connect).count()) + 5;
    const int port = m_server.port;
    const bool noConfig = false;
    m_ssh = ssh_new();
    if (m_ssh == nullptr || !m_check->prepare(m_ssh) ||
        ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_HOST, m_server.host.c_str()) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &libsshSeconds) != SSH_OK) {
        throw setUpError();
    }
    if (ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.c_str()) != SSH_OK) {
        throw CInternetException(InternetError::IncorrectUserName,
                                 "The user name cannot be sent to the server.");
    }

    const auto deadline = Clock::now() + m_timeouts.connect;
    const TcpConnection tcp = connectTcp(m_server.host, m_server.port, m_timeouts.connect, control);
    if (tcp.outcome != TcpConnection::Outcome::Connected) {
        throw connectError(tcp.outcome);
    }
    try {
        m_watchdog = std::make_unique<SocketWatchdog>(tcp.socket);
    } catch (...) {
        ::close(tcp.socket);
        throw;
    }
    // From here the socket is libssh's, which closes it when it fails or the session goes.
    if (ssh_options_set(m_ssh, SSH_OPTIONS_FD, &tcp.socket) != SSH_OK) {
        ::close(tcp.socket);
        throw setUpError();
    }

    const auto left = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 1ms);
    const SocketWatchdog::End end =
        m_watchdog->run([&](WatchedCall&) { handshake(password); }, left, control);
    if (end != SocketWatchdog::End::Finished) {
        m_lost = true;
        throw end == SocketWatchdog::End::Stopped ? stoppedError() : timedOut();
    }
    throwIfRefused(m_check->refused());
}

// Runs on the watchdog's thread; nothing of the account is sent before the host key passes.
void SftpConnection::handshake(const std::string& password) {
    if (ssh_connect(m_ssh) != SSH_OK) {
        throw loginError(m_ssh, Step::Handshake);
    }
    if (!m_check->trusts(m_ssh)) {
        if (m_check->refused()) {
            return;
        }
        throw loginError(m_ssh, Step::HostKey);
    }
    authenticate(password);
    m_sftp = sftp_new(m_ssh);
    if (m_sftp == nullptr || sftp_init(m_sftp) != SSH_OK) {
        throw loginError(m_ssh, Step::StartSftp);
    }
    if (char* directory = sftp_canonicalize_path(m_sftp, ".")) {
        m_directory = printableText(directory);
        ssh_string_free_char(directory);
    } else if (sessionFailed(m_ssh)) {
        throw loginError(m_ssh, Step::StartSftp);
    }
    m_buffer.resize(ssh_get_openssh_version(m_ssh) != 0 ? kOpenSshWriteSize : kPlainWriteSize);
}

// The password, and keyboard-interactive answered with it, as the server offers them.
void SftpConnection::authenticate(const std::string& password) {
    int result = ssh_userauth_none(m_ssh, nullptr);
    if (result == SSH_AUTH_SUCCESS) {
        return;
    }
    const int methods = result == SSH_AUTH_ERROR ? 0 : ssh_userauth_list(m_ssh, nullptr);
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        result = ssh_userauth_password(m_ssh, nullptr, password.c_str());
    }
    if (result != SSH_AUTH_SUCCESS && result != SSH_AUTH_ERROR &&
        (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        result = keyboardInteractive(m_ssh, password);
    }
    if (result != SSH_AUTH_SUCCESS) {
        throw loginError(m_ssh, Step::LogIn);
    }
}

bool SftpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_ssh != nullptr ? m_directory : std::string();
    return !directory.empty();
}

UploadResult SftpConnection::PutFile(const std::string& localFile, const std::string& remoteFile,
                                     TransferControl* control) {
    if (m_sftp == nullptr || m_lost) {
        return lostConnection();
    }
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    const LocalFile file(localFile);
    if (!file.isRegular()) {
        return unreadableFile();
    }
    return request([&](WatchedCall& call) { return upload(file, remoteFile, call); }, control);
}

// Runs on the watchdog's thread. Sends at most the size the file had when it was opened,
// so a file that grows meanwhile still ends.
UploadResult SftpConnection::upload(const LocalFile& file, const std::string& remote,
                                    WatchedCall& call) {
    sftp_file target = sftp_open(m_sftp, remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target == nullptr) {
        return uploadFailure();
    }
    UploadResult result = UploadResult::success();
    const std::uint64_t size = file.size() > 0 ? static_cast<std::uint64_t>(file.size()) : 0;
    std::uint64_t sent = 0;
    call.expect(m_timeouts.stall);
    while (sent < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), size - sent));
        const ssize_t got = ::read(file.fd(), m_buffer.data(), want);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = unreadableFile();
            break;
        }
        if (got == 0) {
            break;  // the file shrank: what it still holds is sent
        }
        if (sftp_write(target, m_buffer.data(), static_cast<std::size_t>(got)) != got) {
            result = uploadFailure();
            break;
        }
        sent += static_cast<std::uint64_t>(got);
        call.sent(sent);
    }
    // The server's answer to the close says whether it stored the file.
    call.expect(m_timeouts.response);
    if (sftp_close(target) != SSH_OK && result.stored()) {
        result = uploadFailure();
    }
    return result;
}

// What became of an SFTP request that failed: a refusal the server gave with a status,
// or the end of the connection.
UploadResult SftpConnection::uploadFailure() {
    if (m_watchdog->isShutDown() || sessionFailed(m_ssh) ||
        ssh_get_error_code(m_ssh) != SSH_REQUEST_DENIED) {
        m_lost = true;
        return lostConnection();
    }
    return refusedUpload(sftp_get_error(m_sftp), serverStatusText(m_ssh));
}

UploadResult SftpConnection::request(const std::function<UploadResult(WatchedCall&)>& call,
                                     TransferControl* control) {
    if (m_sftp == nullptr || m_lost) {
        return lostConnection();
    }
    if (control != nullptr && control->stopRequested()) {
        return UploadResult::stopped();
    }
    UploadResult result;
    const SocketWatchdog::End end = m_watchdog->run(
        [&](WatchedCall& watched) {
            watched.expect(m_timeouts.response);
            result = call(watched);
        },
        m_timeouts.connect, control);
    switch (end) {
        case SocketWatchdog::End::Finished:
            return result;
        case SocketWatchdog::End::Stopped:
            m_lost = true;
            return UploadResult::stopped();
        case SocketWatchdog::End::TimedOut:
            break;
    }
    m_lost = true;
    const CInternetException error = timedOut();
    return UploadResult::failure(error.code(), error.description().value_or(""));
}

UploadResult SftpConnection::RenameFile(const std::string& from, const std::string& to,
                                        TransferControl* control) {
    if (!isStorablePath(from) || !isStorablePath(to)) {
        return unsendablePath();
    }
    return request(
        [&](WatchedCall&) {
            if (sftp_rename(m_sftp, from.c_str(), to.c_str()) == SSH_OK) {
                return UploadResult::success();
            }
            // Servers of the first SFTP version (OpenSSH's among them) refuse to rename over
            // an existing file: it is removed first, the moment before the rename.
            if (sftp_get_error(m_sftp) == SSH_FX_FAILURE &&
                sftp_unlink(m_sftp, to.c_str()) == SSH_OK &&
                sftp_rename(m_sftp, from.c_str(), to.c_str()) == SSH_OK) {
                return UploadResult::success();
            }
            return uploadFailure();
        },
        control);
}

UploadResult SftpConnection::DeleteFile(const std::string& path, TransferControl* control) {
    if (!isStorablePath(path)) {
        return unsendablePath();
    }
    return request(
        [&](WatchedCall&) {
            return sftp_unlink(m_sftp, path.c_str()) == SSH_OK ? UploadResult::success()
                                                               : uploadFailure();
        },
        control);
}

UploadResult SftpConnection::MakeDirectory(const std::string& remoteDir, TransferControl* control) {
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    return request(
        [&](WatchedCall&) {
            if (sftp_mkdir(m_sftp, remoteDir.c_str(), 0755) == SSH_OK) {
                return UploadResult::success();
            }
            // Servers of the first SFTP version (OpenSSH's among them) answer a folder that
            // exists with a bare failure: a look at it tells.
            const int error = sftp_get_error(m_sftp);
            if (error == SSH_FX_FILE_ALREADY_EXISTS || error == SSH_FX_FAILURE) {
                const sftp_attributes found = sftp_stat(m_sftp, remoteDir.c_str());
                const bool folder = found != nullptr && found->type == SSH_FILEXFER_TYPE_DIRECTORY;
                sftp_attributes_free(found);
                if (folder) {
                    return UploadResult::success();
                }
            }
            return uploadFailure();
        },
        control);
}

void SftpConnection::Close() {
    if (m_ssh == nullptr) {
        return;
    }
    if (m_sftp != nullptr) {
        if (m_lost) {
            m_watchdog->shutDown();
        }
        // Ends the SFTP channel; a server that does not take it at once is not waited for.
        m_watchdog->run([this](WatchedCall&) { sftp_free(m_sftp); }, kCloseLimit, nullptr);
        m_sftp = nullptr;
    }
    // ssh_free closes the socket it was given. libssh's disconnect message is left out: it
    // would leave that socket open, and after a failure there is no safe way to tell
    // whether libssh has closed it already.
    ssh_free(m_ssh);
    m_ssh = nullptr;
    m_watchdog.reset();
}
