// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishSite.h"

#include <algorithm>
#include <unordered_set>

#include "platform/TemporaryUpload.h"
#include "publish/SiteSettingsFile.h"

namespace {

// Confirmed files are written in one transaction once this many wait, or the first of
// them has waited this long.
constexpr std::size_t kBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(500);

std::string folderOf(const std::string& remotePath) {
    const auto slash = remotePath.rfind('/');
    return slash == std::string::npos ? std::string() : remotePath.substr(0, slash);
}

std::string nameOf(const std::string& remotePath) {
    const auto slash = remotePath.rfind('/');
    return slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
}

}  // namespace

// A transfer's hold as the upload sees it, which also hashes each piece of the file as
// it is read to be sent: the record then holds the hash of exactly what the server got.
// With a speed limit, each piece waits for its turn before it goes. An upload under a
// noted temporary name is noted in the record as far as it has read, every so often and
// when it ends with the temporary file left, so that a later run can send only the rest.
class PublishSite::HashingControl : public TransferControl {
public:
    HashingControl(PublishSite& site, TransferControl& inner, RateLimit* limit)
        : m_owner(site), m_inner(inner), m_limit(limit) {}
    bool stopRequested() const override { return m_inner.stopRequested(); }
    void sent(std::uint64_t bytes) override { m_inner.sent(bytes); }
    void contentRead(std::uint64_t offset, const void* data, std::size_t size) override {
        if (offset == 0) {
            startAgain();
        }
        if (offset != m_hasher.length()) {
            m_whole = false;  // not read in order: the hash would not be the content's
        }
        if (m_whole) {
            m_hasher.add(data, size);
            if (m_hasher.length() >= m_nextNote) {
                notePartial();
                m_nextNote = m_hasher.length() + kPartialNoteBytes;
            }
        }
        m_inner.contentRead(offset, data, size);
        if (m_limit != nullptr) {
            m_limit->take(size, *this);
        }
    }
    // The start of the file, which an earlier run sent: hashed, not sent again.
    void sentBefore(const unsigned char* data, std::size_t size) {
        if (m_hasher.length() == 0) {
            startAgain();
        }
        m_hasher.add(data, size);
    }
    // The hash of the content read, when it was read whole and in order and is `size` long.
    std::optional<ContentHash> hashOf(std::uint64_t size) const {
        if (!m_whole || m_hasher.length() != size) {
            return std::nullopt;
        }
        return m_hasher.hash();
    }
    // A file in the way of the rename goes aside: its name in the record first.
    bool movingAside(const std::string& live, const std::string& aside,
                     std::optional<std::uint64_t> size) override {
        m_owner.noteAside({aside, live, size});
        return true;
    }
    void asideGone(const std::string& aside) override { m_owner.asideGone(aside); }
    // From now on the upload goes to this noted temporary name.
    void noteAs(PublishSite& site, PartialUpload partial) {
        m_site = &site;
        m_partial = std::move(partial);
    }
    // How far the upload under the noted name has read, in the record now.
    void notePartial() {
        if (m_site == nullptr || !m_whole || m_hasher.length() == 0) {
            return;
        }
        m_partial.read = m_hasher.length();
        m_partial.hash = m_hasher.hash();
        m_site->notePartial(m_partial);
    }

private:
    // Noted every so often: a run killed in mid-file leaves the next one at most this much
    // to take on trust from the file's stamp alone, and a note costs one small write.
    static constexpr std::uint64_t kPartialNoteBytes = 16 * 1024 * 1024;

    void startAgain() {
        m_hasher.restart();
        m_whole = true;
        m_nextNote = kPartialNoteBytes;
    }

    PublishSite& m_owner;
    TransferControl& m_inner;
    RateLimit* m_limit;
    ContentHasher m_hasher;
    bool m_whole = false;
    PublishSite* m_site = nullptr;
    PartialUpload m_partial;
    std::uint64_t m_nextNote = kPartialNoteBytes;
};

PublishSite::PublishSite(SiteOverrides overrides)
    : m_overrides(std::move(overrides)), m_remoteFolders(std::make_unique<RemoteFolders>()) {}

PublishSite::PublishSite(SiteFolders folders, SiteOverrides overrides)
    : m_folders(std::move(folders)),
      m_overrides(std::move(overrides)),
      m_withRecord(true),
      m_remoteFolders(std::make_unique<RemoteFolders>()) {}

