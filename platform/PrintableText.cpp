// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PrintableText.h"

namespace {

// Bytes are copied one at a time or replaced by a four-character escape. The two line functions
// pick out the line ends that bypass this and pass the rest to printableText. A backslash in the
// text is copied unchanged, so the result is for reading, not for turning back into the original
// bytes.
void appendEscape(std::string& out, unsigned byte) {
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[(byte >> 4) & 15];
    out += hex[byte & 15];
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    // The bytes C2 9B give the single escape \x9B, and the loop moves past both. A C2 before any
    // other byte, or at the end, is copied.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            appendEscape(printable, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control in UTF-8: U+009B is a terminal's CSI, as ESC [ is.
            appendEscape(printable, static_cast<unsigned char>(text[++i]));
        } else {
            printable += text[i];
        }
    }
    return printable;
}

std::string printableLine(std::string_view line) {
    std::string_view end;
    if (line.ends_with("\r\n")) {
        end = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
        end = line.substr(line.size() - 1);
    }
    std::string printable = printableText(line.substr(0, line.size() - end.size()));
    printable += end;
    return printable;
}

std::string printableLines(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (;;) {
        const auto lf = text.find('\n');
        // Without a further LF the whole rest is taken. A CR before an LF is escaped here, unlike
        // in printableLine.
        printable += printableText(text.substr(0, lf));
        if (lf == std::string_view::npos) {
            return printable;
        }
        printable += '\n';
        text.remove_prefix(lf + 1);
    }
}
