// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/Transcript.h"

#include "platform/PrintableText.h"

// Makes each text printable once, changes the session's text first, then hands that same line to
// the sinks in the order they were added.
void Transcript::replace(std::string_view text) {
    const std::string line = printableLine(text);
    m_text.assign(line);
    for (TranscriptSink* sink : m_sinks) {
        sink->replaced(line);
    }
}

void Transcript::append(std::string_view piece) {
    const std::string line = printableLine(piece);
    if (m_keep) {
        m_text.append(line);
    }
    for (TranscriptSink* sink : m_sinks) {
        sink->appended(line);
    }
}