PublishSite::~PublishSite() {
    flush();
}

void PublishSite::limitRate() {
    m_rateLimit.reset();
    if (m_settings.limitRate > 0) {
        m_rateLimit = std::make_unique<RateLimit>(m_settings.limitRate);
    }
}

bool PublishSite::open(const Destination& destination, UiServices& ui) {
    m_destination = destination;
    if (!m_withRecord) {
        m_settings = m_overrides.appliedTo(SiteSettings{});
        limitRate();
        return true;
    }
    SiteSettingsFile::Loaded loaded = SiteSettingsFile(m_folders.config).load(destination);
    if (loaded.problem) {
        // Publishing with the defaults instead would flatten a site's folders, and its
        // files would overwrite each other on the server.
        ui.messageBox(*loaded.problem +
                          " Nothing was published: mend the file, or set this destination's "
                          "Publishing Options again.",
                      MessageBoxType::Ok);
        return false;
    }
    m_settings = m_overrides.appliedTo(loaded.settings);
    limitRate();

    std::string error;
    m_record = PublishRecord::open(m_folders.state, error);
    if (!m_record) {
        m_problem = error + " Nothing that was sent is recorded.";
        return true;
    }
    PublishRecord::Folders folders;
    RecordedFiles recorded;
    if (!m_record->files(destination, recorded) || !m_record->folders(destination, folders)) {
        recordFailed();
        recorded.clear();
        folders.clear();
    }
    m_recorded = RecordedIndex(recorded);
    m_recordedFolders = folders;
    m_remoteFolders = std::make_unique<RemoteFolders>(std::move(folders));
    return true;
}

PublishPlan PublishSite::plan(const PathList& publishList) const {
    PublishPlan plan = planSite(publishList, m_destination.directory, m_settings, m_recorded);
    for (PublishJob& job : plan.jobs) {
        if (job.action == PublishJob::Action::Send && m_settings.changedOnly) {
            job.sendReason = m_recorded.contains(job.remotePath) ? PublishJob::SendReason::Changed
                                                                 : PublishJob::SendReason::New;
        }
    }
    return plan;
}

std::vector<std::string> PublishSite::removedFiles(const PublishPlan& plan) const {
    std::unordered_set<std::string_view> planned;
    for (const PublishJob& job : plan.jobs) {
        planned.insert(job.remotePath);
    }
    std::vector<std::string> removed;
    for (std::size_t i = 0; i < m_recorded.size(); ++i) {
        if (const std::string_view remote = m_recorded.remoteAt(i); !planned.contains(remote)) {
            removed.emplace_back(remote);
        }
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> PublishSite::emptiedFolders(
    const PublishPlan& plan, const std::vector<std::string>& removed) const {
    const std::unordered_set<std::string_view> gone(removed.begin(), removed.end());
    // Every folder that still holds a file of the plan or of the record stays.
    std::unordered_set<std::string> kept;
    const auto keepFoldersOf = [&kept](const std::string& path) {
        for (std::string folder = folderOf(path); !folder.empty(); folder = folderOf(folder)) {
            if (!kept.insert(folder).second) {
                break;
            }
        }
    };
    for (const PublishJob& job : plan.jobs) {
        keepFoldersOf(job.remotePath);
    }
    for (std::size_t i = 0; i < m_recorded.size(); ++i) {
        if (const std::string_view remote = m_recorded.remoteAt(i); !gone.contains(remote)) {
            keepFoldersOf(std::string(remote));
        }
    }
    std::unordered_set<std::string> emptied;
    for (const std::string& remote : removed) {
        for (std::string folder = folderOf(remote); !folder.empty(); folder = folderOf(folder)) {
            if (kept.contains(folder) || !m_recordedFolders.contains(folder)) {
                break;
            }
            emptied.insert(folder);
        }
    }
    std::vector<std::string> folders(emptied.begin(), emptied.end());
    // Deepest first, so that each folder is empty when its turn comes.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& path) {
            return std::count(path.begin(), path.end(), '/');
        };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    return folders;
}

void PublishSite::fileRemoved(const std::string& remote) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->forgetFile(m_destination, remote)) {
        recordFailed();
    }
}

