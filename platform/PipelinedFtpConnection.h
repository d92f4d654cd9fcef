// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/FtpControl.h"
#include "platform/FtpServerName.h"
#include "platform/FtpTlsContext.h"

// A CFtpConnection on a control connection of our own, for plain FTP with passive data
// connections (EPSV, then PASV where the server refuses EPSV). Where libcurl waits for each
// reply before the next command, this sends the commands of several uploads ahead of their
// replies: the STOR while the data connection opens, and the next file's EPSV right behind
// the data's close. The replies come back in the order of the commands, and each is taken
// as the answer to its own command, so a refused STOR, a refused EPSV or a 451 after the
// data fails exactly its own file. A reply out of that order (a server that answers the
// next EPSV before the transfer's 226) turns the connection to one command at a time for
// the rest of its life, and the file it happened to is sent again.
//
// In clear text, a file's data (up to 4 MiB) goes even before the server's go-ahead for
// its STOR, which saves one more round trip; a refusal that comes while the data waits for
// room ends it there. As a server may keep less than was sent so (pyftpdlib has kept such a
// file empty), a SIZE sent right behind it must give the local size, or the file goes again
// with its data after the go-ahead, as every later one on this connection.
// QUARVEL_FTP_NO_EARLY_DATA in the environment makes every connection go that way from
// the start, to measure it on a server that keeps what comes early.
//
// Over TLS ("ftpes://": AUTH TLS before the login; "ftps://": TLS from the first byte) the
// certificate check decides every handshake and nothing is sent before it passes; after the
// login, PBSZ 0 and PROT P protect every data connection, which resumes the control
// connection's session. A data connection's handshake runs after its STOR or listing was
// sent, since servers make it only once they have taken the command, with the control
// connection read meanwhile for a refusal that comes instead; its data ends with
// close_notify, so that the server can tell the end of a file from a cut connection. A
// refused TLS step fails with its reason, and nothing ever goes in clear text instead.
//
// An upload cut off earlier goes on with APPE of the rest, and what it builds on is read
// back with REST and RETR, both one command at a time, as the libcurl connection does them.
//
// Not done here, and left to the libcurl connection: active mode, proxies.
class PipelinedFtpConnection final : public CFtpConnection {
public:
    // Connects and logs in as CurlFtpConnection::open does; raises CInternetException, and
    // CUntrustedServerException when the check refused the certificate (over TLS; without
    // a check, one trusting the system's authorities alone is made).
    static std::unique_ptr<PipelinedFtpConnection> open(
        const FtpServerName& server, const std::string& user, const std::string& password,
        const InternetTimeouts& timeouts, TransferControl* control = nullptr,
        std::shared_ptr<CertificateCheck> check = {});
    ~PipelinedFtpConnection() override;

    bool GetCurrentDirectory(std::string& directory) override;
    UploadResult PutFile(const std::string& localFile, const std::string& remoteFile,
                         TransferControl* control = nullptr) override;
    // The uploads handed over at once are what the commands run ahead over.
    std::size_t uploadsAtOnce() const override { return 16; }
    std::vector<UploadResult> PutFiles(const std::vector<PutRequest>& puts,
                                       TransferControl* control = nullptr) override;
    // APPE of the rest of the file.
    bool canResume() const override { return true; }
    UploadResult ResumeFile(const std::string& localFile, const std::string& remoteFile,
                            std::uint64_t from, TransferControl* control = nullptr) override;
    UploadResult FileSize(const std::string& remoteFile, std::uint64_t& size,
                          TransferControl* control = nullptr) override;
    // REST and RETR. Where the file holds more than `most` bytes from `from` on, the data
    // connection is closed there, and the server's answer to the cut transfer read past.
    UploadResult ReadFile(const std::string& remoteFile, std::uint64_t from, std::size_t most,
                          std::string& bytes, TransferControl* control = nullptr) override;
    UploadResult MakeDirectory(const std::string& remoteDir,
                               TransferControl* control = nullptr) override;
    UploadResult RenameFile(const std::string& from, const std::string& to,
                            TransferControl* control = nullptr) override;
    UploadResult DeleteFile(const std::string& path, TransferControl* control = nullptr) override;
    UploadResult RemoveDirectory(const std::string& remoteDir,
                                 TransferControl* control = nullptr) override;
    UploadResult ListDirectory(const std::string& remoteDir, std::vector<RemoteEntry>& entries,
                               TransferControl* control = nullptr) override;
    void Close() override;

