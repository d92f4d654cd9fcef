#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the server field says to connect: a host and a port, nothing else.
struct FtpServerName {
    std::string host;  // a host name, an IPv4 address, or an IPv6 address without brackets
    bool ipv6 = false;
    int port = 21;

    // "ftp://host:port/", built from the host and port alone.
    std::string url() const;
};

// Reads the server field: [ftp://]host[:port], where host is a host name, an IPv4 address
// or an IPv6 address in brackets. `port` other than 0 takes the place of the field's port;
// port 0 (or none) means 21. Nothing when the field holds anything else (blanks, a path,
// another scheme, user information, control characters, a bad port).
std::optional<FtpServerName> parseFtpServerName(std::string_view field, int port = 0);
