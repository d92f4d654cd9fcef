#include "platform/FtpServerName.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace {

constexpr int kDefaultPort = 21;

// The schemes the field may start with.
struct Scheme {
    std::string_view name;
    int defaultPort;
    FtpSecurity security;
};
constexpr std::array kSchemes{Scheme{"ftp", kDefaultPort, FtpSecurity::Plain},
                              Scheme{"ftpes", kDefaultPort, FtpSecurity::ExplicitTls},
                              Scheme{"ftps", 990, FtpSecurity::ImplicitTls},
                              Scheme{"sftp", 22, FtpSecurity::Sftp}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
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
    if (host.empty() || host.size() > 254) {
        return false;
    }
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
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return false;
    }
    const std::string address(text);
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::optional<int> parsePort(std::string_view text) {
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

}  // namespace

std::string FtpServerName::authority() const {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string FtpServerName::url() const {
    const char* scheme = security == FtpSecurity::ImplicitTls ? "ftps://"
                         : security == FtpSecurity::Sftp      ? "sftp://"
                                                              : "ftp://";
    return scheme + authority() + "/";
}

std::optional<FtpServerName> parseFtpServerName(std::string_view field, int port) {
    if (port < 0 || port > 65535) {
        return std::nullopt;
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
            return std::nullopt;
        }
        defaultPort = known->defaultPort;
        security = known->security;
        field.remove_prefix(separator + 3);
    }

    FtpServerName name;
    name.security = security;
    std::string_view rest;
    if (field.starts_with('[')) {
        const auto close = field.find(']');
        if (close == std::string_view::npos || !isIpv6Address(field.substr(1, close - 1))) {
            return std::nullopt;
        }
        name.host = field.substr(1, close - 1);
        name.ipv6 = true;
        rest = field.substr(close + 1);
    } else {
        const auto colon = field.find(':');
        const std::string_view host = field.substr(0, colon);
        if (!isHostName(host)) {
            return std::nullopt;
        }
        name.host = host;
        rest = colon == std::string_view::npos ? std::string_view() : field.substr(colon);
    }

    int fieldPort = 0;
    if (!rest.empty()) {
        if (rest.front() != ':') {
            return std::nullopt;
        }
        const auto parsed = parsePort(rest.substr(1));
        if (!parsed) {
            return std::nullopt;
        }
        fieldPort = *parsed;
    }
    name.port = port != 0 ? port : fieldPort != 0 ? fieldPort : defaultPort;
    return name;
}
