// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/UploadResult.h"
#include "publish/Destination.h"
#include "publish/PublishPlan.h"
#include "publish/PublishRecord.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettings.h"
#include "services/UiServices.h"

// A run's hold on its destination: the site settings it publishes with, the record of
// what was sent there, and the remote folders known to exist. It lives for one run. The
// record is read and written on the run's own thread only; upload() may be called on the
// threads of several connections at once.
class PublishSite {
public:
    PublishSite(SiteFolders folders, SiteOverrides overrides);
    ~PublishSite();
    PublishSite(const PublishSite&) = delete;
    PublishSite& operator=(const PublishSite&) = delete;

    // Loads the destination's settings and opens the record; a record that cannot be
    // opened is kept for problem(), and the run then sends every file and records nothing.
    // False when the settings file exists but cannot be used for the destination (told
    // through `ui`): the run must then publish nothing.
    bool open(const Destination& destination, UiServices& ui);
    const SiteSettings& settings() const { return m_settings; }

    // The run's plan, checked against the record when only changed files are to be sent.
    PublishPlan plan(const PathList& publishList) const;

    // Before the first upload: the records that could still pass for a file about to be
    // sent go, since the server's copy is replaced from then on, whether or not the upload
    // ends well (a record of another size, or of a content the plan found different,
    // cannot pass for what a broken upload leaves).
    void startSending(const PublishPlan& plan);

    // Job `index` of the plan on `connection`: its remote folder and the folder's parents
    // made where they are not known to exist, each once per run (a folder that cannot be
    // made fails the files under it with the reason); the upload; and, when a folder the
    // record vouched for has gone from the server, the folders made again and the upload
    // tried once more. The file is hashed for the record meanwhile, a large one on a thread
    // of its own while it is sent.
    UploadResult upload(CFtpConnection& connection, std::size_t index, const PublishJob& job,
                        TransferControl& control);
    // On the run's thread, in list order: the job's upload ended so. When the server
    // confirmed it and the file kept its planned stamp throughout, the record takes it.
    void delivered(std::size_t index, const PublishJob& job, const UploadResult& upload);
    // The job was not sent; its record takes the file's new time when that changed.
    void unchanged(const PublishJob& job);

    // Writes what is still waiting to be recorded, and puts back the records of files that
    // were never tried; the run calls it when it is over.
    void finish();

    // What went wrong with the record during the run, in a sentence for the user.
    const std::optional<std::string>& problem() const { return m_problem; }

private:
    std::optional<UploadResult> makeFolders(CFtpConnection& connection, const PublishJob& job,
                                            TransferControl& control);
    bool remakeRecordedFolders(CFtpConnection& connection, const PublishJob& job,
                               TransferControl& control);
    void record(const std::string& remote, const RecordedFile& file);
    void flush();
    void recordFailed();

    SiteFolders m_folders;
    SiteOverrides m_overrides;
    Destination m_destination;
    SiteSettings m_settings;
    std::unique_ptr<PublishRecord> m_record;
    RecordedFiles m_recorded;
    std::optional<std::string> m_problem;
    // Confirmed files not yet written: a few go in one transaction, so that keeping the
    // record costs an upload next to nothing; a crash loses at most these, which are then
    // sent again.
    std::vector<std::pair<std::string, RecordedFile>> m_pending;
    std::chrono::steady_clock::time_point m_pendingSince;
    // Records forgotten before the uploads: written back at the end for the files a stop
    // left untried, whose copy on the server nothing touched.
    RecordedFiles m_forgotten;
    // Per job: the file as it was sent, when its upload could tell (written by the job's
    // upload, read once the run has its result).
    std::vector<std::optional<RecordedFile>> m_sentAs;

    // The remote folders, under m_folderMutex: each is made by one connection while the
    // others that need it wait.
    std::mutex m_folderMutex;
    PublishRecord::Folders m_recordedFolders;       // as the record has them
    std::unordered_set<std::string> m_madeFolders;  // made or found in this run
    std::unordered_map<std::string, UploadResult> m_failedFolders;
    std::vector<std::pair<std::string, bool>> m_folderChanges;  // for the record: made, gone
};
