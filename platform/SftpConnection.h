// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpServerName.h"
#include "platform/SocketWatchdog.h"

class HostKeyCheck;
class LocalFile;

// A CFtpConnection over SFTP on libssh: one SSH connection and one SFTP session on it,
// logged in with the password, kept for every upload and never opened a second time.
// Remote paths are relative to the login directory, or absolute when they start with "/".
//
// libssh's SFTP calls block until the server answers, so each login and upload runs
// under a SocketWatchdog: a stop or an exceeded time limit shuts the connection down at
// once, also when the server has stopped answering, and the connection is lost from then
// on.
class SftpConnection final : public CFtpConnection {
public:
    // Connects, checks the host key and logs in; raises CInternetException, and
    // CUntrustedServerException when the check refused the host key (before the password
    // was sent).
    static std::unique_ptr<SftpConnection> open(const FtpServerName& server,
                                                const std::string& user,
                                                const std::string& password,
                                                const InternetTimeouts& timeouts,
                                                std::shared_ptr<HostKeyCheck> check,
                                                TransferControl* control = nullptr);
    ~SftpConnection() override;
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    bool GetCurrentDirectory(std::string& directory) override;
    UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                         TransferControl* control = nullptr) override;
    UploadResult RenameFile(const std::string& from, const std::string& to,
                            TransferControl* control = nullptr) override;
    UploadResult DeleteFile(const std::string& path, TransferControl* control = nullptr) override;
    UploadResult MakeDirectory(const std::string& remoteDir,
                               TransferControl* control = nullptr) override;
    void Close() override;

private:
    SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                   std::shared_ptr<HostKeyCheck> check);
    void logIn(const std::string& user, const std::string& password, TransferControl* control);
    // On the watchdog's thread:
    void handshake(const std::string& password);
    void authenticate(const std::string& password);
    UploadResult upload(const LocalFile& file, const std::string& remote, WatchedCall& call);
    UploadResult uploadFailure();
    // Runs one request of the SFTP session under the response limit, ended by a stop.
    UploadResult request(const std::function<UploadResult(WatchedCall&)>& call,
                         TransferControl* control);

    FtpServerName m_server;
    InternetTimeouts m_timeouts;
    std::shared_ptr<HostKeyCheck> m_check;
    ssh_session m_ssh = nullptr;
    sftp_session m_sftp = nullptr;
    std::unique_ptr<SocketWatchdog> m_watchdog;
    bool m_lost = false;
    std::string m_directory;
    std::vector<char> m_buffer;  // one write request's data
};
