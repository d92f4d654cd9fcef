// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The user's home folder: $HOME when it is an absolute path, else the home folder the user
// database gives for this user.
std::string homeFolder();

// This program's folders in the XDG base directories: "quarvel31" in $XDG_CONFIG_HOME
// (~/.config) or $XDG_STATE_HOME (~/.local/state). A variable that is unset, empty or not
// an absolute path counts as unset, as the XDG rules say.
enum class UserFolder { Config, State };
std::string userFolder(UserFolder which);
