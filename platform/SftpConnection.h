// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpServerName.h"
#include "platform/SocketWatchdog.h"
#include "platform/SshLogin.h"

class HostKeyCheck;
class LocalFile;
class SftpChannel;
class SshProxyCommand;

// A CFtpConnection over SFTP: one SSH connection (libssh: transport, host key, login) and
// our own SFTP request layer on it (SftpChannel), kept for every request and never opened
// a second time. Remote paths are relative to the login directory, or absolute when they
// start with "/".
//
// The login runs libssh's blocking calls under a SocketWatchdog: a stop or the connect
// limit shuts the connection down at once, also while the server says nothing. It tries
// the SSH agent and the keys (SshLogin), then the password, then keyboard-interactive
// answered with the password, so a server that takes a key never sees a password.
// Everything after the login runs on the caller's thread through the request layer;
// several uploads can be in flight at once (beginPut, pollPuts), and PutFile is one of
// them waited for.
class SftpConnection final : public CFtpConnection {
public:
    using UploadId = std::uint64_t;
    struct Finished {
        UploadId id;
        UploadResult result;
    };

    // Connects, checks the host key and logs in; raises CInternetException, and
    // CUntrustedServerException when the check refused the host key (before anything of
    // the account was sent). `login` says which keys and configuration to use;
    // `passphrases` keeps what was given for encrypted keys.
    static std::unique_ptr<SftpConnection> open(
        const FtpServerName& server, const std::string& user, const std::string& password,
        const InternetTimeouts& timeouts, std::shared_ptr<HostKeyCheck> check,
        TransferControl* control = nullptr, const SshLogin& login = {},
        std::shared_ptr<PassphraseCache> passphrases = {});
    ~SftpConnection() override;
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    bool GetCurrentDirectory(std::string& directory) override;
    UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                         TransferControl* control = nullptr) override;
    // Writes the rest of the file at its offset.
    bool canResume() const override { return true; }
    UploadResult ResumeFile(const std::string& localFile, const std::string& remoteFile,
                            std::uint64_t from, TransferControl* control = nullptr) override;
    UploadResult FileSize(const std::string& remoteFile, std::uint64_t& size,
                          TransferControl* control = nullptr) override;
    UploadResult ReadFile(const std::string& remoteFile, std::uint64_t from, std::size_t most,
                          std::string& bytes, TransferControl* control = nullptr) override;
    // Replaces `to` in one step where the server offers posix-rename@openssh.com. Elsewhere
    // an existing `to` is first renamed aside, then `from` renamed in, then the old file
    // removed; when the second rename fails the old file is put back. The live file is
    // never removed before a rename that succeeded. `control` hears of the aside name
    // before the move (movingAside) and once nothing is left under it (asideGone).
    UploadResult RenameFile(const std::string& from, const std::string& to,
                            TransferControl* control = nullptr) override;
    UploadResult DeleteFile(const std::string& path, TransferControl* control = nullptr) override;
    UploadResult RemoveDirectory(const std::string& remoteDir,
                                 TransferControl* control = nullptr) override;
    // A refused mkdir counts as made only when the path is then seen to be a folder.
    UploadResult MakeDirectory(const std::string& remoteDir,
                               TransferControl* control = nullptr) override;
    UploadResult ListDirectory(const std::string& remoteDir, std::vector<RemoteEntry>& entries,
                               TransferControl* control = nullptr) override;
    // Up to 32 folders open on the server at once. A call with many folders opens up to
    // three more SFTP channels on this one SSH connection, once, and shares the folders out
    // over them: a server serves each channel apart (OpenSSH with a process of its own), so
    // its work on the folders goes side by side. A server that opens none lists them all
    // on the one channel.
    std::vector<UploadResult> ListDirectories(const std::vector<std::string>& folders,
                                              std::vector<std::vector<RemoteEntry>>& entries,
                                              TransferControl* control = nullptr) override;
    void Close() override;
    // Many small files in flight at once: opens, writes and closes of the files overlap
    // instead of following each other.
    std::size_t uploadsAtOnce() const override { return 32; }
    std::vector<UploadResult> PutFiles(const std::vector<PutRequest>& puts,
                                       TransferControl* control = nullptr) override;

    // Several uploads in flight on this one connection. beginPut checks the paths and
    // opens the local file, and sends the server's open; a failure found then comes back
    // from the next pollPuts. `control` of each upload hears its bytes and its file's
    // pieces as they are read; the `control` of pollPuts can stop them all (the connection
    // is then lost). pollPuts waits until at least one upload has ended and returns each
    // that did; nothing at once when none is in flight.
    UploadId beginPut(const std::string& localFile, const std::string& remoteFile,
                      TransferControl* control = nullptr, std::uint64_t from = 0);
    std::vector<Finished> pollPuts(TransferControl* control = nullptr);
    std::size_t putsInFlight() const;

private:
    SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                   std::shared_ptr<HostKeyCheck> check, SshLogin login,
                   std::shared_ptr<PassphraseCache> passphrases);
    void logIn(const std::string& user, const std::string& password, TransferControl* control);
    void configure(const std::string& user);
    // On the watchdog's thread:
    void handshake(const std::string& password, WatchedCall& call);
    void authenticate(const std::string& password, WatchedCall& call);
    static int askPassphrase(const char* prompt, char* buffer, size_t length, int echo, int verify,
                             void* self);
    bool usable() const;

    FtpServerName m_server;
    InternetTimeouts m_timeouts;
    std::shared_ptr<HostKeyCheck> m_check;
    SshLogin m_login;
    std::shared_ptr<PassphraseCache> m_passphrases;
    WatchedCall* m_call = nullptr;  // the login's, while a passphrase may be asked for
    // Registered with the session during the login, and kept while the session lives.
    ssh_callbacks_struct m_callbacks{};
    ssh_session m_ssh = nullptr;
    std::unique_ptr<SftpChannel> m_channel;
    std::vector<std::unique_ptr<SftpChannel>> m_beside;  // for listings only
    bool m_besideTried = false;
    std::unique_ptr<SocketWatchdog> m_watchdog;
    std::unique_ptr<SshProxyCommand> m_proxy;  // where ~/.ssh/config names a ProxyCommand
    std::string m_directory;
    std::vector<Finished> m_early;  // failures found by beginPut, or ended meanwhile
    UploadId m_nextEarly = 1ull << 63;
};
