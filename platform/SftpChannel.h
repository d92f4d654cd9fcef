// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/SftpProtocol.h"

class LocalFile;

// The SFTP request layer of one SSH connection: SFTP version 3 spoken by us on libssh's
// "sftp" subsystem channel, while libssh keeps the transport, the keys and the login.
// Requests go out without waiting for each other's answers and answers are taken as they
// come, in any order, so many uploads can be in flight at once on the one channel, each
// with many writes outstanding.
//
// After start(), libssh runs in non-blocking mode and every call works on the caller's
// thread: it waits on the socket with a short wake, so a stop is seen within a fraction
// of a second and a server that stops answering ends the wait at the time limit. A stop,
// a time-out, a packet that does not parse or the end of the channel loses the channel:
// everything in flight ends, and every later request fails at once. A request the server
// refuses with a status fails alone, with the server's status text.
class SftpChannel {
public:
    using UploadId = std::uint64_t;
    struct Finished {
        UploadId id;
        UploadResult result;
    };

    SftpChannel(ssh_session session, const InternetTimeouts& timeouts);
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    // Opens the subsystem and agrees on the version, with libssh still blocking (under the
    // login's watchdog); raises CInternetException when the server offers no SFTP. Then
    // switches libssh to non-blocking and learns the server's write limit, where it says.
    void start();
    void learnLimits(TransferControl* control);

    bool offers(std::string_view extension) const;
    bool isLost() const { return m_lost; }
    // Ends everything in flight as lost; later requests fail at once.
    void lose();

    // Single requests, each waited for. Paths as the server takes them.
    UploadResult realPath(const std::string& path, std::string& resolved, TransferControl* control);
    // stat that follows links; `found` is false (and the result stored) where the server
    // says there is no such file.
    UploadResult stat(const std::string& path, std::optional<sftp::Attributes>& found,
                      TransferControl* control);
    UploadResult makeFolder(const std::string& path, TransferControl* control);
    UploadResult remove(const std::string& path, TransferControl* control);
    // Removes an empty folder.
    UploadResult removeFolder(const std::string& path, TransferControl* control);
    // The protocol's rename, which OpenSSH's server refuses over an existing file.
    UploadResult rename(const std::string& from, const std::string& to, TransferControl* control);
    // posix-rename@openssh.com: replaces `to` in one step. Only where offers() says so.
    UploadResult posixRename(const std::string& from, const std::string& to,
                             TransferControl* control);
    UploadResult list(const std::string& path, std::vector<RemoteEntry>& entries,
                      TransferControl* control);
    // Each folder of `paths` as list() lists it, several open on the server at once, each
    // with its next read outstanding, so that one folder's round trips overlap the others'.
    // A folder the server would not open while others were open is tried again once the
    // others are done, alone, and its answer then is the one given. `entries` takes one
    // listing per path; the results in the order of `paths`.
    std::vector<UploadResult> listMany(const std::vector<std::string>& paths,
                                       std::vector<std::vector<RemoteEntry>>& entries,
                                       TransferControl* control);
    // As listMany, the folders shared out over several channels of one session (the first
    // one's and others opened beside it), each served apart by the server. A folder under
    // way on a channel beside the first that is lost goes again on the others.
    static std::vector<UploadResult> listAcross(const std::vector<SftpChannel*>& channels,
                                                const std::vector<std::string>& paths,
                                                std::vector<std::vector<RemoteEntry>>& entries,
                                                TransferControl* control);
    // A further SFTP channel on a session whose login is done and whose libssh no longer
    // blocks; null where the server will not open one, or by the time limit.
    static std::unique_ptr<SftpChannel> openBeside(ssh_session session,
                                                   const InternetTimeouts& timeouts,
                                                   TransferControl* control);
    // Up to `most` bytes of the file from `from` on; fewer where it ends first.
    UploadResult read(const std::string& path, std::uint64_t from, std::size_t most,
                      std::string& bytes, TransferControl* control);

    // Begins uploading `file` (opened, regular) to `remote`, created or truncated: the
    // server's open goes out now, and the writes follow as poll() is called. `control`,
    // when given, hears the bytes the server has acknowledged (sent) and each piece of the
    // file as it is read (contentRead), on the caller's thread. With `from`, the file is
    // sent from that offset on into the existing `remote`, which is neither created nor
    // truncated, and the bytes before it count as acknowledged.
    UploadId beginUpload(std::unique_ptr<LocalFile> file, const std::string& remote,
                         TransferControl* control, std::uint64_t from = 0);
    // Drives everything in flight until at least one upload has ended, and gives back each
    // that did. `control` asks for stops: every upload then ends Stopped, and the channel
    // is lost. Returns at once with nothing when no upload is in flight.
    std::vector<Finished> poll(TransferControl* control);
    std::size_t uploadsInFlight() const { return m_uploads.size(); }

private:
    enum class Operation { Store, Folder, Rename, Remove, RemoveFolder, List, Look };
    struct Upload;
    struct Pending {
        enum class Kind { Call, Open, Write, Close } kind;
        UploadId upload = 0;
        std::uint64_t bytes = 0;  // of a write
    };

    std::uint32_t nextId() { return m_nextId++; }
    void send(sftp::Request& request);
    // Sends a request whose answer pump() keeps in m_answers.
    void sendCall(sftp::Request request, std::uint32_t id);
    // One request sent and waited for: its answer in `reply`.
    UploadResult call(sftp::Request request, std::uint32_t id, sftp::Reply& reply,
                      TransferControl* control);
    // A status answer as our result: stored for Ok, else the refusal for `operation`.
    static UploadResult statusResult(const sftp::Reply& reply, Operation operation);
    static UploadResult unexpectedAnswer();
    // Runs the loop until `done` holds; a lost channel, a stop or a time-out is the result.
    template <typename Done>
    UploadResult pump(Done done, TransferControl* control);
    template <typename Done>
    static UploadResult pumpAll(SftpChannel* const* channels, std::size_t count, Done done,
                                TransferControl* control);
    bool flushOutgoing();
    bool readIncoming();
    bool feedUploads();
    void dispatch(sftp::Reply reply);
    void settle(Upload& upload);
    void endAll(const UploadResult& result);

    ssh_session m_ssh;
    InternetTimeouts m_timeouts;
    ssh_channel m_channel = nullptr;
    bool m_lost = false;
    UploadResult m_lostAs;  // what everything fails with once lost
    std::map<std::string, std::string> m_extensions;
    std::size_t m_writeSize = 32 * 1024;
    std::uint32_t m_nextId = 1;

    sftp::PacketStream m_in;
    std::vector<char> m_readBuffer;
    std::deque<std::string> m_out;
    std::size_t m_outSent = 0;  // of m_out.front()

    std::unordered_map<std::uint32_t, Pending> m_pending;
    std::unordered_map<std::uint32_t, sftp::Reply> m_answers;
    std::map<UploadId, std::unique_ptr<Upload>> m_uploads;
    std::vector<Finished> m_finished;
    UploadId m_nextUpload = 1;
};
