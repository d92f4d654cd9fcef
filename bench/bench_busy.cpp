// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing on a busy machine: 300 files of 1 to 32 KiB to vsftpd on loopback in clear
// text, with 1 and with 4 connections, the batch mode beside lftp's `mirror -R -P N` on the
// same files, first on a quiet machine and then while busy loops (20 unless
// BENCH_BUSY_LOOPS says otherwise) spin on every core. A connection that waits out a timer
// instead of its sockets loses a scheduler tick at every hand-off there, so this shows
// what the quiet machine hides. Goals: busy, at most 1.5 x lftp's time on 1 and on 4
// connections; quiet, no slower than before. Medians and spread of 3 rounds.
// vsftpd logs in a local account of the benchmark's own, so this needs root.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "session/SessionState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 300;
constexpr int kRounds = 3;

struct Local {
    fs::path path;
    std::string bytes;
};

std::vector<Local> makeSite(const fs::path& folder) {
    fs::create_directories(folder);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> size(1024, 32 * 1024);
    std::vector<Local> files;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page%03d.htm", i);
        Local file{folder / name, randomBytes(size(random), static_cast<unsigned>(i))};
        writeBytes(file.path, file.bytes);
        files.push_back(std::move(file));
    }
    return files;
}

// Busy loops on every core for as long as the object lives.
class Load {
public:
    explicit Load(int loops) {
        for (int i = 0; i < loops; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) {
                    spin = spin + 1;
                }
            }
            if (pid > 0) {
                m_pids.push_back(pid);
            }
        }
    }
    ~Load() {
        for (const pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> m_pids;
};

class Runner {
public:
    Runner(const VsftpdTestServer& server, const std::vector<Local>& site)
        : m_server(server), m_site(site) {
        std::ofstream(m_local.file("password")) << server.password() << '\n';
    }

    // Seconds for the batch mode to publish the site into a fresh folder, or nothing when
    // it failed or the server does not hold every file whole.
    std::optional<double> quarvel(int connections) {
        const std::string remote = fresh();
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        std::vector<std::string> entries;
        for (const Local& file : m_site) {
            entries.push_back(file.path.string());
        }
        s.publishList.addAll(std::move(entries));
        const std::string session = m_local.file("bench.wu");
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        return timed({QUARVEL_BINARY, "--publish", session, "--quiet", "--connections",
                      std::to_string(connections), "--password-stdin"},
                     m_local.file("password"),
                     {"HOME=" + m_local.file("home"), "XDG_CONFIG_HOME=" + m_local.file("config"),
                      "XDG_STATE_HOME=" + m_local.file("state")},
                     remote);
    }

    std::optional<double> lftp(int connections) {
        const std::string remote = fresh();
        const std::string script = "set cmd:fail-exit yes; set ftp:passive-mode on; open -u " +
                                   m_server.user() + "," + m_server.password() + " ftp://" +
                                   m_server.authority() + "; mirror -R -P " +
                                   std::to_string(connections) + " " +
                                   m_site.front().path.parent_path().string() + " " + remote;
        // lftp logs every transfer on standard error.
        return timed({"lftp", "-c", script}, "/dev/null", {"HOME=" + m_local.file("home")}, remote,
                     "/dev/null");
    }

private:
    std::string fresh() {
        const std::string remote = "run" + std::to_string(m_runs++);
        fs::create_directory(m_server.root() / remote);
        fs::permissions(m_server.root() / remote, fs::perms::all);
        return remote;
    }

    std::optional<double> timed(std::vector<std::string> args, const std::string& input,
                                const std::vector<std::string>& environment,
                                const std::string& remote, const std::string& errors = "") {
        const auto start = Clock::now();
        const int status = runToEnd(std::move(args),
                                    {.in = input, .out = "/dev/null", .err = errors}, environment);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bool whole = status == 0;
        for (const Local& file : m_site) {
            whole =
                whole && readBytes(m_server.root() / remote / file.path.filename()) == file.bytes;
        }
        fs::remove_all(m_server.root() / remote);
        if (!whole) {
            std::printf("  exit status %d, or not every file stored whole\n", status);
            return std::nullopt;
        }
        return seconds;
    }

    const VsftpdTestServer& m_server;
    const std::vector<Local>& m_site;
    TempDir m_local;
    int m_runs = 0;
};

struct Figure {
    double median, low, high;
};

template <typename Run>
std::optional<Figure> roundsOf(Run run) {
    std::vector<double> seconds;
    for (int round = 0; round < kRounds; ++round) {
        const auto s = run();
        if (!s) {
            return std::nullopt;
        }
        seconds.push_back(*s);
    }
    std::sort(seconds.begin(), seconds.end());
    return Figure{seconds[seconds.size() / 2], seconds.front(), seconds.back()};
}

void print(const char* who, const std::optional<Figure>& f) {
    if (f) {
        std::printf("  %-26s%9.3f s  (%.3f to %.3f)\n", who, f->median, f->low, f->high);
    } else {
        std::printf("  %-26s   failed\n", who);
    }
}

}  // namespace

int main() {
    if (const auto why = VsftpdTestServer::unavailable()) {
        std::printf("bench_busy left out: %s\n", why->c_str());
        return 0;
    }
    const bool haveLftp = runToEnd({"sh", "-c", "command -v lftp"},
                                   {.in = "/dev/null", .out = "/dev/null", .err = ""}) == 0;
    if (!haveLftp) {
        std::printf("bench_busy left out: lftp is not installed\n");
        return 0;
    }
    const char* loopsText = std::getenv("BENCH_BUSY_LOOPS");
    const int loops = loopsText != nullptr ? std::atoi(loopsText) : 20;

    TempDir files;
    const auto site = makeSite(files.path() / "site");
    const TestCertificates::Pair certificate = TestCertificates::get().selfSigned();
    VsftpdTestServer server(VsftpdTestServer::Tls::None, certificate);
    Runner runner(server, site);
    bool ok = true;
    std::printf("%d files of 1 to 32 KiB to vsftpd on 127.0.0.1, medians (and spread) of %d\n",
                kFiles, kRounds);
    for (const bool busy : {false, true}) {
        std::printf(busy ? "busy (%d loops on %ld cores):\n" : "quiet:\n", loops,
                    sysconf(_SC_NPROCESSORS_ONLN));
        for (const int connections : {1, 4}) {
            std::optional<Figure> ours, theirs;
            {
                std::optional<Load> load;
                if (busy) {
                    load.emplace(loops);
                }
                ours = roundsOf([&] { return runner.quarvel(connections); });
                theirs = roundsOf([&] { return runner.lftp(connections); });
            }
            const std::string n = std::to_string(connections);
            print(("quarvel31, " + n + " connection" + (connections == 1 ? "" : "s")).c_str(),
                  ours);
            print(("lftp mirror -R -P " + n).c_str(), theirs);
            if (ours && theirs) {
                const double ratio = ours->median / theirs->median;
                std::printf("  quarvel31 / lftp: %.2f%s\n", ratio, busy ? " (goal <= 1.5)" : "");
                ok = ok && (!busy || ratio <= 1.5);
            } else {
                ok = false;
            }
        }
    }
    return ok ? 0 : 1;
}
