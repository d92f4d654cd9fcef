#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/CInternetSession.h"
#include "platform/UploadResult.h"
#include "publish/BackgroundHasher.h"
#include "publish/Destination.h"
#include "publish/PublishPlan.h"
#include "publish/PublishRecord.h"
#include "publish/SiteFolders.h"
#include "publish/SiteSettings.h"
#include "services/UiServices.h"

// A run's hold on its destination: the site settings it publishes with, the record of
// what was sent there, and the remote folders known to exist. It lives on the run's
// thread for one run.
class PublishSite {
public:
    PublishSite(SiteFolders folders, SiteOverrides overrides);
    ~PublishSite();
    PublishSite(const PublishSite&) = delete;
    PublishSite& operator=(const PublishSite&) = delete;

    // Loads the destination's settings (a file that cannot be used is told through `ui`,
    // and the defaults are used) and opens the record; a record that cannot be opened is
    // kept for problem(), and the run then sends every file and records nothing.
    void open(const Destination& destination, UiServices& ui);
    const SiteSettings& settings() const { return m_settings; }

    // The run's plan, checked against the record when only changed files are to be sent.
    PublishPlan plan(const PathList& publishList) const;

    // Makes the job's remote folder and its parents where they are not known to exist,
    // each once per run. The failure that fails the job, or nothing.
    std::optional<UploadResult> makeFolders(CFtpConnection& connection, const PublishJob& job,
                                            TransferControl* control);
    // After the job's upload failed: when the record vouched for some of its folders and
    // making them again worked, true (the upload is worth one more try).
    bool remakeRecordedFolders(CFtpConnection& connection, const PublishJob& job,
                               TransferControl* control);

    // Before the first upload: the records that could still pass for a file about to be
    // sent go, since the server's copy is replaced from then on, whether or not the upload
    // ends well (a record of another size, or of a content the plan found different,
    // cannot pass for what a broken upload leaves).
    void startSending(const PublishPlan& plan);
    // Just before the job is sent: the file's content is hashed for the record, a large
    // one on a thread of its own while it is sent.
    void sending(const PublishJob& job);
    // The job's upload ended so. When the server confirmed it and the file kept its
    // planned stamp throughout, the record takes it with its hash.
    void sent(const PublishJob& job, const UploadResult& upload);
    // The job was not sent; its record takes the file's new time when that changed.
    void unchanged(const PublishJob& job);

    // Writes what is still waiting to be recorded, and puts back the records of files that
    // were never tried; the run calls it when it is over.
    void finish();

    // What went wrong with the record during the run, in a sentence for the user.
    const std::optional<std::string>& problem() const { return m_problem; }

private:
    void record(const std::string& remote, const RecordedFile& file);
    void flush();
    void recordFailed();

    SiteFolders m_folders;
    SiteOverrides m_overrides;
    Destination m_destination;
    SiteSettings m_settings;
    std::unique_ptr<PublishRecord> m_record;
    RecordedFiles m_recorded;
    std::unordered_set<std::string> m_recordedFolders;  // as the record has them
    std::unordered_set<std::string> m_madeFolders;      // made or found in this run
    std::unordered_map<std::string, UploadResult> m_failedFolders;
    std::optional<std::string> m_problem;
    // Confirmed files not yet written: a few go in one transaction, so that keeping the
    // record costs an upload next to nothing; a crash loses at most these, which are
    // then sent again.
    std::vector<std::pair<std::string, RecordedFile>> m_pending;
    // Records forgotten before the uploads, of files not sent yet: written back at the end
    // for those a stop left untried, whose copy on the server nothing touched.
    RecordedFiles m_forgotten;
    std::chrono::steady_clock::time_point m_pendingSince;
    // The hash of the file being sent, as it is being worked out: the hash the plan made,
    // or the hasher's.
    std::optional<ContentHash> m_plannedHash;
    bool m_hashing = false;
    BackgroundHasher m_hasher;
};
