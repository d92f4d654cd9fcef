// SPDX-License-Identifier: GPL-3.0-or-later
// One run at a time to a destination: a second run waits for the first to end, or gives up
// and publishes nothing, and never takes the first's partial upload for a leftover.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "platform/CInternetSession.h"
#include "publish/PublishRun.h"
#include "publish/RunLock.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/LimitedFtpServer.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool waitUntil(const std::function<bool()>& holds, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The size of the temporary file for `name` in `folder`; 0 when there is none.
std::uint64_t temporarySize(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("." + name + ".quarvel-") && file.ends_with(".tmp")) {
            return entry.file_size(error);
        }
    }
    return 0;
}

TEST(RunLock, OneHolderPerDestinationWhateverItsSpelling) {
    TempDir state;
    const Destination d{"ftp.example.com", "alice", "www"};
    RunLock::Attempt first = RunLock::tryTake(state.path().string(), d);
    ASSERT_EQ(first.status, RunLock::Status::Taken) << first.problem;
    const RunLock::Attempt again =
        RunLock::tryTake(state.path().string(), {"ftp://FTP.example.com:21", "alice", "www//"});
    EXPECT_EQ(again.status, RunLock::Status::Held);
    EXPECT_EQ(again.holder, ::getpid());
    EXPECT_EQ(RunLock::tryTake(state.path().string(), {d.server, "bob", d.directory}).status,
              RunLock::Status::Taken);
    first.lock.reset();
    EXPECT_EQ(RunLock::tryTake(state.path().string(), d).status, RunLock::Status::Taken);
}

// A run that finds the destination taken waits as long as it may, then says who holds it
// and publishes nothing: it does not even log in.
TEST(RunLock, ARunThatCannotHaveTheDestinationPublishesNothing) {
    FtpTestServer server;
    TempDir local, config, state;
    writeBytes(local.path() / "a.htm", "a");
    SessionState s;
    ScriptedServices ui{s};
    ui.form.serverName = server.address();
    ui.form.userName = server.user();
    ui.form.password = server.password();
    ui.form.publishDirectory = "www";
    s.publishList.add(local.file("a.htm"));
    const RunLock::Attempt held =
        RunLock::tryTake(state.path().string(), {server.address(), server.user(), "www/"});
    ASSERT_EQ(held.status, RunLock::Status::Taken);

    CInternetSession internet;
    PublishOptions options;
    options.waitForOtherRun = 300ms;
    PublishRun run(s, ui, internet, systemTimeSeconds, options);
    run.useSite({config.path().string(), state.path().string()});
    const auto began = std::chrono::steady_clock::now();
    const PublishResult result = run.run();
    EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
    EXPECT_EQ(result.outcome, PublishResult::Outcome::Busy);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].find("Another run (process " + std::to_string(::getpid()) +
                                    ") is publishing to " + server.address()),
              std::string::npos)
        << ui.messages()[0];
    EXPECT_NE(ui.messages()[0].find("Nothing was published"), std::string::npos);
    EXPECT_EQ(server.loginCount(), 0);
    EXPECT_FALSE(fs::exists(server.root() / "www" / "a.htm"));
}

// The race of two batch runs with temporary names: the second starts while the first is in
// mid-upload, after the first noted its partial upload in the record. It must wait, and
// then send its own copy; the server ends with the file byte for byte. Repeated with the
// second run starting at other points of the upload, since it is a race.
TEST(RunLock, ASecondRunWaitsForTheFirstAndNeverTakesItsPartialUpload) {
    constexpr std::size_t kSize = 40 * 1024 * 1024;
    LimitedFtpServer ftp({});
    fs::create_directories(ftp.root() / "www");
    TempDir local, home;
    const std::string big = local.file("big.bin");
    writeBytes(big, randomBytes(kSize, 7));
    std::string text;
    for (const std::string& line :
         {ftp.address(), ftp.user(), ftp.password(), std::string("/local"), std::string("www"),
          std::string(), std::string("FALSE"), std::string("WEB_FILE_HEADER"),
          std::string("PUBLISH_LIST_HEADER"), big}) {
        text += line + "\r\n";
    }
    const std::string session = local.file("site.wu");
    writeBytes(session, text);
    const std::vector<std::string> environment{"XDG_CONFIG_HOME=" + home.file("config"),
                                               "XDG_STATE_HOME=" + home.file("state")};
    // The first run notes its partial upload at 16 MiB; the second starts beyond that.
    for (const std::size_t startAt : {17u << 20, 24u << 20, 32u << 20}) {
        SCOPED_TRACE(startAt);
        fs::remove(ftp.root() / "www" / "big.bin");
        RunningQuarvel first(
            {"--publish", session, "--temporary-names", "--limit-rate", "16M", "--quiet"},
            environment, home.file("out1"), home.file("err1"));
        ASSERT_TRUE(waitUntil(
            [&] { return temporarySize(ftp.root() / "www", "big.bin") >= startAt; }, 30s));
        RunningQuarvel second({"--publish", session, "--temporary-names"}, environment,
                              home.file("out2"), home.file("err2"));
        EXPECT_EQ(first.wait(30s), 0) << readBytes(home.file("err1"));
        EXPECT_EQ(second.wait(30s), 0) << readBytes(home.file("err2"));
        const std::string err = readBytes(home.file("err2"));
        EXPECT_NE(err.find("Another run (process "), std::string::npos) << err;
        EXPECT_NE(err.find("is publishing to this destination: waiting for it to end."),
                  std::string::npos)
            << err;
        EXPECT_EQ(readBytes(home.file("out2")).find("Resumed:"), std::string::npos);
        EXPECT_TRUE(readBytes(ftp.root() / "www" / "big.bin") == readBytes(big));
        EXPECT_EQ(temporarySize(ftp.root() / "www", "big.bin"), 0u);
    }
}

}  // namespace
