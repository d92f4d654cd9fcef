// SPDX-License-Identifier: GPL-3.0-or-later
// Publishes over SFTP to a loopback OpenSSH server with the batch mode and with OpenSSH's
// own sftp client (batch "put"), one connection each, taking turns in every round, and
// prints the median times and the CPU time per MiB (user and system, the client's side
// alone) side by side. Both log in with a key of the bench's own, to a server that runs as
// the user running the bench: no root needed.
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "session/SessionState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The small job is 1,000 × 4 KiB, about 3.9 MiB, so the work done for each file weighs heavily; in
// the single big file the transfer itself dominates.
constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallSize = 4 * 1024;
constexpr std::size_t kBigSize = 256u * 1024 * 1024;

struct Job {
    std::string name;
    std::vector<std::string> files;  // full local paths
    std::size_t bytesEach;
    // The loop in main stops after round 5, so a higher number here would have no effect.
    int rounds;
};

int runProgram(std::vector<std::string> args, const std::string& input,
               const std::vector<std::string>& environment = {}) {
    return runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
}

// Writes in pieces of up to 1 MiB: a 4 KiB file takes one write, the 256 MiB file takes 256. A
// size of zero leaves an empty file.
void writeFile(const fs::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1024 * 1024, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for, and its total only
// grows. The cost of one tool is therefore the difference between a reading before it starts and
// one after it has been waited for.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
};

class Bench {
public:
    // The order matters: ssh-keygen puts key.pub beside the key, and authorize needs that file's
    // content. The .ssh folder must exist before known_hosts is written into it.
    Bench() : m_server({"ed25519"}, OpenSshTestServer::Login::KeysOnly) {
        fs::create_directories(m_home.path() / ".ssh");
        writeBytes(m_home.path() / ".ssh" / "known_hosts", m_server.knownHostsLines());
        runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_home.file("key")},
                   "/dev/null");
        m_server.authorize(readBytes(m_home.file("key.pub")));
    }

    std::vector<std::string> makeFiles(const std::string& folder, int count, std::size_t size) {
        std::vector<std::string> files;
        fs::create_directories(m_local.path() / folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file%05d.bin", i);
            const fs::path path = m_local.path() / folder / name;
            // The fill letter cycles through the alphabet: file 0 holds 'a', file 25 'z' and file
            // 26 'a' again.
            writeFile(path, size, static_cast<char>('a' + i % 26));
            files.push_back(path.string());
        }
        return files;
    }

    // Seconds and CPU seconds for one tool to publish the job into a fresh remote folder;
    // nothing when it failed, stored the wrong files or logged in more than once.
    std::optional<Figures> publish(const std::string& tool, const Job& job) {
        // The counter goes up on every call, failed ones included, so no two runs share a remote
        // folder and the count in allStored sees only this run's files.
        const std::string remote = "run" + std::to_string(m_runs++);
        m_server.makeFolder(remote);
        const int loginsBefore = m_server.loginCount();
        const double cpuBefore = childCpuSeconds();
        const auto start = Clock::now();
        const int status = tool == "quarvel31" ? runQuarvel(job, remote) : runSftp(job, remote);
        // The clock is read as soon as the tool has ended, so counting logins, checking the files
        // and deleting them stay out of the time.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = childCpuSeconds() - cpuBefore;
        const int logins = m_server.loginCount() - loginsBefore;
        const bool stored = allStored(job, remote);
        // Deleted only after allStored has looked at it. Without this, each big run would leave
        // another 256 MiB behind and outgrow the room that useMemoryFolders asks for.
        fs::remove_all(m_server.root() / remote);
        if (status != 0 || !stored || logins != 1) {
            std::printf("  %s on %s: exit %d, %s, %d logins\n", tool.c_str(), job.name.c_str(),
                        status, stored ? "all stored" : "NOT all stored", logins);
            return std::nullopt;
        }
        return Figures{seconds, cpu};
    }

private:
    // Writes a session file with the job's files in its publish list and runs the program on it.
    // No password is set; the login uses the key given with --identity.
    int runQuarvel(const Job& job, const std::string& remote) {
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        s.logFilePath = m_local.file("publish.log");
        s.publishList.addAll(job.files);
        // Each run starts without the log of the run before. Removing a file that does not exist
        // is not an error here.
        fs::remove(s.logFilePath);
        const std::string session = m_local.file("bench.wu");
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        // HOME points at the temporary home where the constructor put known_hosts, so the run does
        // not depend on the user's own settings.
        return runProgram({QUARVEL_BINARY, "--publish", session, "--identity", m_home.file("key")},
                          "/dev/null",
                          {"HOME=" + m_home.path().string(),
                           "XDG_CONFIG_HOME=" + m_home.file("config"), "SSH_AUTH_SOCK="});
    }

    // One sftp process with a "put" for every file keeps one connection.
    int runSftp(const Job& job, const std::string& remote) {
        const std::string batch = m_local.file("sftp.batch");
        {
            // The inner block closes the stream, which flushes it, before sftp opens the batch
            // file. Without it, the last puts could still sit in the buffer.
            std::ofstream out(batch);
            for (const auto& file : job.files) {
                // The slash after the folder makes it the target directory, so each file keeps its
                // local name.
                out << "put \"" << file << "\" \"" << remote << "/\"\n";
            }
        }
        // "-F none" keeps the user's ssh configuration out, "IdentityAgent=none" keeps the agent's
        // keys out, and BatchMode makes ssh fail where it would otherwise wait for an answer. In
        // batch mode sftp stops at a failed put and exits with an error, which publish sees as the
        // status.
        return runProgram(
            {"sftp", "-q", "-b", batch, "-i", m_home.file("key"), "-P",
             std::to_string(m_server.port()), "-o",
             "UserKnownHostsFile=" + m_home.file(".ssh/known_hosts"), "-o", "IdentityAgent=none",
             "-o", "BatchMode=yes", "-F", "none", m_server.user() + "@127.0.0.1"},
            "/dev/null");
    }

    // Judges by size and number: each entry must have the job's size, and there must be as many
    // entries as files. One extra or missing file fails the run.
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

    // Declared first, so the server is built before the two folders and destroyed after them.
    OpenSshTestServer m_server;
    TempDir m_home;
    TempDir m_local;
    int m_runs = 0;
};

