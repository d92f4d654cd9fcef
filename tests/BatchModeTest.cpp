// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "app/batch/ProgressMeter.h"
#include "app/batch/TerminalServices.h"
#include "app/batch/TerminalTranscript.h"
#include "platform/CInternetSession.h"
#include "platform/PasswordProtector.h"
#include "publish/Transcript.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/RunningQuarvel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the real program with a private key folder.
class Batch {
public:
    TempDir dir;

    // Has to be the folder the program itself uses under XDG_CONFIG_HOME: a test protects a
    // password with the key kept here, and the program must be able to read it back.
    std::string keyFolder() const { return dir.file("config/quarvel31"); }

    // XDG_CONFIG_HOME is the parent of keyFolder(), so keys made by a test and keys looked up by
    // the program meet in the same place. `input` is the program's standard input.
    ProgramOutcome run(std::vector<std::string> args, const std::string& input = "") const {
        return runQuarvel(dir, std::move(args), {"XDG_CONFIG_HOME=" + dir.file("config")}, input);
    }
};

// A session file as the program writes it: seven values, then the two lists.
std::string sessionFile(const std::string& server, const std::string& user,
                        const std::string& passwordLine, const std::string& publishDirectory,
                        const std::string& logFile, const std::vector<std::string>& publish) {
    std::string text;
    // The literals are wrapped in std::string because a braced list in a range-for needs one
    // element type. PUBLISH_LIST_HEADER follows WEB_FILE_HEADER directly, so the first list is
    // empty and the entries added below all belong to the publish list.
    for (const auto& line : {server, user, passwordLine, std::string("/local"), publishDirectory,
                             logFile, std::string("FALSE"), std::string("WEB_FILE_HEADER"),
                             std::string("PUBLISH_LIST_HEADER")}) {
        text += line + "\r\n";
    }
    for (const auto& entry : publish) {
        text += entry + "\r\n";
    }
    return text;
}

// Gives each test its own FTP server with a www folder, two local files and the path of a session
// file. The session file does not exist until the test calls writeSession, which has to come
// before a run that is meant to publish.
class BatchModeTest : public testing::Test {
protected:
    FtpTestServer server;
    Batch batch;
    TempDir local;
    std::string session = local.file("site.wu");
    std::string log = local.file("publish.log");

    void SetUp() override {
        fs::create_directory(server.root() / "www");
        writeBytes(local.path() / "a.htm", "<p>a</p>\r\n");
        // The length of 9 counts six letters, the NUL and CR LF; without it the string would end
        // at the NUL. An upload that cut the file at the NUL or converted its line end would fail
        // the byte comparisons in the tests.
        writeBytes(local.path() / "b.gif", std::string("GIF89a\0\r\n", 9));
    }

    void writeSession(const std::string& passwordLine, std::vector<std::string> publish = {}) {
        // An empty list stands for the two fixture files, so this helper cannot write a session
        // with nothing to publish.
        if (publish.empty()) {
            publish = {local.file("a.htm"), local.file("b.gif")};
        }
        writeBytes(session,
                   sessionFile(server.address(), server.user(), passwordLine, "www", log, publish));
    }
};

TEST_F(BatchModeTest, PublishesWithTheSavedPasswordAndPrintsEachLine) {
    // The password is stored protected, so a successful login also shows that the program found
    // the key and turned the line back into the password.
    writeSession(PasswordProtector(batch.keyFolder()).protect(server.password()));
    const ProgramOutcome o = batch.run({"--publish", session});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "Attempting Connection....Please Wait\n"
              "Connection Established\n"
              "Current Directory /\n"
              "File: www/a.htm successfully transfered.\n"
              "File: www/b.gif successfully transfered.\n"
              "Connection Closed\n");
    // The summary goes to the error stream, which leaves standard output with nothing but the
    // transcript lines compared above.
    EXPECT_EQ(o.err, "quarvel31: 2 sent, 0 unchanged, 0 failed\n");
    EXPECT_EQ(readBytes(server.root() / "www/b.gif"), readBytes(local.path() / "b.gif"));
    const std::string logText = readBytes(log);
    // A transcript line ends in CR CR LF in the log, where standard output has a single LF, and an
    // empty CR LF line closes the entry.
    EXPECT_NE(logText.find("File: www/b.gif successfully transfered.\r\r\nConnection Closed"
                           "\r\r\n\r\n"),
              std::string::npos)
        << logText;
}

