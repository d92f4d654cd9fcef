// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/UploadResult.h"
#include "publish/PublishPlan.h"

// One file being sent.
struct FileUnderWay {
    int file = 0;  // 1 for the first job, ...
    std::string remotePath;
    std::uint64_t bytes = 0;  // sent so far
    std::uint64_t size = 0;
};

// How far a run is, as the front ends show it beside the progress bar's count of files.
struct PublishProgress {
    int file = 0;                 // 1 for the first job, ...; the first one not yet done
    int files = 0;                // jobs in the plan
    int done = 0;                 // jobs whose result is in the transcript
    std::string remotePath;       // of the first file under way, or of job `file`
    std::uint64_t fileBytes = 0;  // of that file, sent so far
    std::uint64_t fileSize = 0;
    // Every file being sent now, one per connection at most, in list order.
    std::vector<FileUnderWay> underWay;
    std::uint64_t runBytes = 0;  // of the whole plan, sent so far
    std::uint64_t runSize = 0;
    double bytesPerSecond = 0;          // over the last few seconds; 0 until known
    std::optional<double> secondsLeft;  // for the whole run, once the rate is known
};

// What a run would do with one remote file, as a preview shows it.
struct PreviewEntry {
    enum class Action {
        Send,
        Unchanged,
        Remove,   // published before, no longer among the entries
        Keep,     // published before, no longer among the entries, and left on the server
        Fail,     // an entry the run cannot send
        LeftOut,  // never sent, being a secret (its notice says why): the local path
    };
    Action action = Action::Send;
    std::string remotePath;
    PublishJob::SendReason reason = PublishJob::SendReason::Always;  // of a Send
    // Why a file is removed, kept or fails, in a few words.
    std::string note = {};
};

// "new", "changed", "missing on the server", ...: why a file is sent, in a word or three.
const char* reasonText(PublishJob::SendReason reason);

// Hears of a run as it goes, on the run's own thread. Progress comes at most about ten
// times a second, whatever the number or size of the files.
class PublishObserver {
public:
    virtual ~PublishObserver() = default;
    virtual void progress(const PublishProgress& /*progress*/) {}
    // The run's jobs in list order, before anything is sent; `plan.excludedEntries` are the
    // entries left out.
    virtual void planned(const PublishPlan& /*plan*/) {}
    // Job `index` of the plan has its result, right after its transcript line: stored,
    // failed or stopped, or unchanged by `job.action`.
    virtual void delivered(std::size_t /*index*/, const PublishJob& /*job*/,
                           const UploadResult& /*result*/) {}
    // A file published before was removed from the server, or failed to be (then
    // uploadFailed follows).
    virtual void removed(const std::string& /*remotePath*/, const UploadResult& /*result*/) {}
    // The upload of `job` failed and its transcript line has just been appended.
    virtual void uploadFailed(const PublishJob& /*job*/, const UploadResult& /*result*/) {}
    // A sentence for the user beside the transcript, before the uploads (entries outside
    // the site folder, entries that share a remote path): the batch mode prints it on
    // standard error, the window shows it on its status bar.
    virtual void notice(const std::string& /*text*/) {}
    // A dry run's answer, once the server's listings are read: every file in list order,
    // then the files that would be removed.
    virtual void previewed(const std::vector<PreviewEntry>& /*entries*/) {}
};
