// SPDX-License-Identifier: GPL-3.0-or-later
// Publishes to the loopback test server with the batch mode, the curl tool and lftp, over
// one connection in passive mode each, alternating in every round, and prints the median
// times and ratios. Then checks that the batch mode's cost per file does not grow with the
// length of the publish list.
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "session/SessionState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeWait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Rounds per job; the big file's time swings with the disk's write-back, so it gets more.
constexpr int kSmallRounds = 3;
constexpr int kBigRounds = 7;
constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallSize = 4 * 1024;
constexpr std::size_t kBigSize = 256u * 1024 * 1024;
constexpr int kScaleShort = 500;
constexpr int kScaleLong = 5000;
// Past about 14,000 sockets in TIME_WAIT new loopback connections slow down several times
// over, and each thousand of them already costs a few per cent. A job starts only when its
// own connections keep the count below this ceiling; the runs that compare cost per file
// start from (nearly) none, so both see the same kernel.
constexpr int kTimeWaitCeiling = 11000;
constexpr int kTimeWaitQuiet = 1000;
constexpr auto kTimeWaitPatience = std::chrono::seconds(75);

struct Job {
    std::string name;
    std::vector<std::string> files;  // full local paths
    std::size_t bytesEach;
    int rounds = 1;
};

// Runs a program with standard input from a file (or nothing) and its output dropped.
// Returns the exit status, or -1 when it did not exit normally.
int runProgram(std::vector<std::string> args, const std::string& input = "/dev/null",
               const std::vector<std::string>& environment = {}) {
    return runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
}

bool haveProgram(const std::string& name) {
    return runProgram({"sh", "-c", "command -v " + name + " >/dev/null"}) == 0;
}

void writeFile(const fs::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1024 * 1024, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

class Bench {
public:
    Bench() : m_server("bench", "bench") {}

    // Files of 4 KiB in a folder of their own.
    std::vector<std::string> makeFiles(const std::string& folder, int count) {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "page%05d.htm", i);
            const fs::path path = m_local.path() / folder / name;
            if (i == 0) {
                fs::create_directories(path.parent_path());
            }
            if (!fs::exists(path)) {
                writeFile(path, kSmallSize, static_cast<char>('a' + i % 26));
            }
            files.push_back(path.string());
        }
        return files;
    }

    std::string makeBigFile() {
        const fs::path path = m_local.path() / "big" / "archive.bin";
        fs::create_directories(path.parent_path());
        writeFile(path, kBigSize, 'z');
        return path.string();
    }

    // Seconds for one tool to publish the job into a fresh remote folder; nothing when it
    // failed or stored the wrong files.
    std::optional<double> publish(const std::string& tool, const Job& job) {
        drainTimeWait(static_cast<int>(job.files.size()) + 2, kTimeWaitCeiling, kTimeWaitPatience);
        const std::string remote = "run" + std::to_string(m_runs++);
        fs::create_directory(m_server.root() / remote);
        const int loginsBefore = m_server.loginCount();

        const auto start = Clock::now();
        int status = -1;
        if (tool == "quarvel31") {
            status = runQuarvel(job, remote);
        } else if (tool == "curl") {
            status = runCurl(job, remote);
        } else {
            status = runLftp(job, remote);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        // The server logs a login a moment after it answers it.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (m_server.loginCount() == loginsBefore && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int logins = m_server.loginCount() - loginsBefore;
        const bool stored = allStored(job, remote);
        fs::remove_all(m_server.root() / remote);
        if (status != 0 || !stored || logins != 1) {
            std::printf("  %s on %s: exit %d, %s, %d logins\n", tool.c_str(), job.name.c_str(),
                        status, stored ? "all stored" : "NOT all stored", logins);
            return std::nullopt;
        }
        return seconds;
    }

private:
    int runQuarvel(const Job& job, const std::string& remote) {
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        s.logFilePath = m_local.file("publish.log");
        s.publishList.addAll(job.files);
        fs::remove(s.logFilePath);
        const std::string session = m_local.file("bench.wu");
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        const std::string password = m_local.file("password");
        std::ofstream(password) << m_server.password() << '\n';
        // The user's own site settings and record stay out of the figures.
        return runProgram({QUARVEL_BINARY, "--publish", session, "--password-stdin"}, password,
                          {"XDG_CONFIG_HOME=" + m_local.file("config"),
                           "XDG_STATE_HOME=" + m_local.file("state")});
    }

    // One curl process with every file in its configuration keeps one connection.
    int runCurl(const Job& job, const std::string& remote) {
        const std::string config = m_local.file("curl.cfg");
        {
            std::ofstream out(config);
            out << "silent\nuser = \"" << m_server.user() << ':' << m_server.password() << "\"\n";
            for (const auto& file : job.files) {
                out << "upload-file = \"" << file << "\"\nurl = \"ftp://" << m_server.address()
                    << '/' << remote << "/\"\n";
            }
        }
        return runProgram({"curl", "-K", config});
    }

    int runLftp(const Job& job, const std::string& remote) {
        std::string script =
            "set ftp:passive-mode on; set ftp:ssl-allow no; set cmd:fail-exit yes; "
            "open -u " +
            m_server.user() + "," + m_server.password() + " ftp://" + m_server.address() + "; cd " +
            remote + "; lcd " + fs::path(job.files.front()).parent_path().string() + "; ";
        script += job.files.size() == 1 ? "put " + fs::path(job.files.front()).filename().string()
                                        : "mput *.htm";
        return runProgram({"lftp", "-c", script});
    }

    bool allStored(const Job& job, const std::string& remote) const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_server.root() / remote)) {
            if (entry.file_size() != job.bytesEach) {
                return false;
            }
            ++count;
        }
        return count == job.files.size();
    }

    FtpTestServer m_server;
    TempDir m_local;
    int m_runs = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Keeps the disk's write-back out of the figures: the local files and the server's folder
