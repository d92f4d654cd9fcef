// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SftpChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/CurlUpload.h"
#include "platform/PrintableText.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Writes outstanding per upload, as OpenSSH's client keeps them.
constexpr int kWritesInFlight = 64;
// What every server is sure to take (the drafts ask each to handle 32 KiB writes), and the
// largest write we send even where a server says it takes more.
constexpr std::size_t kPlainWriteSize = 32 * 1024;
constexpr std::size_t kLargestWriteSize = 255 * 1024;
// Requests queued ahead of what libssh has taken: enough to keep it busy, few enough to
// keep memory small while the channel's window is full.
constexpr std::size_t kQueuedAhead = 4;
// Folders open at once in listMany: enough to keep the server busy over a slow link.
constexpr std::size_t kListsInFlight = 32;
// The longest the loop sleeps before it looks at the stop request and the clock again.
constexpr auto kWake = 50ms;
constexpr auto kWakeBeside = 2ms;

void appendNames(sftp::Reply& reply, std::vector<RemoteEntry>& entries) {
    for (sftp::NameEntry& name : reply.names) {
        if (name.name == "." || name.name == "..") {
            continue;
        }
        RemoteEntry entry;
        entry.name = std::move(name.name);
        entry.isFolder = name.attributes.isFolder();
        if (!entry.isFolder) {
            entry.size = name.attributes.size;
        }
        entries.push_back(std::move(entry));
    }
}

}  // namespace

// One file on its way to the server. It moves from Opening to Writing when the server's handle
// arrives, and to Closing when settle() sends the close; dispatch() removes it when the open is
// refused or the close is answered. `control` may be null and is not owned. `acknowledged` starts
// at the resume offset and adds up the bytes of successful writes, so it trails `readOffset` while
// answers are outstanding. `writesInFlight` also counts writes still waiting in m_out.
struct SftpChannel::Upload {
    UploadId id = 0;
    std::unique_ptr<LocalFile> file;
    TransferControl* control = nullptr;
    std::uint64_t size = 0;
    std::uint64_t readOffset = 0;
    std::uint64_t acknowledged = 0;
    std::string handle;
    enum class Phase { Opening, Writing, Closing } phase = Phase::Opening;
    int writesInFlight = 0;
    bool readAll = false;
    std::optional<UploadResult> failure;  // the first write's failure, or the file's
};

// Makes no request yet: start() must succeed before the other calls can talk to the server. The
// session stays the caller's and is not freed here.
SftpChannel::SftpChannel(ssh_session session, const InternetTimeouts& timeouts)
    : m_ssh(session), m_timeouts(timeouts), m_lostAs(lostConnection()), m_readBuffer(64 * 1024) {}

SftpChannel::~SftpChannel() {
    // The channel is also freed here when start() threw after creating it. The session must still
    // exist at this point, since the channel belongs to it.
    if (m_channel != nullptr) {
        ssh_channel_free(m_channel);
    }
}

void SftpChannel::start() {
    const CInternetException noSftp(InternetError::ExtendedError,
                                    "The server does not offer SFTP.");
    m_channel = ssh_channel_new(m_ssh);
    if (m_channel == nullptr || ssh_channel_open_session(m_channel) != SSH_OK ||
        ssh_channel_request_subsystem(m_channel, "sftp") != SSH_OK) {
        throw noSftp;
    }
    sftp::Request init = sftp::Request::init();
    const std::string& hello = init.bytes();
    if (ssh_channel_write(m_channel, hello.data(), static_cast<std::uint32_t>(hello.size())) !=
        static_cast<int>(hello.size())) {
        throw noSftp;
    }
    // A server that answers, but not in SFTP's framing, does not lack SFTP: its reply is
    // unreadable, and said to be.
    const CInternetException unreadable(InternetError::ExtendedError,
                                        "The server's SFTP reply could not be read.");
    std::optional<std::string_view> packet;
    while (!(packet = m_in.next())) {
        if (m_in.broken()) {
            throw unreadable;
        }
        const int got = ssh_channel_read(m_channel, m_readBuffer.data(),
                                         static_cast<std::uint32_t>(m_readBuffer.size()), 0);
        if (got <= 0) {
            throw noSftp;
        }
        m_in.append(m_readBuffer.data(), static_cast<std::size_t>(got));
    }
    const std::optional<sftp::ServerVersion> version = sftp::parseVersion(*packet);
    if (!version) {
        throw unreadable;
    }
    if (version->version < 3) {
        throw noSftp;
    }
    // Nothing was asked after the greeting: bytes behind it put the stream out of step.
    if (m_in.next() || m_in.broken()) {
        throw unreadable;
    }
    m_extensions = version->extensions;
    ssh_set_blocking(m_ssh, 0);
}

