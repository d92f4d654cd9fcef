#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/CInternetSession.h"
#include "platform/CurlDriver.h"
#include "platform/FtpServerName.h"

class CertificateCheck;

// A CFtpConnection on one libcurl easy handle. The handle keeps the one control
// connection between calls and is never allowed to open a second one: once the server
// has dropped it, every upload fails.
//
// Over TLS (explicit or implicit) the certificate check decides every handshake, nothing
// is sent before it passes, and data connections are passive and protected. In clear
// text, an upload whose active-mode data connection cannot be made is tried once more in
// passive mode, and the connection stays passive from then on.
class CurlFtpConnection final : public CFtpConnection {
public:
    // Connects and logs in; raises CInternetException, and CUntrustedServerException when
    // the check refused the certificate (the check is needed, and only used, over TLS).
    static std::unique_ptr<CurlFtpConnection> open(const FtpServerName& server,
                                                   const std::string& user,
                                                   const std::string& password, bool passive,
                                                   const InternetTimeouts& timeouts,
                                                   std::shared_ptr<CertificateCheck> check = {},
                                                   TransferControl* control = nullptr);
    ~CurlFtpConnection() override;
    CurlFtpConnection(const CurlFtpConnection&) = delete;
    CurlFtpConnection& operator=(const CurlFtpConnection&) = delete;

    bool GetCurrentDirectory(std::string& directory) override;
    UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                         TransferControl* control = nullptr) override;
    void Close() override;

private:
    CurlFtpConnection(const FtpServerName& server, bool passive, const InternetTimeouts& timeouts,
                      std::shared_ptr<CertificateCheck> check);
    void logIn(const std::string& user, const std::string& password, TransferControl* control);
    CURLcode upload(const std::string& url, int fd, curl_off_t size, TransferControl* control);
    UploadResult resultOf(CURLcode code, TransferControl* control);
    bool controlConnectionAlive() const;

    static size_t keepReply(char* data, size_t size, size_t count, void* self);
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t socket);

    CURL* m_curl = nullptr;
    std::unique_ptr<CurlDriver> m_driver;  // holds the control connection; goes before m_curl
    std::string m_baseUrl;
    int m_port = 0;
    std::shared_ptr<CertificateCheck> m_check;  // decides every TLS handshake of the handle
    bool m_passive = false;
    bool m_loggedIn = false;  // from now on no new control connection may be opened
    bool m_lost = false;
    curl_socket_t m_controlSocket = CURL_SOCKET_BAD;  // while libcurl keeps it open
    std::string m_directory;
    std::string m_lastReply;  // the server's last reply line, without CR LF
};
