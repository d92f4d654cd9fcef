// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "session/FolderFiles.h"

class QWidget;

// filesUnder on a thread of its own while the window goes on handling events: a walk that
// takes longer than half a second shows a progress box over `parent` (the names read so
// far) whose Cancel ends it; the result then says cancelled. Returns when the walk is over.
FolderFiles walkFolderWithProgress(QWidget* parent, const std::string& folder, bool includeHidden);
