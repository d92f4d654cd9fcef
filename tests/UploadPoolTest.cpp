// SPDX-License-Identifier: GPL-3.0-or-later
// Handing jobs to one or several connections and the results back in list order, with
// scripted connections standing in for the server.
#include "publish/UploadPool.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <new>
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
    int refuseFrom = 1000;     // connections from this number on are refused
    bool stallLogins = false;  // logins after the first wait until they are told to stop
    bool stallFirst = false;   // so does the first
    std::mutex mutex;
    int made = 0;
    int tries = 0;
    std::atomic<int> stalledLoginsStopped{0};
    std::unique_ptr<CFtpConnection> connect(const std::string&, const std::string&,
                                            const std::string&, TransferControl* control) override {
        std::unique_lock lock(mutex);
        ++tries;
        if ((stallLogins && made >= 1) || (stallFirst && made == 0)) {
            lock.unlock();
            while (!control->stopRequested()) {
                std::this_thread::sleep_for(1ms);
            }
            ++stalledLoginsStopped;
            throw CInternetException(InternetError::OperationCancelled, "stopped");
        }
        if (made >= refuseFrom) {
            throw CInternetException(InternetError::ExtendedError, "421 Too many connections.");
        }
        return std::make_unique<PoolConnection>(made++);
    }
};

class Hold : public TransferControl {
public:
    bool stopRequested() const override { return false; }
};

struct Seen {
    std::mutex mutex;
    std::map<std::size_t, std::vector<int>> connectionsOf;  // job -> connections that ran it
    std::vector<std::size_t> delivered;
    std::vector<UploadResult> results;

    void clear() {
        connectionsOf.clear();
        delivered.clear();
        results.clear();
    }
};

class UploadPoolTest : public testing::Test {
protected:
    PoolConnector connector;
    std::atomic<bool> stop{false};
    Seen seen;
    Hold hold;

    using Work = std::function<UploadResult(std::size_t, PoolConnection&, TransferControl&)>;

    UploadPool::Batch batchOf(std::size_t count, const Work& work) {
        UploadPool::Batch batch;
        batch.settled.assign(count, std::nullopt);
        batch.task = [this, work](std::size_t job, CFtpConnection& connection,
                                  TransferControl& control) {
            auto& c = static_cast<PoolConnection&>(connection);
            {
                std::lock_guard lock(seen.mutex);
                seen.connectionsOf[job].push_back(c.number);
            }
            return work(job, c, control);
        };
        batch.deliver = [this](std::size_t job, const UploadResult& result) {
            seen.delivered.push_back(job);
            seen.results.push_back(result);
        };
        return batch;
    }

    UploadPool::Outcome run(int connections, const UploadPool::Batch& batch) {
        UploadPool pool(connector, {"server", "user", "secret"}, connections, stop);
        pool.connectFirst(hold);
        return pool.run(batch);
    }

    std::set<int> connectionsUsed() {
        std::set<int> used;
        for (const auto& [job, numbers] : seen.connectionsOf) {
            used.insert(numbers.begin(), numbers.end());
        }
        return used;
    }

    void expectAllInOrder(std::size_t count) {
        ASSERT_EQ(seen.delivered.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(seen.delivered[i], i);
            EXPECT_TRUE(seen.results[i].stored()) << i << ": " << seen.results[i].reason();
        }
    }
};

UploadResult slowly(std::size_t, PoolConnection&, TransferControl&) {
    std::this_thread::sleep_for(2ms);
    return UploadResult::success();
}

TEST_F(UploadPoolTest, EveryNumberOfConnectionsSharesTheJobsAndResultsComeInListOrder) {
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        seen.clear();
        connector.made = 0;
        EXPECT_EQ(run(connections, batchOf(60, slowly)).delivered, 60u);
        expectAllInOrder(60);
        std::set<int> all;
        for (int i = 0; i < connections; ++i) {
            all.insert(i);
        }
        EXPECT_EQ(connectionsUsed(), all);
        for (const auto& [job, numbers] : seen.connectionsOf) {
            EXPECT_EQ(numbers.size(), 1u) << job;
        }
    }
}