std::unique_ptr<SftpChannel> SftpChannel::openBeside(ssh_session session,
                                                     const InternetTimeouts& timeouts,
                                                     TransferControl* control) {
    auto channel = std::make_unique<SftpChannel>(session, timeouts);
    channel->m_channel = ssh_channel_new(session);
    if (channel->m_channel == nullptr) {
        return nullptr;
    }
    const auto deadline = Clock::now() + timeouts.response;
    const auto wait = [&] {
        if ((control != nullptr && control->stopRequested()) || Clock::now() >= deadline) {
            return false;
        }
        pollfd ready{ssh_get_fd(session), POLLIN, 0};
        if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) {
            ready.events |= POLLOUT;
        }
        ::poll(&ready, 1, static_cast<int>(kWake.count()));
        return true;
    };
    int opened = SSH_AGAIN;
    while ((opened = ssh_channel_open_session(channel->m_channel)) == SSH_AGAIN) {
        if (!wait()) {
            return nullptr;
        }
    }
    if (opened != SSH_OK) {
        return nullptr;
    }
    while ((opened = ssh_channel_request_subsystem(channel->m_channel, "sftp")) == SSH_AGAIN) {
        if (!wait()) {
            return nullptr;
        }
    }
    if (opened != SSH_OK) {
        return nullptr;
    }
    channel->m_out.push_back(sftp::Request::init().take());
    for (;;) {
        channel->flushOutgoing();
        const int got = channel->m_lost
                            ? -1
                            : ssh_channel_read_nonblocking(
                                  channel->m_channel, channel->m_readBuffer.data(),
                                  static_cast<std::uint32_t>(channel->m_readBuffer.size()), 0);
        if (got < 0) {
            return nullptr;
        }
        channel->m_in.append(channel->m_readBuffer.data(), static_cast<std::size_t>(got));
        if (const auto packet = channel->m_in.next()) {
            const std::optional<sftp::ServerVersion> version = sftp::parseVersion(*packet);
            if (!version || version->version < 3 || channel->m_in.next() ||
                channel->m_in.broken()) {
                return nullptr;
            }
            channel->m_extensions = version->extensions;
            return channel;
        }
        if (channel->m_in.broken() || (got == 0 && !wait())) {
            return nullptr;
        }
    }
}

// Sets the size of the pieces that feedUploads() reads. Without the extension, or when the
// question fails, the plain 32 KiB stay. A connection lost while asking is not reported here but
// shows at the next call.
void SftpChannel::learnLimits(TransferControl* control) {
    m_writeSize = kPlainWriteSize;
    if (!offers("limits@openssh.com")) {
        return;
    }
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    if (call(sftp::Request::extended(id, "limits@openssh.com"), id, reply, control).stored() &&
        reply.type == sftp::Type::ExtendedReply) {
        // A write length of 0 tells no limit, so the plain size stays. Otherwise a server that
        // says 100 gets writes of 1024 bytes, and one that says 1 GiB gets 261120.
        if (const auto limits = sftp::parseLimits(reply.data); limits && limits->writeLength > 0) {
            m_writeSize = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(limits->writeLength, 1024, kLargestWriteSize));
        }
    }
}

bool SftpChannel::offers(std::string_view extension) const {
    return m_extensions.find(std::string(extension)) != m_extensions.end();
}

// Gives up the channel for good. The check lets the first loss alone end the uploads, so that none
// is reported twice.
void SftpChannel::lose() {
    if (!m_lost) {
        m_lost = true;
        endAll(m_lostAs);
    }
}

// Reports `result` for every upload still open and forgets all requests. Callers set m_lost as
// well: dropping m_out may cut off a request that is half sent, after which the server could no
// longer follow the stream.
void SftpChannel::endAll(const UploadResult& result) {
    for (auto& [id, upload] : m_uploads) {
        m_finished.push_back({id, result});
    }
    m_uploads.clear();
    m_pending.clear();
    m_out.clear();
    m_outSent = 0;
}

