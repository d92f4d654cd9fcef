#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/batch/TerminalServices.h"
#include "platform/CInternetSession.h"
#include "platform/PasswordProtector.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the real program with a private key folder.
class Batch {
public:
    TempDir dir;

    std::string keyFolder() const { return dir.file("config/quarvel31"); }

    ProgramOutcome run(std::vector<std::string> args, const std::string& input = "") const {
        return runQuarvel(dir, std::move(args), {"XDG_CONFIG_HOME=" + dir.file("config")}, input);
    }
};

// A session file as the program writes it: seven values, then the two lists.
std::string sessionFile(const std::string& server, const std::string& user,
                        const std::string& passwordLine, const std::string& publishDirectory,
                        const std::string& logFile, const std::vector<std::string>& publish) {
    std::string text;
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
        writeBytes(local.path() / "b.gif", std::string("GIF89a\0\r\n", 9));
    }

    void writeSession(const std::string& passwordLine, std::vector<std::string> publish = {}) {
        if (publish.empty()) {
            publish = {local.file("a.htm"), local.file("b.gif")};
        }
        writeBytes(session,
                   sessionFile(server.address(), server.user(), passwordLine, "www", log, publish));
    }
};

TEST_F(BatchModeTest, PublishesWithTheSavedPasswordAndPrintsEachLine) {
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
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(readBytes(server.root() / "www/b.gif"), readBytes(local.path() / "b.gif"));
    const std::string logText = readBytes(log);
    EXPECT_NE(logText.find("File: www/b.gif successfully transfered.\r\r\nConnection Closed"
                           "\r\r\n\r\n"),
              std::string::npos)
        << logText;
}

TEST_F(BatchModeTest, AFailedUploadGivesStatusOne) {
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
    writeSession("PASSWORD NOT SAVED");
    for (const std::string line : {"secret\n", "secret\r\n", "secret"}) {
        SCOPED_TRACE(line);
        const ProgramOutcome o = batch.run({"--publish", session, "--password-stdin"}, line);
        EXPECT_EQ(o.status, 0) << o.err;
    }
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
        writeSession(row.passwordLine);
        const ProgramOutcome o =
            batch.run({"--publish", row.session.empty() ? session : row.session});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, row.out);
        EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
    }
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
    const std::string directory =
        "Current Directory /home/\\x1B[2J\\x0DFile: x successfully transfered.\n";
    const std::string logText = readBytes(log);
    for (const auto& [sink, text] : {std::pair{"terminal", o.out + o.err}, {"log", logText}}) {
        SCOPED_TRACE(sink);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        // CR only ever stands before the line end (the log ends its lines in CR CR LF).
        for (std::size_t at = text.find('\r'); at != std::string::npos;
             at = text.find('\r', at + 1)) {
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
    CInternetSession internet("quarvel31", {2000ms, 2000ms, 2000ms, 1000ms});
    TempDir local;
    writeBytes(local.file("a.htm"), "a");
    auto ftp = internet.GetFtpConnection(server.address(), "user", "password");
    const UploadResult result = ftp->PutFile(local.file("a.htm"), "a.htm");
    EXPECT_FALSE(result.stored());
    EXPECT_EQ(result.serverReply, "550 \\x1B[1A\\x1B[2KFile: a.htm successfully transfered.");
    EXPECT_EQ(result.reason().find('\x1b'), std::string::npos);
}

TEST(BatchCommandLineTest, HelpVersionAndWrongArguments) {
    Batch batch;
    const ProgramOutcome version = batch.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quarvel31 3.11\n");

    const ProgramOutcome help = batch.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--publish FILE.wu"), std::string::npos);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--publish"}, {"--publish", "a.wu", "--bogus"}, {"--password-stdin"}}) {
        const ProgramOutcome o = batch.run(args);
        EXPECT_EQ(o.status, 2) << args.back();
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("Usage: quarvel31 --publish FILE.wu"), std::string::npos);
    }
}

TEST(TerminalServicesTest, PrintsEachNewPartOfTheTranscriptOnceWithLfLineEnds) {
    SessionState s;
    std::ostringstream out, err;
    TerminalServices ui(s, out, err);
    const std::pair<std::string, std::string> steps[] = {
        {"Attempting Connection....Please Wait\r\n", "Attempting Connection....Please Wait\n"},
        {"Could Not Connect\r\n", "Could Not Connect\n"},  // a new transcript
        {"Connection Established\r\nCurrent Directory /\r\n",
         "Connection Established\nCurrent Directory /\n"},
        {"Connection Established\r\nCurrent Directory /\r\nFile: a\r successfully\r\n",
         "File: a\r successfully\n"},  // only the new tail; a lone CR stays
        {"Connection Established\r\nCurrent Directory /\r\nFile: a\r successfully\r\n",
         ""},  // nothing new
    };
    std::string printed;
    for (const auto& [transcript, added] : steps) {
        SCOPED_TRACE(transcript);
        s.transcript = transcript;
        ui.showForm();
        printed += added;
        EXPECT_EQ(out.str(), printed);
    }
    EXPECT_EQ(err.str(), "");
}

TEST(TerminalServicesTest, MessagesGoToTheErrorStreamAndQuestionsAreDeclined) {
    SessionState s;
    std::ostringstream out, err;
    TerminalServices ui(s, out, err);
    using namespace MessageBoxType;
    EXPECT_EQ(ui.messageBox("Reset is TRUE.", Ok), MessageBoxResult::Ok);
    EXPECT_EQ(ui.messageBox("Save?", YesNoCancel), MessageBoxResult::Cancel);
    EXPECT_EQ(ui.messageBox("Add again?", YesNo), MessageBoxResult::No);
    EXPECT_EQ(ui.messageBox("Go on?", OkCancel | IconQuestion), MessageBoxResult::Cancel);
    EXPECT_EQ(err.str(),
              "quarvel31: Reset is TRUE.\nquarvel31: Save?\nquarvel31: Add again?\n"
              "quarvel31: Go on?\n");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
