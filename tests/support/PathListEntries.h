// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "session/PathList.h"

// The entries of a list in order, to compare in one expression. Header-only, so that the
// fuzzers, which link no test support, can use it too.
inline std::vector<std::string> entries(const PathList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) {
        out.push_back(list.at(i));
    }
    return out;
}
