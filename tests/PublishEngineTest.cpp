// SPDX-License-Identifier: GPL-3.0-or-later
// The run's plan, transcript sinks, stop and progress, with a scripted connection standing
// in for the server: these are about the run, not the protocol.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/CInternetSession.h"
#include "publish/PublishRun.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

// Drives whole publishing runs without a network. The connector hands the run a connection that
// takes its answers from a Script and notes there what it was asked to do, so a test can still
// read it once the connection is gone. The fixture fills in the form and five files, and its
// publish method builds a run, attaches a sink and an observer, and returns the counts. Tests step
// in through two hooks, one called while connecting and one during each upload, to stop the run or
// report bytes. The clock is constant, so no check depends on the time it gives.
const Clock kClock = [] { return std::int64_t{1234567890}; };

// What the scripted connection answers and what it saw; it outlives the connection.
struct Script {
    std::map<std::string, UploadResult> answers;  // by remote path; stored when absent
    // Runs before each upload is answered, so a test can act in the middle of a run.
    std::function<void(const std::string& remote, TransferControl* control)> during;
    std::vector<std::string> uploads;
    bool closed = false;
};

class ScriptedConnection : public CFtpConnection {
public:
    explicit ScriptedConnection(Script& script) : m_script(script) {}

    bool GetCurrentDirectory(std::string& directory) override {
        directory = "/home/pub";
        return true;
    }
    UploadResult PutFile(const std::string&, const std::string& remote,
                         TransferControl* control) override {
        // Noted before the hook runs, so an upload that is stopped half way still counts as tried.
        m_script.uploads.push_back(remote);
        if (m_script.during) {
            m_script.during(remote, control);
        }
        const auto answer = m_script.answers.find(remote);
        return answer == m_script.answers.end() ? UploadResult::success() : answer->second;
    }
    void Close() override { m_script.closed = true; }

private:
    Script& m_script;
};

class ScriptedConnector : public FtpConnector {
public:
    Script script;
    std::function<void(TransferControl*)> duringConnect;

    std::unique_ptr<CFtpConnection> connect(const std::string&, const std::string&,
                                            const std::string&, TransferControl* control) override {
        if (duringConnect) {
            duringConnect(control);
            // The stop is looked for once the hook has returned. Throwing means the run never gets
            // a connection, so its transcript has no closing line.
            if (control->stopRequested()) {
                throw CInternetException(InternetError::OperationCancelled, "stopped");
            }
        }
        return std::make_unique<ScriptedConnection>(script);
    }
};

// Keeps every piece a sink is given.
class RecordingSink : public TranscriptSink {
public:
    std::vector<std::string> pieces;
    std::string text;
    // Replacing drops the text so far but not the earlier pieces: text mirrors the transcript as
    // it stands, while pieces keeps a record of each call.
    void replaced(std::string_view t) override {
        pieces.emplace_back(t);
        text.assign(t);
    }
    void appended(std::string_view piece) override {
        pieces.emplace_back(piece);
        text.append(piece);
    }
};

class RecordingObserver : public PublishObserver {
public:
    std::vector<PublishProgress> reports;
    std::vector<std::pair<std::string, std::string>> failures;  // remote path, reason
    void progress(const PublishProgress& p) override { reports.push_back(p); }
    void uploadFailed(const PublishJob& job, const UploadResult& result) override {
        failures.emplace_back(job.remotePath, result.reason());
    }
};

class PublishEngineTest : public testing::Test {
protected:
    TempDir local;
    SessionState s;
    ScriptedServices ui{s};
    ScriptedConnector connector;
    RecordingSink sink;
    RecordingObserver observer;

    void SetUp() override {
        ui.form.serverName = "server";
        ui.form.userName = "user";
        ui.form.password = "secret";
        ui.form.publishDirectory = "www";
        s.logFilePath = local.file("publish.log");
        // The list sorts its entries, so the uploads go from a to e. The stop tests rely on c.htm
        // being the third of five.
        for (const char* name : {"a.htm", "b.htm", "c.htm", "d.htm", "e.htm"}) {
            writeBytes(local.path() / name, name);
            s.publishList.add(local.file(name));
        }
    }

    // The before hook gets the run when it is fully set up but not started. The run is local to
    // this call, so a pointer taken there must not be used after publish returns.
    PublishResult publish(const std::function<void(PublishRun&)>& before = {}) {
        PublishRun run(s, ui, connector, kClock);
        run.addSink(sink);
        run.setObserver(&observer);
        if (before) {
            before(run);
        }
        return run.run();
    }
};

