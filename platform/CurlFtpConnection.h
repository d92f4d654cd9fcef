// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/CurlDriver.h"
#include "platform/FtpServerName.h"
#include "platform/TlsSessionReuse.h"

class CertificateCheck;

// A CFtpConnection on one libcurl easy handle. The handle keeps the one control
// connection between calls and is never allowed to open a second one on its own: once the
// server has dropped it, every upload fails. Only where the control connection was put
// out of step through no fault of the server's connection (libcurl answers a refused
// upload over TLS with another command, or gives up on a data connection from a stranger;
// a read back is cut off where it has read enough; a listing on the control connection is
// cut short by a name that holds a line end) is a new one opened, once per such request,
// and an upload's result says so in its note.
//
// Over TLS (explicit or implicit) the certificate check decides every handshake, nothing
// is sent before it passes, and data connections are passive, protected, and resume the
// control connection's TLS session. In clear text, the data connections go the way the
// caller chose first; when that way cannot make one, the upload is tried once more the
// other way, and the connection keeps to that way from then on. Before the first upload
// in active mode, a listing proves that the server can connect back, so that no upload is
// started (and no existing remote file emptied) over a data connection that cannot be
// made. An active-mode data connection from any address but the server's is refused.
class CurlFtpConnection final : public CFtpConnection {
public:
    // Connects and logs in; raises CInternetException, and CUntrustedServerException when
    // the check refused the certificate (the check is needed, and only used, over TLS).
    static std::unique_ptr<CurlFtpConnection> open(
        const FtpServerName& server, const std::string& user, const std::string& password,
        DataConnections dataConnections, const InternetTimeouts& timeouts,
        std::shared_ptr<CertificateCheck> check = {}, TransferControl* control = nullptr);
    ~CurlFtpConnection() override;
    CurlFtpConnection(const CurlFtpConnection&) = delete;
    CurlFtpConnection& operator=(const CurlFtpConnection&) = delete;

    bool GetCurrentDirectory(std::string& directory) override;
    UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                         TransferControl* control = nullptr) override;
    // APPE of the rest of the file.
    bool canResume() const override { return true; }
    UploadResult ResumeFile(const std::string& localFile, const std::string& remoteFile,
                            std::uint64_t from, TransferControl* control = nullptr) override;
    // SIZE, in binary mode (some servers give no size in ASCII mode).
    UploadResult FileSize(const std::string& remoteFile, std::uint64_t& size,
                          TransferControl* control = nullptr) override;
    // REST and RETR. Where the file holds more than `most` bytes from `from` on, the
    // transfer is cut off there, and the control connection is opened again.
    UploadResult ReadFile(const std::string& remoteFile, std::uint64_t from, std::size_t most,
                          std::string& bytes, TransferControl* control = nullptr) override;
    // One MKD. When the server refuses it without saying that the folder exists (vsftpd
    // answers the same "550" either way), entering the folder and going back to the login
    // directory tells; that costs two more round trips, only then.
    UploadResult MakeDirectory(const std::string& remoteDir,
                               TransferControl* control = nullptr) override;
    UploadResult RenameFile(const std::string& from, const std::string& to,
                            TransferControl* control = nullptr) override;
    UploadResult DeleteFile(const std::string& path, TransferControl* control = nullptr) override;
    UploadResult RemoveDirectory(const std::string& remoteDir,
                                 TransferControl* control = nullptr) override;
    // STAT where the server gives a listing in reply, else MLSD where the server's FEAT
    // offers MLST, else LIST read in the form of "ls -l". A LIST that names nothing is
    // checked by entering the folder, since vsftpd lists a missing folder as an empty one.
    // A path that ls would take apart (a blank, a pattern) is listed from inside the folder.
    UploadResult ListDirectory(const std::string& remoteDir, std::vector<RemoteEntry>& entries,
                               TransferControl* control = nullptr) override;
    void Close() override;

