// SPDX-License-Identifier: GPL-3.0-or-later
// The record is written beside the uploads, never on their way: a record that another
// program holds locked does not hold up a single upload, and once it is free again the run
// writes everything it has to, in order.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "publish/RecordWriter.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kFiles = 24;
constexpr auto kLocked = 4s;

TEST(RecordWriter, ALockedRecordHoldsUpNoUpload) {
    FtpTestServer server;
    TempDir local, config, state;
    fs::create_directories(server.root() / "www");
    SessionState s;
    ScriptedServices ui{s};
    ui.form.serverName = server.address();
    ui.form.userName = server.user();
    ui.form.password = server.password();
    ui.form.publishDirectory = "www";
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "page" + std::to_string(i) + ".htm";
        writeBytes(local.path() / name, "page " + std::to_string(i));
        s.publishList.add(local.file(name));
    }
    const Destination destination{server.address(), server.user(), "www"};
    std::string error;
    ASSERT_TRUE(PublishRecord::open(state.path().string(), error)) << error;

    // Another program takes the record's write lock and keeps it a while.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((state.path() / "published.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto locked = std::chrono::steady_clock::now();
    std::thread holder([&] {
        std::this_thread::sleep_for(kLocked);
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });

    CInternetSession internet;
    PublishRun run(s, ui, internet, systemTimeSeconds, {});
    SiteOverrides overrides;
    overrides.connections = 4;
    overrides.temporaryNames = true;
    overrides.changedOnly = true;
    run.useSite({config.path().string(), state.path().string()}, overrides);
    std::thread runner([&] { EXPECT_EQ(run.run().transferred, kFiles); });
    // Every page is on the server while the record is still locked.
    const auto onServer = [&] {
        for (int i = 0; i < kFiles; ++i) {
            if (!fs::exists(server.root() / "www" / ("page" + std::to_string(i) + ".htm"))) {
                return false;
            }
        }
        return true;
    };
    while (!onServer() && std::chrono::steady_clock::now() - locked < kLocked) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - locked, kLocked / 2);
    runner.join();
    holder.join();

    // The lock was let go within the writer's one wait: everything is recorded, and no
    // temporary name is left behind.
    EXPECT_TRUE(ui.messages().empty()) << ui.messages()[0];
    const auto record = PublishRecord::open(state.path().string(), error);
    ASSERT_TRUE(record) << error;
    RecordedFiles files;
    ASSERT_TRUE(record->files(destination, files));
    EXPECT_EQ(files.size(), static_cast<std::size_t>(kFiles));
    std::vector<std::string> temporaries;
    ASSERT_TRUE(record->temporaries(destination, temporaries));
    EXPECT_TRUE(temporaries.empty());
    for (const auto& entry : fs::directory_iterator(server.root() / "www")) {
        EXPECT_EQ(entry.path().filename().string().find(".quarvel-"), std::string::npos);
    }
}

// The writer's own promises: writes in the order handed in; once one fails, the rest are
// dropped and nobody waits for them; a caller that can do without its note does not wait
// out a write that hangs.
TEST(RecordWriter, KeepsOrderDropsAfterAFailureAndLetsTheImpatientGo) {
    TempDir state;
    std::string error;
    auto record = PublishRecord::open(state.path().string(), error);
    ASSERT_TRUE(record) << error;
    RecordWriter writer(std::move(record));
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        writer.post([&order, i](PublishRecord&) {
            order.push_back(i);
            return true;
        });
    }
    EXPECT_TRUE(writer.run([](PublishRecord&) { return true; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

    const auto hanging = writer.post([](PublishRecord&) {
        std::this_thread::sleep_for(600ms);
        return true;
    });
    const auto behind = writer.post([](PublishRecord&) { return true; });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.waitUnlessStalled(behind, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 400ms);
    EXPECT_TRUE(writer.wait(hanging));
    EXPECT_TRUE(writer.waitUnlessStalled(behind, 50ms));

    bool ranAfterFailure = false;
    writer.post([](PublishRecord&) { return false; });
    const auto dropped = writer.post([&](PublishRecord&) {
        ranAfterFailure = true;
        return true;
    });
    EXPECT_FALSE(writer.wait(dropped));
    EXPECT_FALSE(ranAfterFailure);
    EXPECT_TRUE(writer.failed());
    EXPECT_FALSE(writer.run([](PublishRecord&) { return true; }));
}

}  // namespace
