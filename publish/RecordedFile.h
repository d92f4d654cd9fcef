// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <unordered_map>

#include "publish/ContentHash.h"

// What the record holds of one file sent to a destination: the local file's stamp and
// content hash as it was sent.
struct RecordedFile {
    FileStamp stamp;
    ContentHash hash{};
};

// A destination's recorded files, by remote path.
using RecordedFiles = std::unordered_map<std::string, RecordedFile>;

// A file this program put on the server, as it left it there: `size` bytes, or, after an
// upload to that path that did not end well, at most `size` bytes of ours (the start of the
// new file, or the old file where the new one never reached it).
struct OwnedFile {
    std::uint64_t size = 0;
    bool cutOff = false;

    bool operator==(const OwnedFile&) const = default;
};

// A destination's files that are ours on the server, by remote path.
using OwnedFiles = std::unordered_map<std::string, OwnedFile>;
