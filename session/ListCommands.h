// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/UiServices.h"
#include "session/ExcludePatterns.h"
#include "session/FolderFiles.h"
#include "session/SessionState.h"

// How a command reads a folder it adds (filesUnder's contract). The window passes one that
// reads off its own thread, showing progress with a Cancel; a cancelled walk adds nothing.
using FolderWalker = std::function<FolderFiles(const std::string& folder, bool includeHidden)>;
FolderFiles walkHere(const std::string& folder, bool includeHidden);
// What a folder added leaves out: the default exclude patterns (version control folders,
// desktop litter, backups; a destination's own patterns apply when it is published).
const ExcludePatterns& addedFolderExcludes();

// The commands behind the list buttons of the form. Each sets modified, reads the form,
// does its work and shows the form again.
void addPath(SessionState& s, UiServices& ui);
void removeAvailable(SessionState& s, UiServices& ui);
void clearAvailable(SessionState& s, UiServices& ui);
void moveToPublish(SessionState& s, UiServices& ui);
void moveAllToPublish(SessionState& s, UiServices& ui);
void returnToAvailable(SessionState& s, UiServices& ui);
void returnAllToAvailable(SessionState& s, UiServices& ui);

// Ways of adding many files at once. Each sets modified, reads the form, adds, and shows
// the form again; the files go in with one sort of the list, however many they are.
//
// Browse beside the local path field: the open dialog for several files, in the folder of
// the field's path (or the last one used). One file chosen goes into the field; several
// are each added to the available list as addPath adds the field's path, with its
// question for each exactly equal entry, where No leaves out that file alone.
void browseLocalPath(SessionState& s, UiServices& ui);
// Add Folder: asks for a folder and adds every regular file under it (see filesUnder) to
// the available list. Files already in the list are asked about once for all of them; No
// leaves them out and adds the rest.
void addFolder(SessionState& s, UiServices& ui, const FolderWalker& walk = walkHere);
// Add as One Entry: asks for a folder and adds it to the available list as a folder entry
// (its path and a trailing "/"), whose files each run gathers anew; asked about again as
// addPath asks when it is there already. A folder path typed in the field is added so too.
void addFolderEntry(SessionState& s, UiServices& ui);
// Files and folders dropped on a list are added to that list: a folder as addFolder adds
// it (hidden files and folders left out), or as one folder entry when its path ends in "/"
// (the list view marks so a folder dropped with Ctrl held), a file as browseLocalPath
// adds several.
void addDropped(SessionState& s, UiServices& ui, ListBox list,
                const std::vector<std::string>& paths, const FolderWalker& walk = walkHere);
