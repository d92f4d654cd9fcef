// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP client's CPU on loopback vsftpd, with the batch mode:
//  - FTP over TLS: 152 files with 1, 4 and 8 connections, the batch mode's user CPU and wall
//    time beside lftp's `mirror -R -P 4` on the same files (goals: user CPU <= 1 s whatever
//    the connections; wall time with 4 connections <= lftp's);
//  - clear text, one connection: user CPU per file at 1,000 and at 50,000 files (goal: the
//    longer run's cost per file <= 1.1 x the shorter's).
// vsftpd logs in a local account of the test's own, so this needs root; without it the
// benchmark says so and ends.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Every figure takes the same path: Runner makes an empty remote folder, measure times one child
// process, and check compares what the server holds with what was sent before it removes the
// folder. A failure on the way becomes an empty optional, which main prints and, for the batch
// mode's runs, folds into its exit status. The local files are made beforehand, so their cost
// stays out of the timed span.
constexpr int kTlsFiles = 152;
constexpr std::size_t kTlsSize = 16 * 1024;
constexpr int kRounds = 3;
constexpr int kShort = 1000;
constexpr int kLongDefault = 50'000;
constexpr std::size_t kSmallSize = 1024;

struct Cost {
    double user = 0;  // seconds of user CPU
    double wall = 0;  // seconds
};

// RUSAGE_CHILDREN is a running total over children that have ended and been waited for. A caller
// therefore needs the difference of two readings, with no other child reaped in between.
double childUserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// Runs a program to its end; its cost, or nothing when it failed.
std::optional<Cost> measure(std::vector<std::string> args, const std::string& input,
                            const std::vector<std::string>& environment = {}) {
    const double userBefore = childUserSeconds();
    const auto start = Clock::now();
    const int status =
        runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
    // The CPU total is read only after runToEnd has returned, since a child still running would
    // add nothing to it. Braces evaluate left to right, so the clock is read last.
    const Cost cost{childUserSeconds() - userBefore,
                    std::chrono::duration<double>(Clock::now() - start).count()};
    if (status != 0) {
        std::printf("  exit status %d\n", status);
        return std::nullopt;
    }
    return cost;
}

std::vector<std::string> makeFiles(const fs::path& folder, int count, std::size_t size) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    // One block of bytes serves every file, so contents cannot tell the files apart; allStored
    // goes by count and size.
    const std::string bytes = randomBytes(size, 7);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "page%05d.htm", i);
        const fs::path path = folder / name;
        writeBytes(path, bytes);
        files.push_back(path.string());
    }
    return files;
}

// Demands exactly the expected files: a short file, a subfolder or one file too many fails the run
// just as a missing one does.
bool allStored(const fs::path& folder, std::size_t count, std::size_t size) {
    std::size_t stored = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.file_size() != size) {
            return false;
        }
        ++stored;
    }
    return stored == count;
}

// Keeps only a reference to the server, which must outlive it. The password, session file, keys
// and log live in its own temporary folder, and m_runs numbers the remote folders so that no two
// runs share one.
class Runner {
public:
    explicit Runner(const VsftpdTestServer& server) : m_server(server) {
        // The temporary stream closes at the end of this statement, so the password is on disk
        // before a child reads it as standard input.
        std::ofstream(m_local.file("password")) << server.password() << '\n';
    }

    // The batch mode publishing `files` into a fresh remote folder.
    std::optional<Cost> quarvel(const std::vector<std::string>& files, int connections,
                                const std::string& fingerprint, std::size_t size) {
        const std::string remote = fresh();
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        s.logFilePath = m_local.file("publish.log");
        s.publishList.addAll(files);
        // Every run starts without the log of the one before, so none inherits a file that has
        // grown.
        fs::remove(s.logFilePath);
        const std::string session = m_local.file("bench.wu");
        // The session file is written anew for each run because the remote folder changes; it is
        // done before measure starts the clock.
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        std::vector<std::string> args = {QUARVEL_BINARY,    "--publish",
                                         session,           "--quiet",
                                         "--connections",   std::to_string(connections),
                                         "--password-stdin"};
        // The clear-text run passes an empty fingerprint and so gets no --trust option.
        if (!fingerprint.empty()) {
            args.insert(args.end(), {"--trust", fingerprint});
        }
        // Configuration and state folders inside the temporary folder keep the user's own settings
        // out of the figures.
        auto cost = measure(args, m_local.file("password"),
                            {"XDG_CONFIG_HOME=" + m_local.file("config"),
                             "XDG_STATE_HOME=" + m_local.file("state")});
        return check(cost, remote, files.size(), size);
    }

