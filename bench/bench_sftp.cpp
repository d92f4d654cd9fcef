// SPDX-License-Identifier: GPL-3.0-or-later
// Publishes over SFTP to a loopback OpenSSH server with the batch mode (libssh) and with
// the curl tool (libcurl's SFTP on libssh2), one connection each, taking turns in every
// round, and prints the median times side by side. The server has an Ed25519 key besides
// its RSA key, since libssh2 1.10 cannot log in to OpenSSH 9 with an RSA key alone.
// Needs root (the server logs in a system account made for the run).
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

constexpr int kSmallFiles = 1000;
constexpr std::size_t kSmallSize = 4 * 1024;
constexpr std::size_t kBigSize = 256u * 1024 * 1024;

struct Job {
    std::string name;
    std::vector<std::string> files;  // full local paths
    std::size_t bytesEach;
    int rounds;
};

int runProgram(std::vector<std::string> args, const std::string& input,
               const std::vector<std::string>& environment = {}) {
    return runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
}

void writeFile(const fs::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(1024 * 1024, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

class Bench {
public:
    Bench() : m_server({"rsa", "ed25519"}) {
        fs::create_directories(m_home.path() / ".ssh");
        writeBytes(m_home.path() / ".ssh" / "known_hosts", m_server.knownHostsLines());
    }

    std::vector<std::string> makeFiles(const std::string& folder, int count, std::size_t size) {
        std::vector<std::string> files;
        fs::create_directories(m_local.path() / folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file%05d.bin", i);
            const fs::path path = m_local.path() / folder / name;
            writeFile(path, size, static_cast<char>('a' + i % 26));
            files.push_back(path.string());
        }
        return files;
    }

    // Seconds for one tool to publish the job into a fresh remote folder; nothing when it
    // failed, stored the wrong files or logged in more than once.
    std::optional<double> publish(const std::string& tool, const Job& job) {
        const std::string remote = "run" + std::to_string(m_runs++);
        m_server.makeFolder(remote);
        const int loginsBefore = m_server.loginCount();
        const auto start = Clock::now();
        const int status = tool == "quarvel31" ? runQuarvel(job, remote) : runCurl(job, remote);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
        return runProgram(
            {QUARVEL_BINARY, "--publish", session, "--password-stdin"}, password,
            {"HOME=" + m_home.path().string(), "XDG_CONFIG_HOME=" + m_home.file("config")});
    }

    // One curl process with every file in its configuration keeps one connection.
    int runCurl(const Job& job, const std::string& remote) {
        const std::string config = m_local.file("curl.cfg");
        {
            std::ofstream out(config);
            out << "silent\nshow-error\nknownhosts = \"" << m_home.file(".ssh/known_hosts")
                << "\"\nuser = \"" << m_server.user() << ':' << m_server.password() << "\"\n";
            for (const auto& file : job.files) {
                out << "upload-file = \"" << file
                    << "\"\nurl = \"sftp://127.0.0.1:" << m_server.port() << "/~/" << remote
                    << "/\"\n";
            }
        }
        return runProgram({"curl", "-K", config}, "/dev/null");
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

    OpenSshTestServer m_server;
    TempDir m_home;
    TempDir m_local;
    int m_runs = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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

}  // namespace

int main() {
    if (const auto why = OpenSshTestServer::unavailable()) {
        std::printf("skipped: %s\n", why->c_str());
        return 0;
    }
    if (runProgram({"sh", "-c", "command -v curl >/dev/null"}, "/dev/null") != 0) {
        std::printf("skipped: the curl tool is not installed\n");
        return 0;
    }
    const std::string folder = useMemoryFolders();
    Bench bench;
    const std::vector<std::string> tools = {"quarvel31", "curl"};
    const std::vector<Job> jobs = {
        {"1000 files of 4 KiB", bench.makeFiles("small", kSmallFiles, kSmallSize), kSmallSize, 3},
        {"1 file of 256 MiB", bench.makeFiles("big", 1, kBigSize), kBigSize, 5},
    };
    std::printf(
        "publish over SFTP to OpenSSH's sshd on 127.0.0.1, one connection each; the tools take "
        "turns in every round, each round led by the next; medians; files under %s\n",
        folder.c_str());

    bool ok = true;
    std::map<std::pair<std::string, std::string>, std::vector<double>> times;
    for (int round = 1; round <= 5; ++round) {
        for (const auto& job : jobs) {
            if (round > job.rounds) {
                continue;
            }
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

    std::printf("\n%-22s%14s%14s%16s%8s\n", "job", "quarvel31", "curl", "quarvel31/curl", "rounds");
    for (const auto& job : jobs) {
        std::printf("%-22s", job.name.c_str());
        std::map<std::string, double> m;
        for (const auto& tool : tools) {
            const auto& t = times[{job.name, tool}];
            if (t.empty()) {
                std::printf("%14s", "failed");
                continue;
            }
            m[tool] = median(t);
            std::printf("%12.3f s", m[tool]);
        }
        if (m.count("curl") && m.count("quarvel31")) {
            std::printf("%16.2f", m["quarvel31"] / m["curl"]);
        }
        std::printf("%8d\n", job.rounds);
    }
    std::printf("goal: the 256 MiB file not much slower than curl (quarvel31/curl near 1)\n");
    return ok ? 0 : 1;
}
