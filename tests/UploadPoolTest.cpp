// SPDX-License-Identifier: GPL-3.0-or-later
// Handing jobs to several connections and the results back in list order, with scripted
// connections standing in for the server.
#include "publish/UploadPool.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Connections numbered in the order they were made; the run's own is number 0.
class PoolConnection : public CFtpConnection {
public:
    explicit PoolConnection(int number) : number(number) {}
    int number;
    bool GetCurrentDirectory(std::string& directory) override {
        directory = "/";
        return true;
    }
    UploadResult PutFile(const std::string&, const std::string&, TransferControl*) override {
        return UploadResult::success();
    }
    void Close() override {}
};

class PoolConnector : public FtpConnector {
public:
    int refuseFrom = 1000;  // connections from this number on are refused
    std::mutex mutex;
    int made = 1;
    std::unique_ptr<CFtpConnection> connect(const std::string&, const std::string&,
                                            const std::string&, TransferControl*) override {
        std::lock_guard lock(mutex);
        if (made >= refuseFrom) {
            throw CInternetException(InternetError::ExtendedError, "421 Too many connections.");
        }
        return std::make_unique<PoolConnection>(made++);
    }
};

struct Record {
    std::mutex mutex;
    std::map<std::size_t, std::vector<int>> connectionsOf;  // job -> connections that ran it
    std::vector<std::size_t> delivered;
};

class UploadPoolTest : public testing::Test {
protected:
    PoolConnector connector;
    PoolConnection first{0};
    std::atomic<bool> stop{false};
    Record record;

    std::size_t run(
        int connections, std::size_t count,
        const std::function<UploadResult(std::size_t, PoolConnection&, TransferControl&)>& task) {
        UploadPool pool(connector, {"server", "user", "secret"}, connections, stop);
        return pool.run(
            count, first, [](std::size_t) { return std::optional<UploadResult>(); },
            [&](std::size_t job, CFtpConnection& connection, TransferControl& control) {
                auto& c = static_cast<PoolConnection&>(connection);
                {
                    std::lock_guard lock(record.mutex);
                    record.connectionsOf[job].push_back(c.number);
                }
                return task(job, c, control);
            },
            [&](std::size_t job, const UploadResult& result) {
                EXPECT_TRUE(result.stored()) << job << ": " << result.reason();
                record.delivered.push_back(job);
            },
            [] {});
    }

    std::set<int> connectionsUsed() {
        std::set<int> used;
        for (const auto& [job, numbers] : record.connectionsOf) {
            used.insert(numbers.begin(), numbers.end());
        }
        return used;
    }

    void expectAllInOrder(std::size_t count) {
        ASSERT_EQ(record.delivered.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(record.delivered[i], i);
        }
    }
};

UploadResult slowly(std::size_t, PoolConnection&, TransferControl&) {
    std::this_thread::sleep_for(2ms);
    return UploadResult::success();
}

TEST_F(UploadPoolTest, SeveralConnectionsShareTheJobsAndResultsComeInListOrder) {
    EXPECT_EQ(run(4, 60, slowly), 60u);
    expectAllInOrder(60);
    EXPECT_EQ(connectionsUsed(), (std::set<int>{0, 1, 2, 3}));
    for (const auto& [job, numbers] : record.connectionsOf) {
        EXPECT_EQ(numbers.size(), 1u) << job;
    }
}

TEST_F(UploadPoolTest, RefusedConnectionsAreGivenUpAndTheOthersCarryTheRun) {
    connector.refuseFrom = 2;  // the server allows two connections in all
    EXPECT_EQ(run(8, 30, slowly), 30u);
    expectAllInOrder(30);
    EXPECT_EQ(connectionsUsed(), (std::set<int>{0, 1}));
}

TEST_F(UploadPoolTest, AJobOfALostConnectionGoesToAnotherOnce) {
    std::mutex mutex;
    std::set<int> lost;
    EXPECT_EQ(run(3, 30,
                  [&](std::size_t job, PoolConnection& c, TransferControl& control) {
                      std::lock_guard lock(mutex);
                      if (c.number == 1 && job >= 5) {
                          lost.insert(c.number);
                      }
                      if (lost.count(c.number) != 0) {
                          return UploadResult::failure(InternetError::ConnectionAborted,
                                                       "The connection with the server was ended.");
                      }
                      return slowly(job, c, control);
                  }),
              30u);
    expectAllInOrder(30);
    for (const auto& [job, numbers] : record.connectionsOf) {
        if (numbers.size() > 1) {
            EXPECT_EQ(numbers.front(), 1) << job;
            EXPECT_NE(numbers.back(), 1) << job;
        }
    }
}

TEST_F(UploadPoolTest, AStopEndsEveryTransferAndLeavesTheRestUntried) {
    std::atomic<int> going{0};
    UploadPool pool(connector, {"server", "user", "secret"}, 8, stop);
    std::vector<UploadResult::Status> delivered;
    std::thread stopper([&] {
        while (going.load() < 8) {
            std::this_thread::sleep_for(1ms);
        }
        stop.store(true);
    });
    const std::size_t count = pool.run(
        100, first, [](std::size_t) { return std::optional<UploadResult>(); },
        [&](std::size_t, CFtpConnection&, TransferControl& control) {
            ++going;
            while (!control.stopRequested()) {
                std::this_thread::sleep_for(1ms);
            }
            return UploadResult::stopped();
        },
        [&](std::size_t, const UploadResult& result) { delivered.push_back(result.status); },
        [] {});
    stopper.join();
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(delivered, std::vector<UploadResult::Status>(8, UploadResult::Status::Stopped));
}

TEST_F(UploadPoolTest, OneConnectionRunsEveryJobOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(run(1, 10,
                  [&](std::size_t, PoolConnection&, TransferControl&) {
                      EXPECT_EQ(std::this_thread::get_id(), caller);
                      return UploadResult::success();
                  }),
              10u);
    expectAllInOrder(10);
    EXPECT_EQ(connectionsUsed(), (std::set<int>{0}));
}

}  // namespace
