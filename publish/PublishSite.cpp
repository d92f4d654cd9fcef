// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishSite.h"

#include "platform/TemporaryUpload.h"

#include <atomic>
#include <future>

#include "publish/SiteSettingsFile.h"

namespace {

// Files at least this large are hashed on a thread of their own while they are sent; a
// smaller one is read after its upload, from the page cache, which costs less than
// waking a thread.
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

bool PublishSite::open(const Destination& destination, UiServices& ui) {
    m_destination = destination;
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

    std::string error;
    m_record = PublishRecord::open(m_folders.state, error);
    if (!m_record) {
        m_problem = error + " Nothing that was sent is recorded.";
        return true;
    }
    if (!m_record->files(destination, m_recorded) ||
        !m_record->folders(destination, m_recordedFolders)) {
        recordFailed();
        m_recorded.clear();
        m_recordedFolders.clear();
    }
    return true;
}

PublishPlan PublishSite::plan(const PathList& publishList) const {
    return planSite(publishList, m_destination.directory, m_settings, m_recorded);
}

void PublishSite::startSending(const PublishPlan& plan) {
    m_sentAs.assign(plan.jobs.size(), std::nullopt);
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

UploadResult PublishSite::upload(CFtpConnection& connection, std::size_t index,
                                 const PublishJob& job, TransferControl& control) {
    if (auto failed = makeFolders(connection, job, control)) {
        return *failed;
    }
    // A large file is hashed while it is sent; a hash the plan made stands as it is.
    std::atomic<bool> giveUp{false};
    std::future<std::optional<ContentHash>> aside;
    const bool recorded = m_record && job.stamp;
    if (recorded && !job.hash && job.stamp->size >= kHashAsideBytes) {
        aside = std::async(std::launch::async, [&job, &giveUp] {
            return hashOfFile(job.localPath, *job.stamp, &giveUp);
        });
    }
    UploadResult upload = sendFile(connection, job, control, m_settings.temporaryNames);
    // A folder the record knew of may have been removed on the server since.
    if (upload.status == UploadResult::Status::Failed &&
        upload.code != InternetError::LocalFileUnreadable &&
        remakeRecordedFolders(connection, job, control)) {
        upload = sendFile(connection, job, control, m_settings.temporaryNames);
    }
    if (!upload.stored()) {
        giveUp = true;
        return upload;
    }
    if (!recorded) {
        return upload;
    }
    std::optional<ContentHash> hash;
    if (job.hash || aside.valid()) {
        // Hashed before or while the file was sent: it must still have its planned stamp
        // now that the server has taken it, so that the content sent is the content hashed.
        hash = job.hash ? job.hash : aside.get();
        if (stampOf(job.localPath) != job.stamp) {
            hash.reset();
        }
    } else {
        // Read now: the stamp the file was planned with holds from before the upload to
        // after this read.
        hash = hashOfFile(job.localPath, *job.stamp);
    }
    if (hash) {
        m_sentAs[index] = RecordedFile{*job.stamp, *hash};
    }
    return upload;
}

void PublishSite::delivered(std::size_t index, const PublishJob& job, const UploadResult& upload) {
    m_forgotten.erase(job.remotePath);  // tried: the server's copy is what the upload left
    {
        const std::lock_guard lock(m_folderMutex);
        for (const auto& [folder, exists] : m_folderChanges) {
            if (m_record && !(exists ? m_record->recordFolder(m_destination, folder)
                                     : m_record->forgetFolder(m_destination, folder))) {
                recordFailed();
            }
        }
        m_folderChanges.clear();
    }
    if (upload.stored() && index < m_sentAs.size() && m_sentAs[index]) {
        record(job.remotePath, *m_sentAs[index]);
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

std::optional<UploadResult> PublishSite::makeFolders(CFtpConnection& connection,
                                                     const PublishJob& job,
                                                     TransferControl& control) {
    const std::lock_guard lock(m_folderMutex);
    for (const std::string& folder : foldersToMake(job.remoteFolder)) {
        if (const auto failed = m_failedFolders.find(folder); failed != m_failedFolders.end()) {
            return failed->second;
        }
        if (m_madeFolders.contains(folder) || m_recordedFolders.contains(folder)) {
            continue;
        }
        const UploadResult made = connection.MakeDirectory(folder, &control);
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
        m_folderChanges.emplace_back(folder, true);
    }
    return std::nullopt;
}

bool PublishSite::remakeRecordedFolders(CFtpConnection& connection, const PublishJob& job,
                                        TransferControl& control) {
    {
        const std::lock_guard lock(m_folderMutex);
        bool vouched = false;
        for (const std::string& folder : foldersToMake(job.remoteFolder)) {
            if (!m_madeFolders.contains(folder) && m_recordedFolders.erase(folder) > 0) {
                vouched = true;
                m_folderChanges.emplace_back(folder, false);
            }
        }
        if (!vouched) {
            return false;
        }
    }
    return !makeFolders(connection, job, control);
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
