// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

// What the fuzz targets share: a broken property stops the fuzzer with its name, so that
// libFuzzer keeps the input as a crash.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The input's lines, split at LF alone (a CR stays in its line).
inline std::vector<std::string> linesOf(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        lines.emplace_back(bytes.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

// A private temporary folder, so that a target that reads files never touches the user's;
// removed at exit. Under TMPDIR, which the fuzz script points at a folder of its own.
struct FuzzFolder {
    std::string path = (std::filesystem::temp_directory_path() / "quarvel-fuzz-XXXXXX").string();
    FuzzFolder() { check(::mkdtemp(path.data()) != nullptr, "a temporary folder"); }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    FuzzFolder(const FuzzFolder&) = delete;
    FuzzFolder& operator=(const FuzzFolder&) = delete;
};
