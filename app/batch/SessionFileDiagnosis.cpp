// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/batch/SessionFileDiagnosis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

std::string whySessionFileDidNotOpen(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // No file of that name: "-" meant standard input, which is read as a file.
        return path == "-" ? "no such file (use --publish /dev/stdin or a file)"
                           : std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return "is a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    close(fd);
    return "it could not be read";
}

std::optional<std::string> whyNotASessionFile(std::string_view start) {
    if (start.starts_with("\xEF\xBB\xBF")) {
        return "it begins with a UTF-8 byte-order mark";
    }
    // Text of any encoding holds no control characters but these; a session file's
    // first line is a server name, which never begins with a tag.
    const bool binary = std::any_of(start.begin(), start.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f';
    });
    if (binary) {
        return "it holds binary data";
    }
    const auto first = start.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && start[first] == '<') {
        return "it looks like HTML or XML";
    }
    return std::nullopt;
}

std::optional<std::string> whyFileIsNotASessionFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;  // a pipe would block the read
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return whyNotASessionFile(start);
}