TEST_F(BatchModeTest, ShortQuietPublishesAndPrintsNothing) {
    // The password stands in the session file as plain text here, so this run also covers a
    // password line that was never protected.
    writeSession(server.password());
    const ProgramOutcome o = batch.run({"-q", "--publish", session});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    // Silence alone would also fit a run that did nothing, so the uploaded file is compared as
    // well.
    EXPECT_EQ(readBytes(server.root() / "www/b.gif"), readBytes(local.path() / "b.gif"));
}

TEST_F(BatchModeTest, AFailedUploadGivesStatusOne) {
    // The second entry names a file that was never created. The run goes on to a normal close
    // after it, and the status is 1, not the 2 of a run that was stopped before publishing.
    writeSession(server.password(), {local.file("a.htm"), local.file("missing.htm")});
    const ProgramOutcome o = batch.run({"--publish", session});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.out.find("File: www/a.htm successfully transfered.\n"
                         "Unable to transfer file: www/missing.htm\n"
                         "Connection Closed\n"),
              std::string::npos)
        << o.out;
}

TEST_F(BatchModeTest, ThePasswordCanComeFromStandardInput) {
    // This line stands for a session without a password, so standard input is the only place one
    // can come from.
    writeSession("PASSWORD NOT SAVED");
    // One line end is taken off, whether LF or CR LF, and a password without one is complete at
    // the end of the input.
    for (const std::string line : {"secret\n", "secret\r\n", "secret"}) {
        SCOPED_TRACE(line);
        const ProgramOutcome o = batch.run({"--publish", session, "--password-stdin"}, line);
        EXPECT_EQ(o.status, 0) << o.err;
    }
    // A space before the line end belongs to the password, so "secret " is refused at login. The
    // options also stand in the other order here, which must make no difference.
    const ProgramOutcome wrong = batch.run({"--password-stdin", "--publish", session}, "secret \n");
    EXPECT_EQ(wrong.status, 2);
}

TEST_F(BatchModeTest, WhatStopsTheRunGivesStatusTwoAndSaysWhy) {
    struct Row {
        const char* name;
        std::string passwordLine;
        std::string session;  // empty: the fixture's file
        std::string out, err;
    };
    // The first two rows stop before a connection is tried, so their standard output is empty. The
    // refused login comes later and has already printed the line about connecting.
    const Row rows[] = {
        {"missing session file", "secret", local.file("none.wu"), "",
         "quarvel31: Unable to open file " + local.file("none.wu") + ".\n"},
        {"no password", "PASSWORD NOT SAVED", "", "",
         "quarvel31: Required Information is Missing.\n"},
        {"refused login", "wrong", "", "Attempting Connection....Please Wait\n",
         "quarvel31: 530 Authentication failed.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is written for each row, but the first row passes the path of none.wu, which
        // does not exist.
        writeSession(row.passwordLine);
        const ProgramOutcome o =
            batch.run({"--publish", row.session.empty() ? session : row.session});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, row.out);
        EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
    }
    // Checked once for all rows: none of them got as far as publishing, so there is no log, and
    // the server does not count the refused attempt as a login.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(server.loginCount(), 0);
}

// Control characters in a server's replies never reach the terminal or the log raw: a
// reply cannot clear the screen or write over a line with a false success.
TEST(BatchHostileServerTest, ControlCharactersInRepliesAreShownEscaped) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::HostileReplies);
    Batch batch;
    TempDir local;
    writeBytes(local.file("a.htm"), "a");
    const std::string session = local.file("site.wu");
    const std::string log = local.file("publish.log");
    writeBytes(session, sessionFile(server.address(), "user", "password", "www", log,
                                    {local.file("a.htm")}));
    const ProgramOutcome o = batch.run({"--publish", session});
    EXPECT_EQ(o.status, 1) << o.err;
    // ESC comes out as the four characters \x1B and CR as \x0D, so the false success stays inside
    // the Current Directory line and cannot start a line of its own.
    const std::string directory =
        "Current Directory /home/\\x1B[2J\\x0DFile: x successfully transfered.\n";
    const std::string logText = readBytes(log);
    // The two output streams are joined because a user sees both on the same terminal.
    for (const auto& [sink, text] : {std::pair{"terminal", o.out + o.err}, {"log", logText}}) {
        SCOPED_TRACE(sink);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        // CR only ever stands before the line end (the log ends its lines in CR CR LF).
        for (std::size_t at = text.find('\r'); at != std::string::npos;
             at = text.find('\r', at + 1)) {
            // In CR CR LF the first CR passes by the three-character comparison and the second,
            // found one position further on, by the two-character one.
            EXPECT_TRUE(text.compare(at, 2, "\r\n") == 0 || text.compare(at, 3, "\r\r\n") == 0)
                << text;
        }
    }
    EXPECT_NE(o.out.find(directory), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Unable to transfer file: www/a.htm\n"), std::string::npos) << o.out;
    EXPECT_NE(logText.find("/home/\\x1B[2J\\x0DFile: x"), std::string::npos) << logText;
}

