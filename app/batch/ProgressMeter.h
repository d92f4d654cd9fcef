// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>

#include "publish/PublishProgress.h"

// The batch mode's follower of a run on the error stream. When `meter` is on, one line
// (file i of n, bytes, rate, time left) is drawn and rewritten in place, like curl's and
// rsync's meters, and cleared when anything else is printed or the run ends. Every failed
// upload gets one line with its reason, meter or not.
class ProgressMeter : public PublishObserver {
public:
    ProgressMeter(std::ostream& err, bool meter, int width = 80)
        : m_err(err), m_meter(meter), m_width(width) {}

    void progress(const PublishProgress& progress) override;
    void uploadFailed(const PublishJob& job, const UploadResult& result) override;
    // Printed whether or not the meter is shown, as failures are.
    void notice(const std::string& text) override;

    // Erases the meter's line, if one is drawn.
    void clear();

    // The meter's line for `progress`, at most `width` characters.
    static std::string lineFor(const PublishProgress& progress, int width);

private:
    std::ostream& m_err;
    bool m_meter;
    int m_width;
    std::size_t m_drawn = 0;  // characters of the line on the terminal now
};
