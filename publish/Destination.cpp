// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/Destination.h"

#include <cstdio>

#include "platform/FtpServerName.h"
#include "publish/ContentHash.h"

namespace {

const char* schemeOf(FtpSecurity security) {
    switch (security) {
        case FtpSecurity::ExplicitTls:
            return "ftpes";
        case FtpSecurity::ImplicitTls:
            return "ftps";
        case FtpSecurity::Sftp:
            return "sftp";
        case FtpSecurity::Plain:
            break;
    }
    return "ftp";
}

std::string normalServer(const std::string& field) {
    const std::optional<FtpServerName> name = parseFtpServerName(field);
    if (!name) {
        return field;
    }
    std::string host = name->host;
    for (char& c : host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (name->ipv6) {
        host = "[" + host + "]";
    }
    return std::string(schemeOf(name->security)) + "://" + host + ":" + std::to_string(name->port);
}

// "/" alone is the server's root and stays; "www//img/" is "www/img".
std::string normalDirectory(const std::string& directory) {
    std::string out;
    for (const char c : directory) {
        if (c != '/' || out.empty() || out.back() != '/') {
            out += c;
        }
    }
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

}  // namespace

Destination normalised(const Destination& destination) {
    return {normalServer(destination.server), destination.user,
            normalDirectory(destination.directory)};
}

std::string fileNameOf(const Destination& destination) {
    ContentHasher hasher;
    for (const std::string* part :
         {&destination.server, &destination.user, &destination.directory}) {
        const std::uint64_t size = part->size();
        hasher.add(&size, sizeof size);  // so that no two triples run together alike
        hasher.add(part->data(), part->size());
    }
    const ContentHash hash = hasher.hash();
    std::string name;
    for (std::size_t i = 0; i < hash.size(); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", hash.data()[i]);
        name += hex;
    }
    return name;
}
