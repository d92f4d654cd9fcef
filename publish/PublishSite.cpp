// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishSite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "platform/PrintableText.h"
#include "platform/TemporaryUpload.h"
#include "publish/BegunNotes.h"
#include "publish/ResumeCheck.h"
#include "publish/SiteSettingsFile.h"

namespace {

// Confirmed files are written in one transaction once this many wait, or the first of
// them has waited this long.
constexpr std::size_t kBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(500);
// Temporary names are noted this many jobs ahead of the furthest upload under way: enough
// that an upload never waits for its own, few enough that a killed run leaves its successor
// little to look for.
constexpr std::size_t kAhead = 64;
// Marks of ownership go to the writer this many at a time, well ahead of their uploads.
constexpr std::size_t kMarkBatch = 512;
// An upload waits no longer than this for a note it can do without.
constexpr auto kStalled = std::chrono::milliseconds(200);
// One failure is enough: another write would wait out the same lock or fail the same way,
// and the files not recorded are simply sent again next time.
constexpr char kNothingMoreRecorded[] =
    " Nothing more that was sent in this run is recorded; those files are sent again next "
    "time.";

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
    void sent(std::uint64_t bytes) override {
        m_anySent = m_anySent || bytes > 0;
        m_inner.sent(bytes);
    }
    // Whether any byte of the file went out.
    bool anySent() const { return m_anySent; }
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
    // The upload notes job `marking` as begun when it touches the remote file, not before.
    void noteBegunOnTouch(std::size_t marking) { m_marking = marking; }
    void touching() override {
        if (m_marking != kNoEarlierJob) {
            m_owner.noteBegun(std::exchange(m_marking, kNoEarlierJob));
        }
        m_inner.touching();
    }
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
    bool m_anySent = false;
    std::size_t m_marking = kNoEarlierJob;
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
    if (!loadSettings(destination, ui)) {
        return false;
    }
    openRecord();
    return true;
}

bool PublishSite::loadSettings(const Destination& destination, UiServices& ui) {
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
    return true;
}

