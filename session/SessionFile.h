#pragma once

#include <string>

#include "platform/PasswordProtector.h"
#include "session/SessionState.h"

// Writes the session to a ".wu" file. Returns false when the file cannot be opened for
// writing (nothing is written then). A failure after that raises CFileException
// "Disk full while accessing PATH." and leaves any earlier file at the path whole.
bool writeSessionFile(const SessionState& session, const std::string& path,
                      const PasswordProtector& protector);

// Reads a ".wu" file into the session: the seven values and entries added to the lists.
// Returns false, with the session unchanged, when the file cannot be opened. A read
// failure raises CFileException "An unknown error occurred while accessing PATH.".
bool readSessionFile(SessionState& session, const std::string& path,
                     const PasswordProtector& protector);