private:
    CurlFtpConnection(const FtpServerName& server, DataConnections dataConnections,
                      const InternetTimeouts& timeouts, std::shared_ptr<CertificateCheck> check);
    void logIn(const std::string& user, const std::string& password, TransferControl* control);
    bool reopen(TransferControl* control);
    UploadResult put(const std::string& localFile, const std::string& remoteFile,
                     std::uint64_t from, TransferControl* control);
    CURLcode upload(const std::string& url, int fd, std::uint64_t from, curl_off_t size,
                    TransferControl* control);
    CURLcode command(const std::string& line, TransferControl* control);
    CURLcode commands(const std::vector<std::string>& lines, TransferControl* control);
    CURLcode proveActiveMode(TransferControl* control);
    bool setActive(bool active);
    bool switchWay(CURLcode failure, TransferControl* control, std::string& note);
    void recoverFromClientFault(UploadResult& outcome, TransferControl* control);
    UploadResult resultOf(CURLcode code, TransferControl* control);
    UploadResult transferResult(CURLcode code, TransferControl* control);
    bool controlConnectionAlive() const;
    bool isServerAddress(curl_socket_t socket) const;

    static size_t keepReply(char* data, size_t size, size_t count, void* self);
    static size_t keepBody(char* data, size_t size, size_t count, void* self);
    CURLcode enterFolder(const std::string& remoteDir, TransferControl* control, bool& entered);
    CURLcode list(const std::string& url, bool mlsd, TransferControl* control);
    CURLcode download(const std::string& url, const char* request, curl_off_t from,
                      TransferControl* control);
    bool offersMlsd(TransferControl* control);
    static int watchCommands(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int checkSocket(void* self, curl_socket_t socket, curlsocktype purpose);
    static int closeSocket(void* self, curl_socket_t socket);
    static CURLcode sslContext(CURL* curl, void* sslContext, void* self);

    struct EasyCleanup {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };
    // Owns the handle, also when the constructor throws; m_curl is its handle while the
    // connection is open, and null once it is closed.
    std::unique_ptr<CURL, EasyCleanup> m_easy;
    CURL* m_curl = nullptr;
    std::unique_ptr<CurlDriver> m_driver;  // holds the control connection; goes before m_easy
    std::string m_baseUrl;
    int m_port = 0;
    std::chrono::milliseconds m_stall;          // how long a data connection may move nothing
    std::shared_ptr<CertificateCheck> m_check;  // decides every TLS handshake of the handle
    TlsSessionReuse m_tlsSessions;
    bool m_active = false;        // data connections in active mode now
    bool m_switched = false;      // the other way has been tried; no more switching
    bool m_activeProven = false;  // the server has connected back on this control connection
    std::atomic<bool> m_loggedIn{false};  // from now on no new control connection may be opened
    bool m_lost = false;
    bool m_controlHandshake = false;  // the next TLS handshake is the control connection's
    curl_socket_t m_controlSocket = CURL_SOCKET_BAD;  // while libcurl keeps it open
    // Every socket libcurl opened through us and has not closed, so that a stop can cut
    // them from another thread; opened, closed and cut under m_socketsMutex.
    std::mutex m_socketsMutex;
    std::vector<curl_socket_t> m_sockets;
    bool m_clearText = false;
    void cutSockets();
    // The result of one command sent with command(): stored when the reply is `expected`
    // (its first digit), else the server's refusal.
    UploadResult commandResult(CURLcode code, char expected, TransferControl* control);
    void makeDriver();
    std::string m_directory;
    std::string m_lastReply;  // the server's last reply line, without CR LF, made printable
    std::vector<std::string>* m_replyLines = nullptr;  // when set, every reply line goes here
    TransferControl* m_login = nullptr;                // the login's hold while it goes
    std::string* m_body = nullptr;  // when set, a listing's data goes here; else it is dropped
    std::size_t m_bodyLimit = 0;    // when not 0, the most m_body takes; the rest ends it
    bool m_bodyCut = false;         // the transfer was ended at m_bodyLimit
    enum class Mlsd { Unknown, Offered, NotOffered } m_mlsd = Mlsd::Unknown;  // from FEAT
    bool m_statRefused = false;  // the server gives no listing in reply to STAT
    // A folder's listing in reply to STAT, on the control connection; nothing when the
    // server gave none (then a LIST or MLSD is made instead).
    std::optional<CURLcode> statListing(const std::string& remoteDir, std::string& body,
                                        bool& reopened, TransferControl* control);
    // What the request now running has done; libcurl tells of each command it sends.
    bool m_storSent = false;         // the upload (or listing) was asked for
    bool m_outOfStep = false;        // a command was sent while the upload's reply was due
    bool m_strangerRefused = false;  // a data connection from another address was refused
    bool m_dataTlsRefused = false;   // the server broke off a data connection's TLS handshake
};
