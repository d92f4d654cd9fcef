// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Files that belong to the user alone: kept in a folder of mode 0700, written with mode
// 0600, and believed only while no other user can change them.

// Creates the folder and any missing parent with mode 0700. False, with errno set, when
// it cannot be made or a file stands in its place.
bool makePrivateFolder(const std::string& folder);

struct PrivateRead {
    enum class Status {
        Read,
        Missing,     // no file at the path
        Refused,     // not a regular file of this user, or others may change it
        Unreadable,  // it could not be read, or is larger than the limit
    };
    Status status = Status::Missing;
    std::string text;  // with Read
    std::string why;   // in words, with Refused and Unreadable
};

// The whole file, when it is this user's own regular file that no one else may write. A
// symbolic link is followed, and the file it leads to must be such a file.
PrivateRead readPrivateFile(const std::string& path, std::size_t maxBytes);

// Replaces the file at `path` with `bytes`, whole or not at all: a new file of mode 0600
// is written beside it, flushed and renamed over it. The folder is made as by
// makePrivateFolder. When `path` is a symbolic link, the file it leads to is replaced and
// the link kept. Nothing when it worked, else the reason in words.
std::optional<std::string> writePrivateFile(const std::string& path, std::string_view bytes);
