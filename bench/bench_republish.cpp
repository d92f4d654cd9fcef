// SPDX-License-Identifier: GPL-3.0-or-later
// A large site published again over SFTP with nothing changed, beside rsync over ssh on the
// same files and the same loopback OpenSSH server: 10,000 and 100,000 files (BENCH_REPUBLISH_
// FILES names other counts) of up to 1 KiB in folders of 1,000, the batch mode with kept
// folders, changed files only and its server check. Both first publish the site, then
// publish it again three times; printed are the medians (and spread) of the time, the CPU
// (user and system) and the peak memory of each. Goals: the republish at most 1.0 x
// rsync's time, its CPU linear in the number of files; memory at most 0.4 KB a file beyond
// the program's start, 70 MB at 100,000 files. The server runs as the user running this.
// BENCH_REPUBLISH_BASELINE names another build of the program (an earlier one, say) to run
// beside it on the same site and server, its figures printed next to this one's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "session/SessionState.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;
constexpr int kPerFolder = 1000;

struct Cost {
    double seconds = 0, cpu = 0, megabytes = 0;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs a program to its end with `environment` added to this one's, its output thrown
// away; its cost, or nothing when it failed.
std::optional<Cost> measure(std::vector<std::string> args,
                            const std::vector<std::string>& environment) {
    std::vector<std::string> variables = environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const std::string& mine) { return mine.starts_with(name + "="); })) {
            variables.push_back(v);
        }
    }
    std::vector<char*> argv = execArgs(args);
    std::vector<char*> envp = execArgs(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::printf("  %s could not be started\n", args[0].c_str());
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const Cost cost{std::chrono::duration<double>(Clock::now() - start).count(),
                    seconds(usage.ru_utime) + seconds(usage.ru_stime),
                    static_cast<double>(usage.ru_maxrss) / 1024.0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("  %s: exit status %d\n", args[0].c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return std::nullopt;
    }
    return cost;
}

struct Figure {
    Cost median, low, high;
};

Figure figureOf(std::vector<Cost> costs) {
    Figure f;
    for (double Cost::*field : {&Cost::seconds, &Cost::cpu, &Cost::megabytes}) {
        std::vector<double> values;
        for (const Cost& c : costs) {
            values.push_back(c.*field);
        }
        std::sort(values.begin(), values.end());
        f.median.*field = values[values.size() / 2];
        f.low.*field = values.front();
        f.high.*field = values.back();
    }
    return f;
}

void print(const std::string& who, const std::optional<Cost>& first,
           const std::optional<Figure>& again) {
    if (!first || !again) {
        std::printf("  %-22s failed\n", who.c_str());
        return;
    }
    std::printf(
        "  %-22s first %7.2f s %6.1f MB | again %6.3f s (%.3f-%.3f), CPU %6.3f s, %6.1f MB\n",
        who.c_str(), first->seconds, first->megabytes, again->median.seconds, again->low.seconds,
        again->high.seconds, again->median.cpu, again->median.megabytes);
}

class Bench {
public:
    // rsync runs its server side as a command: no SFTP alone for this server.
    Bench() : m_server({"ed25519"}, OpenSshTestServer::Login::KeysOnly, "ForceCommand none\n") {
        fs::create_directories(m_home.path() / ".ssh");
        writeBytes(m_home.path() / ".ssh" / "known_hosts", m_server.knownHostsLines());
        runToEnd({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_home.file("key")},
                 {.in = "/dev/null", .out = "/dev/null", .err = ""});
        m_server.authorize(readBytes(m_home.file("key.pub")));
        fs::create_directories(m_home.path() / "config" / "quarvel31");
    }

    // A site of `count` files; its folder.
    fs::path makeSite(int count) {
        const fs::path site = m_local.path() / ("site" + std::to_string(count));
        for (int i = 0; i < count; ++i) {
            const fs::path folder = site / ("part" + std::to_string(i / kPerFolder));
            if (i % kPerFolder == 0) {
                fs::create_directories(folder);
            }
            writeBytes(folder / ("page" + std::to_string(i) + ".htm"),
                       std::string(static_cast<std::size_t>(i % 1024), 'a' + i % 26));
        }
        return site;
    }

    std::optional<Cost> quarvel(const fs::path& site, const std::string& remote,
                                const std::string& program = QUARVEL_BINARY) {
        const std::string session = m_local.file(remote + ".wu");
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        s.publishList.addAll({site.string() + "/"});
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        std::ostringstream settings;
        settings << "[[site]]\nserver = \"" << m_server.address() << "\"\nuser = \""
                 << m_server.user() << "\"\ndirectory = \"" << remote
                 << "\"\nkeep_folders = true\nsite_folder = \"" << site.string()
                 << "\"\nchanged_only = true\nconnections = " << m_connections << "\n";
        writeBytes(m_home.path() / "config" / "quarvel31" / "sites.toml", settings.str());
        fs::permissions(m_home.path() / "config" / "quarvel31" / "sites.toml",
                        fs::perms::owner_read | fs::perms::owner_write);
        return measure(
            {program, "--publish", session, "--quiet", "--identity", m_home.file("key")},
            {"HOME=" + m_home.path().string(), "XDG_CONFIG_HOME=" + m_home.file("config"),
             "XDG_STATE_HOME=" + m_home.file("state"), "SSH_AUTH_SOCK="});
    }

    std::optional<Cost> rsync(const fs::path& site, const std::string& remote) {
        const std::string ssh =
            "ssh -p " + std::to_string(m_server.port()) + " -i " + m_home.file("key") +
            " -o UserKnownHostsFile=" + (m_home.path() / ".ssh" / "known_hosts").string() +
            " -o BatchMode=yes";
        return measure(
            {"rsync", "-a", "-e", ssh, site.string() + "/",
             m_server.user() + "@127.0.0.1:" + (m_server.root() / remote).string() + "/"},
            {"HOME=" + m_home.path().string()});
    }

    // Whether the server holds the site whole under `remote`.
    bool holds(const fs::path& site, const std::string& remote) const {
        for (const auto& entry : fs::recursive_directory_iterator(site)) {
            if (entry.is_regular_file() &&
                readBytes(m_server.root() / remote / fs::relative(entry.path(), site)) !=
                    readBytes(entry.path())) {
                return false;
            }
        }
        return true;
    }

    void makeFolder(const std::string& name) const { m_server.makeFolder(name); }
    void setConnections(int connections) { m_connections = connections; }

private:
    int m_connections = 1;
    OpenSshTestServer m_server;
    TempDir m_home, m_local;
};

template <typename Publish>
std::pair<std::optional<Cost>, std::optional<Figure>> firstThenAgain(Publish publish) {
    const auto first = publish();
    std::vector<Cost> again;
    for (int round = 0; first && round < kRounds; ++round) {
        const auto cost = publish();
        if (!cost) {
            return {first, std::nullopt};
        }
        again.push_back(*cost);
    }
    if (!first) {
        return {first, std::nullopt};
    }
    return {first, figureOf(again)};
}

}  // namespace

