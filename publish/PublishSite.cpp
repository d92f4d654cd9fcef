#include "publish/PublishSite.h"

#include "publish/SiteSettingsFile.h"

namespace {

// Files at least this large are hashed on a thread of their own while they are sent.
constexpr std::uint64_t kHashAsideBytes = 1024 * 1024;
// Confirmed files are written in one transaction once this many wait, or the first of
// them has waited this long.
constexpr std::size_t kBatch = 64;
constexpr auto kBatchTime = std::chrono::milliseconds(500);

}  // namespace

PublishSite::PublishSite(SiteFolders folders, SiteOverrides overrides)
    : m_folders(std::move(folders)), m_overrides(std::move(overrides)) {}

PublishSite::~PublishSite() {
    flush();
}

void PublishSite::open(const Destination& destination, UiServices& ui) {
    m_destination = destination;
    SiteSettingsFile::Loaded loaded = SiteSettingsFile(m_folders.config).load(destination);
    if (loaded.problem) {
        ui.messageBox(*loaded.problem, MessageBoxType::Ok);
    }
    m_settings = m_overrides.appliedTo(loaded.settings);

    std::string error;
    m_record = PublishRecord::open(m_folders.state, error);
    if (!m_record) {
        m_problem = error + " Nothing that was sent is recorded.";
        return;
    }
    if (!m_record->files(destination, m_recorded) ||
        !m_record->folders(destination, m_recordedFolders)) {
        recordFailed();
        m_recorded.clear();
        m_recordedFolders.clear();
    }
}

PublishPlan PublishSite::plan(const PathList& publishList) const {
    return planSite(publishList, m_destination.directory, m_settings, m_recorded);
}

std::optional<UploadResult> PublishSite::makeFolders(CFtpConnection& connection,
                                                     const PublishJob& job,
                                                     TransferControl* control) {
    for (const std::string& folder : foldersToMake(job.remoteFolder)) {
        if (const auto failed = m_failedFolders.find(folder); failed != m_failedFolders.end()) {
            return failed->second;
        }
        if (m_madeFolders.contains(folder) || m_recordedFolders.contains(folder)) {
            continue;
        }
        const UploadResult made = connection.MakeDirectory(folder, control);
        if (made.status == UploadResult::Status::Stopped) {
            return made;
        }
        if (!made.stored()) {
            UploadResult failure = UploadResult::failure(
                made.code,
                "The folder " + folder + " could not be created" +
                    (made.serverReply.empty() ? ": " + made.description : "."),
                made.serverReply);
            m_failedFolders.emplace(folder, failure);
            return failure;
        }
        m_madeFolders.insert(folder);
        if (m_record && !m_record->recordFolder(m_destination, folder)) {
            recordFailed();
        }
    }
    return std::nullopt;
}

bool PublishSite::remakeRecordedFolders(CFtpConnection& connection, const PublishJob& job,
                                        TransferControl* control) {
    bool vouched = false;
    for (const std::string& folder : foldersToMake(job.remoteFolder)) {
        if (!m_madeFolders.contains(folder) && m_recordedFolders.erase(folder) > 0) {
            vouched = true;
            if (m_record && !m_record->forgetFolder(m_destination, folder)) {
                recordFailed();
            }
        }
    }
    return vouched && !makeFolders(connection, job, control);
}

void PublishSite::startSending(const PublishPlan& plan) {
    if (!m_record) {
        return;
    }
    std::vector<std::string> forget;
    for (const PublishJob& job : plan.jobs) {
        const auto earlier = m_recorded.find(job.remotePath);
        if (job.action != PublishJob::Action::Send || earlier == m_recorded.end()) {
            continue;
        }
        const RecordedFile& was = earlier->second;
        if (job.stamp && was.stamp.size == job.stamp->size &&
            (!job.hash || *job.hash == was.hash)) {
            forget.push_back(job.remotePath);
            m_forgotten.insert(*earlier);
        }
    }
    if (!m_record->forgetFiles(m_destination, forget)) {
        recordFailed();
        m_forgotten.clear();
    }
}

void PublishSite::sending(const PublishJob& job) {
    m_hashing = false;
    m_plannedHash.reset();
    if (!m_record) {
        return;
    }
    m_forgotten.erase(job.remotePath);
    if (!job.stamp) {
        return;
    }
    m_hashing = true;
    if (job.hash) {
        m_plannedHash = job.hash;  // planning read the content already, to tell
    } else if (job.stamp->size >= kHashAsideBytes) {
        m_hasher.start(job.localPath, *job.stamp);
    }
}

void PublishSite::sent(const PublishJob& job, const UploadResult& upload) {
    if (!m_hashing) {
        return;
    }
    m_hashing = false;
    if (!upload.stored()) {
        m_hasher.giveUp();
        return;
    }
    if (m_plannedHash || job.stamp->size >= kHashAsideBytes) {
        // Hashed before or while the file was sent: it must still have its planned stamp
        // now that the server has taken it, so that the content sent is the content hashed.
        const std::optional<ContentHash> hash = m_plannedHash ? m_plannedHash : m_hasher.collect();
        if (hash && stampOf(job.localPath) == job.stamp) {
            record(job.remotePath, {*job.stamp, *hash});
        }
    } else if (const auto hash = hashOfFile(job.localPath, *job.stamp)) {
        // A small file is read after its upload, from the page cache (waking another thread
        // for it would cost more); the stamp it was planned with holds from before the
        // upload to after this read.
        record(job.remotePath, {*job.stamp, *hash});
    }
}

void PublishSite::unchanged(const PublishJob& job) {
    if (m_record && job.refreshRecord && job.stamp && job.hash) {
        record(job.remotePath, {*job.stamp, *job.hash});
    }
}

void PublishSite::finish() {
    for (const auto& [remote, file] : m_forgotten) {
        m_pending.emplace_back(remote, file);
    }
    m_forgotten.clear();
    flush();
}

void PublishSite::record(const std::string& remote, const RecordedFile& file) {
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
    if (m_record && !m_pending.empty() && !m_record->recordFiles(m_destination, m_pending)) {
        recordFailed();
    }
    m_pending.clear();
}

void PublishSite::recordFailed() {
    if (!m_problem) {
        m_problem = m_record->lastError() +
                    " Files whose sending could not be recorded are sent again next time.";
    }
}