void PublishSite::openRecord() {
    if (!m_withRecord) {
        return;
    }
    std::string error;
    std::unique_ptr<PublishRecord> record = PublishRecord::open(m_folders.state, error, m_readOnly);
    if (!record) {
        if (!error.empty()) {
            m_problem = error + " Nothing that was sent is recorded.";
        }
        return;
    }
    const Destination& destination = m_destination;
    PublishRecord::Folders folders, found;
    RecordedFiles recorded;
    // What an earlier run left on the server is read here too, on the run's own thread,
    // before the writer has the record: the run holds the destination's lock meanwhile.
    // A run killed before it settled which paths are ours leaves that to this one, which
    // holds the destination's lock.
    bool intentsLeft = false;
    if (!record->files(destination, recorded) ||
        !record->ownedWithoutContent(destination, m_owned, &intentsLeft) ||
        (intentsLeft && !m_readOnly &&
         !(record->settleIntents(destination) &&
           record->ownedWithoutContent(destination, m_owned))) ||
        !record->folders(destination, folders) || !record->foundFolders(destination, found) ||
        !record->asides(destination, m_leftAsides) ||
        !record->temporaries(destination, m_leftTemporaries) ||
        !record->partials(destination, m_leftPartials)) {
        m_problem = record->lastError() + kNothingMoreRecorded;
        recorded.clear();
        m_owned.clear();
        folders.clear();
        found.clear();
        m_leftAsides.clear();
        m_leftTemporaries.clear();
        m_leftPartials.clear();
    } else if (!m_readOnly) {  // a dry run reads the record and writes nothing
        m_writer = std::make_unique<RecordWriter>(std::move(record));
    }
    m_recorded = RecordedIndex(recorded);
    m_recordedFolders = folders;
    folders.insert(found.begin(), found.end());
    m_remoteFolders = std::make_unique<RemoteFolders>(std::move(folders));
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

std::vector<PublishSite::Removal> PublishSite::removals(const PublishPlan& plan) const {
    std::unordered_set<std::string_view> planned;
    for (const PublishJob& job : plan.jobs) {
        planned.insert(job.remotePath);
    }
    const std::unordered_set<std::string_view> excluded(plan.excludedPaths.begin(),
                                                        plan.excludedPaths.end());
    std::unordered_set<std::string_view> secrets;
    for (const PublishPlan::LeftOut& left : plan.leftOut) {
        secrets.insert(left.remotePath);
    }
    const std::string below =
        m_destination.directory.empty() ? std::string() : m_destination.directory + "/";
    std::vector<Removal> removals;
    const auto consider = [&](const std::string& remote, const OwnedFile& left) {
        if (planned.contains(remote)) {
            return;
        }
        Removal removal{remote, Removal::Why::NotListed, left};
        if (excluded.contains(remote)) {
            if (!m_settings.deleteExcluded) {
                return;  // left on the server, and ours
            }
            removal.why = Removal::Why::Excluded;
        } else if (secrets.contains(remote)) {
            removal.why = Removal::Why::Secret;
        } else if (!plan.siteFolder.empty() && remote.starts_with(below)) {
            // With kept folders the remote path tells where the local file was.
            struct stat status {};
            const std::string local = plan.siteFolder + "/" + remote.substr(below.size());
            if (::lstat(local.c_str(), &status) != 0 && errno == ENOENT) {
                removal.why = Removal::Why::DeletedLocally;
            }
        }
        removals.push_back(std::move(removal));
    };
    for (std::size_t i = 0; i < m_recorded.size(); ++i) {
        consider(std::string(m_recorded.remoteAt(i)),
                 OwnedFile{m_recorded.fileAt(i).stamp.size, false});
    }
    for (const auto& [remote, left] : m_owned) {
        consider(remote, left);
    }
    std::sort(removals.begin(), removals.end(),
              [](const Removal& a, const Removal& b) { return a.remote < b.remote; });
    return removals;
}

bool PublishSite::refusesCommand(const UploadResult& result) {
    const std::string& reply = result.serverReply;
    return reply.starts_with("500") || reply.starts_with("502") || reply.starts_with("504");
}

std::optional<OwnedFile> PublishSite::ownedAs(const std::string& remote) const {
    if (const auto found = m_owned.find(remote); found != m_owned.end()) {
        return found->second;
    }
    if (const RecordedFile* found = m_recorded.find(remote)) {
        return OwnedFile{found->stamp.size, false};
    }
    return std::nullopt;
}

std::size_t PublishSite::publishedCount(const PublishPlan& plan) const {
    // Each new path once, at its first job: a few bytes a job, where a set of the paths
    // would be the largest thing a first publish of a large site holds.
    std::vector<bool> added(plan.jobs.size(), false);
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        const PublishJob& job = plan.jobs[i];
        // A job found unchanged is recorded.
        added[i] = job.namesFile && job.action != PublishJob::Action::Unchanged &&
                   !m_owned.contains(job.remotePath) && !m_recorded.contains(job.remotePath);
    }
    const std::vector<std::size_t> earlier = earlierOfSamePath(plan.jobs, added);
    std::size_t count = m_recorded.size() + m_owned.size();
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        count += added[i] && earlier[i] == kNoEarlierJob ? 1 : 0;
    }
    return count;
}