    // Whether the connection has gone over to one command at a time.
    bool oneAtATime() const { return m_oneAtATime; }
    // Whether small files' data still goes ahead of the server's go-ahead.
    bool sendsAhead() const { return m_early && !m_oneAtATime; }

private:
    PipelinedFtpConnection(int socket, const InternetTimeouts& timeouts,
                           std::unique_ptr<FtpTlsContext> tls);
    void logIn(FtpSecurity security, const std::string& user, const std::string& password,
               TransferControl* control);

    // One command, and its final reply (a 1xx before it is read past).
    UploadResult command(const std::string& line, FtpReply& reply, TransferControl* control);
    // The command's outcome when its reply must start with `expected`.
    UploadResult expect(const std::string& line, char expected, TransferControl* control);
    // Sends EPSV, or PASV where EPSV was refused once.
    UploadResult askPassive(TransferControl* control);
    // The reply to askPassive: the port of the data connection, or why there is none.
    UploadResult passivePort(int& port, bool& outOfOrder, TransferControl* control);
    // A data connection to the server's port, within `limit` where given (else the
    // connect limit).
    UploadResult openData(int port, int& socket, TransferControl* control,
                          std::optional<std::chrono::milliseconds> limit = std::nullopt);
    // Over TLS, the handshake of the data connection on `socket`, once the command that
    // uses it was sent, and `tls` its channel; nothing in clear text. `answered`: the
    // server gave that command a refusal instead of a secure data connection, which is
    // left to read. Where it fails, the control connection is given up, after a goodbye
    // where a stop ended the handshake.
    UploadResult secureData(int socket, std::unique_ptr<FtpTlsChannel>& tls, bool& answered,
                            TransferControl* control);
    // Whether a final reply has come, or comes within a second.
    bool finalReplySoon(TransferControl* control);
    // One upload. `passiveAsked`: its EPSV is on the wire already (and is set when this
    // sends the next file's); `next`: whether a file follows, whose EPSV may go ahead.
    UploadResult putOne(const PutRequest& put, bool& passiveAsked, bool next, bool& again);
    // A listing's body over a data connection.
    UploadResult readListing(const std::string& line, std::string& body, TransferControl* control);
    // What the server sends over a data connection in answer to `line` (after a REST to
    // `from` where that is not 0), up to `most` bytes (0: all of it).
    UploadResult receive(const std::string& line, std::uint64_t from, std::size_t most,
                         std::string& body, TransferControl* control);
    // The port of a data connection asked for now, nothing else being due.
    UploadResult passiveNow(int& port, TransferControl* control);
    // Reads past every reply still due, up to a NOOP's.
    UploadResult resync(TransferControl* control);
    // The rest of the run one command at a time, said once in the note of `result`.
    void goOneAtATime(UploadResult& result, const std::string& why);
    UploadResult lost();
    // Logs in again on a fresh connection where the server dropped this one while idle.
    void stayConnected(TransferControl* control);
    // A folder's listing in reply to STAT; nothing where the server gives none.
    std::optional<UploadResult> statListing(const std::string& path, std::string& body,
                                            TransferControl* control);
    // FEAT, once per connection, for m_mlsd.
    UploadResult askFeatures(TransferControl* control);
    // Whether `remoteDir` is a folder: CWD into it and back to the login directory.
    // `refusal`, where given, takes the server's reply to a CWD refused.
    UploadResult enterFolder(const std::string& remoteDir, bool& entered, TransferControl* control,
                             std::string* refusal = nullptr);
    UploadResult makeAndEnter(const std::string& remoteDir, TransferControl* control);

    std::unique_ptr<FtpTlsContext> m_tls;  // over TLS; goes after every channel it made
    FtpControl m_control;
    // What a login again takes.
    FtpServerName m_server;
    std::string m_user, m_password;
    InternetTimeouts m_timeouts;
    std::string m_directory;
    bool m_pasv = false;  // EPSV was refused: PASV from then on
    bool m_oneAtATime = false;
    // Small files' data goes before the STOR's go-ahead, checked with a SIZE behind it.
    bool m_early = true;
    std::optional<bool> m_mlsd;  // whether FEAT offers MLST, once asked
    bool m_statRefused = false;  // the server gives no listing in reply to STAT
    // The answer to a passive request sent ahead, read while telling whose a refusal was.
    std::optional<FtpReply> m_passiveReply;
    // A data port the server gave ahead of uploads that were still to be handed over, and
    // when: the first of them connects to it rather than asking again.
    struct KeptPort {
        int port = 0;
        std::chrono::steady_clock::time_point since;
    };
    std::optional<KeptPort> m_keptPort;
    bool m_keepPorts = true;  // no kept port was found closed yet
};
