// SPDX-License-Identifier: GPL-3.0-or-later
// The FTP client's CPU on loopback vsftpd, with the batch mode:
//  - FTP over TLS: 152 files with 1, 4 and 8 connections, the batch mode's user CPU and wall
//    time beside lftp's `mirror -R -P 4` on the same files (goals: user CPU <= 1 s whatever
//    the connections; wall time with 4 connections <= lftp's);
//  - clear text, one connection: user CPU per file at 1,000 and at 50,000 files (goal: the
//    longer run's cost per file <= 1.1 x the shorter's);
//  - clear text, one connection, the pipelined engine beside curl: 1,000 files of 4 KiB and
//    one file of 1 GiB, wall time and CPU (user and system), each stored file compared with
//    its source byte for byte (goals: at most curl's wall time for both, and at most its
//    CPU for the large file). The libcurl engine runs beside them for its figures alone (the
//    hash of what is sent is shared by both engines). BENCH_FTP_OTHER=PATH[:PATH...] measures
//    other builds of quarvel31 (the main branch's, say) beside them in the same run.
// BENCH_FTP_PARTS picks parts by name ("tls", "clear", "pipelined"; all of them unless set);
// BENCH_FTP_ROUNDS sets the rounds of the pipelined part (3).
// vsftpd logs in a local account of the test's own, so this needs root; without it the
// benchmark says so and ends.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
    double user = 0;    // seconds of user CPU
    double wall = 0;    // seconds
    double system = 0;  // seconds of system CPU
    double cpu() const { return user + system; }
    double wallTime() const { return wall; }
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double childUserSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime);
}
double childSystemSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_stime);
}

