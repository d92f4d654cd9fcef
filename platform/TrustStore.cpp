// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrustStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/CException.h"
#include "platform/PrivateFile.h"

namespace {

// Keeps the fingerprints of trusted servers in a text file, one "server fingerprint" pair to a
// line. Nothing is cached: a lookup reads and parses the file anew, and remembering a server
// rewrites it whole through a temporary file. Reading treats a file that fails the ownership and
// permission checks like an absent one.
constexpr char kFileName[] = "trusted-servers";

// The file's text when it is this user's own regular file closed to others.
std::optional<std::string> readPrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    // The checks use the open descriptor, so they apply to the very file that is read. The mask
    // 022 rejects write access for group or others: 0644 passes, 0664 does not.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 022) == 0) {
        text.emplace();
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            text->append(buffer, static_cast<std::size_t>(n));
        }
        // A failed read discards what was gathered, so a partial list is not taken for the whole
        // one.
        if (n < 0) {
            text.reset();
        }
    }
    ::close(fd);
    return text;
}

struct Entry {
    std::string server, fingerprint;
};

std::vector<Entry> entriesOf(const std::string& text) {
    std::vector<Entry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto blank = line.find(' ');
        // The line is split at its first blank, and both sides must be non-empty: "a:21 AB CD"
        // gives server "a:21" and fingerprint "AB CD". Other lines are skipped.
        if (blank != std::string::npos && blank > 0 && blank + 1 < line.size()) {
            entries.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
    }
    return entries;
}

}  // namespace

TrustStore::TrustStore(std::string folder) : m_folder(std::move(folder)) {}

std::string TrustStore::path() const {
    return m_folder + "/" + kFileName;
}

std::optional<std::string> TrustStore::fingerprintFor(const std::string& server) const {
    const auto text = readPrivateFile(path());
    if (!text) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // There is no early exit, so the last of several entries for a server counts.
    for (const Entry& e : entriesOf(*text)) {
        if (e.server == server) {
            found = e.fingerprint;
        }
    }
    return found;
}

void TrustStore::remember(const std::string& server, const std::string& fingerprint) const {
    const std::string file = path();
    const auto fail = [&file](int error) {
        return CFileException("The trusted servers file " + file + " could not be written (" +
                              std::strerror(error) + ").");
    };
    // A line break would start another entry, and a blank in the server would move the split that
    // entriesOf makes.
    if (server.find_first_of(" \r\n") != std::string::npos ||
        fingerprint.find_first_of("\r\n") != std::string::npos) {
        throw fail(EINVAL);
    }
    if (!makePrivateFolder(m_folder)) {
        throw fail(errno);
    }
    std::string text;
    // The server's old entries are left out, so it ends up with exactly one. A file that cannot be
    // read counts as empty.
    for (const Entry& e : entriesOf(readPrivateFile(file).value_or(""))) {
        if (e.server != server) {
            text += e.server + " " + e.fingerprint + "\n";
        }
    }
    text += server + " " + fingerprint + "\n";

    // Written under a private name and renamed into place, so the file is always whole.
    const std::string temp = file + ".new." + std::to_string(::getpid());
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw fail(errno);
    }
    // fchmod covers a leftover temporary file, whose mode open would not change.
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    // Saved now because close may overwrite errno.
    const int error = errno;
    // close comes first so that it runs even after a failed write, while the rename happens only
    // when everything before it succeeded.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int why = written ? errno : error;
        ::unlink(temp.c_str());
        throw fail(why);
    }
}
