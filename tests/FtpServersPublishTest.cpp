// SPDX-License-Identifier: GPL-3.0-or-later
// Every publish scenario of the batch mode, on every FTP server the tests start, over both
// FTP engines: whole runs of the real program, the server's disk compared byte for byte
// with the site, and its exit status and transcript with what it did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <thread>
#include <tuple>

#include "platform/CInternetSession.h"
#include "platform/TrustStore.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LimitedFtpServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A server started for one test, as the program reaches it.
struct Host {
    std::shared_ptr<void> server;  // keeps it running
    std::string address, user, password;
    fs::path root;  // its login folder, with a "www" the account may write in
    bool tls = false;
    bool appends = true;  // takes APPE of the rest of a cut-off upload
    // Keeps the replies of commands sent ahead in step and what comes early: the pipelined
    // engine never has to go one command at a time. pyftpdlib does neither, and pure-ftpd
    // loses commands that come during a transfer.
    bool inStep = true;
    // Whether the server is done with every connection it had; where it cannot tell, true.
    std::function<bool()> settled = [] { return true; };
    std::function<std::string()> log = [] { return std::string(); };
    // Where the server logs every command: the logins so far, and the QUITs among them.
    std::function<std::pair<int, int>()> goodbyes;
};

struct ServerRow {
    const char* name;
    std::function<std::optional<std::string>()> unavailable;
    std::function<Host()> start;
};

TestCertificates::Pair certificate() {
    return TestCertificates::get().selfSigned();
}

template <typename Server>
Host hostOf(std::shared_ptr<Server> server, unsigned owner) {
    Host host;
    host.address = server->address();
    host.user = server->user();
    host.password = server->password();
    host.root = server->root();
    host.tls = host.address.starts_with("ftp");
    fs::create_directories(host.root / "www");
    if (::chown((host.root / "www").c_str(), owner, owner) != 0) {
        throw std::runtime_error("chown failed");
    }
    host.server = std::move(server);
    return host;
}

Host vsftpd(VsftpdTestServer::Tls tls) {
    auto server = std::make_shared<VsftpdTestServer>(tls, certificate());
    fs::create_directories(server->root() / "www");
    fs::permissions(server->root() / "www", fs::perms::all);
    Host host = hostOf(server, ::geteuid());
    host.goodbyes = [raw = server.get()] {
        return std::pair(raw->loginCount(), raw->commandCount("QUIT"));
    };
    if (tls == VsftpdTestServer::Tls::None) {
        host.address = server->authority();
        host.tls = false;
    }
    fs::permissions(host.root / "www", fs::perms::all);
    return host;
}

Host proftpd(const std::string& protocols, bool allowStoreRestart) {
    auto server = std::make_shared<ProftpdTestServer>(certificate(), protocols, allowStoreRestart);
    const unsigned owner = server->owner();
    Host host = hostOf(server, owner);
    host.appends = allowStoreRestart;
    host.log = [raw = server.get()] { return raw->log() + raw->tlsLog(); };
    host.goodbyes = [raw = server.get()] {
        return std::pair(raw->loginCount(), raw->commandCount("QUIT"));
    };
    return host;
}

Host pureFtpd(bool tls) {
    auto server = tls ? std::make_shared<PureFtpdTestServer>(certificate())
                      : std::make_shared<PureFtpdTestServer>();
    Host host = hostOf(server, PureFtpdTestServer::owner());
    host.inStep = tls;  // in clear text, what comes during a transfer is lost
    return host;
}

Host pyftpdlib(int maxPerAddress) {
    auto server = std::make_shared<LimitedFtpServer>(
        LimitedFtpServer::Limits{.maxPerAddress = maxPerAddress});
    Host host = hostOf(server, ::geteuid());
    host.inStep = false;
    if (maxPerAddress > 0) {
        host.settled = [raw = server.get()] {
            const std::string log = raw->log();
            return occurrences(log, "FTP session opened") == occurrences(log, "FTP session closed");
        };
    }
    host.log = [raw = server.get()] { return raw->log(); };
    return host;
}