TEST_F(UploadPoolTest, RefusedConnectionsAreGivenUpAndTheOthersCarryTheRun) {
    connector.refuseFrom = 2;  // the server allows two connections in all
    EXPECT_EQ(run(8, batchOf(30, slowly)).delivered, 30u);
    expectAllInOrder(30);
    EXPECT_EQ(connectionsUsed(), (std::set<int>{0, 1}));
}

// The run's own login goes first and alone: a server that refuses it is asked nothing
// more, so a wrong password makes one failed login, not eight.
TEST_F(UploadPoolTest, ARefusedFirstLoginIsTheOnlyOne) {
    connector.refuseFrom = 0;
    UploadPool pool(connector, {"server", "user", "secret"}, 8, stop);
    EXPECT_THROW(pool.connectFirst(hold), CInternetException);
    pool.close();
    EXPECT_EQ(connector.tries, 1);
}

TEST_F(UploadPoolTest, AJobOfALostConnectionGoesToAnotherOnce) {
    std::mutex mutex;
    std::set<int> lost;
    EXPECT_EQ(run(3, batchOf(30,
                             [&](std::size_t job, PoolConnection& c, TransferControl& control) {
                                 {
                                     std::lock_guard lock(mutex);
                                     if (c.number == 1 && job >= 5) {
                                         lost.insert(c.number);
                                     }
                                     if (lost.count(c.number) != 0) {
                                         return UploadResult::failure(
                                             InternetError::ConnectionAborted, "");
                                     }
                                 }
                                 return slowly(job, c, control);
                             }))
                  .delivered,
              30u);
    expectAllInOrder(30);
    for (const auto& [job, numbers] : seen.connectionsOf) {
        if (numbers.size() > 1) {
            EXPECT_EQ(numbers.front(), 1) << job;
            EXPECT_NE(numbers.back(), 1) << job;
        }
    }
}

// Jobs that go to one remote path run one after the other in list order, whatever the
// number of connections, so the last one in the list is the one the server keeps.
TEST_F(UploadPoolTest, JobsOfOnePathNeverRunAtOnceAndKeepTheirOrder) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        seen.clear();
        connector.made = 0;
        std::mutex mutex;
        int running = 0;
        std::vector<std::size_t> order;
        UploadPool::Batch batch =
            batchOf(16, [&](std::size_t job, PoolConnection&, TransferControl&) {
                {
                    std::lock_guard lock(mutex);
                    if (job % 2 == 0) {
                        EXPECT_EQ(++running, 1) << job;
                        order.push_back(job);
                    }
                }
                std::this_thread::sleep_for(1ms);
                std::lock_guard lock(mutex);
                if (job % 2 == 0) {
                    --running;
                }
                return UploadResult::success();
            });
        batch.after.resize(16);
        for (std::size_t job = 2; job < 16; job += 2) {
            batch.after[job] = job - 2;  // the even jobs share a path
        }
        EXPECT_EQ(run(8, batch).delivered, 16u);
        expectAllInOrder(16);
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 14}));
    }
}

// Jobs that wait for an earlier one (a folder's listing) and then turn out to need no
// connection end with success without one, in list order among the rest, whether the
// earlier job ends before or after they come up; the others still run once, after it.
TEST_F(UploadPoolTest, JobsFoundNeedlessEndWithoutAConnection) {
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        seen.clear();
        std::atomic<bool> listed{false};
        UploadPool::Batch batch =
            batchOf(40, [&](std::size_t job, PoolConnection&, TransferControl&) {
                if (job < 2) {
                    std::this_thread::sleep_for(job == 0 ? 20ms : 1ms);
                    listed.store(true);
                } else {
                    EXPECT_TRUE(listed.load()) << job;
                }
                return UploadResult::success();
            });
        batch.after.resize(40);
        for (std::size_t job = 2; job < 40; ++job) {
            batch.after[job] = job % 2;  // two "listings", each before half the files
        }
        batch.needless = [](std::size_t job) { return job >= 2 && job % 3 != 0; };
        EXPECT_EQ(run(connections, batch).delivered, 40u);
        expectAllInOrder(40);
        for (std::size_t job = 0; job < 40; ++job) {
            EXPECT_EQ(seen.connectionsOf.count(job), job < 2 || job % 3 == 0 ? 1u : 0u) << job;
        }
    }
}