// Runs a program to its end; its cost, or nothing when it failed.
std::optional<Cost> measure(std::vector<std::string> args, const std::string& input,
                            const std::vector<std::string>& environment = {}) {
    const double userBefore = childUserSeconds();
    const double systemBefore = childSystemSeconds();
    const auto start = Clock::now();
    const int status =
        runToEnd(std::move(args), {.in = input, .out = "/dev/null", .err = ""}, environment);
    const Cost cost{childUserSeconds() - userBefore,
                    std::chrono::duration<double>(Clock::now() - start).count(),
                    childSystemSeconds() - systemBefore};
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

// Whether `folder` holds exactly the files of `sources`, by name, each byte for byte.
bool sameFiles(const fs::path& folder, const std::vector<std::string>& sources) {
    std::size_t stored = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        stored += entry.is_regular_file() ? 1 : 0;
    }
    if (stored != sources.size()) {
        return false;
    }
    std::vector<char> a(1 << 20), b(1 << 20);
    for (const std::string& source : sources) {
        std::ifstream local(source, std::ios::binary);
        std::ifstream remote(folder / fs::path(source).filename(), std::ios::binary);
        if (!remote ||
            fs::file_size(source) != fs::file_size(folder / fs::path(source).filename())) {
            return false;
        }
        while (local) {
            local.read(a.data(), static_cast<std::streamsize>(a.size()));
            remote.read(b.data(), static_cast<std::streamsize>(b.size()));
            if (local.gcount() != remote.gcount() ||
                !std::equal(a.begin(), a.begin() + local.gcount(), b.begin())) {
                return false;
            }
        }
    }
    return true;
}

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

    // `binary` with the FTP engine `engine` publishing `files` on one clear-text connection
    // into a fresh remote folder, every file compared with its source.
    std::optional<Cost> pipelined(const std::vector<std::string>& files, const std::string& binary,
                                  const std::string& engine = "pipelined") {
        const std::string remote = fresh();
        SessionState s;
        s.serverName = m_server.address();
        s.userName = m_server.user();
        s.publishDirectory = remote;
        s.publishList.addAll(files);
        const std::string session = m_local.file("pipelined.wu");
        writeSessionFile(s, session, PasswordProtector(m_local.file("keys")));
        auto cost =
            measure({binary, "--publish", session, "--quiet", "--all", "--ftp-engine", engine,
                     "--password-stdin"},
                    m_local.file("password"),
                    {"HOME=" + m_local.file("home"), "XDG_CONFIG_HOME=" + m_local.file("config"),
                     "XDG_STATE_HOME=" + m_local.file("state")});
        return checkWhole(cost, remote, files);
    }

    // curl sending `files` one after another on one connection, as `-T "{a,b,...}"` does.
    std::optional<Cost> curl(const std::vector<std::string>& files) {
        const std::string remote = fresh();
        std::string list;
        for (const std::string& file : files) {
            list += (list.empty() ? "{" : ",") + file;
        }
        list += "}";
        auto cost =
            measure({"curl", "-s", "-S", "--user", m_server.user() + ":" + m_server.password(),
                     "-T", list, "ftp://" + m_server.authority() + "/" + remote + "/"},
                    "/dev/null", {"HOME=" + m_local.file("home")});
        return checkWhole(cost, remote, files);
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

    std::optional<Cost> checkWhole(std::optional<Cost> cost, const std::string& remote,
                                   const std::vector<std::string>& files) {
        const bool stored = sameFiles(m_server.root() / remote, files);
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

std::optional<Cost> medianOf(std::vector<std::optional<Cost>> runs) {
    std::vector<Cost> costs;
    for (const auto& run : runs) {
        if (!run) {
            return std::nullopt;
        }
        costs.push_back(*run);
    }
    auto middle = [&](auto field) {
        std::vector<double> values;
        for (const Cost& c : costs) {
            values.push_back(c.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return Cost{middle(&Cost::user), middle(&Cost::wall), middle(&Cost::system)};
}

// The lowest and the highest of `runs`' values of `field`, for the spread beside a median.
std::string spreadOf(const std::vector<std::optional<Cost>>& runs, double (Cost::*field)() const) {
    double low = 1e300, high = 0;
    for (const auto& run : runs) {
        if (run) {
            low = std::min(low, ((*run).*field)());
            high = std::max(high, ((*run).*field)());
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f-%.3f", low, high);
    return text;
}

bool wanted(const char* part) {
    const char* parts = std::getenv("BENCH_FTP_PARTS");
    return parts == nullptr || std::string(parts).find(part) != std::string::npos;
}

// One file of `size` bytes of random content.
std::string makeLargeFile(const fs::path& folder, std::size_t size) {
    fs::create_directories(folder);
    const fs::path path = folder / "large.bin";
    std::ofstream out(path, std::ios::binary);
    std::string block = randomBytes(1 << 20, 11);
    for (std::size_t written = 0; written < size; written += block.size()) {
        std::memcpy(block.data(), &written, sizeof written);  // no two blocks alike
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
    return path.string();
}

// The pipelined engine on one clear-text connection beside curl, and beside another build
// where one is named; true when the goals are met.
bool pipelinedBesideCurl(const TestCertificates::Pair& certificate, const fs::path& scratch) {
    VsftpdTestServer server(VsftpdTestServer::Tls::None, certificate);
    Runner runner(server);
    const char* otherBuild = std::getenv("BENCH_FTP_OTHER");
    struct Tool {
        std::string name;
        std::function<std::optional<Cost>(const std::vector<std::string>&)> run;
    };
    std::vector<Tool> tools = {
        {"quarvel31", [&](const auto& files) { return runner.pipelined(files, QUARVEL_BINARY); }},
        {"curl", [&](const auto& files) { return runner.curl(files); }},
    };
    tools.push_back({"quarvel31, libcurl engine", [&](const auto& files) {
                         return runner.pipelined(files, QUARVEL_BINARY, "libcurl");
                     }});
    for (std::string rest = otherBuild != nullptr ? otherBuild : ""; !rest.empty();) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string other = rest.substr(0, colon);
        rest.erase(0, colon + 1);
        tools.push_back({"other: " + other,
                         [&, other](const auto& files) { return runner.pipelined(files, other); }});
    }
    struct Job {
        const char* name;
        std::vector<std::string> files;
        bool cpuGoal;
    };
    const char* roundsWanted = std::getenv("BENCH_FTP_ROUNDS");
    const int rounds = roundsWanted != nullptr ? std::max(1, std::atoi(roundsWanted)) : kRounds;
    const Job jobs[] = {
        {"1000 x 4 KiB", makeFiles(scratch / "pipelined-small", 1000, 4096), false},
        {"1 x 1 GiB", {makeLargeFile(scratch / "pipelined-large", std::size_t{1} << 30)}, true},
    };
    std::printf(
        "clear-text FTP to vsftpd on 127.0.0.1, one connection, the pipelined engine beside curl,\n"
        "medians of %d rounds (lowest-highest)\n",
        rounds);
    std::printf("%-14s%-26s%24s%26s%18s\n", "", "", "wall", "CPU (user+system)", "user, system");
    bool ok = true;
    for (const Job& job : jobs) {
        std::vector<std::vector<std::optional<Cost>>> runs(tools.size());
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t t = 0; t < tools.size(); ++t) {
                // Each round in another order, so that no tool always goes first.
                const std::size_t k = (t + static_cast<std::size_t>(round)) % tools.size();
                runs[k].push_back(tools[k].run(job.files));
            }
        }
        std::vector<std::optional<Cost>> medians;
        for (std::size_t t = 0; t < tools.size(); ++t) {
            medians.push_back(medianOf(runs[t]));
            std::printf("%-14s%-26s", t == 0 ? job.name : "", tools[t].name.c_str());
            if (medians[t]) {
                std::printf("%8.3f s (%s)%8.3f s (%s)%8.3f,%6.3f\n", medians[t]->wall,
                            spreadOf(runs[t], &Cost::wallTime).c_str(), medians[t]->cpu(),
                            spreadOf(runs[t], &Cost::cpu).c_str(), medians[t]->user,
                            medians[t]->system);
            } else {
                std::printf("%14s\n", "failed");
            }
        }
        if (!medians[0] || !medians[1]) {
            ok = false;
            continue;
        }
        std::printf("%-14squarvel31 / curl: wall %.2f, CPU %.2f\n", "",
                    medians[0]->wall / medians[1]->wall, medians[0]->cpu() / medians[1]->cpu());
        ok = ok && medians[0]->wall <= medians[1]->wall &&
             (!job.cpuGoal || medians[0]->cpu() <= medians[1]->cpu());
    }
    std::printf("goals: wall <= curl's for both; CPU <= curl's for the large file\n\n");
    return ok;
}

}  // namespace

int main() {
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

    if (wanted("tls")) {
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
            ok = ok && cost && cost->user <= 1.0;
            if (connections == 4) {
                fourConnections = cost;
            }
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
                std::printf("lftp mirror -R -P 4        failed\n");
            }
        } else {
            std::printf("(lftp is not installed; left out)\n");
        }
        std::printf(
            "goals: user CPU <= 1 s with any number of connections; wall with 4 "
            "connections <= lftp -P 4's\n\n");
    }

    if (wanted("pipelined")) {
        ok = pipelinedBesideCurl(certificate, files.path()) && ok;
    }
    if (wanted("clear")) {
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
            if (!cost) {
                const std::string log = server.log();
                std::printf(
                    "  the server's log ends:\n%s\n",
                    log.substr(log.size() - std::min<std::size_t>(log.size(), 3000)).c_str());
            }
            perFile[i] = cost ? cost->user / n : 0;
            std::printf("  %6d files: user CPU %.3f ms per file, wall %.3f s\n", n,
                        perFile[i] * 1000, cost ? cost->wall : 0.0);
            fs::remove_all(files.path() / ("list" + std::to_string(n)));
            ++i;
        }
        const double ratio = perFile[0] > 0 ? perFile[1] / perFile[0] : 0;
        ok = ok && ratio <= 1.1;
        std::printf("per file at %d / at %d: %.2f (goal <= 1.10)\n", kLong, kShort, ratio);
    }
    return ok ? 0 : 1;
}