// The one place where the server's SFTP statuses become our results.
UploadResult SftpChannel::statusResult(const sftp::Reply& reply, Operation operation) {
    using namespace sftp::status;
    if (reply.type != sftp::Type::Status) {
        return unexpectedAnswer();
    }
    if (reply.status == Ok) {
        return UploadResult::success();
    }
    std::string text = printableText(reply.message);
    const char* description = nullptr;
    switch (reply.status) {
        case NoSuchFile:
        case NoSuchPath:
            description = operation == Operation::Rename   ? "The file to rename does not exist."
                          : operation == Operation::Remove ? "The file does not exist."
                          : operation == Operation::RemoveFolder ? "The folder does not exist."
                          : operation == Operation::Folder ? "The parent folder does not exist."
                          : operation == Operation::Look   ? "The remote file does not exist."
                                                           : "The remote folder does not exist.";
            break;
        case PermissionDenied:
        case WriteProtect:
            description = operation == Operation::Store
                              ? "The server does not allow the file to be written."
                              : "The server does not allow it.";
            break;
        case NoSpaceOnFilesystem:
        case QuotaExceeded:
            description = "The server has no room for the file.";
            break;
        default:
            switch (operation) {
                case Operation::Store:
                    description = "The server could not store the file.";
                    break;
                case Operation::Folder:
                    description = "The server could not create the folder.";
                    break;
                case Operation::Rename:
                    description = "The server could not rename the file.";
                    break;
                case Operation::Remove:
                    description = "The server could not remove the file.";
                    break;
                case Operation::RemoveFolder:
                    description = "The server could not remove the folder.";
                    break;
                case Operation::List:
                    description = "The server could not list the folder.";
                    break;
                case Operation::Look:
                    description = "The server could not look at the file.";
                    break;
            }
    }
    return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError, description,
                                 std::move(text));
}

UploadResult SftpChannel::unexpectedAnswer() {
    return UploadResult::failure(FailureKind::Refused, InternetError::ExtendedError,
                                 "The server gave an answer that does not fit the request.");
}

// Only queues the bytes; flushOutgoing() sends them from within pump(). The request is emptied by
// this, so pointers into its buffer must not be used afterwards.
void SftpChannel::send(sftp::Request& request) {
    m_out.push_back(std::move(request).take());
}

void SftpChannel::sendCall(sftp::Request request, std::uint32_t id) {
    send(request);
    m_pending[id] = {Pending::Kind::Call};
}

UploadResult SftpChannel::call(sftp::Request request, std::uint32_t id, sftp::Reply& reply,
                               TransferControl* control) {
    if (m_lost) {
        return m_lostAs;
    }
    sendCall(std::move(request), id);
    UploadResult result = pump([&] { return m_answers.count(id) != 0; }, control);
    if (!result.stored()) {
        return result;
    }
    reply = std::move(m_answers[id]);
    m_answers.erase(id);
    return result;
}

UploadResult SftpChannel::realPath(const std::string& path, std::string& resolved,
                                   TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Realpath, id).string(path)), id, reply, control);
    if (!result.stored()) {
        return result;
    }
    // The protocol answers this request with a list of names that holds exactly one entry, so any
    // other count is refused.
    if (reply.type == sftp::Type::Name && reply.names.size() == 1) {
        resolved = reply.names[0].name;
        return result;
    }
    return reply.type == sftp::Type::Status ? statusResult(reply, Operation::Look)
                                            : unexpectedAnswer();
}

// A file that does not exist is a success with `found` empty. Other refusals, such as a folder
// that may not be searched, are failures, so the caller can tell "not there" from "not known". The
// request follows symbolic links.
UploadResult SftpChannel::stat(const std::string& path, std::optional<sftp::Attributes>& found,
                               TransferControl* control) {
    found.reset();
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Stat, id).string(path)), id, reply, control);
    if (!result.stored()) {
        return result;
    }
    if (reply.type == sftp::Type::Attrs) {
        found = reply.attributes;
        return result;
    }
    if (reply.type == sftp::Type::Status &&
        (reply.status == sftp::status::NoSuchFile || reply.status == sftp::status::NoSuchPath)) {
        return result;
    }
    return statusResult(reply, Operation::Look);
}

UploadResult SftpChannel::makeFolder(const std::string& path, TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    // The attributes ask for nothing: the server's own mode for new folders, less its umask.
    UploadResult result = call(std::move(sftp::Request(sftp::Type::Mkdir, id).string(path).u32(0)),
                               id, reply, control);
    return result.stored() ? statusResult(reply, Operation::Folder) : result;
}

// For files only: the protocol has a separate request for removing folders.
UploadResult SftpChannel::remove(const std::string& path, TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Remove, id).string(path)), id, reply, control);
    return result.stored() ? statusResult(reply, Operation::Remove) : result;
}

UploadResult SftpChannel::removeFolder(const std::string& path, TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Rmdir, id).string(path)), id, reply, control);
    return result.stored() ? statusResult(reply, Operation::RemoveFolder) : result;
}