    // lftp mirroring the folder of `files` with 4 connections over TLS.
    std::optional<Cost> lftp(const std::vector<std::string>& files, std::size_t size) {
        const std::string remote = fresh();
        // With cmd:fail-exit a failed command ends lftp with an error status, which measure turns
        // into an empty result. The mirror takes the whole parent folder of the first file, so the
        // list must not be empty and its folder must hold nothing else.
        const std::string script =
            "set cmd:fail-exit yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
            "set ssl:verify-certificate no; set ftp:passive-mode on; open -u " +
            m_server.user() + "," + m_server.password() + " ftp://" + m_server.authority() +
            "; mirror -R -P 4 " + fs::path(files.front()).parent_path().string() + " " + remote;
        auto cost = measure({"lftp", "-c", script}, "/dev/null");
        return check(cost, remote, files.size(), size);
    }

private:
    std::string fresh() {
        const std::string remote = "run" + std::to_string(m_runs++);
        fs::create_directory(m_server.root() / remote);
        // The server writes under the test's account while this process creates the folder, so the
        // folder is opened to all users.
        fs::permissions(m_server.root() / remote, fs::perms::all);
        return remote;
    }

    std::optional<Cost> check(std::optional<Cost> cost, const std::string& remote,
                              std::size_t count, std::size_t size) {
        // The folder has to be counted before it is removed, and it is removed after failed runs
        // too. An empty cost passes through without a second message, as measure has already
        // printed the status.
        const bool stored = allStored(m_server.root() / remote, count, size);
        fs::remove_all(m_server.root() / remote);
        if (cost && !stored) {
            std::printf("  not every file was stored whole\n");
            return std::nullopt;
        }
        return cost;
    }

    const VsftpdTestServer& m_server;
    TempDir m_local;
    int m_runs = 0;
};

// One failed round voids the whole median, so a result always rests on every round. Needs at least
// one run.
std::optional<Cost> medianOf(std::vector<std::optional<Cost>> runs) {
    std::vector<Cost> costs;
    for (const auto& run : runs) {
        if (!run) {
            return std::nullopt;
        }
        costs.push_back(*run);
    }
    // Each field is sorted by itself, so the user and wall medians may come from different rounds.
    // Wall times 1.2, 0.9 and 1.0 sort to 0.9, 1.0, 1.2, and index 3 / 2 = 1 gives 1.0.
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Cost& c : costs) {
            values.push_back(c.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return Cost{middle(&Cost::user), middle(&Cost::wall)};
}

}  // namespace