// After a stop, every job that began is delivered with what became of it, and so are the
// jobs settled without a connection before it; only the jobs never begun are untried.
TEST_F(UploadPoolTest, AStopDeliversEveryJobThatBeganAndLeavesTheRestUntried) {
    std::atomic<int> going{0};
    std::thread stopper([&] {
        while (going.load() < 8) {
            std::this_thread::sleep_for(1ms);
        }
        stop.store(true);
    });
    UploadPool::Batch batch = batchOf(100, [&](std::size_t, PoolConnection&, TransferControl& c) {
        ++going;
        while (!c.stopRequested()) {
            std::this_thread::sleep_for(1ms);
        }
        return UploadResult::stopped();
    });
    batch.settled.settle(0, UploadResult::success());  // found unchanged
    batch.settled.settle(3, UploadResult::success());
    const UploadPool::Outcome outcome = run(8, batch);
    stopper.join();
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.delivered, 10u);  // eight begun, and the two settled among them
    EXPECT_EQ(outcome.notTried, 90u);
    ASSERT_EQ(seen.delivered.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(seen.delivered[i], i);
        EXPECT_EQ(seen.results[i].status,
                  i == 0 || i == 3 ? UploadResult::Status::Stored : UploadResult::Status::Stopped);
    }
}

// What a job throws on a connection's thread fails that job, as it would with one
// connection, and the run goes on.
TEST_F(UploadPoolTest, AnExceptionInAJobFailsThatJobAndNothingElse) {
    for (const int connections : {1, 3}) {
        SCOPED_TRACE(connections);
        seen.clear();
        connector.made = 0;
        run(connections, batchOf(10, [](std::size_t job, PoolConnection& c, TransferControl& t) {
                if (job == 4) {
                    throw std::bad_alloc();
                }
                return slowly(job, c, t);
            }));
        ASSERT_EQ(seen.results.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(seen.results[i].stored(), i != 4) << i;
        }
        EXPECT_EQ(seen.results[4].kind, FailureKind::Internal);
        EXPECT_NE(seen.results[4].reason().find("out of memory"), std::string::npos);
    }
}

// A run whose first connection did everything before the others logged in does not wait
// for their logins: they are told to stop when the pool closes.
TEST_F(UploadPoolTest, ClosingThePoolStopsLoginsStillUnderWay) {
    connector.stallLogins = true;
    {
        UploadPool pool(connector, {"server", "user", "secret"}, 4, stop);
        pool.connectFirst(hold);
        EXPECT_EQ(pool.run(batchOf(5, slowly)).delivered, 5u);
    }
    EXPECT_EQ(connector.stalledLoginsStopped.load(), 3);
    expectAllInOrder(5);
    EXPECT_EQ(connectionsUsed(), (std::set<int>{0}));
}

// A first login begun ahead of the caller (its own thread, while the run reads its record)
// ends as one made on the caller's thread: the same results in order over every
// connection, a refusal raised by connectFirst after one try, and a pool closed meanwhile
// ends it.
TEST_F(UploadPoolTest, AFirstLoginBegunAheadEndsAsOneMadeByTheCaller) {
    for (const bool ahead : {false, true}) {
        for (const int connections : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "ahead " << ahead << ", " << connections);
            seen.clear();
            connector.made = 0;
            UploadPool pool(connector, {"server", "user", "secret"}, connections, stop);
            if (ahead) {
                pool.startFirst(hold);
            }
            pool.connectFirst(hold);
            EXPECT_EQ(pool.run(batchOf(40, slowly)).delivered, 40u);
            expectAllInOrder(40);
            EXPECT_EQ(connectionsUsed().size(), static_cast<std::size_t>(connections));
        }
    }

    connector.refuseFrom = 0;
    connector.tries = 0;
    {
        UploadPool pool(connector, {"server", "user", "secret"}, 8, stop);
        pool.startFirst(hold);
        EXPECT_THROW(pool.connectFirst(hold), CInternetException);
    }
    EXPECT_EQ(connector.tries, 1);

    connector.refuseFrom = 1000;
    connector.made = 0;
    connector.stallFirst = true;
    const auto closedAt = std::chrono::steady_clock::now();
    {
        UploadPool pool(connector, {"server", "user", "secret"}, 4, stop);
        pool.startFirst(hold);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 1s);
    EXPECT_EQ(connector.stalledLoginsStopped.load(), 1);
}

}  // namespace