// The refusal's reply, which the user may be shown as the reason, is escaped as well.
TEST(HostileReplyTest, RefusalReplyIsEscaped) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::HostileReplies);
    // Talks to the server from the test process, without the program in between, so that the
    // fields of UploadResult can be examined directly.
    CInternetSession internet("quarvel31", {2000ms, 2000ms, 2000ms, 1000ms});
    TempDir local;
    writeBytes(local.file("a.htm"), "a");
    auto ftp = internet.GetFtpConnection(server.address(), "user", "password");
    const UploadResult result = ftp->PutFile(local.file("a.htm"), "a.htm");
    EXPECT_FALSE(result.stored());
    // Sent raw, ESC [1A and ESC [2K would move the cursor up and erase that line before the false
    // success was written. Escaped, they remain visible text behind the code 550.
    EXPECT_EQ(result.serverReply, "550 \\x1B[1A\\x1B[2KFile: a.htm successfully transfered.");
    EXPECT_EQ(result.reason().find('\x1b'), std::string::npos);
}

TEST(TerminalTranscriptTest, PrintsEachPieceOnceWithLfLineEnds) {
    std::ostringstream out;
    TerminalTranscript terminal(out);
    std::string text;
    Transcript transcript(text);
    transcript.addSink(terminal);
    // A replace discards the stored text, but the terminal can only be added to. That is why `out`
    // ends up with both lines and `text` with just the second.
    transcript.replace("Attempting Connection....Please Wait\r\n");
    transcript.replace("Connection Established\r\n");  // a new transcript follows the old
    // The sink itself takes any cut of the text: a CR waits for what follows it.
    terminal.appended("Current Directory /\r");
    EXPECT_EQ(out.str(),
              "Attempting Connection....Please Wait\nConnection Established\n"
              "Current Directory /");
    // The LF that opens this piece completes the CR held back from the previous one, and the pair
    // is printed as a single LF.
    terminal.appended("\nFile: a\r successfully\r\n");  // a lone CR stays
    EXPECT_EQ(out.str(),
              "Attempting Connection....Please Wait\nConnection Established\n"
              "Current Directory /\nFile: a\r successfully\n");
    // Through the transcript, a CR inside a line reaches it escaped.
    transcript.append("File: b\r successfully\r\n");
    EXPECT_TRUE(out.str().ends_with("File: b\\x0D successfully\n"));
    // The pieces given straight to the sink are absent here: `text` holds what went through the
    // transcript, with its CR LF line ends kept and the inner CR already escaped.
    EXPECT_EQ(text, "Connection Established\r\nFile: b\\x0D successfully\r\n");
}

