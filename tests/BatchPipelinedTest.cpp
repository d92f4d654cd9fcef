// SPDX-License-Identifier: GPL-3.0-or-later
// Whole runs of the batch mode over the pipelined FTP engine: chosen in the destination's
// settings or for one run, with the publish scenarios the libcurl engine has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "platform/TrustStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ProftpdTestServer.h"
#include "tests/support/PureFtpdTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;

namespace {

using Mode = MisbehavingFtpServer::Mode;

class BatchPipelinedTest : public testing::Test {
protected:
    TempDir home, local;
    fs::path site = local.path() / "site";
    std::string session = local.file("site.wu");
    std::vector<std::string> names;

    // `count` files in three folders, of sizes from empty to a few hundred KiB.
    void makeSite(int count) {
        std::mt19937 generator(7);
        for (int i = 0; i < count; ++i) {
            const std::string name =
                "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin";
            std::string bytes(i == 0 ? 0 : (i % 5 == 0 ? 200'000 : 4096) + i, '\0');
            for (auto& b : bytes) {
                b = static_cast<char>(generator());
            }
            fs::create_directories((site / name).parent_path());
            writeBytes(site / name, bytes);
            names.push_back(name);
        }
    }
    void writeSession(const std::string& server, const std::string& user,
                      const std::string& password) {
        std::string text;
        for (const std::string& line :
             {server, user, password, std::string("/local"), std::string("www"), std::string(),
              std::string("FALSE"), std::string("WEB_FILE_HEADER"),
              std::string("PUBLISH_LIST_HEADER")}) {
            text += line + "\r\n";
        }
        for (const std::string& name : names) {
            text += (site / name).string() + "\r\n";
        }
        writeBytes(session, text);
    }
    void writeSettings(const std::string& server, const std::string& user,
                       const std::string& extra) {
        const fs::path folder = home.path() / "config" / "quarvel31";
        fs::create_directories(folder);
        writeBytes(folder / "sites.toml", "[[site]]\nserver = \"" + server + "\"\nuser = \"" +
                                              user + "\"\ndirectory = \"www\"\n" + extra);
        fs::permissions(folder / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    }
    ProgramOutcome run(std::vector<std::string> flags) {
        flags.insert(flags.begin(), {"--publish", session});
        return runQuarvel(
            home, flags,
            {"XDG_CONFIG_HOME=" + home.file("config"), "XDG_STATE_HOME=" + home.file("state")});
    }
    // A plain vsftpd whose "www" the account may write in; nothing where vsftpd cannot run.
    static std::unique_ptr<VsftpdTestServer> vsftpd(VsftpdTestServer::Tls tls) {
        if (VsftpdTestServer::unavailable()) {
            return nullptr;
        }
        auto server = std::make_unique<VsftpdTestServer>(tls, TestCertificates::get().selfSigned());
        fs::create_directories(server->root() / "www");
        fs::permissions(server->root() / "www", fs::perms::all);
        return server;
    }
    void expectWhole(const fs::path& root, const std::string& prefix) {
        for (const std::string& name : names) {
            EXPECT_TRUE(readBytes(root / prefix / name) == readBytes(site / name)) << name;
        }
    }

    // Set in sites.toml: the site arrives whole over several connections, a second run with
    // the server check sends nothing, a changed file goes again and a removed one is
    // deleted. `stored`, where the server logs them, counts the uploads it has seen.
    void publishAndKeepInStep(const std::string& address, const std::string& user,
                              const std::string& password, const fs::path& root,
                              const std::function<int()>& stored) {
        makeSite(40);
        writeSession(address, user, password);
        writeSettings(address, user,
                      "keep_folders = true\nsite_folder = \"" + site.string() +
                          "\"\nchanged_only = true\nconnections = 3\nftp_engine = \"pipelined\"\n");
        const ProgramOutcome first = run({});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        expectWhole(root, "www");
        const int sent = stored ? stored() : 40;
        EXPECT_GE(sent, 40);  // and the files a server out of step made us send again

        const ProgramOutcome second = run({});
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(occurrences(second.out, "successfully transfered"), 0) << second.out;
        if (stored) {
            EXPECT_EQ(stored(), sent) << second.out;
        }

        writeBytes(site / names[4], "changed");
        fs::remove(site / names[5]);
        names.erase(names.begin() + 5);
        writeSession(address, user, password);
        const ProgramOutcome third = run({"--delete"});
        EXPECT_EQ(third.status, 0) << third.out << third.err;
        EXPECT_EQ(occurrences(third.out, "successfully transfered"), 1) << third.out;
        if (stored) {
            EXPECT_GE(stored(), sent + 1);
        }
        expectWhole(root, "www");
        EXPECT_FALSE(fs::exists(root / "www" / "d2/f5.bin"));
    }
};

TEST_F(BatchPipelinedTest, OnVsftpdTheSiteArrivesWholeAndStaysInStep) {
    const auto running = vsftpd(VsftpdTestServer::Tls::None);
    if (!running) {
        GTEST_SKIP() << *VsftpdTestServer::unavailable();
    }
    VsftpdTestServer& server = *running;
    publishAndKeepInStep(server.authority(), server.user(), server.password(), server.root(),
                         [&] { return server.commandCount("STOR"); });
    EXPECT_EQ(server.commandCount("STOR"), 41);  // vsftpd keeps every reply in order
}

// The same over explicit TLS, the certificate trusted before: every data connection of the
// three connections secured and resuming its own control connection's session.
TEST_F(BatchPipelinedTest, OverTlsOnVsftpdTheSiteArrivesWholeAndStaysInStep) {
    const auto running = vsftpd(VsftpdTestServer::Tls::Explicit);
    if (!running) {
        GTEST_SKIP() << *VsftpdTestServer::unavailable();
    }
    VsftpdTestServer& server = *running;
    TrustStore(home.file("config/quarvel31"))
        .remember(server.authority(),
                  TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate));
    publishAndKeepInStep(server.address(), server.user(), server.password(), server.root(),
                         [&] { return server.commandCount("STOR"); });
    EXPECT_EQ(server.commandCount("STOR"), 41);
}

// pyftpdlib answers a command sent during a transfer before the transfer itself, and may keep
// a file sent ahead of its go-ahead empty: every connection goes the safe way, and the site
// still arrives whole and stays in step.
TEST_F(BatchPipelinedTest, OnPyftpdlibTheSiteArrivesWholeAndStaysInStep) {
    FtpTestServer server;
    publishAndKeepInStep(server.address(), server.user(), server.password(), server.root(), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it logs a moment late
        return occurrences(server.log(), "<- STOR ");
    });
}

// proftpd answers commands during a transfer at once (SIZE with the size so far, EPSV with
// "450 data transfer in progress"), each told from the transfer's reply by its code.
TEST_F(BatchPipelinedTest, OnProftpdTheSiteArrivesWholeAndStaysInStep) {
    if (const auto why = ProftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    ProftpdTestServer server(TestCertificates::get().selfSigned(), "");
    fs::create_directories(server.root() / "www");
    ASSERT_EQ(::chown((server.root() / "www").c_str(), server.owner(), server.owner()), 0);
    publishAndKeepInStep(server.address(), server.user(), server.password(), server.root(),
                         [&] { return server.commandCount("STOR"); });
}

TEST_F(BatchPipelinedTest, OnPureFtpdTheSiteArrivesWholeAndStaysInStep) {
    if (const auto why = PureFtpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    PureFtpdTestServer server;
    fs::create_directories(server.root() / "www");
    ASSERT_EQ(::chown((server.root() / "www").c_str(), PureFtpdTestServer::owner(),
                      PureFtpdTestServer::owner()),
              0);
    publishAndKeepInStep(server.address(), server.user(), server.password(), server.root(), {});
}

// Temporary names (STOR under another name, then RNFR and RNTO) and the run's speed limit
// hold over the pipelined engine as over libcurl.
TEST_F(BatchPipelinedTest, TemporaryNamesAndTheSpeedLimitHold) {
    const auto running = vsftpd(VsftpdTestServer::Tls::None);
    if (!running) {
        GTEST_SKIP() << *VsftpdTestServer::unavailable();
    }
    VsftpdTestServer& server = *running;
    makeSite(11);  // about 420 KiB
    writeSession(server.authority(), server.user(), server.password());
    std::uintmax_t total = 0;
    for (const std::string& name : names) {
        total += fs::file_size(site / name);
    }
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutcome outcome =
        run({"--ftp-engine", "pipelined", "--temporary-names", "--limit-rate", "200K"});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_GT(took.count(), 0.8 * static_cast<double>(total) / (200 * 1024));
    EXPECT_EQ(server.commandCount("RNTO"), 11);
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(server.root() / "www")) {
        left += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(left, names.size());  // no temporary file stays behind
    for (const std::string& name : names) {
        EXPECT_TRUE(readBytes(server.root() / "www" / fs::path(name).filename()) ==
                    readBytes(site / name))
            << name;
    }
}

// Over TLS the run takes the pipelined engine as in clear text; in active mode, which the
// engine does not speak, the run goes over libcurl and says so once.
TEST_F(BatchPipelinedTest, OverTlsItAppliesAndInActiveModeTheRunGoesOverLibcurl) {
    const auto secure = vsftpd(VsftpdTestServer::Tls::Explicit);
    if (!secure) {
        GTEST_SKIP() << *VsftpdTestServer::unavailable();
    }
    makeSite(3);
    writeSession(secure->address(), secure->user(), secure->password());
    const ProgramOutcome overTls =
        run({"--ftp-engine", "pipelined", "--trust",
             TestCertificates::fingerprint(TestCertificates::get().selfSigned().certificate)});
    ASSERT_EQ(overTls.status, 0) << overTls.err;
    EXPECT_EQ(occurrences(overTls.err, "published over libcurl"), 0) << overTls.err;
    for (const std::string& name : names) {
        EXPECT_TRUE(readBytes(secure->root() / "www" / fs::path(name).filename()) ==
                    readBytes(site / name))
            << name;
    }

    const auto plain = vsftpd(VsftpdTestServer::Tls::None);
    writeSession(plain->authority(), plain->user(), plain->password());
    writeSettings(plain->authority(), plain->user(), "data_connections = \"active\"\n");
    const ProgramOutcome active = run({"--ftp-engine", "pipelined"});
    ASSERT_EQ(active.status, 0) << active.err;
    EXPECT_EQ(occurrences(active.err, "published over libcurl"), 1) << active.err;
    EXPECT_GE(plain->commandCount("EPRT") + plain->commandCount("PORT"), 1);
    for (const std::string& name : names) {
        EXPECT_TRUE(readBytes(plain->root() / "www" / fs::path(name).filename()) ==
                    readBytes(site / name))
            << name;
    }
}

struct RunCase {
    const char* name;
    Mode mode;
    int n;
    const char* reason;  // of the first file that fails
    bool onlyOne;        // the file of upload n fails, and no other; else every file after it
    bool sentAgain;      // the file of upload n goes again on another connection, and arrives
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchPipelinedRefusalTest : public BatchPipelinedTest,
                                  public testing::WithParamInterface<RunCase> {};

// A refusal in the middle of the pipeline fails that one file with its reason, and nothing
// sent after it is taken for success (a refusal for now, 4xx, sends it again on another
// connection, as over libcurl); a server that closes the connection, on every connection
// opened again after it, fails the files not yet sent, and none before.
TEST_P(BatchPipelinedRefusalTest, TheRightFileFails) {
    MisbehavingFtpServer server(GetParam().mode, GetParam().n);
    makeSite(6);
    writeSession(server.address(), "user", "password");
    const ProgramOutcome outcome = run({"--ftp-engine", "pipelined"});
    EXPECT_EQ(outcome.status, GetParam().sentAgain ? 0 : 1) << outcome.out << outcome.err;
    if (GetParam().sentAgain) {
        EXPECT_EQ(occurrences(outcome.err, GetParam().reason), 0) << outcome.err;
    } else if (GetParam().onlyOne) {
        EXPECT_EQ(occurrences(outcome.err, GetParam().reason), 1) << outcome.err;
    } else {
        EXPECT_GE(occurrences(outcome.err, GetParam().reason), 1) << outcome.err;
    }
    const std::string log = server.log();
    // The files in the order the run sent them.
    std::vector<std::string> sent;
    for (std::size_t at = log.find("<- STOR "); at != std::string::npos;
         at = log.find("<- STOR ", at + 1)) {
        sent.push_back(log.substr(at + 8, log.find('\n', at) - at - 8));
    }
    const auto position = [&](const std::string& remote) {
        return static_cast<int>(std::find(sent.begin(), sent.end(), remote) - sent.begin()) + 1;
    };
    for (const std::string& name : names) {
        const std::string remote = "www/" + fs::path(name).filename().string();
        const int at = position(remote);
        const bool failed = GetParam().sentAgain ? false
                            : GetParam().onlyOne ? at == GetParam().n
                                                 : at > GetParam().n;
        EXPECT_EQ(
            outcome.out.find("File: " + remote + " successfully transfered.") == std::string::npos,
            failed)
            << remote << "\n"
            << outcome.out;
        if (!failed) {
            EXPECT_TRUE(server.waitFor("stored " + remote + " " +
                                       std::to_string(fs::file_size(site / name))))
                << remote << "\n"
                << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchPipelinedRefusalTest,
    testing::Values(RunCase{"StoreRefused", Mode::RefuseStore, 3, "553 Could not", true, false},
                    RunCase{"RefusedAfterData", Mode::RefuseAfterData, 4, "451 Local", true, true},
                    RunCase{"PassiveClosed", Mode::PassiveClosed, 2, "421 Service", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
