// SPDX-License-Identifier: GPL-3.0-or-later
// Plans a changed-files-only publish of 100,000 files whose size and time match their
// records, as a run does (site settings, the record opened and read, every file's stamp
// taken and checked), and shows that no file's content is read; beside it the same with
// 1% of the files touched (their content read to tell that it did not change) and with
// the whole list changed in size (nothing read, everything sent).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "publish/PublishSite.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 100'000;
constexpr int kFolders = 100;
constexpr std::size_t kFileSize = 1024;
constexpr int kRounds = 5;

const Destination kDestination{"ftp.example.com", "bench", "www"};

// Bytes this process has read with read() and its kin so far (this look included).
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double openMs = 0, planMs = 0;
    long long read = 0;
    int unchanged = 0;
};

// One plan as the run makes it, from opening the site to the last job.
Figures planOnce(const SiteFolders& folders, const std::string& siteFolder, const PathList& list) {
    Figures f;
    SessionState s;
    ScriptedServices ui(s);
    const auto start = Clock::now();
    PublishSite site(folders, {siteFolder, true});
    site.open(kDestination, ui);
    f.openMs = millisecondsSince(start);
    const long long first = bytesRead();
    const long long before = bytesRead();
    const long long lookCost = before - first;
    const auto planned = Clock::now();
    const PublishPlan plan = site.plan(list);
    f.planMs = millisecondsSince(planned);
    f.read = bytesRead() - before - lookCost;
    for (const PublishJob& job : plan.jobs) {
        f.unchanged += job.action == PublishJob::Action::Unchanged ? 1 : 0;
    }
    return f;
}

}  // namespace

int main() {
    struct statvfs shm {};
    if (::statvfs("/dev/shm", &shm) == 0 &&
        static_cast<unsigned long long>(shm.f_bavail) * shm.f_frsize > 4ull * kFiles * kFileSize) {
        ::setenv("TMPDIR", "/dev/shm", 1);
    }
    TempDir local, config, state;
    const SiteFolders folders{config.path().string(), state.path().string()};

    std::printf("making %d files of %zu bytes in %d folders under %s...\n", kFiles, kFileSize,
                kFolders, local.path().c_str());
    std::vector<std::string> paths;
    paths.reserve(kFiles);
    const std::string block(kFileSize, 'x');
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = local.path() / ("folder" + std::to_string(i % kFolders));
        if (i < kFolders) {
            fs::create_directory(folder);
        }
        const std::string path = (folder / ("page" + std::to_string(i) + ".htm")).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 ||
            ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::printf("cannot write %s\n", path.c_str());
            return 1;
        }
        ::close(fd);
        paths.push_back(path);
    }
    PathList list;
    list.addAll(paths);

    // The record as a run that sent them all leaves it, in one transaction.
    {
        std::string error;
        auto record = PublishRecord::open(folders.state, error);
        std::vector<std::pair<std::string, RecordedFile>> files;
        files.reserve(kFiles);
        for (const std::string& path : paths) {
            const FileStamp stamp = *stampOf(path);
            files.emplace_back(
                remotePathOf(kDestination.directory, *pathBelow(local.path().string(), path)),
                RecordedFile{stamp, *hashOfFile(path, stamp)});
        }
        if (!record || !record->recordFiles(kDestination, files)) {
            std::printf("cannot make the record: %s\n",
                        record ? record->lastError().c_str() : error.c_str());
            return 1;
        }
    }

    const auto median = [](std::vector<Figures> runs, double Figures::*field) {
        std::sort(runs.begin(), runs.end(),
                  [field](const Figures& a, const Figures& b) { return a.*field < b.*field; });
        return runs[runs.size() / 2];
    };
    const auto measure = [&](const char* name) {
        std::vector<Figures> runs;
        for (int round = 0; round < kRounds; ++round) {
            runs.push_back(planOnce(folders, local.path().string(), list));
        }
        const Figures total = median(runs, &Figures::planMs);
        const Figures open = median(runs, &Figures::openMs);
        std::printf("%-34s %10.1f %10.1f %10.1f %14lld %11d\n", name, open.openMs, total.planMs,
                    open.openMs + total.planMs, total.read, total.unchanged);
        return std::pair(open.openMs + total.planMs, total.read);
    };

    std::printf("\n%-34s %10s %10s %10s %14s %11s\n", "100,000 files, changed only", "open ms",
                "plan ms", "total ms", "bytes read", "unchanged");
    const auto [unchangedMs, unchangedRead] = measure("all unchanged");
    // 1%: new times, same content.
    for (int i = 0; i < kFiles; i += 100) {
        fs::last_write_time(
            paths[static_cast<std::size_t>(i)],
            fs::last_write_time(paths[static_cast<std::size_t>(i)]) + std::chrono::seconds(1));
    }
    measure("1% touched, content the same");
    for (const std::string& path : paths) {
        std::ofstream(path, std::ios::app) << 'y';
    }
    measure("all grown by a byte");

    std::printf("\ngoal: all unchanged planned in at most 1000 ms (%s), reading no content (%s)\n",
                unchangedMs <= 1000 ? "met" : "NOT met", unchangedRead == 0 ? "met" : "NOT met");
    return unchangedMs <= 1000 && unchangedRead == 0 ? 0 : 1;
}
