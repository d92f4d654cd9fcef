// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "session/SessionState.h"

// Where a session publishes to: the server, the account and the publish directory, each
// exactly as typed. Site settings and the record of what was sent belong to one.
struct Destination {
    std::string server;
    std::string user;
    std::string directory;

    bool operator==(const Destination&) const = default;
};

inline Destination destinationOf(const SessionState& s) {
    return {s.serverName, s.userName, s.publishDirectory};
}

// The destination with what cannot change where it publishes written one way: the server
// as "scheme://host:port" (no scheme is plain FTP, the host in small letters, the scheme's
// own port written out) and the directory without doubled or trailing "/". Two spellings
// of one place are equal so; a server field that names no server is kept as typed, and
// the user name always is.
Destination normalised(const Destination& destination);

// A name for files kept per destination (letters and digits only): the same for the same
// three fields, byte for byte, and for no other.
std::string fileNameOf(const Destination& destination);