// go to memory when /dev/shm has room for them.
std::string useMemoryFolders() {
    struct statvfs fs {};
    const unsigned long long needed = 3ull * kBigSize;
    if (::statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > needed) {
        ::setenv("TMPDIR", "/dev/shm", 1);
        return "/dev/shm";
    }
    return fs::temp_directory_path().string();
}

int main() {
    const std::string folder = useMemoryFolders();
    Bench bench;
    std::vector<std::string> tools = {"quarvel31"};
    for (const char* other : {"curl", "lftp"}) {
        if (haveProgram(other)) {
            tools.emplace_back(other);
        } else {
            std::printf("(%s is not installed; left out)\n", other);
        }
    }

    const std::vector<Job> jobs = {
        {"1000 files of 4 KiB", bench.makeFiles("small", kSmallFiles), kSmallSize, kSmallRounds},
        {"1 file of 256 MiB", {bench.makeBigFile()}, kBigSize, kBigRounds},
    };

    std::printf(
        "publish to pyftpdlib on 127.0.0.1, passive mode, one connection each; the tools take "
        "turns in every round, each round led by the next; medians; files under %s\n",
        folder.c_str());
    // Cost per file against the length of the list, first, while the bench's own sockets in
    // TIME_WAIT are fewest.
    bool ok = true;
    std::map<int, double> perFile;
    std::map<int, int> timeWaitAtStart;
    for (const int n : {kScaleShort, kScaleLong}) {
        const Job job{std::to_string(n) + " files", bench.makeFiles("list" + std::to_string(n), n),
                      kSmallSize};
        drainTimeWait(0, kTimeWaitQuiet, kTimeWaitPatience);
        timeWaitAtStart[n] = timeWaitSockets();
        const auto seconds = bench.publish("quarvel31", job);
        ok = ok && seconds.has_value();
        perFile[n] = seconds.value_or(0) / n;
    }
    std::printf(
        "quarvel31 per file: %.3f ms at %d files, %.3f ms at %d files, ratio %.2f "
        "(goal <= 1.20; sockets in TIME_WAIT at the starts: %d, %d)\n\n",
        perFile[kScaleShort] * 1000, kScaleShort, perFile[kScaleLong] * 1000, kScaleLong,
        perFile[kScaleLong] / perFile[kScaleShort], timeWaitAtStart[kScaleShort],
        timeWaitAtStart[kScaleLong]);

    std::map<std::pair<std::string, std::string>, std::vector<double>> times;
    const int rounds = std::max(kSmallRounds, kBigRounds);
    for (int round = 1; round <= rounds; ++round) {
        for (const auto& job : jobs) {
            if (round > job.rounds) {
                continue;
            }
            // Each round starts with the next tool, so none always runs first.
            for (std::size_t k = 0; k < tools.size(); ++k) {
                const auto& tool = tools[(k + static_cast<std::size_t>(round)) % tools.size()];
                const auto seconds = bench.publish(tool, job);
                ok = ok && seconds.has_value();
                if (seconds) {
                    times[{job.name, tool}].push_back(*seconds);
                }
            }
        }
        std::printf("  round %d done\n", round);
    }

    std::printf("\n%-22s", "job");
    for (const auto& tool : tools) {
        std::printf("%12s", tool.c_str());
    }
    std::printf("%18s%14s%8s\n", "quarvel31/curl", "lftp/curl", "rounds");
    for (const auto& job : jobs) {
        std::printf("%-22s", job.name.c_str());
        std::map<std::string, double> m;
        for (const auto& tool : tools) {
            const auto& t = times[{job.name, tool}];
            if (t.empty()) {
                std::printf("%12s", "failed");
                continue;
            }
            m[tool] = median(t);
            std::printf("%10.3f s", m[tool]);
        }
        if (m.count("curl") && m.count("quarvel31")) {
            std::printf("%18.2f", m["quarvel31"] / m["curl"]);
        }
        if (m.count("curl") && m.count("lftp")) {
            std::printf("%14.2f", m["lftp"] / m["curl"]);
        } else {
            std::printf("%14s", "-");
        }
        std::printf("%8d\n", job.rounds);
    }
    std::printf("goal: quarvel31/curl <= 1.00\n");

    return ok ? 0 : 1;
}
