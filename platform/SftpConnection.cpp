// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SftpConnection.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/CurlUpload.h"
#include "platform/HostKeyCheck.h"
#include "platform/PrintableText.h"
#include "platform/SftpChannel.h"
#include "platform/SftpProtocol.h"
#include "platform/SshNegotiation.h"
#include "platform/SshProxyCommand.h"
#include "platform/TcpConnect.h"
#include "platform/TemporaryUpload.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A passphrase is typed by a person: the login's limit does not run meanwhile.
constexpr auto kQuestionLimit = std::chrono::hours(24);

// libssh's global set-up, done once for the whole program before the first session.
void initLibssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// The one place where libssh's login failures become our errors: the functions from here
// to loginError. (The SFTP statuses become ours in SftpChannel.)

enum class Step { Handshake, HostKey, LogIn, StartSftp, FirstSftpReply };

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

// libssh's word on a failed negotiation, kept on the handshake's thread: when the server
// closes the connection at once, the socket error that follows overwrites the session's
// error text, and with it what the server offered.
thread_local std::string t_negotiation;

void keepNegotiation(int, const char*, const char* text, void*) {
    if (t_negotiation.empty() && text != nullptr && negotiationFailure(text)) {
        t_negotiation = text;
    }
}

// Hears libssh's errors on this thread while it lives (libssh's log level and callback
// are the thread's own), and puts back what was there before.
class NegotiationWatch {
public:
    NegotiationWatch()
        : m_level(ssh_get_log_level()),
          m_callback(ssh_get_log_callback()),
          m_userdata(ssh_get_log_userdata()) {
        t_negotiation.clear();
        ssh_set_log_callback(keepNegotiation);
        ssh_set_log_level(SSH_LOG_WARN);
    }
    ~NegotiationWatch() {
        ssh_set_log_level(m_level);
        ssh_set_log_callback(m_callback);
        ssh_set_log_userdata(m_userdata);
    }
    NegotiationWatch(const NegotiationWatch&) = delete;
    NegotiationWatch& operator=(const NegotiationWatch&) = delete;

private:
    int m_level;
    ssh_logging_callback m_callback;
    void* m_userdata;
};

CInternetException loginError(ssh_session session, Step step) {
    using namespace InternetError;
    // A server that offers only algorithms we do not take closes the connection too; what
    // it offered is the useful part.
    if (step == Step::Handshake) {
        if (auto refused = negotiationFailure(t_negotiation.empty() ? ssh_get_error(session)
                                                                    : t_negotiation)) {
            return {SecureChannelError, std::move(*refused)};
        }
    }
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
        case Step::FirstSftpReply:
            // It answered SFTP's greeting: it offers SFTP, and what came next made no sense.
            return {ExtendedError, "The server's SFTP reply could not be read."};
    }
    return {SecureChannelError, "A secure connection with the server could not be made."};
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

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* user = getpwuid(geteuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// libssh expands "%" escapes in paths it is given; "%%" keeps a "%" of the name.
std::string escapedPath(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        escaped += c == '%' ? "%%" : std::string(1, c);
    }
    return escaped;
}

}  // namespace

SftpConnection::SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                               std::shared_ptr<HostKeyCheck> check, SshLogin login,
                               std::shared_ptr<PassphraseCache> passphrases)
    : m_server(server),
      m_timeouts(timeouts),
      m_check(std::move(check)),
      m_login(std::move(login)),
      m_passphrases(passphrases ? std::move(passphrases) : std::make_shared<PassphraseCache>()) {
    if (m_check == nullptr) {
        throw setUpError();
    }
    initLibssh();
}

SftpConnection::~SftpConnection() {
    Close();
}

std::unique_ptr<SftpConnection> SftpConnection::open(
    const FtpServerName& server, const std::string& user, const std::string& password,
    const InternetTimeouts& timeouts, std::shared_ptr<HostKeyCheck> check, TransferControl* control,
    const SshLogin& login, std::shared_ptr<PassphraseCache> passphrases) {
    std::unique_ptr<SftpConnection> connection(
        new SftpConnection(server, timeouts, std::move(check), login, std::move(passphrases)));
    connection->logIn(user, password, control);
    return connection;
}