// In version 3 of the protocol this fails when `to` already exists; posixRename() is the one that
// replaces it.
UploadResult SftpChannel::rename(const std::string& from, const std::string& to,
                                 TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Rename, id).string(from).string(to)), id, reply,
             control);
    return result.stored() ? statusResult(reply, Operation::Rename) : result;
}

// Replaces an existing `to` in one step. It does not ask offers() itself, so the caller should
// know that the server has the extension; otherwise the answer is a failure.
UploadResult SftpChannel::posixRename(const std::string& from, const std::string& to,
                                      TransferControl* control) {
    const std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result = call(
        std::move(sftp::Request::extended(id, "posix-rename@openssh.com").string(from).string(to)),
        id, reply, control);
    return result.stored() ? statusResult(reply, Operation::Rename) : result;
}

UploadResult SftpChannel::list(const std::string& path, std::vector<RemoteEntry>& entries,
                               TransferControl* control) {
    entries.clear();
    std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result =
        call(std::move(sftp::Request(sftp::Type::Opendir, id).string(path)), id, reply, control);
    if (!result.stored()) {
        return result;
    }
    if (reply.type != sftp::Type::Handle) {
        return reply.type == sftp::Type::Status ? statusResult(reply, Operation::List)
                                                : unexpectedAnswer();
    }
    const std::string handle = reply.handle;
    UploadResult listed = UploadResult::success();
    for (;;) {
        id = nextId();
        result = call(std::move(sftp::Request(sftp::Type::Readdir, id).string(handle)), id, reply,
                      control);
        if (!result.stored()) {
            return result;
        }
        if (reply.type == sftp::Type::Status) {
            if (reply.status != sftp::status::Eof) {
                listed = statusResult(reply, Operation::List);
            }
            break;
        }
        if (reply.type != sftp::Type::Name) {
            listed = unexpectedAnswer();
            break;
        }
        appendNames(reply, entries);
    }
    id = nextId();
    result =
        call(std::move(sftp::Request(sftp::Type::Close, id).string(handle)), id, reply, control);
    if (!result.stored()) {
        return result;
    }
    if (!listed.stored()) {
        entries.clear();
    }
    return listed;
}

std::vector<UploadResult> SftpChannel::listMany(const std::vector<std::string>& paths,
                                                std::vector<std::vector<RemoteEntry>>& entries,
                                                TransferControl* control) {
    return listAcross({this}, paths, entries, control);
}

