// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretFiles.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/OpenFile.h"
#include "platform/UserFolders.h"

namespace {

constexpr char kHoldsKey[] = "holds a private key";

// The real path of `path` (links, "." and ".." resolved); for a path that does not resolve
// (it is missing), its absolute path without "." and "..".
std::string realPathOf(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string resolved = real;
        std::free(real);
        return resolved;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

// Whether `path` lies at or below `folder` (both real paths).
bool liesIn(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder.empty() || folder == "/") {
        return false;  // a missing HOME must not make every file a secret
    }
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string_view withoutLeadingSpace(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                             text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text;
}

// The first bytes of the open file, read at offset 0; empty when it cannot be read.
std::string firstBytes(int fd) {
    std::string bytes(kKeyHeaderBytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

bool beginsLikePrivateKey(std::string_view start) {
    const std::string_view text = withoutLeadingSpace(start);
    for (const std::string_view prefix :
         {"PuTTY-User-Key-File-", "SSH PRIVATE KEY FILE FORMAT 1.1\n"}) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    constexpr std::string_view kBegin = "-----BEGIN ";
    if (!text.starts_with(kBegin)) {
        return false;
    }
    const std::string_view rest = text.substr(kBegin.size());
    const auto end = rest.find("-----");
    if (end == std::string_view::npos || rest.substr(0, end).find('\n') != std::string_view::npos) {
        return false;
    }
    const std::string_view label = rest.substr(0, end);
    return label.ends_with("PRIVATE KEY") || label == "PGP PRIVATE KEY BLOCK";
}

SecretFiles::SecretFiles(const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
        if (folder.path.empty()) {
            continue;
        }
        const std::string real = realPathOf(folder.path);
        m_folders.push_back({real, "lies in " + real + ", which holds " + folder.holds});
    }
}

SecretFiles SecretFiles::user() {
    const std::string home = homeFolder();
    std::vector<Folder> folders;
    if (!home.empty()) {
        folders.push_back({home + "/.ssh", "SSH keys"});
        folders.push_back({home + "/.gnupg", "GnuPG keys"});
    }
    folders.push_back({userFolder(UserFolder::Config), "this program's keys and settings"});
    folders.push_back({userFolder(UserFolder::State), "this program's records"});
    return SecretFiles(folders);
}

std::optional<std::string> SecretFiles::reasonForPlace(const std::string& realPath) const {
    for (const Resolved& folder : m_folders) {
        if (liesIn(realPath, folder.real)) {
            return folder.reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SecretFiles::reasonFor(const std::string& path) const {
    off_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0) {
        return reasonForPlace(realPathOf(path));
    }
    auto reason = reasonForOpen(fd);
    ::close(fd);
    return reason;
}

std::optional<std::string> SecretFiles::reasonForOpen(int fd) const {
    if (beginsLikePrivateKey(firstBytes(fd))) {
        return kHoldsKey;
    }
    // Where the open file really is, whatever link or folder link led to it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, PATH_MAX> real{};
    const ssize_t n = ::readlink(self.c_str(), real.data(), real.size() - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    return reasonForPlace(std::string(real.data(), static_cast<std::size_t>(n)));
}
