// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/CException.h"
#include "platform/FtpConnector.h"
#include "platform/SshLogin.h"
#include "platform/TransferControl.h"
#include "platform/TrustQuestion.h"
#include "platform/UploadResult.h"

// Error codes carried by CInternetException.
namespace InternetError {
constexpr std::uint32_t LocalFileUnreadable = 2;  // the local file could not be opened or read
constexpr std::uint32_t Timeout = 12002;
constexpr std::uint32_t ExtendedError = 12003;      // the description is the server's last reply
constexpr std::uint32_t InternalError = 12004;      // the FTP client itself failed
constexpr std::uint32_t InvalidRemotePath = 12005;  // names no file, or cannot be sent
constexpr std::uint32_t InvalidServerName = 12006;  // the server field names no server
constexpr std::uint32_t NameNotResolved = 12007;
constexpr std::uint32_t IncorrectUserName = 12013;   // holds a character that cannot be sent
constexpr std::uint32_t IncorrectPassword = 12014;   // holds a character that cannot be sent
constexpr std::uint32_t OperationCancelled = 12017;  // a stop was asked for
constexpr std::uint32_t CannotConnect = 12029;
constexpr std::uint32_t ConnectionAborted = 12030;  // the server ended the connection
}  // namespace InternetError

// Limits that keep a dead or stalled server from hanging a run. The server's replies and
// a stalled connection are timed in whole seconds (rounded up). The connect limit also
// bounds the login, and each upload's commands up to the start of its data; the stall
// limit applies to the waits for replies as well.
struct InternetTimeouts {
    std::chrono::milliseconds connect{30'000};   // to open the control connection and log in
    std::chrono::milliseconds response{60'000};  // for any server reply
    std::chrono::milliseconds stall{60'000};     // a data connection that moves no data
    // For the server to open an active-mode data connection; when it does not, active mode
    // is given up, so a few seconds are enough.
    std::chrono::milliseconds accept{5'000};
};

// Which way the data connections of plain FTP are tried first. Passive mode (the client
// connects to the server) passes the NAT and firewalls in front of nearly every desktop;
// active mode (the server connects back) is for servers that refuse passive mode. When the
// first way cannot make a data connection, the connection switches to the other way once,
// for the rest of its life. FTP over TLS is always passive.
enum class DataConnections {
    PassiveFirst,
    ActiveFirst,
};

// Where trust decisions are kept and checked. The program leaves every field empty.
struct TrustSettings {
    // Folder of the trusted-servers file; empty: PasswordProtector::defaultKeyFolder().
    std::string configFolder;
    // An authority file (PEM) trusted besides the system's authorities.
    std::string caFile;
    // The SSH known-hosts file; empty: ~/.ssh/known_hosts.
    std::string knownHostsFile;
};

class CFtpConnection;
struct FtpServerName;

// One name in a remote folder's listing.
struct RemoteEntry {
    std::string name;  // the bare name, without the folder
    bool isFolder = false;
    std::optional<std::uint64_t> size;  // of a file, where the listing says
};

// The internet session: made once, used by every Publish run. Sessions and connections
// share no state, so each may be used from its own thread.
class CInternetSession : public FtpConnector {
public:
    // Raises CInternetException (InternalError) when the FTP client cannot be set up.
    explicit CInternetSession(std::string agent = "quarvel31", InternetTimeouts timeouts = {},
                              TrustSettings trust = {});
    ~CInternetSession() override;
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Who is asked when a server's certificate or host key cannot be verified. Without
    // one (the default) such a server is refused.
    void setTrustQuestion(TrustCallback ask) { m_ask = std::move(ask); }
    // Trusts this fingerprint (as CUntrustedServerException gives it) for the session's
    // life without asking and without remembering it. A certificate's fingerprint may also
    // be given in lower case or without colons; an SSH host key's is taken as it stands. A
    // changed SSH host key is refused all the same.
    void trustForThisSession(const std::string& fingerprint);

    // How SFTP logs in besides the password: the agent, keys, passphrase question and
    // ~/.ssh/config (SshLogin). A passphrase given is kept for the session's life, so each
    // key is asked about once, whatever the number of connections.
    void setSshLogin(SshLogin login) { m_sshLogin = std::move(login); }
    void useDestinationKeys(std::vector<std::string> keyFiles) override {
        m_destinationKeys = std::move(keyFiles);
    }
    const SshLogin& sshLogin() const { return m_sshLogin; }
    void useFtpEngine(FtpEngine engine) override { m_ftpEngine = engine; }

    // Connects to the server ("host", "host:port", "[v6]:port", optionally after "ftp://",
    // "ftpes://", "ftps://" or "sftp://", blanks around it ignored; a `port` other than 0
    // takes the place of the field's, and none at all means the scheme's default) and logs
    // in. Returns only when the login is done; never returns null. Raises
    // CInternetException when the field is not a server name (InvalidServerName, with a
    // description that says what is wrong), the name does not resolve (NameNotResolved),
    // the server cannot
    // be reached (CannotConnect), a time-out passes (Timeout), the server ends the
    // connection (ConnectionAborted), the server answers with an error reply or refuses
    // the login (ExtendedError, described by the server's last reply line), the user name
    // or password holds CR, LF or NUL, which are never sent (IncorrectUserName,
    // IncorrectPassword), or a secure connection cannot be made (SecureChannelError; no
    // account data is sent then); CUntrustedServerException when the server is not
    // trusted and the question was refused or could not be asked. `dataConnections` says
    // which way plain FTP tries its data connections first. A `control` that asks for a
    // stop ends the attempt with OperationCancelled.
    std::unique_ptr<CFtpConnection> GetFtpConnection(
        const std::string& server, const std::string& user, const std::string& password,
        int port = 0, DataConnections dataConnections = DataConnections::PassiveFirst,
        TransferControl* control = nullptr);

    // Clear-text FTP has nothing to trust; every other way may ask.
    bool mayAsk(const std::string& server) const override;

    // The run's way in: the field's server on its default port, passive mode first.
    std::unique_ptr<CFtpConnection> connect(const std::string& server, const std::string& user,
                                            const std::string& password,
                                            TransferControl* control) override {
        return GetFtpConnection(server, user, password, 0, DataConnections::PassiveFirst, control);
    }
    // As connect, with the data connections tried the way asked first.
    std::unique_ptr<CFtpConnection> connectWith(const std::string& server, const std::string& user,
                                                const std::string& password,
                                                TransferControl* control,
                                                DataConnections data) override {
        return GetFtpConnection(server, user, password, 0, data, control);
    }

private:
    std::unique_ptr<CFtpConnection> connectTls(const FtpServerName& name, const std::string& user,
                                               const std::string& password,
                                               TransferControl* control);
    std::unique_ptr<CFtpConnection> connectSftp(const FtpServerName& name, const std::string& user,
                                                const std::string& password,
                                                TransferControl* control);

    std::string m_agent;
    InternetTimeouts m_timeouts;
    TrustSettings m_trust;
    TrustCallback m_ask;
    std::set<std::string> m_trusted;
    SshLogin m_sshLogin;
    std::vector<std::string> m_destinationKeys;
    FtpEngine m_ftpEngine = FtpEngine::Libcurl;
    std::shared_ptr<PassphraseCache> m_passphrases = std::make_shared<PassphraseCache>();
};

// One logged-in control connection. Every call uses the same connection; once it is
// lost, every later call fails instead of logging in again. (The one exception: FTP opens
// a new control connection where the old one was put out of step without the server
// having ended it, and says so in the note of an upload's result.)
class CFtpConnection {
public:
    virtual ~CFtpConnection() = default;
    // The directory the server put the user in at login; false and empty when the server
    // did not say.
    virtual bool GetCurrentDirectory(std::string& directory) = 0;
    // Uploads a local file in binary mode to the remote path as given (relative to the
    // login directory, or absolute when it starts with "/"). A missing local file, or a
    // remote path with an empty file name or a control character, fails without touching
    // the connection. `control`, when given, hears of the bytes sent and can stop the
    // upload (Stopped); a connection stopped in mid-upload is lost, and later calls fail.
    virtual UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                                 TransferControl* control = nullptr) = 0;
    // One upload of several carried at once by PutFiles.
    struct PutRequest {
        std::string localFile, remoteFile;
        TransferControl* control = nullptr;  // hears this upload's bytes and pieces
        // When given, hears this upload's result as soon as it has one, on the calling
        // thread, while later ones may still be under way; the result is then final.
        std::function<void(const UploadResult&)> ended;
    };
    // Whether ResumeFile can carry on with an upload that was cut off.
    virtual bool canResume() const { return false; }
    // Sends the local file from byte `from` on, after the first `from` bytes of the remote
    // file, which must hold exactly that many: the rest of an upload of the same file that
    // was cut off. As PutFile otherwise, except that `control` hears the pieces from `from`
    // on and the bytes sent counted from the start of the file. The default, for a
    // connection that cannot, fails without touching the server.
    virtual UploadResult ResumeFile(const std::string& localFile, const std::string& remoteFile,
                                    std::uint64_t from, TransferControl* control = nullptr);
    // The size of the remote file in `size`; a file that is not there is a Refused failure.
    // The default, for a connection that cannot tell, fails (Internal).
    virtual UploadResult FileSize(const std::string& remoteFile, std::uint64_t& size,
                                  TransferControl* control = nullptr);
    // Up to `most` bytes of the remote file from byte `from` on into `bytes` (fewer where
    // the file ends first), to compare with what was sent. The default, for a connection
    // that cannot read, fails (Internal).
    virtual UploadResult ReadFile(const std::string& remoteFile, std::uint64_t from,
                                  std::size_t most, std::string& bytes,
                                  TransferControl* control = nullptr);
    // How many uploads this connection can carry at once: 1 for one after the other.
    virtual std::size_t uploadsAtOnce() const { return 1; }
    // Each upload as PutFile does it, as many of them in flight at once as the connection
    // can carry; the results in the order of `puts`. `control` can stop them all. The
    // default sends them one after the other.
    virtual std::vector<UploadResult> PutFiles(const std::vector<PutRequest>& puts,
                                               TransferControl* control = nullptr);
    // Renames the remote file `from` to `to`, replacing a file of that name. Where the
    // connection offers no renaming, it fails without touching the server.
    virtual UploadResult RenameFile(const std::string& from, const std::string& to,
                                    TransferControl* control = nullptr);
    // Removes the remote file; as RenameFile where the connection offers no removing.
    virtual UploadResult DeleteFile(const std::string& path, TransferControl* control = nullptr);
    // Makes the remote folder (a path as for PutFile), whose parent must exist; a folder
    // that exists already is success. `control` as for PutFile. The default, for a
    // connection that cannot make folders, fails.
    virtual UploadResult MakeDirectory(const std::string& remoteDir,
                                       TransferControl* control = nullptr);
    // Removes the remote folder, which must be empty; as RenameFile where the connection
    // offers no removing.
    virtual UploadResult RemoveDirectory(const std::string& remoteDir,
                                         TransferControl* control = nullptr);
    // Lists the remote folder (a path as for PutFile; empty: the login directory) into
    // `entries`, without "." and "..". A folder that does not exist is a Refused failure. The
    // default, for a connection that cannot list, fails (Internal).
    virtual UploadResult ListDirectory(const std::string& remoteDir,
                                       std::vector<RemoteEntry>& entries,
                                       TransferControl* control = nullptr);
    // Each folder as ListDirectory lists it, into one listing per folder of `entries`; the
    // results in the order of `folders`. A connection that can carry several requests at
    // once lists the folders side by side; the default lists one after the other.
    virtual std::vector<UploadResult> ListDirectories(
        const std::vector<std::string>& folders, std::vector<std::vector<RemoteEntry>>& entries,
        TransferControl* control = nullptr);
    // Ends the connection; every later call fails. Closing twice does nothing.
    virtual void Close() = 0;
};
