// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the reader of the server field, as a session file from anyone
// may hold them, with a port from the first two bytes. What must always hold: the field
// names a server or says why not, in a sentence free of control characters; a server named
// has a host without blanks or control characters and a port from 1 to 65535, the port
// given where one is; and its URL and its authority read back as the same server.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/FtpServerName.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool printable(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool sameServer(const FtpServerName& a, const FtpServerName& b) {
    return a.host == b.host && a.ipv6 == b.ipv6 && a.port == b.port && a.security == b.security;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Mostly no port, as sessions give it; sometimes one, in range or not.
    const int raw = data[0] << 8 | data[1];
    const int port = raw % 4 != 0 ? 0 : raw % 8 == 0 ? raw >> 3 : 65536 - raw;
    const std::string_view field(reinterpret_cast<const char*>(data) + 2, size - 2);

    const ServerField read = readServerField(field, port);
    check(read.name.has_value() == read.problem.empty(), "a name or a problem");
    check(printable(read.problem), "a problem free of control characters");
    check(parseFtpServerName(field, port).has_value() == read.name.has_value(),
          "the name alone as the field reads");
    if (!read.name) {
        return 0;
    }
    const FtpServerName& name = *read.name;
    check(!name.host.empty() && printable(name.host) &&
              name.host.find_first_of(" \t/@") == std::string::npos,
          "a host without blanks, control characters, / or @");
    check(name.port >= 1 && name.port <= 65535, "a port from 1 to 65535");
    check(port == 0 || name.port == port, "the port given");

    // The URL names no ftpes://: the way of TLS is the field's alone.
    FtpServerName expected = name;
    if (expected.security == FtpSecurity::ExplicitTls) {
        expected.security = FtpSecurity::Plain;
    }
    const auto fromUrl = parseFtpServerName(name.url());
    check(fromUrl && sameServer(*fromUrl, expected), "the URL reads back as the server");
    FtpServerName plain = name;
    plain.security = FtpSecurity::Plain;
    const auto fromAuthority = parseFtpServerName(name.authority());
    check(fromAuthority && sameServer(*fromAuthority, plain),
          "the authority reads back as the server");
    return 0;
}
