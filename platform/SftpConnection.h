#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/CInternetSession.h"
#include "platform/CurlDriver.h"
#include "platform/FtpServerName.h"

class HostKeyCheck;

// A CFtpConnection over SFTP on one libcurl easy handle: one SSH connection, logged in with
// the password, kept for every upload and never opened a second time. Remote paths are
// relative to the login directory, or absolute when they start with "/".
class SftpConnection final : public CFtpConnection {
public:
    // Connects, checks the host key and logs in; raises CInternetException, and
    // CUntrustedServerException when the check refused the host key.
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
    void Close() override;

private:
    SftpConnection(const FtpServerName& server, const InternetTimeouts& timeouts,
                   std::shared_ptr<HostKeyCheck> check);
    void logIn(const std::string& user, const std::string& password, TransferControl* control);

    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);

    CURL* m_curl = nullptr;
    std::unique_ptr<CurlDriver> m_driver;  // holds the SSH connection; goes before m_curl
    bool m_lost = false;
    std::shared_ptr<HostKeyCheck> m_check;
    std::string m_baseUrl;  // "sftp://host:port"
    bool m_loggedIn = false;
    std::string m_directory;
};
