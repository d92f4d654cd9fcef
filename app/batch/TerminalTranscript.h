// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

#include "publish/Transcript.h"

class ProgressMeter;

// The terminal's sink of a run's transcript: each piece is printed as the run writes it,
// with LF line ends (a lone CR is kept), so the terminal follows the run line by line. A
// replaced transcript leaves what was printed and follows it. The progress meter's line,
// if one is drawn, is cleared first so the two never mix.
class TerminalTranscript : public TranscriptSink {
public:
    explicit TerminalTranscript(std::ostream& out, ProgressMeter* meter = nullptr)
        : m_out(out), m_meter(meter) {}

    void replaced(std::string_view text) override;
    void appended(std::string_view piece) override;

private:
    void print(std::string_view text);

    std::ostream& m_out;
    ProgressMeter* m_meter;
    bool m_pendingCr = false;  // a CR came last, held back until the next byte shows
};