// The session's options: the host typed, then what ~/.ssh/config says for it (HostName,
// Port, User where the field is empty, IdentityFile), then the keys and agent asked for.
void SftpConnection::configure(const std::string& user) {
    // libssh's own limit stays out of the way of the connect limit, which ends the login
    // through the watchdog.
    const long libsshSeconds =
        static_cast<long>(std::chrono::ceil<std::chrono::seconds>(m_timeouts.connect).count()) + 5;
    const bool noConfig = false;
    const std::string sshFolder =
        m_login.sshFolder.empty() ? homeFolder() + "/.ssh" : m_login.sshFolder;
    const std::string config =
        m_login.configFile.empty() ? sshFolder + "/config" : m_login.configFile;
    m_ssh = ssh_new();
    if (m_ssh == nullptr || !m_check->prepare(m_ssh) ||
        ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_SSH_DIR, escapedPath(sshFolder).c_str()) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_HOST, m_server.host.c_str()) != SSH_OK ||
        ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &libsshSeconds) != SSH_OK) {
        throw setUpError();
    }
    if (!user.empty() && ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.c_str()) != SSH_OK) {
        throw CInternetException(InternetError::IncorrectUserName,
                                 "The user name cannot be sent to the server.");
    }
    // A port typed in the field wins over the configuration's; 22 is taken as none typed.
    if (m_server.port != 22 && ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &m_server.port) != SSH_OK) {
        throw setUpError();
    }
    if (config != "none" && ::access(config.c_str(), R_OK) == 0 &&
        ssh_options_parse_config(m_ssh, escapedPath(config).c_str()) != SSH_OK) {
        throw CInternetException(InternetError::InternalError,
                                 "The SSH configuration " + config + " could not be read.");
    }
    // The configuration may not point the host key check at another file.
    if (!m_check->prepare(m_ssh)) {
        throw setUpError();
    }
    for (const std::string& identity : m_login.identityFiles) {
        if (ssh_options_set(m_ssh, SSH_OPTIONS_ADD_IDENTITY, escapedPath(identity).c_str()) !=
            SSH_OK) {
            throw setUpError();
        }
    }
    if (m_login.agentSocket &&
        ssh_options_set(m_ssh, SSH_OPTIONS_IDENTITY_AGENT,
                        m_login.agentSocket->empty() ? "/nonexistent"
                                                     : m_login.agentSocket->c_str()) != SSH_OK) {
        throw setUpError();
    }
    char* configuredUser = nullptr;
    if (ssh_options_get(m_ssh, SSH_OPTIONS_USER, &configuredUser) == SSH_OK) {
        ssh_string_free_char(configuredUser);
    } else {
        throw CInternetException(InternetError::IncorrectUserName,
                                 "No user name is given for the server.");
    }
}