std::vector<UploadResult> SftpChannel::listAcross(const std::vector<SftpChannel*>& channels,
                                                  const std::vector<std::string>& paths,
                                                  std::vector<std::vector<RemoteEntry>>& entries,
                                                  TransferControl* control) {
    SftpChannel& first = *channels.front();
    entries.assign(paths.size(), {});
    std::vector<UploadResult> results(paths.size(), first.m_lostAs);
    if (first.m_lost) {
        return results;
    }
    enum class Phase { Opening, Reading, Closing };
    struct Listing {
        std::size_t path;
        Phase phase = Phase::Opening;
        std::string handle;
        bool again = false;  // tried once more, with nothing else open
        std::optional<UploadResult> failed;
    };
    // Per channel: its listings, by the id of the request under way; whether it is still
    // used (a channel beside the first that was lost is not, and its folders go elsewhere).
    std::vector<std::unordered_map<std::uint32_t, Listing>> open(channels.size());
    std::vector<bool> used(channels.size(), true);
    std::deque<std::size_t> waiting;
    for (std::size_t path = 0; path < paths.size(); ++path) {
        waiting.push_back(path);
    }
    std::deque<std::size_t> again;  // refused while others were open
    const std::size_t perChannel = std::max<std::size_t>(kListsInFlight / channels.size(), 4);
    const auto begin = [&](std::size_t c, std::size_t path, bool onceMore) {
        SftpChannel& channel = *channels[c];
        const std::uint32_t id = channel.nextId();
        channel.sendCall(std::move(sftp::Request(sftp::Type::Opendir, id).string(paths[path])), id);
        open[c].emplace(id, Listing{path, Phase::Opening, {}, onceMore, std::nullopt});
    };
    const auto ask = [&](std::size_t c, Listing listing, sftp::Type type) {
        SftpChannel& channel = *channels[c];
        const std::uint32_t id = channel.nextId();
        channel.sendCall(std::move(sftp::Request(type, id).string(listing.handle)), id);
        open[c].emplace(id, std::move(listing));
    };
    const auto end = [&](const Listing& listing, UploadResult result) {
        if (!result.stored()) {
            entries[listing.path].clear();
        }
        results[listing.path] = std::move(result);
    };
    const auto answered = [&](std::size_t c) {
        return std::any_of(channels[c]->m_answers.begin(), channels[c]->m_answers.end(),
                           [&](const auto& answer) { return open[c].count(answer.first) != 0; });
    };
    const auto openCount = [&] {
        std::size_t count = 0;
        for (const auto& listings : open) {
            count += listings.size();
        }
        return count;
    };
    for (;;) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            while (used[c] && open[c].size() < perChannel && !waiting.empty()) {
                begin(c, waiting.front(), false);
                waiting.pop_front();
            }
        }
        if (openCount() == 0 && !again.empty()) {
            begin(0, again.front(), true);
            again.pop_front();
        }
        if (openCount() == 0) {
            return results;
        }
        const UploadResult waited = pumpAll(
            channels.data(), channels.size(),
            [&] {
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    if (used[c] && (answered(c) || (c > 0 && channels[c]->m_lost))) {
                        return true;
                    }
                }
                return false;
            },
            control);
        if (!waited.stored()) {
            for (const auto& listings : open) {
                for (const auto& [id, listing] : listings) {
                    end(listing, waited);
                }
            }
            for (const std::size_t path : again) {
                results[path] = waited;
            }
            for (const std::size_t path : waiting) {
                results[path] = waited;
            }
            return results;
        }
        for (std::size_t c = 0; c < channels.size(); ++c) {
            if (!used[c]) {
                continue;
            }
            SftpChannel& channel = *channels[c];
            if (c > 0 && channel.m_lost) {
                // Listing changes nothing: what this channel had under way starts again
                // on the others.
                used[c] = false;
                for (auto& [id, listing] : open[c]) {
                    entries[listing.path].clear();
                    waiting.push_front(listing.path);
                }
                open[c].clear();
                continue;
            }
            for (auto answer = channel.m_answers.begin(); answer != channel.m_answers.end();) {
                const auto found = open[c].find(answer->first);
                if (found == open[c].end()) {
                    ++answer;  // not one of these listings'
                    continue;
                }
                sftp::Reply reply = std::move(answer->second);
                answer = channel.m_answers.erase(answer);
                Listing listing = std::move(found->second);
                open[c].erase(found);
                switch (listing.phase) {
                    case Phase::Opening:
                        if (reply.type == sftp::Type::Handle) {
                            listing.handle = std::move(reply.handle);
                            listing.phase = Phase::Reading;
                            ask(c, std::move(listing), sftp::Type::Readdir);
                        } else if (reply.type == sftp::Type::Status &&
                                   reply.status == sftp::status::Failure && !listing.again &&
                                   paths.size() > 1) {
                            // A server may take only so many open folders: this one waits
                            // for the others to be done.
                            again.push_back(listing.path);
                        } else {
                            end(listing, reply.type == sftp::Type::Status
                                             ? statusResult(reply, Operation::List)
                                             : unexpectedAnswer());
                        }
                        break;
                    case Phase::Reading:
                        if (reply.type == sftp::Type::Name) {
                            appendNames(reply, entries[listing.path]);
                            ask(c, std::move(listing), sftp::Type::Readdir);
                            break;
                        }
                        if (reply.type != sftp::Type::Status) {
                            listing.failed = unexpectedAnswer();
                        } else if (reply.status != sftp::status::Eof) {
                            listing.failed = statusResult(reply, Operation::List);
                        }
                        listing.phase = Phase::Closing;
                        ask(c, std::move(listing), sftp::Type::Close);
                        break;
                    case Phase::Closing:
                        end(listing, listing.failed ? *listing.failed : UploadResult::success());
                        break;
                }
            }
        }
    }
}

UploadResult SftpChannel::read(const std::string& path, std::uint64_t from, std::size_t most,
                               std::string& bytes, TransferControl* control) {
    bytes.clear();
    std::uint32_t id = nextId();
    sftp::Reply reply;
    UploadResult result = call(
        std::move(sftp::Request(sftp::Type::Open, id).string(path).u32(sftp::kOpenRead).u32(0)), id,
        reply, control);
    if (!result.stored()) {
        return result;
    }
    if (reply.type != sftp::Type::Handle) {
        return reply.type == sftp::Type::Status ? statusResult(reply, Operation::Look)
                                                : unexpectedAnswer();
    }
    const std::string handle = reply.handle;
    UploadResult got = UploadResult::success();
    while (bytes.size() < most) {
        constexpr std::size_t kPiece = 32 * 1024;  // what every server answers whole
        id = nextId();
        result = call(
            std::move(sftp::Request(sftp::Type::Read, id)
                          .string(handle)
                          .u64(from + bytes.size())
                          .u32(static_cast<std::uint32_t>(std::min(kPiece, most - bytes.size())))),
            id, reply, control);
        if (!result.stored()) {
            return result;
        }
        if (reply.type == sftp::Type::Status) {
            if (reply.status != sftp::status::Eof) {
                got = statusResult(reply, Operation::Look);
            }
            break;
        }
        if (reply.type != sftp::Type::Data || reply.data.empty() ||
            reply.data.size() > most - bytes.size()) {
            got = unexpectedAnswer();
            break;
        }
        bytes += reply.data;
    }
    id = nextId();
    result =
        call(std::move(sftp::Request(sftp::Type::Close, id).string(handle)), id, reply, control);
    if (!result.stored()) {
        return result;
    }
    if (!got.stored()) {
        bytes.clear();
    }
    return got;
}

