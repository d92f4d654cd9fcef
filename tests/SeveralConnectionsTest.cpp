// SPDX-License-Identifier: GPL-3.0-or-later
// Runs over several connections against real servers: the files byte for byte, the
// transcript as one connection writes it, and the server's limits, drops and stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "publish/PublishRun.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"
#include "tests/support/VsftpdTestServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };

class SeveralConnectionsTest : public TrustFixture {
protected:
    SessionState s;
    ScriptedServices ui{s};

    void account(const std::string& server, const std::string& user, const std::string& password,
                 const std::string& directory = "www") {
        ui.form.serverName = server;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = directory;
    }

    // `count` files of different sizes on the publish list; their names in list order.
    std::vector<std::string> files(int count, std::size_t scale = 1) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back("f" + std::to_string(100 + i) + ".htm");
            writeBytes(local.path() / names.back(), randomBytes(scale * (i + 1) * 1000, i));
            s.publishList.add(local.file(names.back()));
        }
        return names;
    }

    // The run's files go over `connections` logins and the engine asked for, with the
    // destination's record in a folder of the test's own.
    TempDir state;
    void over(PublishRun& run, int connections, FtpEngine engine) {
        SiteOverrides overrides;
        overrides.connections = connections;
        overrides.pipelinedFtp = engine == FtpEngine::Pipelined;
        run.useSite({config.path().string(), state.path().string()}, overrides);
    }

    // The transcript a run of these names writes when every file is stored.
    static std::string allStored(const std::vector<std::string>& names,
                                 const std::string& directory, const std::string& prefix = "www/") {
        std::string text = "Connection Established\r\nCurrent Directory " + directory + "\r\n";
        for (const auto& name : names) {
            text += "File: " + prefix + name + " successfully transfered.\r\n";
        }
        return text + "Connection Closed\r\n";
    }
};

TEST_F(SeveralConnectionsTest, AServerThatAllowsFewerGetsTheWholeTreeAndOneQuestion) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::Explicit, TestCertificates::get().selfSigned(),
                            3);
    account(server.address(), server.user(), server.password(), "");
    const auto names = files(30);
    auto internet = askingSession({5000ms, 5000ms, 5000ms, 2000ms}, "", "", true);

    PublishRun run(s, ui, *internet, kClock, PublishOptions{8});
    const PublishResult result = run.run();

    EXPECT_EQ(result.transferred, 30);
    EXPECT_EQ(s.transcript, allStored(names, server.root().string(), ""));
    EXPECT_EQ(questions.size(), 1u);  // asked by the first login, trusted by the others
    EXPECT_EQ(server.loginCount(), 3);
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(readBytes(server.root() / names[i]) ==
                    randomBytes(static_cast<std::size_t>(i + 1) * 1000, i))
            << names[i];
    }
}

// The scenarios of plain FTP over either engine.
class PlainConnectionsTest : public SeveralConnectionsTest,
                             public testing::WithParamInterface<FtpEngine> {};

// A host that allows three logins per address gets every file over the three.
TEST_P(PlainConnectionsTest, AServerThatAllowsFewerGetsTheWholeTree) {
    if (const auto why = VsftpdTestServer::unavailable()) {
        GTEST_SKIP() << *why;
    }
    VsftpdTestServer server(VsftpdTestServer::Tls::None, TestCertificates::get().selfSigned(), 3);
    account(server.authority(), server.user(), server.password(), "");
    const auto names = files(30);
    CInternetSession internet;
    PublishRun run(s, ui, internet, kClock);
    over(run, 8, GetParam());
    const PublishResult result = run.run();
    EXPECT_EQ(result.transferred, 30);
    EXPECT_EQ(s.transcript, allStored(names, server.root().string(), ""));
    EXPECT_LE(server.loginCount(), 3);  // fewer where the first ones were quick enough
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(readBytes(server.root() / names[i]) ==
                    randomBytes(static_cast<std::size_t>(i + 1) * 1000, i))
            << names[i];
    }
}

TEST_P(PlainConnectionsTest, AJobOfADroppedConnectionIsSentByAnother) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::DropAfterUpload, 3);
    account(server.address(), "u", "p");
    const auto names = files(12);
    CInternetSession internet;
    PublishRun run(s, ui, internet, kClock);
    over(run, 4, GetParam());
    const PublishResult result = run.run();
    EXPECT_EQ(result.transferred, 12);
    EXPECT_EQ(s.transcript, allStored(names, "/home/pub"));
    for (const auto& name : names) {
        EXPECT_TRUE(server.waitFor("stored www/" + name + " ")) << name;
    }
    // The dropped connection is opened again to take its place.
    EXPECT_EQ(server.loginCount(), 5);
}

TEST_P(PlainConnectionsTest, AStopEndsEightTransfersAtOnce) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::StallEveryUpload);
    account(server.address(), "u", "p");
    files(20, 2000);  // 2 MB and more each: more than the sockets hold
    s.logFilePath = local.file("publish.log");
    CInternetSession internet;
    PublishRun run(s, ui, internet, kClock);
    over(run, 8, GetParam());
    std::atomic<std::chrono::steady_clock::time_point> asked{};
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (occurrences(server.log(), "<- STOR ") < 8 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(300ms);  // the transfers fill the sockets and stall
        asked = std::chrono::steady_clock::now();
        run.stop();
    });
    const PublishResult result = run.run();
    const auto took = std::chrono::steady_clock::now() - asked.load();
    stopper.join();
    EXPECT_TRUE(result.stopped);
    // A connection that carries several uploads at once fails those it was handed and had
    // not begun yet, where one upload at a time leaves them not tried.
    EXPECT_EQ(result.failed + result.notTried, 20);
    if (GetParam() == FtpEngine::Libcurl) {
        EXPECT_EQ(result.failed, 8);
    }
    EXPECT_GE(result.failed, 8);
    EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(occurrences(server.log(), "<- STOR "), 8);
    const std::string stopped =
        "Publishing stopped: " + std::to_string(result.notTried) + " entries not tried.";
    EXPECT_TRUE(s.transcript.ends_with("Connection Closed\r\n" + stopped + "\r\n")) << s.transcript;
    EXPECT_NE(readBytes(s.logFilePath).find(stopped), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, PlainConnectionsTest, bothFtpEngines(), EngineName());

}  // namespace
