// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class PublishRun;

// While it lives, SIGINT and SIGTERM ask the run to stop and nothing else: the run ends
// its transfer, closes the connection and writes its log. A second SIGINT ends the program
// at once with status 130. One at a time.
class StopOnSignals {
public:
    explicit StopOnSignals(PublishRun& run);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The first signal that came (SIGINT or SIGTERM), or 0.
    int received() const;
};
