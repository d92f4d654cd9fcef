// SPDX-License-Identifier: GPL-3.0-or-later
// Session file of 100,000 entries (half in each list): time and memory of writing and of
// reading it, and a check that the reader's lists equal adding the lines one at a time.
// Goals: read at most 0.3 s and 64 MiB peak, write at most 0.2 s.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/PasswordProtector.h"
#include "platform/TextFile.h"
#include "session/SessionFile.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls while the process lives. A
// reading taken after some step therefore includes everything that came before it, which is why
// the reader is measured in a process that has built no lists of its own.
long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Local paths of 40 to 80 characters, letters in mixed case, some of them twice.
std::vector<std::string> randomPaths(int count, unsigned seed) {
    std::mt19937 rng(seed);
    const auto word = [&](int length) {
        std::string w;
        for (int i = 0; i < length; ++i) {
            const char c = static_cast<char>('a' + rng() % 26);
            w += rng() % 3 == 0 ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return w;
    };
    const char* extensions[] = {".htm", ".html", ".gif", ".jpg", ".css", ".js"};
    std::vector<std::string> paths;
    paths.reserve(count);
    while (static_cast<int>(paths.size()) < count) {
        // About one pass in 50 repeats a path already made, so the lists also get duplicates. The
        // empty check comes first because the modulo below would otherwise divide by zero.
        if (!paths.empty() && rng() % 50 == 0) {
            paths.push_back(paths[rng() % paths.size()]);
            continue;
        }
        const int length = 40 + static_cast<int>(rng() % 41);
        std::string p = "C:\\" + word(5) + "\\" + word(8) + "\\";
        // Folders are added until at most 16 characters are left. For a length of 60 the loop
        // stops with 44 to 54 characters, since one pass adds 4 to 11, so the last word gets 60 -
        // 54 - 5 = 1 to 60 - 44 - 5 = 11 letters. The 5 leaves room for the longest extension, and
        // the word length never reaches zero.
        while (static_cast<int>(p.size()) < length - 16) {
            p += word(3 + static_cast<int>(rng() % 8)) + "\\";
        }
        p += word(length - static_cast<int>(p.size()) - 5);
        p += extensions[rng() % 6];
        paths.push_back(p.substr(0, std::max<std::size_t>(p.size(), 40)));
    }
    return paths;
}

// Needs at least one path, because front() is taken for the local path. The first half of the
// paths goes to the available list and the rest to the publish list; an odd count gives the
// publish list one more.
SessionState sessionOf(const std::vector<std::string>& paths) {
    SessionState s;
    s.serverName = "ftp.example.com";
    s.userName = "webmaster";
    s.password = "s3cret";
    s.savePassword = 1;
    s.localPath = paths.front();
    s.publishDirectory = "/public_html";
    s.logFilePath = "/home/user/publish.log";
    const auto half = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2);
    s.availableList.addAll({paths.begin(), half});
    s.publishList.addAll({half, paths.end()});
    return s;
}

// A session file as a person or another program might leave it: the entries in the
// order given, not sorted.
void writeUnsorted(const std::string& path, const std::vector<std::string>& paths) {
    // Eight lines come before the first entry, the last of them WEB_FILE_HEADER.
    // readEqualsAddingOneByOne skips exactly that many, so a line added here must be counted there
    // too.
    std::string bytes =
        "ftp.example.com\r\nwebmaster\r\nPASSWORD NOT SAVED\r\nC:\\web\r\n/public_html\r\n"
        "/home/user/publish.log\r\nFALSE\r\nWEB_FILE_HEADER\r\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The header goes in before the entry at the middle index: with 20,000 paths, entries 0 to
        // 9,999 stand above it and 10,000 to 19,999 below.
        if (i == paths.size() / 2) {
            appendLine(bytes, "PUBLISH_LIST_HEADER");
        }
        appendLine(bytes, paths[i]);
    }
    writeBytes(path, bytes);
}

// The reading half, run in a fresh process so that its peak memory is its own.
int readOnly(const char* path, const char* keyFolder) {
    const PasswordProtector protector(keyFolder);
    // Taken after the protector is built and just before the clock starts, so the difference from
    // the later peak is what the read itself added.
    const long before = maxRssKiB();
    const auto start = Clock::now();
    SessionState s;
    if (!readSessionFile(s, path, protector)) {
        return 1;
    }
    const double seconds = secondsSince(start);
    // main parses these four numbers with fscanf in this order, so both formats must change
    // together. The entry count lets it tell a full read from a partial one.
    std::printf("%.6f %ld %ld %d\n", seconds, before, maxRssKiB(),
                s.availableList.count() + s.publishList.count());
    return 0;
}