// Queues the open and returns at once; the data moves while poll() or another call runs pump(). An
// upload that cannot start gets an id too, and its failure comes out of poll() like any other, so
// callers have one place to look for results.
SftpChannel::UploadId SftpChannel::beginUpload(std::unique_ptr<LocalFile> file,
                                               const std::string& remote, TransferControl* control,
                                               std::uint64_t from) {
    const UploadId uploadId = m_nextUpload++;
    if (m_lost) {
        m_finished.push_back({uploadId, m_lostAs});
        return uploadId;
    }
    auto upload = std::make_unique<Upload>();
    upload->id = uploadId;
    upload->control = control;
    // A size below zero counts as empty, since converting it to unsigned would make it huge.
    upload->size = file->size() > 0 ? static_cast<std::uint64_t>(file->size()) : 0;
    const auto start = static_cast<off_t>(from);
    // feedUploads() computes size minus readOffset without a sign, so an offset past the end would
    // wrap round to a huge rest. An offset equal to the size is fine: the file is opened and
    // closed with nothing written. The file's own position must match readOffset, because the
    // pieces are read one after another from there.
    if (from > upload->size || ::lseek(file->fd(), start, SEEK_SET) != start) {
        m_finished.push_back({uploadId, unreadableFile()});
        return uploadId;
    }
    upload->readOffset = from;
    upload->acknowledged = from;
    upload->file = std::move(file);
    const std::uint32_t id = nextId();
    sftp::Request open(sftp::Type::Open, id);
    // A resumed upload must not truncate, or the part already on the server would be lost. Nor
    // does it create the file. The final 0 below sends no attributes, so the server chooses the
    // mode.
    const std::uint32_t flags =
        from > 0 ? sftp::kOpenWrite : sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;
    open.string(remote).u32(flags).u32(0);
    send(open);
    m_pending[id] = {Pending::Kind::Open, uploadId};
    m_uploads.emplace(uploadId, std::move(upload));
    return uploadId;
}

// Waits until at least one upload has ended and hands over all results gathered so far, each one
// once. With results already there, or no uploads at all, it returns without waiting, so an empty
// list means that nothing is in flight.
std::vector<SftpChannel::Finished> SftpChannel::poll(TransferControl* control) {
    if (m_finished.empty() && !m_uploads.empty()) {
        const UploadResult result = pump([this] { return !m_finished.empty(); }, control);
        if (!result.stored()) {
            // What ended the wait ends every upload in flight.
            if (!m_lost) {
                m_lost = true;
            }
            // Where the channel was lost inside pump(), the uploads have been ended already and
            // this adds nothing.
            endAll(result);
        }
    }
    return std::exchange(m_finished, {});
}

template <typename Done>
UploadResult SftpChannel::pump(Done done, TransferControl* control) {
    SftpChannel* self = this;
    return pumpAll(&self, 1, done, control);
}

