// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Passwords held in std::string are wiped where this program lets go of them, so that no
// copy stays behind in freed memory (or in a core file, were one written).

// Overwrites the whole buffer of `text`, its spare capacity too, and leaves it empty.
void wipeSecret(std::string& text);

// Puts `value` into `target`, wiping what `target` held first.
void replaceSecret(std::string& target, std::string_view value);