void PublishSite::folderRemoved(const std::string& folder) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->forgetFolder(m_destination, folder)) {
        recordFailed();
    }
}

void PublishSite::removeLeftTemporaries(const PublishPlan& plan, CFtpConnection& connection,
                                        TransferControl& control) {
    m_resume.clear();
    if (!putBackAsides(connection, control)) {
        return;
    }
    std::vector<std::string> left;
    std::vector<PartialUpload> partials;
    {
        const std::lock_guard lock(m_recordMutex);
        if (!recording() || !m_record->temporaries(m_destination, left)) {
            return;
        }
        if (m_settings.temporaryNames && connection.canResume() &&
            !m_record->partials(m_destination, partials)) {
            recordFailed();
            return;
        }
    }
    // A partial upload goes on where its file is sent again with the stamp it had: in the
    // last job of its remote path. Of two partials of one file, the one that went further.
    // (The plan is walked only when there is a partial upload to place.)
    std::unordered_map<std::string_view, std::size_t> lastJob;
    for (std::size_t i = 0; i < plan.jobs.size() && !partials.empty(); ++i) {
        if (plan.jobs[i].namesFile) {
            lastJob[plan.jobs[i].remotePath] = i;
        }
    }
    std::unordered_set<std::string> kept;
    for (PartialUpload& partial : partials) {
        const auto found = lastJob.find(partial.target);
        if (found == lastJob.end()) {
            continue;
        }
        const PublishJob& job = plan.jobs[found->second];
        std::optional<PartialUpload>& resume = m_resume[found->second];
        if (job.action != PublishJob::Action::Send || job.stamp != partial.stamp ||
            (resume && resume->read >= partial.read)) {
            continue;
        }
        if (resume) {
            kept.erase(resume->temporary);
        }
        kept.insert(partial.temporary);
        resume = std::move(partial);
    }
    for (const std::string& temporary : left) {
        if (kept.contains(temporary)) {
            continue;
        }
        const UploadResult removed = connection.DeleteFile(temporary, &control);
        if (removed.status == UploadResult::Status::Stopped || removed.mayRetryElsewhere()) {
            return;  // kept for the next run
        }
        // Removed, or refused because it is not there (the upload never began): either way
        // nothing of ours is left under that name.
        const std::lock_guard lock(m_recordMutex);
        if (recording() && !m_record->forgetTemporary(m_destination, temporary)) {
            recordFailed();
        }
    }
}

namespace {

// A put-back that renames over nothing: a file found in the way stays where it is.
class NothingAside : public TransferControl {
public:
    explicit NothingAside(TransferControl& inner) : m_inner(inner) {}
    bool stopRequested() const override { return m_inner.stopRequested(); }
    bool movingAside(const std::string&, const std::string&,
                     std::optional<std::uint64_t>) override {
        return false;
    }

private:
    TransferControl& m_inner;
};

}  // namespace

// A connection lost between the two renames leaves the old file under its aside name and
// nothing at its live path; one lost before the last step leaves the old file aside
// beside the new one. Where the live path is free, the old file goes back there (a file
// the plan sends again goes in after it, from its temporary file where that is complete);
// where a file is there, the aside copy is removed. A copy no longer of the size it had
// is left alone.
bool PublishSite::putBackAsides(CFtpConnection& connection, TransferControl& control) {
    std::vector<AsideCopy> copies;
    {
        const std::lock_guard lock(m_recordMutex);
        if (!recording()) {
            return true;
        }
        if (!m_record->asides(m_destination, copies)) {
            recordFailed();
            return true;
        }
    }
    const auto cutOff = [](const UploadResult& result) {
        return result.status == UploadResult::Status::Stopped || result.mayRetryElsewhere();
    };
    for (const AsideCopy& copy : copies) {
        std::uint64_t size = 0;
        const UploadResult aside = connection.FileSize(copy.aside, size, &control);
        if (cutOff(aside)) {
            return false;  // kept for the next run
        }
        if (aside.stored() && (!copy.size || size == *copy.size)) {
            std::uint64_t liveSize = 0;
            const UploadResult live = connection.FileSize(copy.live, liveSize, &control);
            if (cutOff(live)) {
                return false;
            }
            NothingAside putBack(control);
            const UploadResult mended =
                live.stored() ? connection.DeleteFile(copy.aside, &control)
                              : connection.RenameFile(copy.aside, copy.live, &putBack);
            if (cutOff(mended)) {
                return false;
            }
            if (!mended.stored()) {
                continue;  // refused: kept, and tried again by the next run
            }
        }
        // Put back, removed, gone, or changed since by someone else: nothing of ours is
        // left under the aside name.
        asideGone(copy.aside);
    }
    return true;
}