TEST(TerminalServicesTest, MessagesGoToTheErrorStreamAndQuestionsAreDeclined) {
    std::ostringstream err;
    TerminalServices ui(err);
    using namespace MessageBoxType;
    // The answer follows from the buttons: Ok when it is the only one, Cancel where it is offered,
    // otherwise No. A question therefore never counts as agreed to.
    EXPECT_EQ(ui.messageBox("Reset is TRUE.", Ok), MessageBoxResult::Ok);
    EXPECT_EQ(ui.messageBox("Save?", YesNoCancel), MessageBoxResult::Cancel);
    EXPECT_EQ(ui.messageBox("Add again?", YesNo), MessageBoxResult::No);
    // The icon flag is combined with the button type and must not change which answer is chosen.
    EXPECT_EQ(ui.messageBox("Go on?", OkCancel | IconQuestion), MessageBoxResult::Cancel);
    EXPECT_EQ(err.str(),
              "quarvel31: Reset is TRUE.\nquarvel31: Save?\nquarvel31: Add again?\n"
              "quarvel31: Go on?\n");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// A run of the real program that a test stops with a signal.
class BatchStopTest : public testing::Test {
protected:
    Batch batch;
    TempDir local;
    std::string session = local.file("site.wu");
    std::string log = local.file("publish.log");

    // The server address and the login are parameters because each test here starts its own
    // server, and one of them is a MisbehavingFtpServer that is used with the default login.
    void writeSession(const std::string& server, const std::vector<std::string>& publish,
                      const std::string& password = "secret", const std::string& user = "u") {
        writeBytes(session, sessionFile(server, user, password, "www", log, publish));
    }

    // Returns while the program is still running, so that the test can signal it. Standard output
    // goes to a file in batch.dir; the error stream does too, unless `terminal` is set, when it is
    // read with terminalOutput().
    std::unique_ptr<RunningQuarvel> start(std::vector<std::string> args, bool terminal = false) {
        return std::make_unique<RunningQuarvel>(
            std::move(args),
            std::vector<std::string>{"XDG_CONFIG_HOME=" + batch.dir.file("config"),
                                     "XDG_STATE_HOME=" + batch.dir.file("state")},
            batch.dir.file("stdout"), batch.dir.file("stderr"), terminal);
    }
};

TEST_F(BatchStopTest, SigintEndsAStalledUploadAtOnceAndTheLogIsWritten) {
    writeBytes(local.path() / "a.htm", "a");
    writeBytes(local.path() / "big.bin", randomBytes(64 << 20, 3));
    writeBytes(local.path() / "c.htm", "c");
    writeBytes(local.path() / "d.htm", "d");
    // Over either engine: the file sent before the stalled one is reported as soon as the
    // server took it, and the meter has moved on to the stalled one.
    for (const auto& [terminal, engine] :
         {std::pair{false, "libcurl"}, std::pair{true, "libcurl"}, std::pair{false, "pipelined"},
          std::pair{true, "pipelined"}}) {
        SCOPED_TRACE(terminal ? "error stream on a terminal" : "error stream in a file");
        SCOPED_TRACE(engine);
        MisbehavingFtpServer server(MisbehavingFtpServer::Mode::StallInUpload, 2);
        writeSession(server.address(), {local.file("a.htm"), local.file("big.bin"),
                                        local.file("c.htm"), local.file("d.htm")});
        auto program = start({"--publish", session, "--ftp-engine", engine}, terminal);
        ASSERT_TRUE(server.waitFor("<- STOR www/big.bin"));
        std::this_thread::sleep_for(500ms);  // the server's buffers fill up and it stalls
        const auto asked = std::chrono::steady_clock::now();
        program->signal(SIGINT);
        const std::optional<int> status = program->wait(10s);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 130);
        EXPECT_LT(took, 1s) << std::chrono::duration<double>(took).count() << " s";

        const std::string out = readBytes(batch.dir.file("stdout"));
        EXPECT_NE(out.find("File: www/a.htm successfully transfered.\n"
                           "Unable to transfer file: www/big.bin\n"
                           "Connection Closed\n"
                           "Publishing stopped: 2 entries not tried.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(readBytes(log).find("Connection Closed\r\r\nPublishing stopped: 2 entries not "
                                      "tried.\r\r\n\r\n"),
                  std::string::npos);
        const std::string err =
            terminal ? program->terminalOutput() : readBytes(batch.dir.file("stderr"));
        EXPECT_NE(err.find("quarvel31: www/big.bin: The upload was stopped."), std::string::npos)
            << err;
        // The meter is drawn on a terminal only, and rewritten in place.
        EXPECT_EQ(err.find("\r[2/4] www/big.bin") != std::string::npos, terminal) << err;
        EXPECT_EQ(server.loginCount(), 1);
        EXPECT_EQ(server.log().find("STOR www/c.htm"), std::string::npos);
        program.reset();
        fs::remove(log);
    }
}

