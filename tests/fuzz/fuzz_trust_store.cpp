// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the trusted-servers reader as the file, and asks it for the
// server of each line. What must always hold: a fingerprint found is one line's rest, with
// no line break; a server trusted anew is found with its fingerprint while every other
// server keeps the one it had; and a server or fingerprint the file cannot hold is refused,
// the file left as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CException.h"
#include "platform/TrustStore.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string readFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check(fd >= 0, "the trusted-servers file read");
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TrustStore store(folder.path);
    writePrivate(store.path(), bytes);

    // Each line's first word, as a server the file may name.
    const std::vector<std::string> lines = linesOf(bytes);
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < lines.size() && servers.size() < 8; ++i) {
        servers.push_back(lines[i].substr(0, lines[i].find(' ')));
    }
    servers.push_back("example.com:990");
    std::vector<std::optional<std::string>> before;
    for (const std::string& server : servers) {
        before.push_back(store.fingerprintFor(server));
        if (const auto& found = before.back()) {
            check(found->find('\n') == std::string::npos, "a fingerprint of one line");
            check(bytes.find(server + " " + *found) != std::string_view::npos,
                  "a fingerprint from the server's line");
        }
    }

    // The first server named trusted anew, with the last line's rest as its fingerprint.
    // (The program gives neither empty: a server is "host:port", a fingerprint a digest.)
    std::string server;
    for (const std::string& s : servers) {
        if (server.empty()) {
            server = s;
        }
    }
    const std::string last = lines.empty() ? std::string() : lines.back();
    std::string fingerprint = last.substr(std::min(last.size(), last.find(' ') + 1));
    if (last.find(' ') == std::string::npos || fingerprint.empty()) {
        fingerprint = "AB:CD";
    }
    const bool holdable = server.find_first_of(" \r\n") == std::string::npos &&
                          fingerprint.find_first_of("\r\n") == std::string::npos;
    try {
        store.remember(server, fingerprint);
        check(holdable, "only what the file can hold is kept");
    } catch (const CFileException&) {
        check(!holdable, "what the file can hold is kept");
        check(readFile(store.path()) == bytes, "a refused server leaves the file as it was");
        return 0;
    }
    check(store.fingerprintFor(server) == fingerprint, "the server trusted anew");
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (servers[i] != server) {
            check(store.fingerprintFor(servers[i]) == before[i], "the others as they were");
        }
    }
    struct stat info {};
    check(::stat(store.path().c_str(), &info) == 0 && (info.st_mode & 0777) == 0600,
          "the file private to the user");
    return 0;
}