// Copies the entries out in list order, so comparing two results with == checks order and
// duplicates as well as content.
std::vector<std::string> listEntries(const PathList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) {
        out.push_back(list.at(i));
    }
    return out;
}

// The file's entry lines in file order, each list added to one entry at a time.
bool readEqualsAddingOneByOne(const std::string& path, const PasswordProtector& protector) {
    SessionState read;
    readSessionFile(read, path, protector);
    SessionState byOne;
    const std::optional<TextFileContent> content = readTextFile(path);
    TextLines lines(content->text);
    std::string_view line;
    // Passes over the header lines. The index is tested before next() is called, so the ninth
    // line, the first entry, is not consumed here.
    for (int i = 0; i < 8 && lines.next(line); ++i) {
    }
    PathList* list = &byOne.availableList;
    while (lines.next(line)) {
        // The header switches lists only while the available list is being filled. After that, a
        // line with the same text would count as an ordinary entry.
        if (list == &byOne.availableList && line == "PUBLISH_LIST_HEADER") {
            list = &byOne.publishList;
        } else {
            list->add(std::string(line));
        }
    }
    return listEntries(read.availableList) == listEntries(byOne.availableList) &&
           listEntries(read.publishList) == listEntries(byOne.publishList);
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark starts itself again with --read, a session path and a key folder; that child
    // only reads and prints its figures, and never reaches the code below.
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
        return readOnly(argv[2], argv[3]);
    }
    constexpr int entries = 100000;
    TempDir dir;
    const std::string keys = dir.file("keys");
    const PasswordProtector protector(keys);
    const std::string path = dir.file("big.wu");
    const SessionState session = sessionOf(randomPaths(entries, 31));

    // Starts far above any real time, so the first round always replaces it.
    double writeBest = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        if (!writeSessionFile(session, path, protector)) {
            std::printf("write failed\n");
            return 1;
        }
        writeBest = std::min(writeBest, secondsSince(start));
    }
    std::printf(
        "write %d entries (%.1f MiB, with fsync): best of 5 %.3f s, %.0f entries/s "
        "(goal <= 0.2 s)\n",
        entries, static_cast<double>(std::filesystem::file_size(path)) / (1 << 20), writeBest,
        entries / writeBest);

    // readlink does not end its result with a zero byte. The array starts zeroed and one byte is
    // held back, so the path is terminated even when it fills the rest.
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }
    double readBest = 1e9;
    long peakDelta = 0, peak = 0;
    for (int round = 0; round < 5; ++round) {
        const std::string command = std::string(self) + " --read '" + path + "' '" + keys + "'";
        FILE* child = popen(command.c_str(), "r");
        double seconds = 0;
        long before = 0, after = 0;
        int count = 0;
        const int fields =
            child ? std::fscanf(child, "%lf %ld %ld %d", &seconds, &before, &after, &count) : 0;
        // The null check comes first so that pclose never gets a null stream. pclose also waits
        // for the child and gives its exit status, so a read that returned 1 ends the benchmark
        // here, as does a wrong number of entries.
        if (!child || pclose(child) != 0 || fields != 4 || count != entries) {
            std::printf("read failed\n");
            return 1;
        }
        readBest = std::min(readBest, seconds);
        // Memory keeps the worst round while time keeps the best one.
        peakDelta = std::max(peakDelta, after - before);
        peak = std::max(peak, after);
    }
    std::printf("read  %d entries: best of 5 %.3f s, %.0f entries/s (goal <= 0.3 s)\n", entries,
                readBest, entries / readBest);
    std::printf(
        "read  peak memory: %.1f MiB above the process's start, %.1f MiB in all "
        "(goal <= 64 MiB)\n",
        peakDelta / 1024.0, peak / 1024.0);

    // Unsorted, so that the reader's one sort has to match every single insertion.
    constexpr int sample = 20000;
    const std::string samplePath = dir.file("sample.wu");
    writeUnsorted(samplePath, randomPaths(sample, 7));
    std::printf("read equals add() one at a time (unsorted %d-entry file): %s\n", sample,
                readEqualsAddingOneByOne(samplePath, protector) ? "yes" : "NO");
    const std::string unsortedPath = dir.file("unsorted.wu");
    // The same seed and count as the sorted file, so both timings cover the same paths and differ
    // in the order of the lines.
    writeUnsorted(unsortedPath, randomPaths(entries, 31));
    const auto start = Clock::now();
    SessionState unsorted;
    readSessionFile(unsorted, unsortedPath, protector);
    std::printf("read  %d entries in unsorted order: %.3f s\n", entries, secondsSince(start));
    return 0;
}
