// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Receives the transcript as the run writes it: each piece once, in order.
class TranscriptSink {
public:
    virtual ~TranscriptSink() = default;
    // The whole transcript was replaced by `text`.
    virtual void replaced(std::string_view text) = 0;
    // `piece` was appended to the transcript.
    virtual void appended(std::string_view piece) = 0;
};

// The run's transcript: the session's text (which readForm and showForm copy) and the
// sinks that follow it. Every change goes through here, so a sink never has to work out
// what is new by comparing texts.
class Transcript {
public:
    explicit Transcript(std::string& text) : m_text(text) {}

    // From now on the text holds only the last piece replaced: the sinks alone follow the
    // rest, and a large run does not keep a line per file twice.
    void keepOnlySinks() { m_keep = false; }

    void addSink(TranscriptSink& sink) { m_sinks.push_back(&sink); }

    // Each piece is one line with its closing CR LF. It goes to the text and the sinks made
    // printable (printableLine): a local file's name or a server's text in it can neither
    // reach a terminal as control sequences nor pass for a line of its own in the log.
    void replace(std::string_view text);
    void append(std::string_view piece);
    const std::string& text() const { return m_text; }

private:
    std::string& m_text;
    bool m_keep = true;
    std::vector<TranscriptSink*> m_sinks;
};
