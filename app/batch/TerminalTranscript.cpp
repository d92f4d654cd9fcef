// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/TerminalTranscript.h"

#include <string>

#include "app/batch/ProgressMeter.h"

// Writes transcript text to a stream with each CRLF turned into LF. A CR that ends one piece waits
// in m_pendingCr until the next byte, or a replacement, settles it.
void TerminalTranscript::replaced(std::string_view text) {
    if (m_pendingCr) {
        m_out << '\r';
        m_pendingCr = false;
    }
    print(text);
}

void TerminalTranscript::appended(std::string_view piece) {
    print(piece);
}

void TerminalTranscript::print(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (m_meter != nullptr) {
        m_meter->clear();
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Pieces "a\r" and "\nb" come out as "a\nb", while "a\r" and "b" keep the CR.
        if (m_pendingCr) {
            m_pendingCr = false;
            if (c != '\n') {
                out += '\r';
            }
        }
        if (c == '\r') {
            m_pendingCr = true;
        } else {
            out += c;
        }
    }
    m_out.write(out.data(), static_cast<std::streamsize>(out.size()));
    m_out.flush();
}
