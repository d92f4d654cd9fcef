// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "publish/Transcript.h"
#include "services/UiServices.h"
#include "session/SessionState.h"

// Seconds since 1970-01-01 00:00:00 UTC.
using Clock = std::function<std::int64_t()>;
std::int64_t systemTimeSeconds();

// How long a writer waits for another one to finish with the log.
inline constexpr std::chrono::milliseconds kLogLockWait{10000};

// Appends one entry (separator, time, separator, text with every LF written as CR LF)
// to the session's log file; empties it first when resetLog is 1. Does nothing when no
// log file is set. Only a publish log is written or emptied: a file that does not exist
// yet (made readable by its owner alone), an empty one, or one that begins with the
// separator line; a file of other text, a symbolic link, a folder or a device at the path
// is left as it is. While the file is written it holds an exclusive lock: a second writer
// waits for it up to `lockWait` (the caller's thread blocks meanwhile). When the file is
// refused, still locked after that wait, or cannot be opened, it shows "Unable to open
// log file. PATH" instead of writing and, given `why`, puts there a sentence that names
// the path and the reason. Returns whether the entry was written (true also when no log
// is set). A write or close failure raises CFileException with the file's full path.
bool appendPublishLog(const SessionState& s, UiServices& ui, std::string text,
                      const Clock& now = systemTimeSeconds,
                      std::chrono::milliseconds lockWait = kLogLockWait,
                      std::string* why = nullptr);

// The log's sink of a run's transcript: it keeps the text the run's entry will hold.
class PublishLogEntry : public TranscriptSink {
public:
    void replaced(std::string_view text) override {
        if (m_keep) {
            m_text.assign(text);
        }
    }
    void appended(std::string_view piece) override {
        if (m_keep) {
            m_text.append(piece);
        }
    }
    // Whether the text is kept: a session without a log file writes no entry.
    void keepText(bool keep) {
        m_keep = keep;
        if (!keep) {
            m_text = std::string();
        }
    }
    // Appends the entry for the text so far, followed by one LF, to the session's log;
    // whether it was written, and why not in `why`, as appendPublishLog says.
    bool write(const SessionState& s, UiServices& ui, const Clock& now,
               std::string* why = nullptr) const {
        return appendPublishLog(s, ui, m_text + "\n", now, kLogLockWait, why);
    }

private:
    bool m_keep = true;
    std::string m_text;
};