TEST_F(PublishEngineTest, EverySinkGetsEachPieceOnceAndFailuresTheirReason) {
    connector.script.answers["www/b.htm"] = UploadResult::failure(
        InternetError::ExtendedError, "552 Quota exceeded.", "552 Quota exceeded.");
    // Nothing follows the last slash, so the remote path comes out as "www/". The entry sorts
    // behind e.htm and is therefore reported last.
    s.publishList.add(local.file("site/"));  // names a folder: fails without an upload
    const PublishResult result = publish();

    EXPECT_EQ(result.transferred, 4);
    EXPECT_EQ(result.failed, 2);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(sink.text, s.transcript);
    // This line is the first piece but is missing from the final transcript, because "Connection
    // Established" replaces it.
    EXPECT_EQ(sink.pieces.front(), "Attempting Connection....Please Wait\r\n");
    EXPECT_EQ(sink.pieces.size(),
              2u + 1 + 6 + 1);  // attempting, established, directory, files, closed
    EXPECT_EQ(s.transcript,
              "Connection Established\r\nCurrent Directory /home/pub\r\n"
              "File: www/a.htm successfully transfered.\r\n"
              "Unable to transfer file: www/b.htm\r\n"
              "File: www/c.htm successfully transfered.\r\n"
              "File: www/d.htm successfully transfered.\r\n"
              "File: www/e.htm successfully transfered.\r\n"
              "Unable to transfer file: www/\r\n"
              "Connection Closed\r\n");
    ASSERT_EQ(observer.failures.size(), 2u);
    EXPECT_EQ(observer.failures[0],
              std::make_pair(std::string("www/b.htm"), std::string("552 Quota exceeded.")));
    EXPECT_EQ(observer.failures[1].first, "www/");
    // Five uploads for six entries: the folder entry fails before PutFile is called.
    EXPECT_EQ(connector.script.uploads.size(), 5u);
    // The log has an extra CR before each LF, so the CR LF that ends a transcript line is found as
    // CR CR LF. The CR LF after it is the blank line that follows the transcript.
    EXPECT_NE(readBytes(s.logFilePath).find("Connection Closed\r\r\n\r\n"), std::string::npos);
}

TEST_F(PublishEngineTest, AStopEndsTheRunWithTheUntriedCountAndTheLog) {
    struct Row {
        const char* name;
        UploadResult atC;  // what the upload of c.htm gives once the stop was asked for
        int transferred, failed, notTried;
        const char* tail;
    };
    // Both rows ask for the stop during c.htm, leaving d and e untried. If that upload still
    // completes, the counts are 3 + 0 + 2; if it is cut short, c counts as failed and they are 2 +
    // 1 + 2.
    const Row rows[] = {
        {"between two files", UploadResult::success(), 3, 0, 2,
         "File: www/c.htm successfully transfered.\r\nConnection Closed\r\n"
         "Publishing stopped: 2 entries not tried.\r\n"},
        {"in the middle of an upload", UploadResult::stopped(), 2, 1, 2,
         "Unable to transfer file: www/c.htm\r\nConnection Closed\r\n"
         "Publishing stopped: 2 entries not tried.\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Script clears the uploads and the closed flag left by the row before.
        connector.script = Script();
        connector.script.answers["www/c.htm"] = row.atC;
        // Set by the hook given to publish before the run starts, so it is no longer null when an
        // upload calls stop.
        PublishRun* running = nullptr;
        connector.script.during = [&](const std::string& remote, TransferControl* control) {
            if (remote == "www/c.htm") {
                running->stop();
                EXPECT_TRUE(control->stopRequested());
            }
        };
        const PublishResult result = publish([&](PublishRun& run) { running = &run; });
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.transferred, row.transferred);
        EXPECT_EQ(result.failed, row.failed);
        EXPECT_EQ(result.notTried, row.notTried);
        EXPECT_TRUE(s.transcript.ends_with(row.tail)) << s.transcript;
        EXPECT_TRUE(connector.script.closed);
        EXPECT_EQ(connector.script.uploads.size(), 3u);
        // The position counts entries dealt with, so c.htm moves it on even when its upload was
        // cut short.
        EXPECT_EQ(ui.progressPos, 3);
        EXPECT_NE(readBytes(s.logFilePath).find("Publishing stopped: 2 entries not tried.\r\r\n"),
                  std::string::npos);
    }
}

TEST_F(PublishEngineTest, AStopWhileConnectingTriesNothingAndIsLogged) {
    PublishRun* running = nullptr;
    connector.duringConnect = [&](TransferControl*) { running->stop(); };
    const PublishResult result = publish([&](PublishRun& run) { running = &run; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.notTried, 5);
    // The attempt line stays because no connection was made to replace it.
    EXPECT_EQ(
        s.transcript,
        "Attempting Connection....Please Wait\r\nPublishing stopped: 5 entries not tried.\r\n");
    EXPECT_NE(readBytes(s.logFilePath).find("Publishing stopped: 5 entries not tried."),
              std::string::npos);
}

TEST_F(PublishEngineTest, ProgressIsSampledAndFollowsTheBytes) {
    s.publishList.clear();
    for (int i = 0; i < 2000; ++i) {
        // Starting at 10000 gives each name five digits, so sorting by text is also sorting by
        // number and f10000 is the first file.
        const std::string path = local.file("f" + std::to_string(10000 + i));
        writeBytes(path, "12345678");
        s.publishList.add(path);
    }
    // Every upload reports its bytes as a real connection does, many times over.
    connector.script.during = [](const std::string&, TransferControl* control) {
        // Nine reports for each file, 0 to 8 bytes, make 18000 over the run, far more than the
        // observer should be given.
        for (std::uint64_t sent = 0; sent <= 8; ++sent) {
            control->sent(sent);
        }
    };
    const auto started = std::chrono::steady_clock::now();
    publish();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    ASSERT_FALSE(observer.reports.empty());
    // The limit is one report for each 100 ms plus two, so a run of 250 ms may give at most 4. It
    // grows with the time taken, so a slow machine does not fail the test.
    EXPECT_LE(static_cast<long>(observer.reports.size()), ms / 100 + 2);
    const PublishProgress& first = observer.reports.front();
    EXPECT_EQ(first.file, 1);
    EXPECT_EQ(first.files, 2000);
    EXPECT_EQ(first.runSize, 2000u * 8);
    EXPECT_EQ(first.remotePath, "www/f10000");
    EXPECT_EQ(first.fileSize, 8u);
}

}  // namespace
