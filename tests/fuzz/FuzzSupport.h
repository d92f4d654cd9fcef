// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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

// Writes `bytes` as the whole of the file, closed to other users, as a reader expects the
// files it trusts to be.
inline void writePrivate(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "the input written as a file");
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "the input written whole");
    ::close(fd);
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
