// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Text from a server made safe to show: every control character (the bytes below 0x20,
// and 0x7F) becomes a visible escape such as "\x1B", so that a reply cannot move the
// cursor, clear a terminal or overwrite a line of the transcript. Every other byte is kept
// as it is, UTF-8 included.
std::string printableText(std::string_view text);
