// SPDX-License-Identifier: GPL-3.0-or-later
// The speed limit: how a rate is written, that a run against real servers keeps to it over
// one connection and over several together, and that a stop still ends a limited run at
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "platform/RateLimit.h"
#include "publish/PublishRun.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const Clock kClock = [] { return std::int64_t{1234567890}; };

TEST(RateLimitTest, RatesReadAsCurlTakesThem) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> rate;
    };
    const Row rows[] = {
        {"500K", 500 * 1024},
        {"500k", 500 * 1024},
        {"2M", 2 * 1024 * 1024},
        {"1.5m", 1536 * 1024},
        {"1G", 1024 * 1024 * 1024},
        {"65536", 65536},
        {"1024", 1024},
        {"0", 0},                // no limit
        {"1023", std::nullopt},  // too low to keep a data connection alive
        {"0.5K", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1K", std::nullopt},
        {"5X", std::nullopt},
        {"5KB", std::nullopt},
        {"1.K", std::nullopt},
        {" 5K", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9999999999G", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseRate(row.text), row.rate);
        if (row.rate && *row.rate != 0) {
            EXPECT_EQ(parseRate(formatRate(*row.rate)), row.rate) << formatRate(*row.rate);
        }
    }
    EXPECT_EQ(formatRate(500 * 1024), "500K");
    EXPECT_EQ(formatRate(3 * 1024 * 1024), "3M");
    EXPECT_EQ(formatRate(1500), "1500");
}

class RateLimitRunTest : public testing::Test {
protected:
    TempDir local, config, state;
    SessionState s;
    ScriptedServices ui{s};

    // `count` files of `size` bytes each on the publish list.
    void files(int count, std::size_t size) {
        for (int i = 0; i < count; ++i) {
            const fs::path path = local.path() / ("f" + std::to_string(i) + ".bin");
            writeBytes(path, randomBytes(size, static_cast<unsigned>(i)));
            s.publishList.add(path.string());
        }
    }

    // The publish directory "www" is made below `root`, as the files go in it.
    void account(const fs::path& root, const std::string& server, const std::string& user,
                 const std::string& password) {
        fs::create_directory(root / "www");
        ui.form.serverName = server;
        ui.form.userName = user;
        ui.form.password = password;
        ui.form.publishDirectory = "www";
    }

    // Publishes the list at `rate` over `connections`; how long the whole run took.
    std::chrono::duration<double> publish(FtpConnector& internet, std::uint64_t rate,
                                          int connections, PublishResult& result) {
        PublishRun run(s, ui, internet, kClock, {connections});
        SiteOverrides overrides;
        overrides.limitRate = rate;
        overrides.connections = connections;
        run.useSite({config.path().string(), state.path().string()}, overrides);
        const auto start = std::chrono::steady_clock::now();
        result = run.run();
        return std::chrono::steady_clock::now() - start;
    }

    void expectArrived(const fs::path& root, int count, std::size_t size) {
        for (int i = 0; i < count; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            EXPECT_TRUE(readBytes(root / "www" / name) ==
                        randomBytes(size, static_cast<unsigned>(i)))
                << name;
        }
    }
};

// About ten seconds' worth at the limit: the run takes that long within a tenth, however
// many connections share the limit. Unlimited, loopback would carry it in well under one.
TEST_F(RateLimitRunTest, OverFtpTheRunKeepsToTheLimitOverOneConnectionAndOverFour) {
    constexpr std::uint64_t kRate = 1024 * 1024;
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        FtpTestServer server;
        account(server.root(), server.address(), server.user(), server.password());
        s.publishList = PathList();
        files(8, 10 * kRate / 8);
        CInternetSession internet;
        PublishResult result;
        const double took = publish(internet, kRate, connections, result).count();
        EXPECT_EQ(result.transferred, 8) << s.transcript;
        EXPECT_GT(took, 10.0 * 0.9);
        EXPECT_LT(took, 10.0 * 1.1);
        expectArrived(server.root(), 8, 10 * kRate / 8);
        if (connections == 4) {
            EXPECT_EQ(server.loginCount(), 4);
        }
    }
}

// SFTP's uploads read far ahead of the server's answers (many writes in flight), and the
// limit still holds for what leaves.
TEST_F(RateLimitRunTest, OverSftpTheRunKeepsToTheLimit) {
    constexpr std::uint64_t kRate = 512 * 1024;
    SftpTestServer server;
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              {config.path().string(), "", config.file("known_hosts")});
    account(server.root(), server.address(), server.user(), server.password());
    files(2, 2 * kRate);
    PublishResult result;
    const double took = publish(internet, kRate, 1, result).count();
    EXPECT_EQ(result.transferred, 2) << s.transcript;
    EXPECT_GT(took, 4.0 * 0.9);
    EXPECT_LT(took, 4.0 * 1.1);
    expectArrived(server.root(), 2, 2 * kRate);
}

// At the lowest limit a single piece of an SFTP upload waits for minutes: a stop ends the
// run within a second all the same.
TEST_F(RateLimitRunTest, AStopEndsALimitedRunAtOnce) {
    SftpTestServer server;
    writeBytes(config.file("known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                              {config.path().string(), "", config.file("known_hosts")});
    account(server.root(), server.address(), server.user(), server.password());
    files(1, 4 * 1024 * 1024);
    PublishRun run(s, ui, internet, kClock, {1});
    SiteOverrides overrides;
    overrides.limitRate = kLeastRateLimit;
    run.useSite({config.path().string(), state.path().string()}, overrides);
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(1500ms);  // logged in, the upload under way
        asked = std::chrono::steady_clock::now();
        run.stop();
    });
    const PublishResult result = run.run();
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(result.transferred, 0);
    EXPECT_LT(ended - asked, 1s);
}

}  // namespace
