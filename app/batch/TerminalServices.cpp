#include "app/batch/TerminalServices.h"

namespace {

// A first line longer than this is compared only so far.
constexpr std::size_t kFirstLineCheck = 256;

}  // namespace

bool TerminalServices::continuesPrinted(const std::string& transcript) const {
    // The run only appends to the transcript or replaces it with a text of another first
    // line, so the length and the first line tell the two apart without rereading it all.
    return m_printed > 0 && transcript.size() >= m_printed &&
           transcript.compare(0, m_firstLine.size(), m_firstLine) == 0;
}

void TerminalServices::showForm() {
    const std::string& transcript = m_session.transcript;
    if (!continuesPrinted(transcript)) {
        // A new transcript: what was printed stays on the terminal, the new text follows.
        m_printed = 0;
        if (m_pendingCr) {
            m_out << '\r';
            m_pendingCr = false;
        }
        const auto end = transcript.find('\n');
        m_firstLine = transcript.substr(
            0, std::min(end == std::string::npos ? transcript.size() : end + 1, kFirstLineCheck));
    }
    if (transcript.size() > m_printed) {
        print(transcript.data() + m_printed, transcript.size() - m_printed);
        m_printed = transcript.size();
        m_out.flush();
    }
}

void TerminalServices::print(const char* text, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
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
}

int TerminalServices::messageBox(const std::string& text, unsigned type) {
    m_err << "quarvel31: " << text << '\n';
    m_err.flush();
    switch (type & MessageBoxType::ButtonsMask) {
        case MessageBoxType::Ok:
            return MessageBoxResult::Ok;
        case MessageBoxType::YesNo:
            return MessageBoxResult::No;
        case MessageBoxType::AbortRetryIgnore:
            return 3;  // Abort
        default:
            return MessageBoxResult::Cancel;
    }
}