std::optional<PartialUpload>* PublishSite::resumeOf(std::size_t index) {
    const auto found = m_resume.find(index);
    return found != m_resume.end() && found->second ? &found->second : nullptr;
}

void PublishSite::noteAside(const AsideCopy& copy) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->recordAside(m_destination, copy)) {
        recordFailed();
    }
}

void PublishSite::asideGone(const std::string& aside) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->forgetAside(m_destination, aside)) {
        recordFailed();
    }
}

std::vector<PublishSite::FolderToList> PublishSite::foldersToList(const PublishPlan& plan) const {
    std::vector<FolderToList> folders;
    if (!m_settings.changedOnly || !m_settings.checkServer) {
        return folders;
    }
    std::unordered_map<std::string, std::size_t> at;  // folder -> its place in `folders`
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        if (plan.jobs[i].action != PublishJob::Action::Unchanged) {
            continue;
        }
        std::string folder = folderOf(plan.jobs[i].remotePath);
        const auto [found, added] = at.try_emplace(folder, folders.size());
        if (added) {
            folders.push_back({std::move(folder), {}});
        }
        folders[found->second].unchanged.push_back(i);
    }
    return folders;
}

std::vector<std::pair<std::size_t, PublishJob::SendReason>> PublishSite::recheck(
    const PublishPlan& plan, const std::vector<std::size_t>& unchanged, const std::string& folder,
    const UploadResult& result, const std::vector<RemoteEntry>& entries) {
    std::vector<std::pair<std::size_t, PublishJob::SendReason>> send;
    const bool missing =
        result.status == UploadResult::Status::Failed && result.kind == FailureKind::Refused;
    if (!result.stored() && !missing) {
        return send;  // nothing learnt: the record stands
    }
    if (missing) {
        m_remoteFolders->gone(folder);
    }
    std::unordered_map<std::string, const RemoteEntry*> byName;
    for (const RemoteEntry& entry : entries) {
        byName.emplace(entry.name, &entry);
    }
    for (const std::size_t index : unchanged) {
        const PublishJob& job = plan.jobs[index];
        const auto found = byName.find(nameOf(job.remotePath));
        const RecordedFile* recorded = m_recorded.find(job.remotePath);
        const bool asRecorded =
            found != byName.end() && !found->second->isFolder && recorded != nullptr &&
            (!found->second->size || *found->second->size == recorded->stamp.size);
        if (!asRecorded) {
            send.emplace_back(index, found == byName.end() ? PublishJob::SendReason::MissingOnServer
                                                           : PublishJob::SendReason::OtherOnServer);
        }
    }
    return send;
}

void PublishSite::listed(PublishPlan& plan, const FolderToList& folder, const UploadResult& result,
                         const std::vector<RemoteEntry>& entries) {
    for (const auto& [index, reason] :
         recheck(plan, folder.unchanged, folder.folder, result, entries)) {
        sendAfterAll(plan, index, reason);
    }
}

void PublishSite::sendAfterAll(PublishPlan& plan, std::size_t index,
                               PublishJob::SendReason reason) const {
    PublishJob& job = plan.jobs[index];
    job.action = PublishJob::Action::Send;
    job.refreshRecord = false;
    job.sendReason = reason;
    plan.totalBytes += job.size;
}

void PublishSite::forgetBeforeSending(const std::string& remote) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->forgetFile(m_destination, remote)) {
        recordFailed();
    }
}