void SftpConnection::logIn(const std::string& user, const std::string& password,
                           TransferControl* control) {
    if (user.empty()) {
        checkSendable("-", password);
    } else {
        checkSendable(user, password);
    }
    configure(user);
    // The host and port to connect to, as the configuration may have changed them.
    char* host = nullptr;
    unsigned int port = 22;
    if (ssh_options_get(m_ssh, SSH_OPTIONS_HOST, &host) != SSH_OK ||
        ssh_options_get_port(m_ssh, &port) != SSH_OK) {
        ssh_string_free_char(host);
        throw setUpError();
    }
    const std::string target = host;
    ssh_string_free_char(host);

    char* proxy = nullptr;
    std::string proxyCommand;
    if (ssh_options_get(m_ssh, SSH_OPTIONS_PROXYCOMMAND, &proxy) == SSH_OK && proxy != nullptr) {
        proxyCommand = proxy;
    }
    ssh_string_free_char(proxy);
    char* login = nullptr;
    std::string loginName;
    if (ssh_options_get(m_ssh, SSH_OPTIONS_USER, &login) == SSH_OK && login != nullptr) {
        loginName = login;
    }
    ssh_string_free_char(login);

    const auto deadline = Clock::now() + m_timeouts.connect;
    TcpConnection tcp;
    if (!proxyCommand.empty() && proxyCommand != "none") {
        // The connection goes through the configuration's command instead of a socket
        // of ours; the watchdog watches its end of the pair the same way.
        m_proxy = std::make_unique<SshProxyCommand>(proxyCommand, target, static_cast<int>(port),
                                                    loginName, m_server.host);
        tcp.outcome = TcpConnection::Outcome::Connected;
        tcp.socket = m_proxy->takeSocket();
    } else {
        tcp = connectTcp(target, static_cast<int>(port), m_timeouts.connect, control);
    }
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
    m_channel = std::make_unique<SftpChannel>(m_ssh, m_timeouts);
    const SocketWatchdog::End end =
        m_watchdog->run([&](WatchedCall& call) { handshake(password, call); }, left, control);
    if (end != SocketWatchdog::End::Finished) {
        m_channel->lose();
        throw end == SocketWatchdog::End::Stopped ? stoppedError() : timedOut();
    }
    throwIfRefused(m_check->refused());
    // From here libssh does not block, and the request layer works on this thread.
    m_channel->learnLimits(control);
    std::string directory;
    const UploadResult found = m_channel->realPath(".", directory, control);
    if (found.status == UploadResult::Status::Stopped) {
        throw stoppedError();
    }
    if (m_channel->isLost()) {
        throw found.code == InternetError::Timeout ? timedOut()
                                                   : loginError(m_ssh, Step::FirstSftpReply);
    }
    m_directory = found.stored() ? printableText(directory) : std::string();
}

// Runs on the watchdog's thread; nothing of the account is sent before the host key passes.
void SftpConnection::handshake(const std::string& password, WatchedCall& call) {
    {
        const NegotiationWatch watch;
        if (ssh_connect(m_ssh) != SSH_OK) {
            throw loginError(m_ssh, Step::Handshake);
        }
    }
    if (!m_check->trusts(m_ssh)) {
        if (m_check->refused()) {
            return;
        }
        throw loginError(m_ssh, Step::HostKey);
    }
    authenticate(password, call);
    m_channel->start();
}

int SftpConnection::askPassphrase(const char* /*prompt*/, char* buffer, size_t length, int /*echo*/,
                                  int /*verify*/, void* self) {
    auto* connection = static_cast<SftpConnection*>(self);
    if (connection->m_call == nullptr) {
        return -1;
    }
    char* identity = nullptr;
    if (ssh_userauth_publickey_auto_get_current_identity(connection->m_ssh, &identity) != SSH_OK ||
        identity == nullptr) {
        return -1;
    }
    const std::string keyFile = identity;
    ssh_string_free_char(identity);
    connection->m_call->expect(kQuestionLimit);
    const std::optional<std::string> passphrase =
        connection->m_passphrases->get(keyFile, connection->m_login.askPassphrase);
    connection->m_call->expect(connection->m_timeouts.connect);
    if (!passphrase || passphrase->size() + 1 > length) {
        return -1;
    }
    std::memcpy(buffer, passphrase->c_str(), passphrase->size() + 1);
    return 0;
}