// The one loop: every channel of the session is read and written each time round, as
// libssh reads the packets of all of them from the one socket.
template <typename Done>
UploadResult SftpChannel::pumpAll(SftpChannel* const* channels, std::size_t count, Done done,
                                  TransferControl* control) {
    SftpChannel& first = *channels[0];
    const auto loseAll = [&](const UploadResult& result) {
        for (std::size_t c = 0; c < count; ++c) {
            channels[c]->m_lost = true;
            channels[c]->endAll(result);
        }
    };
    auto deadline = Clock::time_point::max();
    while (!done()) {
        if (first.m_lost) {
            return first.m_lostAs;
        }
        if (control != nullptr && control->stopRequested()) {
            loseAll(UploadResult::stopped());
            first.m_lostAs = lostConnection();
            return UploadResult::stopped();
        }
        // Each step runs every time round, whatever the others did.
        bool moved = false;
        bool writing = false;
        for (std::size_t c = 0; c < count; ++c) {
            SftpChannel& channel = *channels[c];
            if (channel.m_lost) {
                continue;
            }
            const bool read = channel.readIncoming();
            const bool fed = channel.feedUploads();
            const bool flushed = channel.flushOutgoing();
            moved = moved || read || fed || flushed;
            writing = writing || std::any_of(channel.m_uploads.begin(), channel.m_uploads.end(),
                                             [](const auto& u) {
                                                 return u.second->phase == Upload::Phase::Writing;
                                             });
        }
        if (first.m_lost) {
            return first.m_lostAs;
        }
        const auto now = Clock::now();
        if (moved || deadline == Clock::time_point::max()) {
            deadline = now + (writing ? first.m_timeouts.stall : first.m_timeouts.response);
            if (moved) {
                continue;
            }
        }
        if (now >= deadline) {
            const UploadResult timedOut =
                UploadResult::failure(InternetError::Timeout, "The operation timed out.");
            loseAll(timedOut);
            return timedOut;
        }
        pollfd wait{ssh_get_fd(first.m_ssh), POLLIN, 0};
        if ((ssh_get_poll_flags(first.m_ssh) & SSH_WRITE_PENDING) != 0) {
            wait.events |= POLLOUT;
        }
        // With several channels, reading one may take in packets of another, which the
        // socket then no longer shows: the wait is short, so those are seen soon.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const auto wake = count > 1 ? kWakeBeside : std::chrono::milliseconds(kWake);
        ::poll(&wait, 1, static_cast<int>(std::clamp(left, 1ms, wake).count()));
    }
    return UploadResult::success();
}

// Hands libssh the queued requests while the channel's window takes them; true when any
// byte went.
bool SftpChannel::flushOutgoing() {
    bool moved = false;
    while (!m_out.empty()) {
        const std::string& front = m_out.front();
        const std::size_t left = front.size() - m_outSent;
        const int wrote = ssh_channel_write(m_channel, front.data() + m_outSent,
                                            static_cast<std::uint32_t>(left));
        if (wrote < 0) {
            lose();
            return moved;
        }
        moved = moved || wrote > 0;
        // A request may go out in parts. If 20000 of 33000 bytes were taken, the next call goes on
        // with the remaining 13000.
        m_outSent += static_cast<std::size_t>(wrote);
        if (m_outSent < front.size()) {
            break;  // the window is full: the server has yet to take what went
        }
        m_out.pop_front();
        m_outSent = 0;
    }
    // Bytes the channel took may still sit in libssh's own socket buffer. A flush with no wait
    // pushes on what it can; the rest makes pump() wait for POLLOUT.
    if ((ssh_get_poll_flags(m_ssh) & SSH_WRITE_PENDING) != 0 &&
        ssh_blocking_flush(m_ssh, 0) == SSH_ERROR) {
        lose();
    }
    return moved;
}

// Takes every answer libssh has read; true when any came.
bool SftpChannel::readIncoming() {
    bool moved = false;
    // The bound lets pump() get back to its stop check and to the uploads even when the server
    // sends without a pause. At 64 KiB a read, one call takes 4 MiB at most.
    for (int round = 0; round < 64; ++round) {
        const int got = ssh_channel_read_nonblocking(
            m_channel, m_readBuffer.data(), static_cast<std::uint32_t>(m_readBuffer.size()), 0);
        if (got == 0) {
            break;
        }
        if (got < 0) {  // the channel's end (SSH_EOF) or the connection's
            lose();
            return moved;
        }
        moved = true;
        m_in.append(m_readBuffer.data(), static_cast<std::size_t>(got));
        // A read may end in the middle of a packet or bring several. m_in keeps the incomplete
        // rest for the next round.
        while (const auto packet = m_in.next()) {
            std::optional<sftp::Reply> reply = sftp::parseReply(*packet);
            if (!reply) {
                lose();
                return moved;
            }
            dispatch(std::move(*reply));
            if (m_lost) {
                return moved;
            }
        }
        if (m_in.broken()) {
            lose();
            return moved;
        }
    }
    return moved;
}

