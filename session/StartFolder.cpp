// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/StartFolder.h"

#include <filesystem>
#include <system_error>

namespace {

// The overload with an error_code gives false for a missing or unreadable path instead of
// throwing.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string startFolderOf(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    if (isFolder(path)) {
        return path;
    }
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};  // a bare name says nothing about a folder
    }
    // With the slash at index 0 the substring would be empty, so "/a.txt" gives "/", while
    // "/home/a.txt" gives "/home".
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    return isFolder(folder) ? folder : std::string();
}
