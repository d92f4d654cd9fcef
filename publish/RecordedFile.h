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
