// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Why the session file at `path` could not be opened, in a few words for the line after
// "Unable to open file PATH.": "No such file or directory", "Permission denied", "is a
// folder"; for "-", that standard input is read as /dev/stdin.
std::string whySessionFileDidNotOpen(const std::string& path);

// Why bytes that begin a file cannot be those of a session file (one the program wrote,
// or one typed by hand): a UTF-8 byte-order mark before the server name, a binary file,
// a web page. Nothing when they could be.
std::optional<std::string> whyNotASessionFile(std::string_view start);

// whyNotASessionFile of the first bytes of the file at `path`; nothing when it cannot be
// read.
std::optional<std::string> whyFileIsNotASessionFile(const std::string& path);
