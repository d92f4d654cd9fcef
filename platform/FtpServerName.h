// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the connection to the server is made, chosen by the field's scheme.
enum class FtpSecurity {
    Plain,        // "ftp://" or no scheme: FTP in clear text, port 21
    ExplicitTls,  // "ftpes://": FTP that must switch to TLS (AUTH TLS) before login, port 21
    ImplicitTls,  // "ftps://": FTP inside TLS from the first byte, port 990
    Sftp,         // "sftp://": SFTP over SSH, port 22
};

// Where the server field says to connect: a way, a host and a port, nothing else.
struct FtpServerName {
    std::string host;  // a host name, an IPv4 address, or an IPv6 address without brackets
    bool ipv6 = false;
    int port = 21;
    FtpSecurity security = FtpSecurity::Plain;

    // "ftp://host:port/" ("ftps://" for implicit TLS, "sftp://" for SFTP), built from the
    // host and port alone.
    std::string url() const;
    // "host:port" ("[v6]:port"): the server as trust decisions and messages name it.
    std::string authority() const;
};

// The server field as read: the server it names, or why it names none.
struct ServerField {
    std::optional<FtpServerName> name;
    std::string problem;  // a sentence for the user when there is no name; else empty
};

// Reads the server field: [scheme://]host[:port][/], where scheme is ftp, ftpes, ftps or
// sftp (in any letter case) and host is a host name, an IPv4 address or an IPv6 address in
// brackets; blanks (spaces and tabs) around it are ignored. `port` other than 0 takes the
// place of the field's port; port 0 (or none) means the scheme's default. No name when the
// field holds anything else (a user name, password or folder, which have fields of their
// own, another scheme, control characters, a port outside 1 to 65535); the problem then
// says which.
ServerField readServerField(std::string_view field, int port = 0);

// The name alone, as readServerField finds it.
std::optional<FtpServerName> parseFtpServerName(std::string_view field, int port = 0);
