// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

class ExcludePatterns;

// What a folder holds, for adding it to a list.
struct FolderFiles {
    bool found = false;                   // false: the folder is missing or no folder
    bool cancelled = false;               // the walk was told to stop; files is incomplete
    std::vector<std::string> files;       // full paths, in the order the folders gave them
    std::vector<std::string> unreadable;  // folders under it that could not be read
};

// A hold on a walk from another thread: it stops soon after `cancel` is set, and keeps
// `entries` (the names looked at so far) up to date for a progress display.
struct FolderWalkControl {
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> entries{0};
};

// Every regular file under `folder`, at any depth, named as `folder` + "/" + the names below
// it (a trailing "/" of `folder` is dropped). Names that begin with "." (hidden files and
// folders) are left out unless `includeHidden`. Each real folder (by device and inode) is
// read once: folders first under their own names, then those reached only through a
// symbolic link, under the link's name. A link is followed only where it points inside
// `folder`: to a regular file (listed under the link's name), or to a folder not read yet.
// Links that point out of the folder, broken links, and what is no regular file (FIFOs,
// sockets, devices) are left out, and so is what `exclude` matches (paths below `folder`;
// an excluded folder is not read).
FolderFiles filesUnder(const std::string& folder, bool includeHidden,
                       FolderWalkControl* control = nullptr,
                       const ExcludePatterns* exclude = nullptr);