void PublishSite::startSending(const PublishPlan& plan) {
    {
        const std::lock_guard lock(m_sentMutex);
        m_sentAs.clear();
    }
    // Unchanged files too: the server's listing may yet send them.
    const std::vector<std::size_t> earlier =
        earlierOfSamePath(plan.jobs, [](const PublishJob& job) { return job.namesFile; });
    m_lastOfPath.assign(plan.jobs.size(), false);
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        m_lastOfPath[i] = plan.jobs[i].namesFile;
        if (earlier[i] != kNoEarlierJob) {
            m_lastOfPath[earlier[i]] = false;
        }
    }
    const std::lock_guard lock(m_recordMutex);
    if (!recording()) {
        return;
    }
    std::vector<std::string> forget;
    for (const PublishJob& job : plan.jobs) {
        if (job.action != PublishJob::Action::Send) {
            continue;
        }
        const RecordedFile* earlier = m_recorded.find(job.remotePath);
        if (earlier == nullptr || m_forgotten.contains(job.remotePath)) {
            continue;
        }
        forget.push_back(job.remotePath);
        m_forgotten.emplace(job.remotePath, *earlier);
    }
    if (!m_record->forgetFiles(m_destination, forget)) {
        recordFailed();
        m_forgotten.clear();
    }
}

UploadResult PublishSite::send(CFtpConnection& connection, std::size_t index, const PublishJob& job,
                               HashingControl& hashing) {
    if (!m_settings.temporaryNames) {
        return connection.PutFile(job.localPath, job.remotePath, &hashing);
    }
    if (std::optional<PartialUpload>* going = resumeOf(index)) {
        // Only this job's thread touches its entry, once.
        const PartialUpload partial = std::move(**going);
        going->reset();
        return resume(connection, job, partial, hashing);
    }
    // The temporary name is in the record before its first byte, so that a run killed
    // meanwhile leaves the next one the name to remove.
    const std::optional<std::string> noted = noteTemporary(job.remotePath);
    const std::string temporary = noted ? *noted : temporaryNameFor(job.remotePath);
    if (noted && job.stamp) {
        hashing.noteAs(*this, {temporary, job.remotePath, *job.stamp, 0, {}});
    }
    UploadResult put = connection.PutFile(job.localPath, temporary, &hashing);
    return temporaryUploadEnded(
        noted.has_value(),
        finishTemporaryUpload(connection, temporary, job.remotePath, std::move(put), &hashing),
        hashing, temporary);
}

UploadResult PublishSite::temporaryUploadEnded(bool noted, UploadResult upload,
                                               HashingControl& hashing,
                                               const std::string& temporary) {
    if (noted) {
        if (upload.temporaryLeft) {
            hashing.notePartial();
        } else {
            temporaryGone(temporary);
        }
    }
    return upload;
}

// The rest of a file an earlier run left under `partial`'s temporary name, when the server
// holds no more of it than the local file has and the local file is still what was sent:
// its stamp as then, and its start, as far as it was read then, hashing as then. Otherwise
// the whole file goes under that name.
UploadResult PublishSite::resume(CFtpConnection& connection, const PublishJob& job,
                                 const PartialUpload& partial, HashingControl& hashing) {
    hashing.noteAs(*this, {partial.temporary, job.remotePath, partial.stamp, 0, {}});
    std::uint64_t onServer = 0;
    UploadResult asked = connection.FileSize(partial.temporary, onServer, &hashing);
    if (asked.status == UploadResult::Status::Stopped || asked.mayRetryElsewhere()) {
        asked.temporaryLeft = true;  // kept, and tried again by the next run
        return asked;
    }
    std::uint64_t from = 0;
    if (asked.stored() && onServer > 0 && onServer <= partial.stamp.size) {
        // What the server holds goes into the hash for the record; what was read and
        // hashed then is read again and compared.
        const std::uint64_t checked = std::min(partial.read, partial.stamp.size);
        ContentHasher then;
        std::uint64_t at = 0;
        const auto piece = [](std::uint64_t at, std::size_t size, std::uint64_t end) {
            return at >= end ? 0
                             : static_cast<std::size_t>(std::min<std::uint64_t>(size, end - at));
        };
        const bool same = readFileStart(job.localPath, partial.stamp, std::max(onServer, checked),
                                        [&](const unsigned char* data, std::size_t size) {
                                            if (hashing.stopRequested()) {
                                                return false;
                                            }
                                            hashing.sentBefore(data, piece(at, size, onServer));
                                            then.add(data, piece(at, size, checked));
                                            at += size;
                                            return true;
                                        });
        if (same && then.hash() == partial.hash) {
            from = onServer;
        }
    }
    if (hashing.stopRequested()) {
        UploadResult stopped = UploadResult::stopped();
        stopped.temporaryLeft = true;
        return stopped;
    }
    UploadResult put = from > 0
                           ? connection.ResumeFile(job.localPath, partial.temporary, from, &hashing)
                           : connection.PutFile(job.localPath, partial.temporary, &hashing);
    if (from > 0 && put.status == UploadResult::Status::Failed &&
        put.kind == FailureKind::Refused) {
        // A server that does not append (or write into a file) takes the whole file instead.
        from = 0;
        put = connection.PutFile(job.localPath, partial.temporary, &hashing);
    }
    UploadResult upload =
        temporaryUploadEnded(true,
                             finishTemporaryUpload(connection, partial.temporary, job.remotePath,
                                                   std::move(put), &hashing),
                             hashing, partial.temporary);
    if (from > 0 && upload.stored() && upload.note.empty()) {
        upload.note = "Resumed: the first " + std::to_string(from) +
                      " bytes were on the server from an earlier run.";
    }
    return upload;
}