const ServerRow kServers[] = {
    {"VsftpdPlain", VsftpdTestServer::unavailable,
     [] { return vsftpd(VsftpdTestServer::Tls::None); }},
    {"VsftpdTls", VsftpdTestServer::unavailable,
     [] { return vsftpd(VsftpdTestServer::Tls::Explicit); }},
    {"ProftpdPlain", ProftpdTestServer::unavailable, [] { return proftpd("", true); }},
    {"ProftpdTls12", ProftpdTestServer::unavailable, [] { return proftpd("TLSv1.2", true); }},
    {"ProftpdTls13", ProftpdTestServer::unavailable, [] { return proftpd("TLSv1.3", true); }},
    {"ProftpdNoStoreRestart", ProftpdTestServer::unavailable, [] { return proftpd("", false); }},
    {"PureFtpdPlain", PureFtpdTestServer::unavailable, [] { return pureFtpd(false); }},
    {"PureFtpdTls", PureFtpdTestServer::unavailable, [] { return pureFtpd(true); }},
    {"Pyftpdlib", [] { return std::optional<std::string>(); }, [] { return pyftpdlib(0); }},
    {"PyftpdlibTwoPerAddress", [] { return std::optional<std::string>(); },
     [] { return pyftpdlib(2); }},
};

enum class Scenario {
    FirstPublish,
    ChangedOnly,
    Delete,
    ResumeAfterStop,
    ResumeAfterKill,
    TemporaryNames,
    SeveralConnections,
    Stop,
};

const char* nameOf(Scenario scenario) {
    switch (scenario) {
        case Scenario::FirstPublish:
            return "FirstPublish";
        case Scenario::ChangedOnly:
            return "ChangedOnly";
        case Scenario::Delete:
            return "Delete";
        case Scenario::ResumeAfterStop:
            return "ResumeAfterStop";
        case Scenario::ResumeAfterKill:
            return "ResumeAfterKill";
        case Scenario::TemporaryNames:
            return "TemporaryNames";
        case Scenario::SeveralConnections:
            return "SeveralConnections";
        case Scenario::Stop:
            return "Stop";
    }
    return "";
}

void PrintTo(Scenario scenario, std::ostream* out) {
    *out << nameOf(scenario);
}

using Param = std::tuple<std::size_t, Scenario, FtpEngine>;

constexpr std::size_t kBig = 40 * 1024 * 1024;

// The size of our temporary file for big.bin in `folder`; 0 when there is none.
std::uint64_t temporarySize(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(".big.bin.quarvel-")) {
            return entry.file_size(error);
        }
    }
    return 0;
}

