#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "publish/Transcript.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

// Seconds since 1970-01-01 00:00:00 UTC.
using Clock = std::function<std::int64_t()>;
std::int64_t systemTimeSeconds();

// Appends one entry (separator, time, separator, text with every LF written as CR LF)
// to the session's log file; empties it first when resetLog is 1. Does nothing when no
// log file is set. While the file is written it holds an exclusive lock: a second writer
// finds it locked and shows "Unable to open log file. PATH" instead of writing (and never
// empties a file that another writer holds). A write or close failure raises
// CFileException with the file's full path.
void appendPublishLog(const SessionState& s, UiServices& ui, std::string text,
                      const Clock& now = systemTimeSeconds);

// The log's sink of a run's transcript: it keeps the text the run's entry will hold.
class PublishLogEntry : public TranscriptSink {
public:
    void replaced(std::string_view text) override { m_text.assign(text); }
    void appended(std::string_view piece) override { m_text.append(piece); }
    // Appends the entry for the text so far, followed by one LF, to the session's log.
    void write(const SessionState& s, UiServices& ui, const Clock& now) const {
        appendPublishLog(s, ui, m_text + "\n", now);
    }

private:
    std::string m_text;
};
