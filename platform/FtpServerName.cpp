// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FtpServerName.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace {

// Turns the text of a server field and a separately given port into security, host and port, or
// into a sentence that tells the user what is wrong. readServerField checks the given port, trims
// blanks, takes off a scheme, turns away URL parts that have fields of their own, and then reads
// the host and its port. Each step works on what the one before left of the field. Refusals are
// returned, not thrown, and an accepted name can be written back as an authority or a URL.
constexpr int kDefaultPort = 21;

// The schemes the field may start with.
struct Scheme {
    std::string_view name;
    int defaultPort;
    FtpSecurity security;
};
// A field without a scheme is read like the first row: plain FTP on port 21.
constexpr std::array kSchemes{Scheme{"ftp", kDefaultPort, FtpSecurity::Plain},
                              Scheme{"ftpes", kDefaultPort, FtpSecurity::ExplicitTls},
                              Scheme{"ftps", 990, FtpSecurity::ImplicitTls},
                              Scheme{"sftp", 22, FtpSecurity::Sftp}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z only, so the comparison does not depend on the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Dot-separated labels of letters, digits, '-' and '_' (IPv4 addresses included), with at
// most one trailing dot.
bool isHostName(std::string_view host) {
    // The length is tested before the trailing dot comes off, so that dot counts towards the 254.
    if (host.empty() || host.size() > 254) {
        return false;
    }
    // Only one dot is removed: "a.b." passes, while "a.b.." still ends in a dot, leaves an empty
    // last label and fails at the final return.
    if (host.back() == '.') {
        host.remove_suffix(1);
    }
    std::size_t labelLength = 0;
    for (const char c : host) {
        if (c == '.') {
            if (labelLength == 0) {
                return false;
            }
            labelLength = 0;
        } else if (isAsciiAlnum(c) || c == '-' || c == '_') {
            if (++labelLength > 63) {
                return false;
            }
        } else {
            return false;
        }
    }
    return labelLength > 0;
}

bool isIpv6Address(std::string_view text) {
    // inet_pton would read only up to a NUL, and the rest would go to the host's name.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
        text.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string address(text);
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// A port of the field: digits only, at most five of them, 0 to 65535.
std::optional<int> parsePort(std::string_view text) {
    // The digit check keeps out a minus sign, which from_chars would accept, and five digits
    // cannot overflow an int. "0" passes and is later taken as no port given.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
        return std::nullopt;
    }
    return value;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether `text` is safe and short enough to quote back to the user.
bool isQuotable(std::string_view text) {
    if (text.empty() || text.size() > 16) {
        return false;
    }
    for (const char c : text) {
        if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::string badPort(std::string_view text) {
    // Text that cannot be quoted is left out: "70000" gives "The port 70000 is not a valid port
    // number", anything with a blank in it just "The port is not a valid port number".
    return "The port " + (isQuotable(text) ? std::string(text) + " " : std::string()) +
           "is not a valid port number (1 to 65535).";
}

// "Put the user name and the password in the User Name and Password fields, not in the
// server name.", for the parts of a URL that have fields of their own.
std::string misplacedParts(bool user, bool password, bool folder) {
    std::vector<std::pair<const char*, const char*>> parts;  // what, and its field
    if (user) {
        parts.emplace_back("the user name", "User Name");
    }
    if (password) {
        parts.emplace_back("the password", "Password");
    }
    if (folder) {
        parts.emplace_back("the folder", "Publish To");
    }
    std::string what, fields;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last part is joined with " and ", those between with ", ": three parts read "the
        // user name, the password and the folder". At least one part must be set, or the sentence
        // would name nothing.
        const char* joint = i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ";
        what += joint + std::string(parts[i].first);
        fields += joint + std::string(parts[i].second);
    }
    return "Put " + what + " in the " + fields + (parts.size() == 1 ? " field" : " fields") +
           ", not in the server name.";
}

}  // namespace

std::string FtpServerName::authority() const {
    // The host is kept without brackets, and they are put back here so that its colons cannot be
    // mistaken for the one before the port: "::1" with port 21 gives "[::1]:21".
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string FtpServerName::url() const {
    const char* scheme = security == FtpSecurity::ImplicitTls ? "ftps://"
                         : security == FtpSecurity::Sftp      ? "sftp://"
                                                              : "ftp://";
    return scheme + authority() + "/";
}

ServerField readServerField(std::string_view field, int port) {
    constexpr const char* kNotAName =
        "The server name is not a host name, an IPv4 address or an IPv6 address in brackets.";
    const auto refused = [](std::string problem) { return ServerField{std::nullopt, problem}; };
    // 0 is let through and means that no port was given beside the field.
    if (port < 0 || port > 65535) {
        return refused(badPort(std::to_string(port)));
    }
    field = trimmed(field);
    if (field.empty()) {
        return refused("The server name is empty.");
    }
    int defaultPort = kDefaultPort;
    FtpSecurity security = FtpSecurity::Plain;
    if (const auto separator = field.find("://"); separator != std::string_view::npos) {
        const std::string_view scheme = field.substr(0, separator);
        const Scheme* known = nullptr;
        for (const Scheme& s : kSchemes) {
            if (equalsIgnoringCase(s.name, scheme)) {
                known = &s;
            }
        }
        if (known == nullptr) {
            return refused((isQuotable(scheme)
                                ? "The server name starts with " + std::string(scheme) + "://"
                                : std::string("The server name starts with an unknown way "
                                              "of connecting")) +
                           ": use ftp://, ftpes://, ftps:// or sftp://, or none.");
        }
        defaultPort = known->defaultPort;
        security = known->security;
        field.remove_prefix(separator + 3);
    }

    // What has fields of its own: "user:password@" before the host, a folder after it. A
    // lone "/" at the end names no folder.
    const std::size_t slash = field.find('/');
    std::string_view authority = field.substr(0, slash);
    const bool folder = slash != std::string_view::npos && slash + 1 < field.size();
    // The last '@' ends the account, so a password may hold one itself: in "me:p@ss@host" the
    // account is "me:p@ss".
    const std::size_t at = authority.rfind('@');
    // A field such as ":pw@host" names a password but no user, so the message asks only for the
    // password to be moved.
    const bool user = at != std::string_view::npos && at > 0 && authority[0] != ':';
    const bool password =
        at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
    if (user || password || folder || at != std::string_view::npos) {
        // A bare "@host" sets none of the three flags; the user name is then named, so that the
        // message has something to point at.
        return refused(misplacedParts(user || (!password && !folder), password, folder));
    }

    FtpServerName name;
    name.security = security;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !isIpv6Address(authority.substr(1, close - 1))) {
            return refused(kNotAName);
        }
        name.host = authority.substr(1, close - 1);
        name.ipv6 = true;
        rest = authority.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address has to be in brackets. "::1" leaves an
        // empty host, and "fe80::1" leaves the host "fe80" with the port ":1"; both are refused.
        const auto colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!isHostName(host)) {
            return refused(kNotAName);
        }
        name.host = host;
        // `rest` keeps its colon, as it does after a closing bracket, so one check below serves
        // both forms.
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }

    int fieldPort = 0;
    if (!rest.empty()) {
        if (rest.front() != ':') {
            return refused(kNotAName);
        }
        // A colon with nothing after it is refused too, as parsePort takes no empty text. The
        // field's port must be valid even when the `port` argument will override it.
        const auto parsed = parsePort(rest.substr(1));
        if (!parsed) {
            return refused(badPort(rest.substr(1)));
        }
        fieldPort = *parsed;
    }
    name.port = port != 0 ? port : fieldPort != 0 ? fieldPort : defaultPort;
    return {name, {}};
}

std::optional<FtpServerName> parseFtpServerName(std::string_view field, int port) {
    // The name is empty when the field was refused, and the reason is dropped; callers that want
    // to show it use readServerField.
    return readServerField(field, port).name;
}