// The agent and the keys first, as OpenSSH's client: a server that takes a key never
// sees a password. Then the password, and keyboard-interactive answered with it.
void SftpConnection::authenticate(const std::string& password, WatchedCall& call) {
    int result = ssh_userauth_none(m_ssh, nullptr);
    if (result == SSH_AUTH_SUCCESS) {
        return;
    }
    int methods = result == SSH_AUTH_ERROR ? 0 : ssh_userauth_list(m_ssh, nullptr);
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
        // libssh keeps the callbacks for the session's whole life (it takes no way to
        // unregister them) and looks at them again when the keys are renewed, so they are
        // a member, and ask for nothing once the keys have been tried.
        ssh_callbacks_init(&m_callbacks);
        m_callbacks.userdata = this;
        m_callbacks.auth_function = &SftpConnection::askPassphrase;
        m_call = &call;
        if (ssh_set_callbacks(m_ssh, &m_callbacks) != SSH_OK) {
            m_call = nullptr;
            throw setUpError();
        }
        result = ssh_userauth_publickey_auto(m_ssh, nullptr, nullptr);
        m_callbacks.auth_function = nullptr;
        m_call = nullptr;
        if (result == SSH_AUTH_SUCCESS) {
            return;
        }
        if (result != SSH_AUTH_ERROR) {
            methods = ssh_userauth_list(m_ssh, nullptr);
        }
    }
    if (!password.empty() && (methods & SSH_AUTH_METHOD_PASSWORD) && result != SSH_AUTH_ERROR) {
        result = ssh_userauth_password(m_ssh, nullptr, password.c_str());
    }
    if (!password.empty() && result != SSH_AUTH_SUCCESS && result != SSH_AUTH_ERROR &&
        (methods & SSH_AUTH_METHOD_INTERACTIVE)) {
        result = keyboardInteractive(m_ssh, password);
    }
    if (result != SSH_AUTH_SUCCESS) {
        throw loginError(m_ssh, Step::LogIn);
    }
}

bool SftpConnection::usable() const {
    return m_channel != nullptr && !m_channel->isLost();
}

bool SftpConnection::GetCurrentDirectory(std::string& directory) {
    directory = m_ssh != nullptr ? m_directory : std::string();
    return !directory.empty();
}

SftpConnection::UploadId SftpConnection::beginPut(const std::string& localFile,
                                                  const std::string& remoteFile,
                                                  TransferControl* control, std::uint64_t from) {
    UploadResult early = UploadResult::success();
    std::unique_ptr<LocalFile> file;
    if (!usable()) {
        early = lostConnection();
    } else if (!isStorablePath(remoteFile)) {
        early = unsendablePath();
    } else {
        file = std::make_unique<LocalFile>(localFile);
        if (!file->isRegular()) {
            early = unreadableFile();
        }
    }
    if (!early.stored()) {
        const UploadId id = m_nextEarly++;
        m_early.push_back({id, std::move(early)});
        return id;
    }
    return m_channel->beginUpload(std::move(file), remoteFile, control, from);
}

std::vector<SftpConnection::Finished> SftpConnection::pollPuts(TransferControl* control) {
    std::vector<Finished> done = std::exchange(m_early, {});
    if (done.empty() && m_channel != nullptr) {
        for (SftpChannel::Finished& finished : m_channel->poll(control)) {
            done.push_back({finished.id, std::move(finished.result)});
        }
    }
    return done;
}

std::size_t SftpConnection::putsInFlight() const {
    return m_early.size() + (m_channel != nullptr ? m_channel->uploadsInFlight() : 0);
}

UploadResult SftpConnection::PutFile(const std::string& localFile, const std::string& remoteFile,
                                     TransferControl* control) {
    return ResumeFile(localFile, remoteFile, 0, control);
}

UploadResult SftpConnection::FileSize(const std::string& remoteFile, std::uint64_t& size,
                                      TransferControl* control) {
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    std::optional<sftp::Attributes> found;
    UploadResult looked = m_channel->stat(remoteFile, found, control);
    if (!looked.stored()) {
        return looked;
    }
    if (!found || found->isFolder() || !found->size) {
        return UploadResult::failure(FailureKind::Refused, InternetError::InvalidRemotePath,
                                     "The server has no such file, or gives no size for it.");
    }
    size = *found->size;
    return looked;
}