UploadResult PublishSite::upload(CFtpConnection& connection, std::size_t index,
                                 const PublishJob& job, TransferControl& control) {
    if (const std::string folder = job.remoteFolder(); !folder.empty()) {
        if (auto failed = m_remoteFolders->ensure(connection, folder, control)) {
            return *failed;
        }
    }
    HashingControl hashing(*this, control, m_rateLimit.get());
    return finish(connection, index, job, send(connection, index, job, hashing), hashing, control);
}

std::optional<std::string> PublishSite::noteTemporary(const std::string& remote) {
    const std::string temporary = temporaryNameFor(remote);
    const std::lock_guard lock(m_recordMutex);
    if (!recording()) {
        return std::nullopt;
    }
    if (!m_record->recordTemporary(m_destination, temporary)) {
        recordFailed();
        return std::nullopt;
    }
    return temporary;
}

void PublishSite::notePartial(const PartialUpload& partial) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->recordPartial(m_destination, partial)) {
        recordFailed();
    }
}

void PublishSite::temporaryGone(const std::string& temporary) {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_record->forgetTemporary(m_destination, temporary)) {
        recordFailed();
    }
}

std::vector<UploadResult> PublishSite::uploadMany(CFtpConnection& connection,
                                                  const std::vector<std::size_t>& indices,
                                                  const std::vector<const PublishJob*>& jobs,
                                                  const std::vector<TransferControl*>& controls,
                                                  TransferControl& all) {
    const std::size_t count = jobs.size();
    std::vector<std::optional<UploadResult>> results(count);
    std::vector<std::unique_ptr<HashingControl>> hashing(count);
    std::vector<std::string> temporaries(count);
    std::vector<bool> noted(count, false);
    std::vector<CFtpConnection::PutRequest> puts;
    std::vector<std::size_t> putOf;  // the job of each upload in flight
    // Folders first, one after the other: the files go into them. An upload that goes on
    // from an earlier run's goes alone, before the others.
    for (std::size_t k = 0; k < count; ++k) {
        const PublishJob& job = *jobs[k];
        if (resumeOf(indices[k]) != nullptr) {
            results[k] = upload(connection, indices[k], job, *controls[k]);
            continue;
        }
        if (const std::string folder = job.remoteFolder(); !folder.empty()) {
            if (auto failed = m_remoteFolders->ensure(connection, folder, *controls[k])) {
                results[k] = *failed;
                continue;
            }
        }
        hashing[k] = std::make_unique<HashingControl>(*this, *controls[k], m_rateLimit.get());
        std::string target = job.remotePath;
        if (m_settings.temporaryNames) {
            // In the record before its first byte, as for one upload at a time.
            const std::optional<std::string> temporary = noteTemporary(job.remotePath);
            temporaries[k] = temporary ? *temporary : temporaryNameFor(job.remotePath);
            noted[k] = temporary.has_value();
            target = temporaries[k];
            if (noted[k] && job.stamp) {
                hashing[k]->noteAs(*this, {target, job.remotePath, *job.stamp, 0, {}});
            }
        }
        puts.push_back({job.localPath, target, hashing[k].get()});
        putOf.push_back(k);
    }
    std::vector<UploadResult> sent = connection.PutFiles(puts, &all);
    for (std::size_t p = 0; p < putOf.size(); ++p) {
        const std::size_t k = putOf[p];
        UploadResult upload = p < sent.size() ? std::move(sent[p]) : UploadResult::stopped();
        if (m_settings.temporaryNames) {
            upload = temporaryUploadEnded(
                noted[k],
                finishTemporaryUpload(connection, temporaries[k], jobs[k]->remotePath,
                                      std::move(upload), hashing[k].get()),
                *hashing[k], temporaries[k]);
        }
        results[k] =
            finish(connection, indices[k], *jobs[k], std::move(upload), *hashing[k], *controls[k]);
    }
    std::vector<UploadResult> ordered;
    for (std::optional<UploadResult>& result : results) {
        ordered.push_back(result ? std::move(*result) : UploadResult::stopped());
    }
    return ordered;
}

