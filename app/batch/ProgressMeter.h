// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>

#include "publish/PublishProgress.h"

// The batch mode's follower of a run on the error stream. When `meter` is on, one line
// (file i of n, bytes, rate, time left) is drawn and rewritten in place, like curl's and
// rsync's meters, and cleared when anything else is printed or the run ends. Every failed
// upload gets one line with its reason, meter or not; a notice gets one unless `quiet`.
class ProgressMeter : public PublishObserver {
public:
    ProgressMeter(std::ostream& err, bool meter, int width = 80, bool quiet = false)
        : m_err(err), m_meter(meter), m_width(width), m_quiet(quiet) {}

    void progress(const PublishProgress& progress) override;
    void uploadFailed(const PublishJob& job, const UploadResult& result) override;
    // Printed whether or not the meter is shown, as failures are, unless quiet.
    void notice(const std::string& text) override;
    // A dry run's answer goes to `out`, a line a file: "send www/a.htm (new)",
    // "unchanged www/b.htm", "remove www/old.htm".
    void showPreviewOn(std::ostream& out) { m_preview = &out; }
    void previewed(const std::vector<PreviewEntry>& entries) override;

    // Erases the meter's line, if one is drawn.
    void clear();

    // The meter's line for `progress`, at most `width` characters.
    static std::string lineFor(const PublishProgress& progress, int width);

private:
    std::ostream& m_err;
    bool m_meter;
    int m_width;
    bool m_quiet;
    std::ostream* m_preview = nullptr;
    std::size_t m_drawn = 0;  // characters of the line on the terminal now
};