void SftpChannel::dispatch(sftp::Reply reply) {
    const auto found = m_pending.find(reply.id);
    if (found == m_pending.end()) {
        lose();  // an answer to nothing we asked: the stream is out of step
        return;
    }
    const Pending pending = found->second;
    m_pending.erase(found);
    if (pending.kind == Pending::Kind::Call) {
        m_answers.emplace(reply.id, std::move(reply));
        return;
    }
    const auto owner = m_uploads.find(pending.upload);
    if (owner == m_uploads.end()) {
        return;
    }
    Upload& upload = *owner->second;
    switch (pending.kind) {
        case Pending::Kind::Open:
            if (reply.type == sftp::Type::Handle) {
                upload.handle = std::move(reply.handle);
                upload.phase = Upload::Phase::Writing;
                // The opens of a batch all go at once, and the server takes them behind
                // the writes already in its queue: the file is touched once it says so.
                if (upload.control != nullptr) {
                    upload.control->touching();
                }
            } else {
                m_finished.push_back({upload.id, reply.type == sftp::Type::Status
                                                     ? statusResult(reply, Operation::Store)
                                                     : unexpectedAnswer()});
                m_uploads.erase(owner);
            }
            return;
        case Pending::Kind::Write: {
            --upload.writesInFlight;
            const UploadResult written = statusResult(reply, Operation::Store);
            if (!written.stored() && !upload.failure) {
                upload.failure = written;
            } else if (written.stored()) {
                upload.acknowledged += pending.bytes;
                if (upload.control != nullptr) {
                    upload.control->sent(upload.acknowledged);
                }
            }
            settle(upload);
            return;
        }
        case Pending::Kind::Close: {
            // The server's answer to the close says whether it stored the file.
            UploadResult closed = statusResult(reply, Operation::Store);
            m_finished.push_back({upload.id, upload.failure ? *upload.failure : std::move(closed)});
            m_uploads.erase(owner);
            return;
        }
        case Pending::Kind::Call:
            return;
    }
}

// Closes the server's file once nothing more is to be written to it.
void SftpChannel::settle(Upload& upload) {
    // Waits for every outstanding answer, so that no write meets a closed handle and each failure
    // is known before the result is given. The phase check makes sure that only one close is sent,
    // though both dispatch() and feedUploads() call this. After a failure the file is closed too,
    // which frees the server's handle.
    if (upload.phase != Upload::Phase::Writing || upload.writesInFlight > 0 ||
        (!upload.readAll && !upload.failure)) {
        return;
    }
    const std::uint32_t id = nextId();
    sftp::Request close(sftp::Type::Close, id);
    close.string(upload.handle);
    send(close);
    m_pending[id] = {Pending::Kind::Close, upload.id};
    upload.phase = Upload::Phase::Closing;
}

// Reads the next pieces of the files being written into write requests, as many as may be
// outstanding; true when any was made. Sends at most the size a file had when it was
// opened, so a file that grows meanwhile still ends.
bool SftpChannel::feedUploads() {
    bool moved = false;
    for (auto& [uploadId, owned] : m_uploads) {
        Upload& upload = *owned;
        while (upload.phase == Upload::Phase::Writing && !upload.failure && !upload.readAll &&
               upload.writesInFlight < kWritesInFlight && m_out.size() < kQueuedAhead) {
            // A file of 70000 bytes at 32 KiB a write gives pieces of 32768, 32768 and 4464. The
            // next round finds 0 left and sets readAll. readOffset never passes size, so the
            // subtraction cannot wrap.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_writeSize, upload.size - upload.readOffset));
            if (want == 0) {
                upload.readAll = true;
                break;
            }
            const std::uint32_t id = nextId();
            sftp::Request write(sftp::Type::Write, id);
            write.string(upload.handle).u64(upload.readOffset);
            // The file is read straight into the request, which saves a copy. The space is
            // reserved for the full piece and cut to what was read further down.
            char* data = write.reserveString(want);
            ssize_t got = 0;
            do {
                got = ::read(upload.file->fd(), data, want);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                // No write went out for this piece. settle() below still closes the server's file
                // once the earlier writes are answered.
                upload.failure = unreadableFile();
                break;
            }
            if (got == 0) {
                upload.readAll = true;  // the file shrank: what it still holds is sent
                break;
            }
            write.shrinkLastString(want, static_cast<std::size_t>(got));
            if (upload.control != nullptr) {
                // Must come before send(), which gives away the buffer that `data` points into.
                upload.control->contentRead(upload.readOffset, data, static_cast<std::size_t>(got));
            }
            send(write);
            m_pending[id] = {Pending::Kind::Write, upload.id, static_cast<std::uint64_t>(got)};
            upload.readOffset += static_cast<std::uint64_t>(got);
            ++upload.writesInFlight;
            moved = true;
        }
        // Needed besides the call in dispatch(): for an empty file, or when the last answer came
        // before the end was noticed, no further answer would bring about the close.
        settle(upload);
    }
    return moved;
}
