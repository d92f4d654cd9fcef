// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

#include "platform/CInternetSession.h"

// Readers of the two listings an FTP server gives of a folder. Both take the whole body of
// the listing (lines ending in CR LF or LF) and append one entry for each name in it,
// leaving out "." and "..", names no file in the folder can have ("/", CR, LF, NUL) and
// lines they cannot read. Names are kept byte for byte (with their blanks and any UTF-8),
// as the server will take them back.

// MLSD (RFC 3659): "type=file;size=12;modify=...; name". Folders are type dir; the folder
// itself and its parent (cdir, pdir) are left out. A symbolic link is neither a folder nor
// a file of known size.
void readMlsdListing(std::string_view body, std::vector<RemoteEntry>& entries);

// LIST in the form of "ls -l", as vsftpd, proftpd and pyftpdlib give it:
// "-rw-r--r--   1 owner group   1234 Dec 25 05:40 a name". The name is what follows the
// date; a symbolic link's " -> target" is dropped. "total N" and lines of any other form
// are skipped.
void readUnixListing(std::string_view body, std::vector<RemoteEntry>& entries);

// Whether FTP servers that read a listing's argument as ls reads its own could take `path`
// for something else than one folder's name: a blank splits it, a pattern or a leading "-"
// changes what is listed. Such a folder is listed from inside it.
bool lsMayMisread(std::string_view path);

// Whether a LIST (or STAT) of `folder` that gave `entries` may have been given for something
// other than a folder: nothing in it (vsftpd lists a missing folder as empty), or only a
// file of the folder's own name (a file listed in its place). Entering the folder tells.
bool mayNotBeTheFolder(std::string_view folder, const std::vector<RemoteEntry>& entries);
