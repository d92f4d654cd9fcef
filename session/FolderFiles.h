// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// What a folder holds, for adding it to a list.
struct FolderFiles {
    bool found = false;                   // false: the folder is missing or no folder
    std::vector<std::string> files;       // full paths, in the order the folders gave them
    std::vector<std::string> unreadable;  // folders under it that could not be read
};

// Every regular file under `folder`, at any depth, named as `folder` + "/" + the names below
// it (a trailing "/" of `folder` is dropped). Names that begin with "." (hidden files and
// folders) are left out unless `includeHidden`. A symbolic link is followed only where it
// points inside `folder`: to a regular file, or to a folder that is neither the link's own
// folder nor one above it (which would never end). Links that point out of the folder,
// broken links, and what is no regular file (FIFOs, sockets, devices) are left out.
FolderFiles filesUnder(const std::string& folder, bool includeHidden);