bool temporariesLeft(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".quarvel-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The counts of the run's closing line on standard error ("3 sent, 0 unchanged, 1 failed").
int countOf(const std::string& err, const std::string& what) {
    std::smatch match;
    if (std::regex_search(err, match, std::regex("(\\d+) " + what))) {
        return std::stoi(match[1]);
    }
    return 0;
}

class FtpServersTest : public testing::TestWithParam<Param> {
protected:
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");
    std::vector<std::string> names;
    Host host;
    FtpEngine engine = FtpEngine::Libcurl;

    void SetUp() override {
        const ServerRow& row = kServers[std::get<0>(GetParam())];
        if (const auto why = row.unavailable()) {
            GTEST_SKIP() << *why;
        }
        engine = std::get<2>(GetParam());
        host = row.start();
        if (host.tls) {
            const std::string authority = host.address.substr(host.address.find("://") + 3);
            TrustStore(home.file("config/quarvel31"))
                .remember(authority, TestCertificates::fingerprint(certificate().certificate));
        }
    }

    // `count` files in three folders, of sizes from empty to a few hundred KiB.
    void makeSite(int count, std::size_t each = 0) {
        std::mt19937 generator(11);
        for (int i = 0; i < count; ++i) {
            const std::string name =
                "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
            const std::size_t size =
                each > 0 ? each : (i == 0 ? 0 : (i % 5 == 0 ? 200'000 : 4096) + i);
            std::string bytes(size, '\0');
            for (auto& b : bytes) {
                b = static_cast<char>(generator());
            }
            add(name, bytes);
        }
    }
    void add(const std::string& name, const std::string& bytes) {
        fs::create_directories((site / name).parent_path());
        writeBytes(site / name, bytes);
        names.push_back(name);
    }
    // The session file and sites.toml for the files of `names`.
    void writeSite(int connections, const std::string& extra = {}) {
        std::string text;
        for (const std::string& line :
             {host.address, host.user, host.password, std::string("/local"), std::string("www"),
              std::string(), std::string("FALSE"), std::string("WEB_FILE_HEADER"),
              std::string("PUBLISH_LIST_HEADER")}) {
            text += line + "\r\n";
        }
        for (const std::string& name : names) {
            text += (site / name).string() + "\r\n";
        }
        writeBytes(session, text);
        const fs::path folder = home.path() / "config" / "quarvel31";
        fs::create_directories(folder);
        writeBytes(folder / "sites.toml",
                   "[[site]]\nserver = \"" + host.address + "\"\nuser = \"" + host.user +
                       "\"\ndirectory = \"www\"\nkeep_folders = true\nsite_folder = \"" +
                       site.string() +
                       "\"\nchanged_only = true\nconnections = " + std::to_string(connections) +
                       "\nftp_engine = \"" + flagOf(engine) + "\"\n" + extra);
        fs::permissions(folder / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + home.file("config"), "XDG_STATE_HOME=" + home.file("state")};
    }
    ProgramOutcome run(std::vector<std::string> flags = {}) {
        flags.insert(flags.begin(), {"--publish", session});
        return runQuarvel(home, flags, environment());
    }
    // The program started beside the test, its output in files named after `tag`.
    std::unique_ptr<RunningQuarvel> start(std::vector<std::string> flags, const std::string& tag) {
        flags.insert(flags.begin(), {"--publish", session});
        return std::make_unique<RunningQuarvel>(flags, environment(), home.file(tag + ".out"),
                                                home.file(tag + ".err"));
    }
    fs::path served(const std::string& name) const { return host.root / "www" / name; }
    void expectWhole() {
        for (const std::string& name : names) {
            EXPECT_TRUE(fs::exists(served(name)) &&
                        readBytes(served(name)) == readBytes(site / name))
                << name;
        }
    }
    // Every file the transcript calls sent is on the server as it is here.
    void expectSentAreWhole(const std::string& transcript) {
        for (const std::string& name : names) {
            if (transcript.find("File: www/" + name + " successfully transfered") !=
                std::string::npos) {
                EXPECT_TRUE(readBytes(served(name)) == readBytes(site / name)) << name;
            }
        }
    }
    // Over the pipelined engine, on a server that keeps in step, every connection went on
    // sending ahead to the end.
    void expectInStep(const ProgramOutcome& outcome) const {
        if (engine == FtpEngine::Pipelined && host.inStep) {
            EXPECT_EQ(outcome.out.find("one command at a time"), std::string::npos)
                << outcome.out << outcome.err;
            EXPECT_EQ(outcome.out.find("waits for each upload's go-ahead"), std::string::npos)
                << outcome.out;
        }
    }
    static int sentIn(const ProgramOutcome& outcome) {
        return occurrences(outcome.out, "successfully transfered");
    }

    // A run with temporary names cut off in the big file once the server holds `at` bytes of
    // it, by `signal`; the next run sends what the server lacks, or the whole file where
    // the server does not append.
    void cutOffAndGoOn(int signal, std::uint64_t at) {
        add("big.bin", randomBytes(kBig, 3));
        add("after.htm", "after the big one");
        writeSite(1);
        {
            auto cut = start({"--temporary-names", "--limit-rate", "16M"}, "cut");
            ASSERT_TRUE(waitUntil([&] { return temporarySize(host.root / "www") >= at; }, 30s))
                << readBytes(home.file("cut.err"));
            cut->signal(signal);
            const auto status = cut->wait(20s);
            ASSERT_TRUE(status.has_value());
            if (signal == SIGINT) {
                EXPECT_EQ(*status, 130) << readBytes(home.file("cut.err"));
            }
        }
        EXPECT_FALSE(fs::exists(served("big.bin")));
        const ProgramOutcome again = run({"--temporary-names"});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        expectWhole();
        // after.htm may have been whole under its temporary name before the stop, and
        // resumed at its end: big.bin's own line is the one that counts.
        std::smatch resumed;
        const bool found = std::regex_search(
            again.out, resumed,
            std::regex(R"(big\.bin successfully transfered\.\s+Resumed: the first (\d+) )"));
        if (host.appends) {
            ASSERT_TRUE(found) << again.out;
            const std::uint64_t from = std::stoull(resumed[1]);
            // A kill leaves only the last note made on the way (every 16 MiB).
            EXPECT_GE(from, signal == SIGKILL ? 16u * 1024 * 1024 : at) << again.out;
            EXPECT_LT(from, kBig);
        } else {
            EXPECT_FALSE(found) << again.out;
            EXPECT_NE(again.out.find("did not take the rest of the copy an earlier run left"),
                      std::string::npos)
                << again.out;
        }
        EXPECT_FALSE(temporariesLeft(host.root / "www"));
        const ProgramOutcome third = run({"--temporary-names"});
        EXPECT_EQ(third.status, 0) << third.err;
        EXPECT_EQ(sentIn(third), 0) << third.out;
    }
};

TEST_P(FtpServersTest, PublishScenario) {
    switch (std::get<1>(GetParam())) {
        case Scenario::FirstPublish: {
            makeSite(12);
            writeSite(1);
            const ProgramOutcome first = run();
            ASSERT_EQ(first.status, 0) << first.out << first.err;
            EXPECT_EQ(sentIn(first), 12) << first.out;
            expectWhole();
            expectInStep(first);
            break;
        }
        case Scenario::ChangedOnly: {
            // The server check finds every file in place, then one changed here and one
            // removed on the server, which go again.
            makeSite(12);
            writeSite(2);
            ASSERT_EQ(run().status, 0);
            const ProgramOutcome second = run();
            EXPECT_EQ(second.status, 0) << second.err;
            EXPECT_EQ(sentIn(second), 0) << second.out;
            writeBytes(site / names[4], "changed");
            fs::remove(served(names[7]));
            const ProgramOutcome third = run();
            EXPECT_EQ(third.status, 0) << third.out << third.err;
            EXPECT_EQ(sentIn(third), 2) << third.out;
            expectWhole();
            break;
        }
        case Scenario::Delete: {
            makeSite(12);
            writeSite(2);
            ASSERT_EQ(run().status, 0);
            const std::string gone = names[5];
            fs::remove(site / gone);
            names.erase(names.begin() + 5);
            writeSite(2);
            const ProgramOutcome removing = run({"--delete"});
            EXPECT_EQ(removing.status, 0) << removing.out << removing.err;
            EXPECT_EQ(countOf(removing.err, "removed"), 1) << removing.err;
            EXPECT_FALSE(fs::exists(served(gone)));
            expectWhole();
            break;
        }
        case Scenario::ResumeAfterStop:
            cutOffAndGoOn(SIGINT, 16u * 1024 * 1024);
            break;
        case Scenario::ResumeAfterKill:
            cutOffAndGoOn(SIGKILL, 20u * 1024 * 1024);
            break;
        case Scenario::TemporaryNames: {
            makeSite(12);
            writeSite(2);
            const ProgramOutcome first = run({"--temporary-names"});
            ASSERT_EQ(first.status, 0) << first.out << first.err;
            EXPECT_EQ(sentIn(first), 12) << first.out;
            expectWhole();
            EXPECT_FALSE(temporariesLeft(host.root / "www"));
            break;
        }
        case Scenario::SeveralConnections: {
            makeSite(40);
            writeSite(3);
            const ProgramOutcome first = run();
            ASSERT_EQ(first.status, 0) << first.out << first.err;
            EXPECT_EQ(sentIn(first), 40) << first.out;
            expectWhole();
            expectInStep(first);
            break;
        }
        case Scenario::Stop: {
            // A stop in mid-run: what the transcript calls sent is on the server, only the
            // uploads under way fail, the rest is not tried, and the next run sends it.
            makeSite(40, 64 * 1024);
            writeSite(2);
            {
                auto stopped = start({"--limit-rate", "512K"}, "stopped");
                ASSERT_TRUE(waitUntil(
                    [&] {
                        int there = 0;
                        for (const std::string& name : names) {
                            there += fs::exists(served(name)) ? 1 : 0;
                        }
                        return there >= 4;
                    },
                    30s));
                stopped->signal(SIGINT);
                const auto status = stopped->wait(10s);
                ASSERT_TRUE(status.has_value());
                EXPECT_EQ(*status, 130);
            }
            if (host.goodbyes && engine == FtpEngine::Pipelined) {
                // The connections said goodbye. Not every goodbye need reach the server: the
                // program waits half a second for the answer, and a server still busy with
                // the transfer cut off (or one that ends a login itself when a data
                // connection's TLS handshake is cut, as proftpd does) may not read it before
                // the connection closes.
                std::pair<int, int> seen;
                EXPECT_TRUE(waitUntil(
                    [&] {
                        seen = host.goodbyes();
                        return seen.second >= 1;
                    },
                    5s))
                    << seen.first << " logins, " << seen.second << " QUITs\n"
                    << host.log();
            }
            const std::string out = readBytes(home.file("stopped.out"));
            const std::string err = readBytes(home.file("stopped.err"));
            expectSentAreWhole(out);
            EXPECT_LE(countOf(err, "failed"), 2) << out << err;
            EXPECT_GT(countOf(err, "not tried"), 0) << err;
            EXPECT_EQ(countOf(err, "sent") + countOf(err, "failed") + countOf(err, "not tried"), 40)
                << err;
            // A server that limits logins per address counts those of the stopped run until
            // it has seen them end.
            if (!waitUntil(host.settled, 5s)) {
                // pyftpdlib loses count of a session whose control connection was cut while
                // it still closed its data connection (its own logging fails there), and
                // refuses every later login over the limit: libcurl cuts it on a stop.
                ASSERT_EQ(engine, FtpEngine::Libcurl) << host.log();
                GTEST_SKIP() << "the server still counts the stopped run's connections";
            }
            const ProgramOutcome rest = run();
            ASSERT_EQ(rest.status, 0) << rest.out << rest.err;
            expectWhole();
            break;
        }
    }
}

// A login that the server ended while it was idle ("421 Control connection timed out.") is
// made again by the pipelined connection for the next upload, which does not fail for it
// (libcurl's connection reports itself lost, and the run sends the file on a fresh one).
TEST(IdleConnectionTest, TheNextFileGoesOnAFreshLogin) {
    // Longer than the second of quiet the engine looks for before it logs in again.
    LimitedFtpServer server({.idleTimeout = 2});
    TempDir local;
    // Larger than what goes ahead of the go-ahead: pyftpdlib forgets its idle limit after a
    // command that came during a transfer.
    writeBytes(local.file("a.htm"), randomBytes(5 * 1024 * 1024, 4));
    writeBytes(local.file("b.htm"), randomBytes(100'000, 5));
    CInternetSession internet;
    internet.useFtpEngine(FtpEngine::Pipelined);
    const auto connection =
        internet.GetFtpConnection(server.address(), server.user(), server.password());
    ASSERT_TRUE(connection->PutFile(local.file("a.htm"), "www/a.htm").stored());
    ASSERT_TRUE(waitUntil([&] { return occurrences(server.log(), "FTP session closed") == 1; }, 5s))
        << server.log();
    const UploadResult second = connection->PutFile(local.file("b.htm"), "www/b.htm");
    EXPECT_TRUE(second.stored()) << second.reason();
    EXPECT_TRUE(readBytes(server.root() / "www/a.htm") == readBytes(local.file("a.htm")));
    EXPECT_TRUE(readBytes(server.root() / "www/b.htm") == readBytes(local.file("b.htm")));
    EXPECT_EQ(occurrences(server.log(), "logged in"), 2) << server.log();
}

std::vector<Param> allCases() {
    std::vector<Param> cases;
    for (std::size_t row = 0; row < std::size(kServers); ++row) {
        for (const Scenario scenario :
             {Scenario::FirstPublish, Scenario::ChangedOnly, Scenario::Delete,
              Scenario::ResumeAfterStop, Scenario::ResumeAfterKill, Scenario::TemporaryNames,
              Scenario::SeveralConnections, Scenario::Stop}) {
            for (const FtpEngine engine : {FtpEngine::Libcurl, FtpEngine::Pipelined}) {
                cases.emplace_back(row, scenario, engine);
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FtpServersTest, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(kServers[std::get<0>(info.param)].name) + "_" +
                                    nameOf(std::get<1>(info.param)) + "_" +
                                    nameOf(std::get<2>(info.param));
                         });

}  // namespace