PublishSite::OnServer PublishSite::onServer(const Removal& removal,
                                            const std::vector<RemoteEntry>& listing) {
    const std::string name = nameOf(removal.remote);
    const auto found = std::find_if(listing.begin(), listing.end(),
                                    [&](const RemoteEntry& entry) { return entry.name == name; });
    if (found == listing.end()) {
        return OnServer::Gone;
    }
    if (found->isFolder) {
        return OnServer::Changed;
    }
    if (!found->size) {
        return OnServer::AsLeft;  // a listing without sizes shows all it can
    }
    const bool same =
        removal.left.cutOff ? *found->size <= removal.left.size : *found->size == removal.left.size;
    return same ? OnServer::AsLeft : OnServer::Changed;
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
    for (const auto& [remote, left] : m_owned) {
        if (!gone.contains(remote)) {
            keepFoldersOf(remote);
        }
    }
    // The publish directory and the folders above it are the user's, made or not.
    std::string top = m_destination.directory;
    while (top.size() > 1 && top.back() == '/') {
        top.pop_back();
    }
    for (std::string folder = top; !folder.empty(); folder = folderOf(folder)) {
        kept.insert(folder);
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
    m_owned.erase(remote);
    write([d = m_destination, remote](PublishRecord& r) {
        return r.recordOwned(d, {{remote, std::nullopt}});
    });
}

void PublishSite::folderRemoved(const std::string& folder) {
    write([d = m_destination, folder](PublishRecord& r) { return r.forgetFolder(d, folder); });
}

void PublishSite::removeLeftTemporaries(const PublishPlan& plan, CFtpConnection& connection,
                                        TransferControl& control) {
    m_resume.clear();
    if (!putBackAsides(connection, control)) {
        return;
    }
    const std::vector<std::string> left = std::exchange(m_leftTemporaries, {});
    std::vector<PartialUpload> partials = std::exchange(m_leftPartials, {});
    if (!m_settings.temporaryNames || !connection.canResume()) {
        partials.clear();
    }
    if (!recording()) {
        return;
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
        temporaryGone(temporary);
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
    const std::vector<AsideCopy> copies = std::exchange(m_leftAsides, {});
    if (!recording()) {
        return true;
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

// In the record before the move: the connection waits for it, once per file replaced on
// such a server.
void PublishSite::noteAside(const AsideCopy& copy) {
    if (recording()) {
        m_writer->run(
            [d = m_destination, copy](PublishRecord& r) { return r.recordAside(d, copy); });
    }
}

void PublishSite::asideGone(const std::string& aside) {
    write([d = m_destination, aside](PublishRecord& r) { return r.forgetAside(d, aside); });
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
    // The listing's names point into `entries`, which outlive this call.
    std::unordered_map<std::string_view, const RemoteEntry*> byName;
    byName.reserve(entries.size());
    for (const RemoteEntry& entry : entries) {
        byName.emplace(entry.name, &entry);
    }
    for (const std::size_t index : unchanged) {
        const PublishJob& job = plan.jobs[index];
        const std::string_view path = job.remotePath;
        const auto found = byName.find(path.substr(path.rfind('/') + 1));
        // A job found unchanged has the recorded size as its own: the record's is looked up
        // only where the job has none.
        std::optional<std::uint64_t> recordedSize;
        if (job.action == PublishJob::Action::Unchanged && job.stamp) {
            recordedSize = job.stamp->size;
        } else if (const RecordedFile* recorded = m_recorded.find(job.remotePath)) {
            recordedSize = recorded->stamp.size;
        }
        const bool asRecorded = found != byName.end() && !found->second->isFolder && recordedSize &&
                                (!found->second->size || *found->second->size == *recordedSize);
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

void PublishSite::forgetBeforeSending(std::size_t index, const PublishJob& job) {
    if (!recording()) {
        return;
    }
    const std::string& remote = job.remotePath;
    const RecordedFile* recorded = m_recorded.find(remote);
    const std::uint64_t before = recorded != nullptr ? recorded->stamp.size : 0;
    // Under a temporary name, as in startSending: ours as before until the rename.
    const OwnedFile cutOff = m_settings.temporaryNames
                                 ? OwnedFile{before, false}
                                 : OwnedFile{std::max(before, job.size), true};
    const std::lock_guard lock(m_aheadMutex);
    if (index >= m_aheadJobs) {
        return;
    }
    Ahead& ahead = m_ahead[index];
    ahead.mustWait = true;
    if (m_settings.temporaryNames) {
        ahead.ticket = m_writer->post([d = m_destination, remote, cutOff](PublishRecord& r) {
            return r.forgetFile(d, remote) && r.recordOwned(d, {{remote, cutOff}});
        });
    } else {
        // Ours as cut off once its upload began, as for the jobs marked ahead.
        const std::lock_guard marks(m_markMutex);
        if (index < m_marks.size() && m_begun) {
            m_marks[index] = true;
            m_marked[index] = true;
            m_intentsOpen = true;
        }
        const std::optional<OwnedFile> was =
            recorded != nullptr ? std::optional<OwnedFile>(OwnedFile{before, false}) : std::nullopt;
        ahead.ticket = m_writer->post([d = m_destination, remote, cutOff, was, index,
                                       run = m_begun ? m_begun->run() : 0](PublishRecord& r) {
            return r.forgetFile(d, remote) &&
                   r.recordIntents(d, run, {{remote, index, cutOff.size, was}});
        });
    }
    // Its temporary name right behind, so that the upload finds both written.
    if (m_settings.temporaryNames && !ahead.taken) {
        ahead.temporary = temporaryNameFor(remote);
        ahead.ticket = noteTemporaryName(ahead.temporary);
    }
}

RecordWriter::Ticket PublishSite::noteTemporaryName(const std::string& temporary) {
    return m_writer->post([d = m_destination, temporary](PublishRecord& r) {
        return r.recordTemporary(d, temporary);
    });
}

void PublishSite::noteAhead(const PublishPlan& plan, std::size_t reached) {
    if (recording()) {
        const std::lock_guard lock(m_markMutex);
        if (m_markedUpTo < reached + kMarkBatch) {
            markUpTo(reached + 2 * kMarkBatch);
        }
    }
    if (!recording() || !m_settings.temporaryNames) {
        return;
    }
    const std::size_t upTo = std::min(plan.jobs.size(), reached + kAhead);
    const std::lock_guard lock(m_aheadMutex);
    for (; m_aheadUpTo < upTo && m_aheadUpTo < m_aheadJobs; ++m_aheadUpTo) {
        const PublishJob& job = plan.jobs[m_aheadUpTo];
        if (job.action != PublishJob::Action::Send || !job.namesFile) {
            continue;
        }
        Ahead& ahead = m_ahead[m_aheadUpTo];
        if (ahead.taken || !ahead.temporary.empty()) {
            continue;
        }
        ahead.temporary = temporaryNameFor(job.remotePath);
        ahead.ticket = noteTemporaryName(ahead.temporary);
    }
}

void PublishSite::awaitForget(std::size_t index) {
    RecordWriter::Ticket ticket = 0;
    {
        const std::lock_guard lock(m_aheadMutex);
        const auto found = m_ahead.find(index);
        if (found == m_ahead.end() || !found->second.mustWait) {
            return;
        }
        found->second.mustWait = false;
        ticket = found->second.ticket;
    }
    m_writer->wait(ticket);
}

void PublishSite::startSending(const PublishPlan& plan) {
    {
        const std::lock_guard lock(m_sentMutex);
        m_sentAs.clear();
    }
    m_touched.assign(plan.jobs.size(), 0);
    // Unchanged files too: the server's listing may yet send them.
    m_earlierOfPath =
        earlierOfSamePath(plan.jobs, [](const PublishJob& job) { return job.namesFile; });
    const std::vector<std::size_t>& earlier = m_earlierOfPath;
    m_lastOfPath.assign(plan.jobs.size(), false);
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        m_lastOfPath[i] = plan.jobs[i].namesFile;
        if (earlier[i] != kNoEarlierJob) {
            m_lastOfPath[earlier[i]] = false;
        }
    }
    if (!recording()) {
        return;
    }
    {
        // Uploads that go on from an earlier run's keep its temporary name.
        const std::lock_guard lock(m_aheadMutex);
        m_ahead.clear();
        m_aheadJobs = plan.jobs.size();
        m_aheadUpTo = 0;
        for (const auto& [i, partial] : m_resume) {
            if (i < m_aheadJobs && partial.has_value()) {
                m_ahead[i].taken = true;
            }
        }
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
    // Every upload waits for the forgets before its first byte (see awaitMark): the one
    // wait a record that another program holds locked costs the run. Should they fail,
    // nothing more is written, the records put back at the end included.
    m_forgetTicket = 0;
    if (!forget.empty()) {
        m_forgetTicket = m_writer->post([d = m_destination, forget = std::move(forget)](
                                            PublishRecord& r) { return r.forgetFiles(d, forget); });
    }
    {
        // The first job of a path to be sent marks it; a plan of many files keeps a bit a
        // job for it, and the marks themselves only while they wait for the writer.
        const std::lock_guard lock(m_markMutex);
        m_markPlan = &plan;
        m_marks.assign(plan.jobs.size(), false);
        m_marked.assign(plan.jobs.size(), false);
        m_markedUpTo = 0;
        m_markTickets.clear();
        m_intentsOpen = false;
        if (!m_settings.temporaryNames) {
            m_begun =
                std::make_unique<BegunNotes>(BegunNotes::fileOf(m_folders.state, m_destination),
                                             BegunNotes::newRun(), plan.jobs.size());
        }
        std::vector<bool> sentBefore(plan.jobs.size(), false);  // an earlier job of the path
        for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
            const PublishJob& job = plan.jobs[i];
            const bool sent = job.action == PublishJob::Action::Send && job.namesFile;
            if (const std::size_t e = m_earlierOfPath[i]; e != kNoEarlierJob) {
                sentBefore[i] = sentBefore[e] || (plan.jobs[e].action == PublishJob::Action::Send &&
                                                  plan.jobs[e].namesFile);
            }
            m_marks[i] = sent && !sentBefore[i];
        }
        markUpTo(2 * kMarkBatch);
    }
    noteAhead(plan, 0);
}

void PublishSite::markUpTo(std::size_t end) {
    end = std::min(end, m_marks.size());
    if (m_markedUpTo >= end || m_markPlan == nullptr) {
        return;
    }
    std::vector<std::pair<std::string, std::optional<OwnedFile>>> marks;
    std::vector<OwnershipIntent> intents;
    for (; m_markedUpTo < end; ++m_markedUpTo) {
        if (!m_marks[m_markedUpTo] || m_marked[m_markedUpTo]) {
            continue;
        }
        m_marked[m_markedUpTo] = true;
        const PublishJob& job = m_markPlan->jobs[m_markedUpTo];
        const std::optional<OwnedFile> before = ownedAs(job.remotePath);
        // Under a temporary name the path changes only with the rename, confirmed before it
        // is ours anew: until then it is ours as before, or not at all, also where the run
        // is killed.
        if (m_settings.temporaryNames) {
            if (before) {
                marks.emplace_back(job.remotePath, *before);
            }
            continue;
        }
        // Else ours as cut off, at most the larger of the two files, from its first byte:
        // meant so now, and so once its upload noted that it began. A path never sent to
        // stays as it was, also where the run is killed.
        intents.push_back(
            {job.remotePath, m_markedUpTo, std::max(before ? before->size : 0, job.size), before});
    }
    RecordWriter::Ticket ticket = m_markTickets.empty() ? 0 : m_markTickets.back().second;
    if (!marks.empty() && recording()) {
        ticket = m_writer->post([d = m_destination, marks = std::move(marks)](PublishRecord& r) {
            return r.recordOwned(d, marks);
        });
    }
    if (!intents.empty() && recording() && m_begun) {
        m_intentsOpen = true;
        ticket =
            m_writer->post([d = m_destination, run = m_begun->run(), intents = std::move(intents)](
                               PublishRecord& r) { return r.recordIntents(d, run, intents); });
    }
    m_markTickets.emplace_back(end, ticket);
}

std::size_t PublishSite::awaitMark(std::size_t index, bool note) {
    if (m_writer && m_forgetTicket != 0) {
        m_writer->wait(m_forgetTicket);
    }
    RecordWriter::Ticket ticket = 0;
    std::size_t marking = kNoEarlierJob;  // the job whose intent covers the path
    {
        const std::lock_guard lock(m_markMutex);
        if (index >= m_marks.size()) {
            return kNoEarlierJob;
        }
        // An upload ahead of the marks (noted on the run's thread as the uploads go) hands
        // in its batch itself.
        if (index >= m_markedUpTo && recording()) {
            markUpTo(index + kMarkBatch);
        }
        const auto batch =
            std::upper_bound(m_markTickets.begin(), m_markTickets.end(), index,
                             [](std::size_t i, const auto& entry) { return i < entry.first; });
        if (batch != m_markTickets.end()) {
            ticket = batch->second;
        }
        for (std::size_t j = index; j != kNoEarlierJob && j < m_marks.size();
             j = m_earlierOfPath[j]) {
            if (m_marks[j]) {
                marking = j;
                break;
            }
        }
    }
    // One that waits longer (another program holds the record) leaves a file of ours
    // unknown as ours for a while, which no removal touches meanwhile.
    if (ticket != 0 && recording()) {
        m_writer->waitUnlessStalled(ticket, kStalled);
    }
    if (note) {
        noteBegun(marking);
        return kNoEarlierJob;
    }
    return marking;
}

void PublishSite::noteBegun(std::size_t marking) {
    // The path is ours from here on, even where the run ends without a word: a note that
    // outlives the process. One that cannot be written only leaves the file unknown as ours.
    if (marking != kNoEarlierJob && m_begun) {
        m_begun->note(marking);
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
    const std::optional<std::string> noted = noteTemporary(index, job.remotePath);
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
    // The local bytes just before what the server holds, to be compared with its copy's end.
    std::string end;
    const std::uint64_t endFrom = onServer - std::min(onServer, kResumeReadBack);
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
        const bool same =
            readFileStart(job.localPath, partial.stamp, std::max(onServer, checked),
                          [&](const unsigned char* data, std::size_t size) {
                              if (hashing.stopRequested()) {
                                  return false;
                              }
                              hashing.sentBefore(data, piece(at, size, onServer));
                              then.add(data, piece(at, size, checked));
                              if (at + size > endFrom) {
                                  const std::uint64_t skip = at < endFrom ? endFrom - at : 0;
                                  end.append(reinterpret_cast<const char*>(data) + skip,
                                             piece(at + skip, size - skip, onServer));
                              }
                              at += size;
                              return true;
                          });
        if (same && then.hash() == partial.hash) {
            from = onServer;
        }
    }
    std::string refusal;
    if (from == 0 && (!asked.stored() || onServer > partial.stamp.size)) {
        refusal = "The server gave no size for the copy an earlier run left that fits the file" +
                  (asked.serverReply.empty() ? std::string()
                                             : std::string(" (") + asked.serverReply + ")") +
                  ", and the whole file was sent.";
    }
    if (from > 0 && !hashing.stopRequested()) {
        UploadResult compared =
            checkPartialEnd(connection, partial.temporary, endFrom, end, &hashing);
        if (compared.status == UploadResult::Status::Stopped || compared.mayRetryElsewhere()) {
            compared.temporaryLeft = true;
            return compared;
        }
        if (!compared.stored()) {
            from = 0;
            refusal = compared.reason();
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
    if (from > 0 && put.stored()) {
        // The whole is checked before it takes the file's name.
        UploadResult checked =
            checkStoredSize(connection, partial.temporary, partial.stamp.size, &hashing);
        if (checked.status == UploadResult::Status::Stopped || checked.mayRetryElsewhere()) {
            checked.temporaryLeft = true;
            return checked;
        }
        if (!checked.stored()) {
            refusal = checked.reason();
            from = 0;
            put = connection.PutFile(job.localPath, partial.temporary, &hashing);
        }
    } else if (from > 0 && put.status == UploadResult::Status::Failed && !put.serverReply.empty() &&
               (put.kind == FailureKind::Refused || put.kind == FailureKind::Transient)) {
        // A server that does not append (or write into a file) takes the whole file instead.
        refusal =
            "The server did not take the rest of the copy an earlier run left, and the "
            "whole file was sent. The server said: " +
            put.serverReply;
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
    if (from > 0 && upload.stored()) {
        upload.resumedFrom = from;
    }
    if (!refusal.empty() && upload.note.empty()) {
        upload.note = std::move(refusal);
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
    awaitForget(index);
    awaitMark(index);
    HashingControl hashing(*this, control, m_rateLimit.get());
    return finish(connection, index, job, send(connection, index, job, hashing), hashing, control);
}

bool PublishSite::publishDirectoryMissing(CFtpConnection& connection, TransferControl& control) {
    if (m_destination.directory.empty()) {
        return false;
    }
    const std::lock_guard lock(m_directoryMutex);
    if (!m_directoryMissing) {
        std::vector<RemoteEntry> entries;
        const UploadResult listed =
            connection.ListDirectory(m_destination.directory, entries, &control);
        if (listed.stored() || (listed.kind == FailureKind::Refused && !refusesCommand(listed))) {
            m_directoryMissing = !listed.stored();
        } else {
            return false;  // not known: asked again by the next file that fails so
        }
    }
    return *m_directoryMissing;
}

// Normally noted ahead by the run's loop, long before the upload comes to it. A writer
// stuck behind a record another program holds is not waited for: the name is then in the
// record a little late (or never, and the next run finds nothing of it to remove).
std::optional<std::string> PublishSite::noteTemporary(std::size_t index,
                                                      const std::string& remote) {
    if (!recording()) {
        return std::nullopt;
    }
    std::string temporary;
    RecordWriter::Ticket ticket = 0;
    {
        const std::lock_guard lock(m_aheadMutex);
        Ahead spare;
        const auto found = index < m_aheadJobs ? m_ahead.find(index) : m_ahead.end();
        Ahead& ahead = found != m_ahead.end() ? found->second : spare;
        if (ahead.taken || ahead.temporary.empty()) {
            ahead.temporary = temporaryNameFor(remote);
            ahead.ticket = noteTemporaryName(ahead.temporary);
        }
        temporary = ahead.temporary;
        ticket = ahead.ticket;
        // Taken, with no forget left to wait for, a job's entry is as good as none: a
        // retry makes a fresh name either way.
        if (found != m_ahead.end()) {
            if (ahead.mustWait) {
                ahead.taken = true;
            } else {
                m_ahead.erase(found);
            }
        }
    }
    m_writer->waitUnlessStalled(ticket, kStalled);
    return temporary;
}

void PublishSite::notePartial(const PartialUpload& partial) {
    write([d = m_destination, partial](PublishRecord& r) { return r.recordPartial(d, partial); });
}

void PublishSite::temporaryGone(const std::string& temporary) {
    write([d = m_destination, temporary](PublishRecord& r) {
        return r.forgetTemporary(d, temporary);
    });
}

void PublishSite::write(RecordWriter::Write change) {
    if (recording()) {
        m_writer->post(std::move(change));
    }
}

std::vector<UploadResult> PublishSite::uploadMany(
    CFtpConnection& connection, const std::vector<std::size_t>& indices,
    const std::vector<const PublishJob*>& jobs, const std::vector<TransferControl*>& controls,
    TransferControl& all, const std::function<void(std::size_t, UploadResult)>& ended) {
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
            if (ended) {
                ended(k, *results[k]);
            }
            continue;
        }
        if (const std::string folder = job.remoteFolder(); !folder.empty()) {
            if (auto failed = m_remoteFolders->ensure(connection, folder, *controls[k])) {
                results[k] = *failed;
                if (ended) {
                    ended(k, *results[k]);
                }
                continue;
            }
        }
        awaitForget(indices[k]);
        const std::size_t marking = awaitMark(indices[k], false);
        hashing[k] = std::make_unique<HashingControl>(*this, *controls[k], m_rateLimit.get());
        hashing[k]->noteBegunOnTouch(marking);
        std::string target = job.remotePath;
        if (m_settings.temporaryNames) {
            // In the record before its first byte, as for one upload at a time.
            const std::optional<std::string> temporary = noteTemporary(indices[k], job.remotePath);
            temporaries[k] = temporary ? *temporary : temporaryNameFor(job.remotePath);
            noted[k] = temporary.has_value();
            target = temporaries[k];
            if (noted[k] && job.stamp) {
                hashing[k]->noteAs(*this, {target, job.remotePath, *job.stamp, 0, {}});
            }
        }
        puts.push_back({job.localPath, target, hashing[k].get(), {}});
        // An upload under its own name whose result needs no more of the connection is
        // done once the server confirmed it; the rename of a temporary name, and the
        // folders made again after a refusal, wait for the others.
        if (ended && !m_settings.temporaryNames) {
            puts.back().ended = [&, k](const UploadResult& upload) {
                if (upload.status == UploadResult::Status::Failed &&
                    upload.kind == FailureKind::Refused) {
                    return;
                }
                results[k] =
                    finish(connection, indices[k], *jobs[k], upload, *hashing[k], *controls[k]);
                ended(k, *results[k]);
            };
        }
        putOf.push_back(k);
    }
    std::vector<UploadResult> sent = connection.PutFiles(puts, &all);
    for (std::size_t p = 0; p < putOf.size(); ++p) {
        const std::size_t k = putOf[p];
        if (results[k]) {
            continue;  // finished as soon as it ended
        }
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
    if (upload.status == UploadResult::Status::Failed && upload.kind == FailureKind::Refused &&
        !refusesCommand(upload) && job.remoteFolder().empty() &&
        publishDirectoryMissing(connection, control)) {
        upload.description = "The publish directory " + printableText(m_destination.directory) +
                             " is not on the server.";
    }
    // Under a temporary name the path itself changes only with the rename; where that is
    // not known to have happened, the path is taken as untouched, which can only keep a
    // file of ours on the server, never make somebody else's ours.
    if (index < m_touched.size() && (upload.stored() || (!m_settings.temporaryNames &&
                                                         hashing.anySent() && !upload.untouched))) {
        m_touched[index] = 1;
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
    const bool recorded =
        upload.stored() && sentAs && index < m_lastOfPath.size() && m_lastOfPath[index];
    if (recorded) {
        record(job.remotePath, *sentAs);
    }
    // Once the path's last job is done: uploads that sent nothing to the path left the
    // server's file as it was, and it is ours exactly as much as before.
    if (index >= m_lastOfPath.size() || !m_lastOfPath[index] || index >= m_earlierOfPath.size()) {
        return;
    }
    std::size_t marked = kNoEarlierJob;
    bool touched = false;
    {
        const std::lock_guard lock(m_markMutex);
        for (std::size_t j = index; j != kNoEarlierJob && j < m_marked.size();
             j = m_earlierOfPath[j]) {
            touched = touched || m_touched[j] != 0;
            if (m_marked[j]) {
                m_marked[j] = false;
                marked = j;
            }
        }
    }
    if (marked != kNoEarlierJob && recording()) {
        if (const auto left = settledOwnership(marked, job.remotePath, touched, recorded)) {
            m_pendingOwned.emplace_back(job.remotePath, *left);
        }
    }
    // The run's last file goes in at once, while its connection says goodbye; the run's
    // intents end with it, every path it sent to being settled by now.
    if (index + 1 == m_lastOfPath.size()) {
        flush(true);
    }
}

std::optional<std::optional<OwnedFile>> PublishSite::settledOwnership(std::size_t marking,
                                                                      const std::string& remote,
                                                                      bool touched,
                                                                      bool recorded) const {
    if (!touched) {
        return ownedAs(remote);  // as before the run
    }
    if (recorded || m_settings.temporaryNames || m_markPlan == nullptr) {
        // Its record says it; with temporary names the path changed only with the rename,
        // and the marks left it as before until then.
        return std::nullopt;
    }
    const std::optional<OwnedFile> before = ownedAs(remote);
    return std::optional<OwnedFile>(
        OwnedFile{std::max(before ? before->size : 0, m_markPlan->jobs[marking].size), true});
}

void PublishSite::unchanged(const PublishJob& job) {
    if (job.refreshRecord && job.stamp && job.hash) {
        record(job.remotePath, {*job.stamp, *job.hash});
    }
}

void PublishSite::finish() {
    writeFolderChanges();
    // Paths whose last job never came (a stop): one no job sent to is as before, and so
    // is what we know of it.
    std::vector<std::pair<std::string, std::optional<OwnedFile>>> left;
    {
        const std::lock_guard lock(m_markMutex);
        std::vector<bool> touched;
        for (std::size_t j = 0; j < m_marked.size() && m_markPlan != nullptr && recording(); ++j) {
            if (!m_marked[j]) {
                continue;
            }
            if (touched.empty()) {
                // Each sent path's touch, at its first job; only where some path is left.
                touched.assign(m_marked.size(), false);
                for (std::size_t i = m_touched.size(); i-- > 0;) {
                    if (m_touched[i] != 0 || touched[i]) {
                        touched[i] = true;
                        if (m_earlierOfPath[i] != kNoEarlierJob) {
                            touched[m_earlierOfPath[i]] = true;
                        }
                    }
                }
            }
            const std::string& remote = m_markPlan->jobs[j].remotePath;
            if (auto settled = settledOwnership(j, remote, touched[j], false)) {
                left.emplace_back(remote, std::move(*settled));
            }
        }
    }
    for (auto& entry : left) {
        m_pendingOwned.push_back(std::move(entry));
        if (m_pendingOwned.size() >= kMarkBatch) {
            flush();
        }
    }
    {
        const std::lock_guard lock(m_markMutex);
        m_marked.clear();
        m_marks.clear();
        m_markPlan = nullptr;
    }
    for (const auto& [remote, file] : m_forgotten) {
        m_pending.emplace_back(remote, file);
    }
    m_forgotten.clear();
    flush(true);
    {
        // Names noted ahead for uploads that never began (a stop, a folder that could not be
        // made): nothing is under them.
        const std::lock_guard lock(m_aheadMutex);
        for (auto& [index, ahead] : m_ahead) {
            if (!ahead.taken && !ahead.temporary.empty()) {
                temporaryGone(ahead.temporary);
                ahead.taken = true;
            }
        }
    }
    // Everything handed to the writer is written by the time the run tells its end.
    if (m_writer && !m_writer->run([](PublishRecord&) { return true; }) && !m_problem) {
        m_problem = m_writer->failure().value_or(std::string()) + kNothingMoreRecorded;
    }
    // With the intents settled, their notes name nothing; else the next run reads them.
    m_begun.reset();
}

void PublishSite::writeFolderChanges() {
    const auto changes = m_remoteFolders->takeChanges();
    if (!changes.empty()) {
        write([d = m_destination, changes](PublishRecord& r) {
            for (const auto& [folder, change] : changes) {
                if (!(change == RemoteFolders::Change::Made    ? r.recordFolder(d, folder)
                      : change == RemoteFolders::Change::Found ? r.recordFoundFolder(d, folder)
                                                               : r.forgetFolder(d, folder))) {
                    return false;
                }
            }
            return true;
        });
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

void PublishSite::flush(bool intentsDone) {
    bool endIntents = false;
    if (intentsDone) {
        const std::lock_guard lock(m_markMutex);
        endIntents = std::exchange(m_intentsOpen, false);
    }
    if (!m_pending.empty() || !m_pendingOwned.empty() || endIntents) {
        write([d = m_destination, files = std::move(m_pending), owned = std::move(m_pendingOwned),
               endIntents](PublishRecord& r) { return r.recordLeft(d, files, owned, endIntents); });
    }
    m_pending.clear();
    m_pendingOwned.clear();
}