int main() {
    // A missing requirement counts as left out, not failed, hence status 0.
    if (const auto why = VsftpdTestServer::unavailable()) {
        std::printf("bench_ftp left out: %s\n", why->c_str());
        return 0;
    }
    bool ok = true;
    TempDir files;
    const TestCertificates::Pair certificate = TestCertificates::get().selfSigned();
    const std::string fingerprint = TestCertificates::fingerprint(certificate.certificate);
    const bool haveLftp = runToEnd({"sh", "-c", "command -v lftp"},
                                   {.in = "/dev/null", .out = "/dev/null", .err = ""}) == 0;

    {
        // The block ends this server before the clear-text one is started.
        VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, certificate);
        Runner runner(server);
        const auto tlsFiles = makeFiles(files.path() / "tls", kTlsFiles, kTlsSize);
        std::printf("FTP over TLS to vsftpd on 127.0.0.1: %d files of %zu KiB, medians of %d\n",
                    kTlsFiles, kTlsSize / 1024, kRounds);
        std::printf("%-28s%14s%12s\n", "", "user CPU", "wall");
        std::optional<Cost> fourConnections;
        for (const int connections : {1, 4, 8}) {
            std::vector<std::optional<Cost>> runs;
            for (int round = 0; round < kRounds; ++round) {
                runs.push_back(runner.quarvel(tlsFiles, connections, fingerprint, kTlsSize));
            }
            const auto cost = medianOf(runs);
            // A failed median makes ok false, and the test of cost before the arrow keeps an empty
            // one from being read.
            ok = ok && cost && cost->user <= 1.0;
            if (connections == 4) {
                fourConnections = cost;
            }
            // The padding evens out the plural: 23 characters plus 6, or 24 plus 5, both make 29.
            std::printf("quarvel31, %d connection%s%*s", connections, connections == 1 ? "" : "s",
                        connections == 1 ? 6 : 5, "");
            if (cost) {
                std::printf("%12.3f s%10.3f s\n", cost->user, cost->wall);
            } else {
                std::printf("%14s\n", "failed");
            }
        }
        if (haveLftp) {
            std::vector<std::optional<Cost>> runs;
            for (int round = 0; round < kRounds; ++round) {
                runs.push_back(runner.lftp(tlsFiles, kTlsSize));
            }
            const auto cost = medianOf(runs);
            if (cost) {
                std::printf("lftp mirror -R -P 4        %12.3f s%10.3f s\n", cost->user,
                            cost->wall);
                if (fourConnections) {
                    std::printf("wall, quarvel31 4 connections / lftp -P 4: %.2f\n",
                                fourConnections->wall / cost->wall);
                    ok = ok && fourConnections->wall <= cost->wall;
                }
            } else {
                // A failed lftp leaves ok alone: only the batch mode's results decide the exit
                // status.
                std::printf("lftp mirror -R -P 4        failed\n");
            }
        } else {
            std::printf("(lftp is not installed; left out)\n");
        }
        std::printf(
            "goals: user CPU <= 1 s with any number of connections; wall with 4 "
            "connections <= lftp -P 4's\n\n");
    }

    {
        VsftpdTestServer server(VsftpdTestServer::Tls::None, certificate);
        Runner runner(server);
        std::printf("clear-text FTP to vsftpd on 127.0.0.1, one connection, files of %zu KiB\n",
                    kSmallSize / 1024);
        double perFile[2] = {0, 0};
        int i = 0;
        const char* longFiles = std::getenv("BENCH_FTP_LONG_FILES");  // for a quicker look
        const int kLong = longFiles != nullptr ? std::atoi(longFiles) : kLongDefault;
        for (const int n : {kShort, kLong}) {
            const auto list = makeFiles(files.path() / ("list" + std::to_string(n)), n, kSmallSize);
            const auto cost = runner.quarvel(list, 1, "", kSmallSize);
            ok = ok && cost.has_value();
            // The last 3000 bytes of the server's log are shown; min keeps the start at 0 when the
            // log is shorter.
            if (!cost) {
                const std::string log = server.log();
                std::printf(
                    "  the server's log ends:\n%s\n",
                    log.substr(log.size() - std::min<std::size_t>(log.size(), 3000)).c_str());
            }
            // A run of 1000 files with 0.4 s of user CPU gives 0.0004 s, printed as 0.400 ms. A
            // failed run leaves 0, and ok is already false by then.
            perFile[i] = cost ? cost->user / n : 0;
            std::printf("  %6d files: user CPU %.3f ms per file, wall %.3f s\n", n,
                        perFile[i] * 1000, cost ? cost->wall : 0.0);
            fs::remove_all(files.path() / ("list" + std::to_string(n)));
            ++i;
        }
        // The guard avoids dividing by zero when the short run has no cost. With 0.40 ms and 0.42
        // ms per file the ratio is 1.05, within the goal.
        const double ratio = perFile[0] > 0 ? perFile[1] / perFile[0] : 0;
        ok = ok && ratio <= 1.1;
        std::printf("per file at %d / at %d: %.2f (goal <= 1.10)\n", kLong, kShort, ratio);
    }
    return ok ? 0 : 1;
}
