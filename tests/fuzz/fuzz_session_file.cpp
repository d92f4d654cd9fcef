// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the session file reader and checks what must always hold: the
// lists come out sorted, and what was read writes a file that reads back to the same
// session (less what a file cannot hold: line breaks in values and entries), byte for byte
// the same file again where no protected password is involved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "tests/support/PathListEntries.h"

namespace {

bool sorted(const PathList& list) {
    for (int i = 1; i < list.count(); ++i) {
        if (PathList::lessIgnoringCase(list.at(i), list.at(i - 1))) {
            return false;
        }
    }
    return true;
}

bool same(const SessionState& a, const SessionState& b) {
    return a.serverName == b.serverName && a.userName == b.userName && a.password == b.password &&
           a.savePassword == b.savePassword && a.localPath == b.localPath &&
           a.publishDirectory == b.publishDirectory && a.logFilePath == b.logFilePath &&
           a.resetLog == b.resetLog && entries(a.availableList) == entries(b.availableList) &&
           entries(a.publishList) == entries(b.publishList);
}

// The session as a file can hold it: a value with a line break is written empty, and an
// entry with one is left out, since either would split into lines read as others.
SessionState writable(const SessionState& s) {
    SessionState w = s;
    for (std::string* value :
         {&w.serverName, &w.userName, &w.localPath, &w.publishDirectory, &w.logFilePath}) {
        if (!mayBeEntry(*value)) {
            value->clear();
        }
    }
    for (PathList* list : {&w.availableList, &w.publishList}) {
        std::vector<std::string> kept;
        for (int i = 0; i < list->count(); ++i) {
            if (mayBeEntry(list->at(i))) {
                kept.push_back(list->at(i));
            }
        }
        list->clear();
        list->addAll(std::move(kept));
    }
    return w;
}

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// A private temporary folder for the key, so the fuzzer never touches the user's; removed
// at exit.
struct KeyFolder {
    std::string path = (std::filesystem::temp_directory_path() / "quarvel-fuzz-XXXXXX").string();
    KeyFolder() { check(mkdtemp(path.data()) != nullptr, "a temporary key folder"); }
    ~KeyFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const PasswordProtector& protector() {
    static const KeyFolder folder;
    static const PasswordProtector instance(folder.path + "/keys");
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    SessionState first;
    parseSessionFile(first, bytes, protector());
    check(sorted(first.availableList) && sorted(first.publishList), "lists in sorted order");

    const std::string written = sessionFileBytes(first, protector());
    SessionState second;
    parseSessionFile(second, written, protector());
    check(same(writable(first), second), "a written session reads back the same");
    if (!first.savePassword) {
        check(sessionFileBytes(second, protector()) == written, "the same session, the same bytes");
    }
    return 0;
}
