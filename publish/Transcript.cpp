// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/Transcript.h"

void Transcript::replace(std::string_view text) {
    m_text.assign(text);
    for (TranscriptSink* sink : m_sinks) {
        sink->replaced(text);
    }
}

void Transcript::append(std::string_view piece) {
    m_text.append(piece);
    for (TranscriptSink* sink : m_sinks) {
        sink->appended(piece);
    }
}