int main() {
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
        std::printf("bench_republish left out: %s\n", why->c_str());
        return 0;
    }
    if (runToEnd({"sh", "-c", "command -v rsync"},
                 {.in = "/dev/null", .out = "/dev/null", .err = ""}) != 0) {
        std::printf("bench_republish left out: rsync is not installed\n");
        return 0;
    }
    std::vector<int> counts = {10'000, 100'000};
    if (const char* given = std::getenv("BENCH_REPUBLISH_FILES")) {
        counts.clear();
        std::istringstream in(given);
        for (int n = 0; in >> n;) {
            counts.push_back(n);
        }
    }
    const char* const baseline = std::getenv("BENCH_REPUBLISH_BASELINE");
    Bench bench;
    bool ok = true;
    std::printf(
        "SFTP to OpenSSH's sshd on 127.0.0.1, nothing changed; medians (and spread) of %d\n",
        kRounds);
    std::map<int, std::optional<double>> baseCpuPerFile;  // by connections
    for (const int count : counts) {
        const fs::path site = bench.makeSite(count);
        std::printf("%d files:\n", count);
        const std::string theirs = "r" + std::to_string(count);
        bench.makeFolder(theirs);
        const auto [rFirst, rAgain] = firstThenAgain([&] { return bench.rsync(site, theirs); });
        print("rsync -a", rFirst, rAgain);
        for (const int connections : {1, 8}) {
            const std::string ours =
                "q" + std::to_string(count) + "-" + std::to_string(connections);
            bench.makeFolder(ours);
            bench.setConnections(connections);
            if (baseline != nullptr && *baseline != '\0') {
                const std::string before = "b" + ours;
                bench.makeFolder(before);
                const auto [bFirst, bAgain] =
                    firstThenAgain([&] { return bench.quarvel(site, before, baseline); });
                print("baseline, " + std::to_string(connections) + " conn.", bFirst, bAgain);
                if (bAgain && rAgain) {
                    std::printf("    baseline again / rsync's: %.2f; CPU %.1f us a file\n",
                                bAgain->median.seconds / rAgain->median.seconds,
                                bAgain->median.cpu / count * 1e6);
                }
            }
            const auto [qFirst, qAgain] = firstThenAgain([&] { return bench.quarvel(site, ours); });
            print("quarvel31, " + std::to_string(connections) + " conn.", qFirst, qAgain);
            if (!bench.holds(site, ours)) {
                std::printf("  the server does not hold quarvel31's copy whole\n");
                ok = false;
            }
            if (!qAgain || !rAgain || !qFirst) {
                ok = false;
                continue;
            }
            const double ratio = qAgain->median.seconds / rAgain->median.seconds;
            const double cpuPerFile = qAgain->median.cpu / count;
            std::printf("    again / rsync's: %.2f (goal <= 1.0); CPU %.1f us a file", ratio,
                        cpuPerFile * 1e6);
            auto& base = baseCpuPerFile[connections];
            if (base) {
                std::printf(", %.2f x the first count's (goal: about 1)", cpuPerFile / *base);
            } else {
                base = cpuPerFile;
            }
            std::printf("\n    peak memory of the first publish: %.0f bytes a file beyond 30 MB\n",
                        std::max(0.0, qFirst->megabytes - 30.0) * 1024 * 1024 / count);
            ok = ok && ratio <= 1.0;
        }
    }
    return ok ? 0 : 1;
}
