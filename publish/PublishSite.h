#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/CInternetSession.h"
#include "platform/UploadResult.h"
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

    // Just before the job is sent: its earlier record goes, since the server's copy is
    // replaced from now on, whether or not the upload ends well.
    void sending(const PublishJob& job);
    // The server confirmed the job; `asSent` is what was read for it, when that was seen.
    void sent(const PublishJob& job, const std::optional<RecordedFile>& asSent);
    // The job was not sent; its record takes the file's new time when that changed.
    void unchanged(const PublishJob& job);

    // What went wrong with the record during the run, in a sentence for the user.
    const std::optional<std::string>& problem() const { return m_problem; }

private:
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
};