TEST_F(BatchStopTest, SigtermInAListLeavesTheRestUntriedAndSaysGoodbye) {
    FtpTestServer server;
    fs::create_directory(server.root() / "www");
    std::vector<std::string> publish;
    // The list is long so that the signal arrives while many entries are left. Numbers from 10000
    // to 12999 give names of equal length.
    for (int i = 0; i < 3000; ++i) {
        publish.push_back(local.file("f" + std::to_string(10000 + i) + ".htm"));
        writeBytes(publish.back(), std::to_string(i));
    }
    writeSession(server.address(), publish, server.password(), server.user());
    auto program = start({"--publish", session});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until 20 files have arrived, so the stop falls inside the list. The deadline ends the
    // loop when the uploads do not get that far.
    while (std::distance(fs::directory_iterator(server.root() / "www"), {}) < 20 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    program->signal(SIGTERM);
    const std::optional<int> status = program->wait(10s);
    ASSERT_TRUE(status);
    // 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(*status, 143);

    const std::string out = readBytes(batch.dir.file("stdout"));
    const int stored = occurrences(out, " successfully transfered.\n");
    const int failed = occurrences(out, "Unable to transfer file: ");
    const auto line = out.find("Connection Closed\nPublishing stopped: ");
    // This has to be an assertion that ends the test: with npos the sum below would wrap round to
    // an offset near the start of the text.
    ASSERT_NE(line, std::string::npos) << out;
    // stoi reads the digits and stops at the space, so "2970 entries" gives 2970.
    const int notTried =
        std::stoi(out.substr(line + std::strlen("Connection Closed\nPublishing stopped: ")));
    EXPECT_GT(notTried, 0);
    // An entry is stored, failed or not tried, and never two of these. A file broken off by the
    // signal belongs to the failed ones.
    EXPECT_EQ(stored + failed + notTried, 3000);
    // Nothing past the stop reached the server.
    for (int i = stored + failed; i < 3000; ++i) {
        // Entries are taken in list order, so with 29 stored and 1 failed, index 30 is the first
        // whose file must be absent.
        ASSERT_FALSE(fs::exists(server.root() / "www" / fs::path(publish[i]).filename())) << i;
    }
    EXPECT_EQ(server.loginCount(), 1);
    // Unlike the stalled upload, this run can still speak to the server, so it ends the session
    // with QUIT.
    EXPECT_NE(server.log().find("QUIT"), std::string::npos);
    EXPECT_NE(readBytes(log).find("entries not tried.\r\r\n\r\n"), std::string::npos);
}

TEST_F(BatchStopTest, QuietPrintsOnlyErrorsAndProgressForcesTheMeter) {
    FtpTestServer server;
    fs::create_directory(server.root() / "www");
    writeBytes(local.path() / "a.htm", "a");
    writeSession(server.address(), {local.file("a.htm"), local.file("missing.htm")},
                 server.password(), server.user());
    const std::string reason =
        "quarvel31: www/missing.htm: The local file could not be opened as a regular file.\n";

    // Quiet drops the transcript and the summary but keeps the reason for a failure, and the
    // status is 1 as without it.
    const ProgramOutcome quiet = batch.run({"--publish", session, "--quiet"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, reason);

    // The quiet run has already stored a.htm, yet it is sent again here and counts as sent, not as
    // unchanged.
    const ProgramOutcome plain = batch.run({"--publish", session});
    EXPECT_NE(plain.out.find("Unable to transfer file: www/missing.htm\n"), std::string::npos);
    // No terminal: no meter; the summary follows the reasons.
    EXPECT_EQ(plain.err, reason + "quarvel31: 1 sent, 0 unchanged, 1 failed\n");

    const ProgramOutcome forced = batch.run({"--publish", session, "--progress"});
    // The error stream is no terminal here, so the meter can only come from the option. The reason
    // is searched for, not compared, because the meter's text shares the stream.
    EXPECT_NE(forced.err.find("\r[1/2] www/a.htm"), std::string::npos) << forced.err;
    EXPECT_NE(forced.err.find(reason), std::string::npos) << forced.err;
}

}  // namespace

namespace {

// The meter's line: one file's bytes while one file goes, the run's bytes and the count
// under way while several do, so that bytes of one file are never set against another's.
TEST(ProgressMeterLine, ShowsTheFileOrTheRunWhateverIsUnderWay) {
    PublishProgress one;
    one.file = 2;
    one.files = 5;
    one.done = 1;
    one.remotePath = "www/a.htm";
    one.fileBytes = 512;
    one.fileSize = 2048;
    one.runBytes = 4096;
    one.runSize = 8192;
    one.underWay = {{2, "www/a.htm", 512, 2048}};
    // With one file under way the line takes that file's own numbers: entry 2 of 5, and 512 of
    // 2048 bytes, the latter shown as 2.0 KiB. The run's 4096 and 8192 do not appear.
    EXPECT_EQ(ProgressMeter::lineFor(one, 80), "[2/5] www/a.htm  512 B of 2.0 KiB");

    PublishProgress several = one;
    several.underWay.push_back({3, "www/b.htm", 100, 50'000});
    // With a second file under way the bracket holds the finished count, 1 of 5, instead of the
    // file's number, and the bytes are the run's: 4096 of 8192, shown as 4.0 KiB of 8.0 KiB.
    EXPECT_EQ(ProgressMeter::lineFor(several, 80),
              "[1/5] 2 under way: www/a.htm  4.0 KiB of 8.0 KiB");

    PublishProgress control = one;
    // A remote path may contain an ESC taken from a file name, and the meter writes to the
    // terminal, so its line must not carry it through.
    control.remotePath = "www/\x1b[2Jx.htm";
    EXPECT_EQ(ProgressMeter::lineFor(control, 80).find('\x1b'), std::string::npos);
}

}  // namespace