UploadResult PublishSite::finish(CFtpConnection& connection, std::size_t index,
                                 const PublishJob& job, UploadResult upload,
                                 HashingControl& hashing, TransferControl& control) {
    // A folder the record knew of may have been removed on the server since.
    if (upload.status == UploadResult::Status::Failed && upload.kind == FailureKind::Refused &&
        !job.remoteFolder().empty() &&
        m_remoteFolders->remake(connection, job.remoteFolder(), control)) {
        upload = send(connection, index, job, hashing);
    }
    if (!upload.stored() || !m_withRecord || !job.stamp) {
        return upload;
    }
    std::optional<ContentHash> hash = hashing.hashOf(job.stamp->size);
    if (!hash) {
        // A transfer that does not hand over what it reads: the file is read again, and
        // believed when its planned stamp held from before the upload to after this read.
        hash = hashOfFile(job.localPath, *job.stamp);
    }
    if (hash) {
        const std::lock_guard lock(m_sentMutex);
        m_sentAs.insert_or_assign(index, RecordedFile{*job.stamp, *hash});
    }
    return upload;
}

void PublishSite::delivered(std::size_t index, const PublishJob& job, const UploadResult& upload) {
    m_forgotten.erase(job.remotePath);  // tried: the server's copy is what the upload left
    writeFolderChanges();
    std::optional<RecordedFile> sentAs;
    {
        const std::lock_guard lock(m_sentMutex);
        if (const auto found = m_sentAs.find(index); found != m_sentAs.end()) {
            sentAs = found->second;
            m_sentAs.erase(found);
        }
    }
    if (upload.stored() && sentAs && index < m_lastOfPath.size() && m_lastOfPath[index]) {
        record(job.remotePath, *sentAs);
    }
}

void PublishSite::unchanged(const PublishJob& job) {
    if (job.refreshRecord && job.stamp && job.hash) {
        record(job.remotePath, {*job.stamp, *job.hash});
    }
}

void PublishSite::finish() {
    writeFolderChanges();
    for (const auto& [remote, file] : m_forgotten) {
        m_pending.emplace_back(remote, file);
    }
    m_forgotten.clear();
    flush();
}

void PublishSite::writeFolderChanges() {
    const auto changes = m_remoteFolders->takeChanges();
    const std::lock_guard lock(m_recordMutex);
    for (const auto& [folder, exists] : changes) {
        if (recording() && !(exists ? m_record->recordFolder(m_destination, folder)
                                    : m_record->forgetFolder(m_destination, folder))) {
            recordFailed();
        }
    }
}

void PublishSite::record(const std::string& remote, const RecordedFile& file) {
    if (!recording()) {
        return;
    }
    if (m_pending.empty()) {
        m_pendingSince = std::chrono::steady_clock::now();
    }
    m_pending.emplace_back(remote, file);
    if (m_pending.size() >= kBatch ||
        std::chrono::steady_clock::now() - m_pendingSince >= kBatchTime) {
        flush();
    }
}

void PublishSite::flush() {
    const std::lock_guard lock(m_recordMutex);
    if (recording() && !m_pending.empty() && !m_record->recordFiles(m_destination, m_pending)) {
        recordFailed();
    }
    m_pending.clear();
}

void PublishSite::recordFailed() {
    // One failure is enough: another write would wait out the same lock or fail the same
    // way, and the files not recorded are simply sent again next time.
    m_recordBroken = true;
    if (!m_problem) {
        m_problem = m_record->lastError() +
                    " Nothing more that was sent in this run is recorded; those files are sent "
                    "again next time.";
    }
}
