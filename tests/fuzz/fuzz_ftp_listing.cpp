// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes, as a server could send them as a folder's listing, to the MLSD and
// the LIST readers, and as STAT's reply lines to the reader of STAT's framing before them.
// What must always hold: every name read is a bare name that can stand in the folder (not
// empty, not "." or "..", no "/", CR, LF or NUL); a folder or a file of unknown type has no
// size; no more entries than lines; and each entry, written back as a line of either form,
// reads back as the same entry.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CurlListing.h"
#include "platform/FtpReplies.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

bool sameEntry(const RemoteEntry& a, const RemoteEntry& b) {
    return a.name == b.name && a.isFolder == b.isFolder && a.size == b.size;
}

std::string mlsdLine(const RemoteEntry& e) {
    if (e.isFolder) {
        return "type=dir;modify=20250101000000; " + e.name + "\r\n";
    }
    if (e.size) {
        return "type=file;size=" + std::to_string(*e.size) + "; " + e.name + "\r\n";
    }
    return "type=OS.unix=symlink; " + e.name + "\r\n";
}

std::string unixLine(const RemoteEntry& e) {
    if (e.isFolder) {
        return "drwxr-xr-x 2 owner group 4096 Dec 25 05:40 " + e.name + "\n";
    }
    if (e.size) {
        return "-rw-r--r-- 1 owner group " + std::to_string(*e.size) + " Jan  3  2024 " + e.name +
               "\n";
    }
    return "lrwxrwxrwx 1 owner group 4 Feb 29 23:59 " + e.name + " -> target\n";
}

void checkEntries(const std::vector<RemoteEntry>& entries, std::size_t lines) {
    check(entries.size() <= lines, "at most one entry a line");
    for (const RemoteEntry& e : entries) {
        check(!e.name.empty() && e.name != "." && e.name != "..", "a name, not . or ..");
        check(e.name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string::npos,
              "no / CR LF or NUL in a name");
        check(!(e.isFolder && e.size), "a folder has no size");

        std::vector<RemoteEntry> again;
        readMlsdListing(mlsdLine(e), again);
        check(again.size() == 1 && sameEntry(again[0], e), "an entry as MLSD reads back");
        // LIST cuts a link's name at " -> "; a file or folder keeps it whole.
        if (e.isFolder || e.size || (e.name + " -> ").find(" -> ") == e.name.size()) {
            again.clear();
            readUnixListing(unixLine(e), again);
            check(again.size() == 1 && sameEntry(again[0], e), "an entry as LIST reads back");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(body);

    std::vector<RemoteEntry> entries;
    readMlsdListing(body, entries);
    checkEntries(entries, lines.size());
    entries.clear();
    readUnixListing(body, entries);
    checkEntries(entries, lines.size());

    // The same bytes as STAT's reply lines: the listing between its first and last line.
    if (const auto listing = statListingBody(lines)) {
        check(lines.size() >= 2, "a status line before and after");
        std::size_t ends = 0;
        for (std::size_t at = listing->find("\r\n"); at != std::string::npos;
             at = listing->find("\r\n", at + 2)) {
            ++ends;
        }
        check(ends == lines.size() - 2, "the lines between the status lines, each ending in CR LF");
        entries.clear();
        readUnixListing(*listing, entries);
        checkEntries(entries, lines.size() - 2);
        entries.clear();
        readMlsdListing(*listing, entries);
        checkEntries(entries, lines.size() - 2);
    }
    return 0;
}
