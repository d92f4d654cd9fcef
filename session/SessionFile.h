// SPDX-License-Identifier: GPL-3.0-or-later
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

// What reading a session file came to; tests as true when the file was read.
struct SessionFileRead {
    bool opened = false;
    // A saved password was in the file but could not be taken back out of it (its key is
    // missing or another's, or the line is damaged): the session's password is empty and
    // the user has to type it again.
    bool passwordUnreadable = false;

    explicit operator bool() const { return opened; }
};

// Reads a ".wu" file into the session: the seven values and entries added to the lists.
// Not opened, with the session unchanged, when the file cannot be opened or is not a
// regular file. A read failure, and a file larger than kMaxTextFileSize, raise
// CFileException "An unknown error occurred while accessing PATH."; the session keeps
// what was read before it.
SessionFileRead readSessionFile(SessionState& session, const std::string& path,
                                const PasswordProtector& protector, FileIo& io = FileIo::system());

// The bytes of the session file for a session.
std::string sessionFileBytes(const SessionState& session, const PasswordProtector& protector);

// Reads the bytes of a session file into the session, as readSessionFile does with the
// content of a file. False when a saved password could not be taken back out.
bool parseSessionFile(SessionState& session, std::string_view bytes,
                      const PasswordProtector& protector);
