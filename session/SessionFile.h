#pragma once

#include <string>
#include <string_view>

#include "platform/FileIo.h"
#include "platform/PasswordProtector.h"
#include "session/SessionState.h"

// Writes the session to a ".wu" file, whole or not at all: a new file beside the target is
// written, flushed and renamed over it. Returns false when the file cannot be created there
// (nothing is written then). A failure after that raises CFileException
// "Disk full while accessing PATH." (PATH absolute) and leaves any earlier file whole. With
// savePassword set, a key that cannot be made raises the protector's CFileException before
// anything is written.
bool writeSessionFile(const SessionState& session, const std::string& path,
                      const PasswordProtector& protector, FileIo& io = FileIo::system());

// Reads a ".wu" file into the session: the seven values and entries added to the lists.
// Returns false, with the session unchanged, when the file cannot be opened. A read
// failure raises CFileException "An unknown error occurred while accessing PATH."; the
// session keeps what was read before it.
bool readSessionFile(SessionState& session, const std::string& path,
                     const PasswordProtector& protector, FileIo& io = FileIo::system());

// The bytes of the session file for a session.
std::string sessionFileBytes(const SessionState& session, const PasswordProtector& protector);

// Reads the bytes of a session file into the session, as readSessionFile does with the
// content of a file.
void parseSessionFile(SessionState& session, std::string_view bytes,
                      const PasswordProtector& protector);