// Works on its own copy, so the caller's order is kept. It needs at least one value. An odd count
// gives the middle one; an even count gives the upper of the two in the middle, so 1, 2, 3, 4
// gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Keeps the disk's write-back out of the figures: the local files and the server's folder
// go to memory when /dev/shm has room for them.
std::string useMemoryFolders() {
    struct statvfs fs {};
    // 3 × 256 MiB = 768 MiB. The local big file and one remote copy take 512 MiB, and the rest
    // leaves room for the small files, about 3.9 MiB on each side.
    const unsigned long long needed = 3ull * kBigSize;
    if (::statvfs("/dev/shm", &fs) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > needed) {
        ::setenv("TMPDIR", "/dev/shm", 1);
        return "/dev/shm";
    }
    return fs::temp_directory_path().string();
}

}  // namespace

int main() {
    // A missing server or client counts as skipped, not failed, so the exit status is 0.
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
        std::printf("skipped: %s\n", why->c_str());
        return 0;
    }
    if (runProgram({"sh", "-c", "command -v sftp >/dev/null"}, "/dev/null") != 0) {
        std::printf("skipped: OpenSSH's sftp client is not installed\n");
        return 0;
    }
    // Must come before Bench is built, because its temporary folders are created in its
    // constructor and a later change of TMPDIR would not move them.
    const std::string folder = useMemoryFolders();
    Bench bench;
    const std::vector<std::string> tools = {"quarvel31", "sftp"};
    const std::vector<Job> jobs = {
        {"1000 files of 4 KiB", bench.makeFiles("small", kSmallFiles, kSmallSize), kSmallSize, 3},
        {"1 file of 256 MiB", bench.makeFiles("big", 1, kBigSize), kBigSize, 5},
    };
    std::printf(
        "publish over SFTP to OpenSSH's sshd on 127.0.0.1, one connection each; the tools take "
        "turns in every round, each round led by the next; medians; files under %s\n",
        folder.c_str());

    bool ok = true;
    std::map<std::pair<std::string, std::string>, std::vector<Figures>> figures;
    for (int round = 1; round <= 5; ++round) {
        for (const auto& job : jobs) {
            if (round > job.rounds) {
                continue;
            }
            for (std::size_t k = 0; k < tools.size(); ++k) {
                // The round number shifts the starting tool: in round 1 sftp goes first, in round
                // 2 quarvel31, and so on, so neither always runs first.
                const auto& tool = tools[(k + static_cast<std::size_t>(round)) % tools.size()];
                const auto measured = bench.publish(tool, job);
                // A failed run does not stop the others, but ok stays false from then on and makes
                // the exit status 1.
                ok = ok && measured.has_value();
                if (measured) {
                    figures[{job.name, tool}].push_back(*measured);
                }
            }
        }
        std::printf("  round %d done\n", round);
    }

    std::printf("\n%-22s%12s%12s%10s%16s%16s%8s\n", "job", "quarvel31", "sftp", "ratio",
                "CPU ms/MiB q31", "CPU ms/MiB sftp", "rounds");
    for (const auto& job : jobs) {
        std::printf("%-22s", job.name.c_str());
        std::map<std::string, double> time, cpu;
        const double mib = static_cast<double>(job.bytesEach * job.files.size()) / (1 << 20);
        for (const auto& tool : tools) {
            // Looking up a pair that never succeeded creates an empty list, which prints as
            // "failed". A tool with some good rounds gets the median of those.
            const auto& f = figures[{job.name, tool}];
            if (f.empty()) {
                std::printf("%12s", "failed");
                continue;
            }
            std::vector<double> t, c;
            for (const Figures& one : f) {
                t.push_back(one.seconds);
                c.push_back(one.cpu);
            }
            // The two medians are taken separately, so they can come from different rounds.
            time[tool] = median(t);
            cpu[tool] = median(c);
            std::printf("%10.3f s", time[tool]);
        }
        // A ratio needs both tools. Times of 0.9 s and 1.2 s give 0.75, and below 1 means
        // quarvel31 was faster. CPU time is spread over the job's size: 2 s for 256 MiB is 1000 ×
        // 2 / 256 = 7.8 ms per MiB.
        if (time.size() == 2) {
            std::printf("%10.2f%16.1f%16.1f", time["quarvel31"] / time["sftp"],
                        1000 * cpu["quarvel31"] / mib, 1000 * cpu["sftp"] / mib);
        }
        std::printf("%8d\n", job.rounds);
    }
    std::printf("goal: the 256 MiB file at most as slow as OpenSSH's sftp (ratio <= 1.0)\n");
    // The status tells whether every run succeeded; the ratio does not affect it.
    return ok ? 0 : 1;
}
