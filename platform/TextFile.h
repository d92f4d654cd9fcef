// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIo.h"

// Text files as the program stores them: every line written ends with CR LF; on reading,
// CR LF and a bare LF end a line, a CR on its own stays in the line, and a Ctrl-Z byte
// ends the text. Bytes are kept as they are, in no particular character set.

// The lines of a text, one after another. The text ends at its first Ctrl-Z; a last line
// without a line end is a line, and a text ending in a line end has no empty line after it.
class TextLines {
public:
    explicit TextLines(std::string_view text);
    // The next line, without its line end; false when the text is used up.
    bool next(std::string_view& line);

private:
    std::string_view m_rest;
};

// Appends line and CR LF.
void appendLine(std::string& out, std::string_view line);

// The path made absolute against the working folder, with "." and ".." folded away.
std::string absolutePath(const std::string& path);

// The largest file readTextFile reads; a larger one reads as a failed read of nothing.
inline constexpr std::size_t kMaxTextFileSize = std::size_t{256} * 1024 * 1024;

struct TextFileContent {
    std::string text;  // up to the first Ctrl-Z
    // False when a read failed before the end; text then holds the whole lines read before
    // (none for a file larger than kMaxTextFileSize).
    bool complete = true;
};

// The whole text of a regular file in one read; nothing when it cannot be opened for
// reading (missing, no access, a folder) or is not a regular file (a FIFO, /dev/zero).
// Opening never waits.
std::optional<TextFileContent> readTextFile(const std::string& path, FileIo& io = FileIo::system());

enum class SaveResult {
    Saved,
    CannotOpen,  // the file cannot be created or written there; nothing was touched
    Failed,      // writing failed; any earlier file at the path is whole
};

// Replaces the file at path with bytes, whole or not at all: writes a new file beside it,
// flushes it to disk and renames it over the old one. The new file takes the old one's
// permissions; a file that did not exist gets 0600 whatever the umask, since a session
// file may hold a password. A symbolic link is
// followed, so the file it names is replaced and the link stays.
SaveResult replaceFile(const std::string& path, std::string_view bytes,
                       FileIo& io = FileIo::system());
