// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The folder a file dialog for `path` opens in: the path itself when it names a folder,
// else the folder that holds it when that exists; empty when neither does (the dialog then
// opens where the last one was confirmed).
std::string startFolderOf(const std::string& path);
