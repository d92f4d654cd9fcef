#include "publish/PublishSite.h"

#include "publish/SiteSettingsFile.h"

PublishSite::PublishSite(SiteFolders folders, SiteOverrides overrides)
    : m_folders(std::move(folders)), m_overrides(std::move(overrides)) {}

PublishSite::~PublishSite() = default;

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

void PublishSite::sending(const PublishJob& job) {
    if (m_record && m_recorded.erase(job.remotePath) > 0 &&
        !m_record->forgetFile(m_destination, job.remotePath)) {
        recordFailed();
    }
}

void PublishSite::sent(const PublishJob& job, const std::optional<RecordedFile>& asSent) {
    if (!m_record) {
        return;
    }
    std::optional<RecordedFile> file = asSent;
    if (!file && job.stamp) {
        // The connection did not show what it read: the file as it is now stands for what
        // was sent only while it still has the stamp it was planned with.
        if (const auto hash = hashOfFile(job.localPath, *job.stamp)) {
            file = RecordedFile{*job.stamp, *hash};
        }
    }
    if (file && !m_record->recordFile(m_destination, job.remotePath, *file)) {
        recordFailed();
    }
}

void PublishSite::unchanged(const PublishJob& job) {
    if (m_record && job.refreshRecord && job.stamp && job.hash &&
        !m_record->recordFile(m_destination, job.remotePath, {*job.stamp, *job.hash})) {
        recordFailed();
    }
}

void PublishSite::recordFailed() {
    if (!m_problem) {
        m_problem = m_record->lastError() +
                    " Files whose sending could not be recorded are sent again next time.";
    }
}
