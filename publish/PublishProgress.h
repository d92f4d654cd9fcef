// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/UploadResult.h"
#include "publish/PublishPlan.h"

// How far a run is, as the front ends show it beside the progress bar's count of files.
struct PublishProgress {
    int file = 0;   // 1 for the first job, ...; the one being sent
    int files = 0;  // jobs in the plan
    std::string remotePath;
    std::uint64_t fileBytes = 0;  // of the file being sent, sent so far
    std::uint64_t fileSize = 0;
    std::uint64_t runBytes = 0;  // of the whole plan, sent so far
    std::uint64_t runSize = 0;
    double bytesPerSecond = 0;          // over the last few seconds; 0 until known
    std::optional<double> secondsLeft;  // for the whole run, once the rate is known
};

// Hears of a run as it goes, on the run's own thread. Progress comes at most about ten
// times a second, whatever the number or size of the files.
class PublishObserver {
public:
    virtual ~PublishObserver() = default;
    virtual void progress(const PublishProgress& /*progress*/) {}
    // The upload of `job` failed and its transcript line has just been appended.
    virtual void uploadFailed(const PublishJob& /*job*/, const UploadResult& /*result*/) {}
    // A sentence for the user beside the transcript, before the uploads (entries outside
    // the site folder): the batch mode prints it on standard error, the window shows it
    // on its status bar.
    virtual void notice(const std::string& /*text*/) {}
};