UploadResult SftpConnection::ReadFile(const std::string& remoteFile, std::uint64_t from,
                                      std::size_t most, std::string& bytes,
                                      TransferControl* control) {
    bytes.clear();
    if (!isStorablePath(remoteFile)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    return m_channel->read(remoteFile, from, most, bytes, control);
}

UploadResult SftpConnection::ResumeFile(const std::string& localFile, const std::string& remoteFile,
                                        std::uint64_t from, TransferControl* control) {
    const UploadId id = beginPut(localFile, remoteFile, control, from);
    std::vector<Finished> others;
    std::optional<UploadResult> result;
    while (!result) {
        std::vector<Finished> done = pollPuts(control);
        if (done.empty()) {
            result = lostConnection();
            break;
        }
        for (Finished& finished : done) {
            if (finished.id == id) {
                result = std::move(finished.result);
            } else {
                others.push_back(std::move(finished));
            }
        }
    }
    // Uploads begun by others and ended meanwhile come back from their next pollPuts.
    m_early.insert(m_early.end(), std::make_move_iterator(others.begin()),
                   std::make_move_iterator(others.end()));
    return *result;
}

std::vector<UploadResult> SftpConnection::PutFiles(const std::vector<PutRequest>& puts,
                                                   TransferControl* control) {
    std::vector<std::optional<UploadResult>> results(puts.size());
    std::unordered_map<UploadId, std::size_t> which;
    for (std::size_t i = 0; i < puts.size(); ++i) {
        which.emplace(beginPut(puts[i].localFile, puts[i].remoteFile,
                               puts[i].control != nullptr ? puts[i].control : control),
                      i);
    }
    std::size_t left = puts.size();
    std::vector<Finished> others;
    while (left > 0) {
        std::vector<Finished> done = pollPuts(control);
        if (done.empty()) {
            break;  // nothing in flight any more: the connection is gone
        }
        for (Finished& finished : done) {
            const auto found = which.find(finished.id);
            if (found == which.end()) {
                others.push_back(std::move(finished));
            } else if (!results[found->second]) {
                results[found->second] = std::move(finished.result);
                --left;
            }
        }
    }
    m_early.insert(m_early.end(), std::make_move_iterator(others.begin()),
                   std::make_move_iterator(others.end()));
    std::vector<UploadResult> ordered;
    ordered.reserve(puts.size());
    for (std::optional<UploadResult>& result : results) {
        ordered.push_back(result ? std::move(*result) : lostConnection());
    }
    return ordered;
}

UploadResult SftpConnection::RenameFile(const std::string& from, const std::string& to,
                                        TransferControl* control) {
    if (!isStorablePath(from) || !isStorablePath(to)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    if (m_channel->offers("posix-rename@openssh.com")) {
        return m_channel->posixRename(from, to, control);
    }
    UploadResult renamed = m_channel->rename(from, to, control);
    if (renamed.stored() || renamed.kind != FailureKind::Refused) {
        return renamed;
    }
    // Servers of the first SFTP version refuse to rename over an existing file. Where one
    // is in the way, it goes aside first and is removed only once the new file is in its
    // place; a refusal of any other cause stands.
    std::optional<sftp::Attributes> target;
    const UploadResult looked = m_channel->stat(to, target, control);
    if (!looked.stored()) {
        return looked;
    }
    if (!target || target->isFolder()) {
        return renamed;
    }
    // The caller learns the aside name before the move: a connection lost before the new
    // file is in place leaves the old file only there.
    const std::string aside = temporaryNameFor(to);
    if (control != nullptr && !control->movingAside(to, aside, target->size)) {
        return renamed;
    }
    const UploadResult moved = m_channel->rename(to, aside, control);
    if (!moved.stored()) {
        if (moved.kind == FailureKind::Refused && control != nullptr) {
            control->asideGone(aside);  // it never went there
        }
        return moved;
    }
    UploadResult in = m_channel->rename(from, to, control);
    if (!in.stored()) {
        if (in.kind == FailureKind::Refused && m_channel->rename(aside, to, control).stored() &&
            control != nullptr) {
            control->asideGone(aside);
        }
        return in;
    }
    // The old file is no longer needed; one the server will not remove stays aside.
    if (m_channel->remove(aside, control).stored() && control != nullptr) {
        control->asideGone(aside);
    }
    return in;
}

UploadResult SftpConnection::DeleteFile(const std::string& path, TransferControl* control) {
    if (!isStorablePath(path)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    return m_channel->remove(path, control);
}

UploadResult SftpConnection::RemoveDirectory(const std::string& remoteDir,
                                             TransferControl* control) {
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    return m_channel->removeFolder(remoteDir, control);
}

UploadResult SftpConnection::MakeDirectory(const std::string& remoteDir, TransferControl* control) {
    if (!isStorablePath(remoteDir)) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    UploadResult made = m_channel->makeFolder(remoteDir, control);
    if (made.stored() || made.kind != FailureKind::Refused) {
        return made;
    }
    // Servers of the first SFTP version answer a folder that exists with a bare failure;
    // only a folder seen there counts as made, and otherwise the refusal stands.
    std::optional<sftp::Attributes> found;
    const UploadResult looked = m_channel->stat(remoteDir, found, control);
    if (!looked.stored()) {
        return looked;
    }
    if (!found || !found->isFolder()) {
        return made;
    }
    UploadResult there = UploadResult::success();
    there.existed = true;
    return there;
}

UploadResult SftpConnection::ListDirectory(const std::string& remoteDir,
                                           std::vector<RemoteEntry>& entries,
                                           TransferControl* control) {
    entries.clear();
    if (remoteDir.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return unsendablePath();
    }
    if (!usable()) {
        return lostConnection();
    }
    return m_channel->list(remoteDir.empty() ? "." : remoteDir, entries, control);
}

std::vector<UploadResult> SftpConnection::ListDirectories(
    const std::vector<std::string>& folders, std::vector<std::vector<RemoteEntry>>& entries,
    TransferControl* control) {
    // Each path checked as ListDirectory checks it; only the others go to the server.
    std::vector<UploadResult> results(folders.size(), UploadResult::success());
    std::vector<std::string> paths;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (folders[i].find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
            results[i] = unsendablePath();
        } else if (!usable()) {
            results[i] = lostConnection();
        } else {
            paths.push_back(folders[i].empty() ? "." : folders[i]);
            at.push_back(i);
        }
    }
    std::vector<std::vector<RemoteEntry>> listed;
    std::vector<UploadResult> answers;
    if (!paths.empty()) {
        constexpr std::size_t kBesideFrom = 16;  // folders in one call
        constexpr std::size_t kMostBeside = 3;
        if (paths.size() >= kBesideFrom && !m_besideTried) {
            m_besideTried = true;
            while (m_beside.size() < kMostBeside) {
                std::unique_ptr<SftpChannel> beside =
                    SftpChannel::openBeside(m_ssh, m_timeouts, control);
                if (!beside) {
                    break;
                }
                m_beside.push_back(std::move(beside));
            }
        }
        std::vector<SftpChannel*> channels{m_channel.get()};
        for (const auto& beside : m_beside) {
            if (!beside->isLost()) {
                channels.push_back(beside.get());
            }
        }
        answers = SftpChannel::listAcross(channels, paths, listed, control);
    }
    entries.assign(folders.size(), {});
    for (std::size_t n = 0; n < at.size(); ++n) {
        results[at[n]] = std::move(answers[n]);
        entries[at[n]] = std::move(listed[n]);
    }
    return results;
}

void SftpConnection::Close() {
    if (m_ssh == nullptr) {
        return;
    }
    // The channel's end goes without waiting (libssh no longer blocks after the login).
    // ssh_free closes the socket it was given. libssh's disconnect message is left out:
    // it would leave that socket open, and after a failure there is no safe way to tell
    // whether libssh has closed it already.
    m_beside.clear();
    m_channel.reset();
    ssh_free(m_ssh);
    m_ssh = nullptr;
    m_watchdog.reset();
    m_proxy.reset();
}
