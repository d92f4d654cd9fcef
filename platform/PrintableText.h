// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Text from a server or a local file's name made safe to show: every control character
// (the bytes below 0x20, 0x7F, and the C1 controls U+0080 to U+009F written in UTF-8)
// becomes a visible escape such as "\x1B", so that a name or a reply cannot move the
// cursor, clear a terminal or overwrite a line of the transcript. Every other byte is kept
// as it is, UTF-8 and other encodings' letters included.
std::string printableText(std::string_view text);

// A line for the transcript, a terminal or a log: printableText of the line, except that
// its closing line end (CR LF, or LF) is kept as it is. A line end anywhere else is
// escaped, so one piece of text can never show as two lines.
std::string printableLine(std::string_view line);

// Text of several lines, such as a message: printableText of each line, the LFs between
// them kept.
std::string printableLines(std::string_view text);
