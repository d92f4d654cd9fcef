// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishRun.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/CInternetSession.h"
#include "tests/support/FifoWatchdog.h"
#include "tests/support/FtpEngines.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

// The same time for each run, so that two runs with equal transcripts write equal log entries.
const Clock kClock = [] { return std::int64_t{1234567890}; };
const std::string kStars = "******************************\r\n";
// This text remains as the transcript when connecting fails; once a connection stands, it is no
// longer part of the transcript.
const std::string kAttempting = "Attempting Connection....Please Wait\r\n";

// The lines of a transcript, each ended with CR LF.
std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        out += t + "\r\n";
    }
    return out;
}

// The log entry a run with this transcript writes at kClock.
std::string logEntry(const std::string& transcript) {
    // The transcript's lines already end in CR LF, and the log puts a CR before each LF, so
    // "X\r\n" is stored as "X\r\r\n". The LF added at the end becomes a closing CR LF.
    std::string text;
    for (const char c : transcript + "\n") {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return kStars + "1234567890\r\n" + kStars + text;
}

// The server logs a login a moment after it answers it; waits (within a bound) until the
// log shows at least `expected` logins and returns the count.
template <class Server>
int loginsLogged(const Server& server, int expected) {
    // When the time runs out the count is returned as it is, so a missing login fails the caller's
    // comparison instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.loginCount() < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server.loginCount();
}

// Changes the process's current folder for one test.
class CurrentFolder {
public:
    // The old folder is saved by the initializer, which runs before the body changes it. The
    // setting is process-wide, hence the return in the destructor.
    explicit CurrentFolder(const fs::path& to) : m_old(fs::current_path()) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Runs a publish against a local FTP server with scripted user interface calls. A test fills
// ui.form and s.publishList, calls run(), and then compares the transcript, the recorded calls,
// the log and the files under the server's root. As ui is made from s, s has to be declared first.
class PublishRunTest : public testing::Test {
protected:
    FtpTestServer server;
    TempDir local;
    SessionState s;
    ScriptedServices ui{s};
    CInternetSession internet;

    void SetUp() override {
        // The login goes into the form and not into the session state, because a run starts by
        // reading the form. A test overrides single fields after this.
        ui.form.serverName = server.address();
        ui.form.userName = server.user();
        ui.form.password = server.password();
    }

    // Writes a local file and puts it on the publish list.
    std::string addFile(const std::string& relative, const std::string& bytes) {
        const fs::path path = local.path() / relative;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        // The list receives the path with the temporary folder in front. The same text is
        // returned, so that a test can remove the file again while its entry stays on the list.
        s.publishList.add(path.string());
        return path.string();
    }

    PublishResult run() { return runPublish(s, ui, internet, kClock); }
};

TEST_F(PublishRunTest, StoresEveryFileByteForByteAndLogsTheTranscript) {
    // All 256 byte values, so that a transfer which changed line ends or stopped at a NUL would be
    // noticed.
    std::string allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes += static_cast<char>(b);
    }
    // The names cover a blank and non-ASCII letters. The contents cover an empty file and one of 3
    // MiB and 17 bytes, whose odd length does not end on a block boundary.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"binary.dat", "line\r\nnext\n\0\0nul\r" + allBytes},
        {"empty.htm", ""},
        {"big.bin", randomBytes(3 * 1024 * 1024 + 17, 7)},
        {"my page.htm", "<p>spaces</p>\r\n"},
        {"Grüße ñ.htm", "<p>non-ASCII</p>\r\n"},
    };
    for (const auto& [name, bytes] : files) {
        addFile(name, bytes);
    }
    // The remote folder has to be there beforehand, as a publish does not create it.
    fs::create_directory(server.root() / "www");
    ui.form.publishDirectory = "www";
    s.logFilePath = local.file("publish.log");

    const PublishResult result = run();

    std::vector<std::string> expected = {"Connection Established", "Current Directory /"};
    // The expected lines follow the publish list and not the table above, because the list keeps
    // an order of its own that differs from the order of adding.
    for (int i = 0; i < s.publishList.count(); ++i) {
        expected.push_back("File: www/" + fs::path(s.publishList.at(i)).filename().string() +
                           " successfully transfered.");
    }
    expected.push_back("Connection Closed");
    const std::string transcript = lines(expected);
    // The comparison covers the whole text, so it also shows that the line about the attempt has
    // been replaced and does not stand at the top.
    EXPECT_EQ(s.transcript, transcript);
    EXPECT_EQ(ui.form.transcript, transcript);
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readBytes(server.root() / "www" / name), bytes);
    }
    EXPECT_EQ(readBytes(s.logFilePath), logEntry(transcript));
    // The range is the number of files, and the position ends at it: five files, position 5.
    EXPECT_EQ(ui.progressRange, 5);
    EXPECT_EQ(ui.progressPos, 5);
    EXPECT_EQ(s.modified, 1);
    // Without options a run uses one connection for all files.
    EXPECT_EQ(loginsLogged(server, 1), 1);
    EXPECT_EQ(result.outcome, PublishResult::Outcome::Connected);
    EXPECT_EQ(result.transferred, 5);
    EXPECT_EQ(result.failed, 0);
}

TEST_F(PublishRunTest, AMissingFileFailsInItsPlaceAndTheRunGoesOn) {
    addFile("a.htm", "a");
    const std::string missing = addFile("b.htm", "b");
    // The file goes away after it has been listed, so the failure comes up during the run, between
    // two files that can be sent.
    fs::remove(missing);
    addFile("c.htm", "c");
    s.logFilePath = local.file("publish.log");
    s.resetLog = 1;  // its message shows that the log is written last

    const PublishResult result = run();

    EXPECT_EQ(s.transcript,
              lines({"Connection Established", "Current Directory /",
                     "File: a.htm successfully transfered.", "Unable to transfer file: b.htm",
                     "File: c.htm successfully transfered.", "Connection Closed"}));
    EXPECT_EQ(readBytes(server.root() / "c.htm"), "c");
    EXPECT_FALSE(fs::exists(server.root() / "b.htm"));
    // The position steps on for a failed file too: "pos 2" belongs to the missing b.htm. The reset
    // message is raised while the log is written and stands behind the last showForm, so the user
    // sees the finished transcript before the log is touched.
    EXPECT_EQ(ui.calls,
              (Calls{"readForm", "range 3", "pos 0", "showForm", "repaint", "showForm", "repaint",
                     "repaint", "showForm", "pos 1", "repaint", "showForm", "pos 2", "repaint",
                     "showForm", "pos 3", "repaint", "showForm", "message 0 Reset is TRUE."}));
    EXPECT_EQ(result.transferred, 2);
    EXPECT_EQ(result.failed, 1);
}

// None of these may be waited for or sent under another name; each fails in its place.
TEST_F(PublishRunTest, WhatIsNotARegularFileFailsInItsPlaceWithoutWaiting) {
    addFile("a.htm", "a");
    const std::string fifo = local.file("b.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    s.publishList.add(fifo);  // nobody writes to it: a plain open() would wait forever
    // A device whose data has no end: sending it until end of file would not finish. Its path
    // sorts ahead of the temporary folder's, which is why its line is the first in the transcript.
    s.publishList.add("/dev/zero");
    // The text before the NUL names a real file, which open() would take and send.
    writeBytes(local.path() / "c.real", "must not be sent");
    // The length of 7 counts the NUL and "/d.htm"; without it the literal would end at the NUL.
    // The remote name is the text behind the last slash, so the failure is reported for d.htm.
    s.publishList.add(local.file("c.real") + std::string("\0/d.htm", 7));
    addFile("e.htm", "e");
    // Set up before the run, as it has to be watching when the FIFO's turn comes.
    const FifoWatchdog watchdog(fifo);

    const PublishResult result = run();

    EXPECT_EQ(s.transcript,
              lines({"Connection Established", "Current Directory /",
                     "Unable to transfer file: zero", "File: a.htm successfully transfered.",
                     "Unable to transfer file: b.fifo", "Unable to transfer file: d.htm",
                     "File: e.htm successfully transfered.", "Connection Closed"}));
    EXPECT_EQ(readBytes(server.root() / "e.htm"), "e");
    // The list includes c.real, the file a path cut at the NUL would have reached, so neither name
    // may appear on the server.
    for (const char* name : {"zero", "b.fifo", "d.htm", "c.real"}) {
        EXPECT_FALSE(fs::exists(server.root() / name)) << name;
    }
    EXPECT_EQ(result.failed, 3);
    EXPECT_FALSE(watchdog.fired()) << "the open of the FIFO waited for a writer";
}

TEST_F(PublishRunTest, AnEmptyListStillConnectsAndEachRunLogsItsOwnTranscript) {
    s.logFilePath = local.file("publish.log");
    // Text left in the form from earlier must not find its way into the new transcript or the log.
    ui.form.transcript = "left over from before\r\n";
    run();
    run();
    const std::string transcript =
        lines({"Connection Established", "Current Directory /", "Connection Closed"});
    EXPECT_EQ(s.transcript, transcript);
    // Written out by hand and compared with logEntry() as well, so a mistake in that helper cannot
    // hide one in the log. Each line ends in CR CR LF and the entry in one more CR LF.
    const std::string entry = kStars + "1234567890\r\n" + kStars +
                              "Connection Established\r\r\nCurrent Directory /\r\r\n"
                              "Connection Closed\r\r\n\r\n";
    EXPECT_EQ(logEntry(transcript), entry);
    // No reset was asked for, so the second run's entry stands behind the first, and neither
    // contains lines of the other.
    EXPECT_EQ(readBytes(s.logFilePath), entry + entry);
    EXPECT_EQ(ui.progressRange, 0);
    EXPECT_EQ(ui.progressPos, 0);
    // The connection is not kept between runs; the second run logs in anew.
    EXPECT_EQ(loginsLogged(server, 2), 2);
}

// One way of typing the publish directory, with the line it produces and the place where the file
// ends up.
struct DirectoryCase {
    const char* name;
    std::string publishDirectory;
    std::string line;    // the transcript line for a.htm
    std::string stored;  // where it lands under the server's root; empty when refused
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class PublishDirectoryTest : public PublishRunTest,
                             public testing::WithParamInterface<DirectoryCase> {};

// The directory is joined to the name with a slash without being tidied: "www/" gives
// "www//a.htm", which the server resolves to the same file, and an empty directory adds no slash
// at all.
TEST_P(PublishDirectoryTest, BuildsTheRemotePathFromTheDirectoryAsTyped) {
    fs::create_directory(server.root() / "www");
    // The local folder "site" must not show up in the remote path, which is made of the directory
    // and the bare file name.
    addFile("site/a.htm", "page");
    ui.form.publishDirectory = GetParam().publishDirectory;
    run();
    EXPECT_EQ(s.transcript, lines({"Connection Established", "Current Directory /", GetParam().line,
                                   "Connection Closed"}));
    if (GetParam().stored.empty()) {
        // A refused upload must not leave the folder behind either; the client reports the failure
        // and does not create what is missing.
        EXPECT_FALSE(fs::exists(server.root() / GetParam().publishDirectory));
    } else {
        // The stored path is kept relative even for the absolute directory, because joining an
        // absolute path with the / operator would discard the server's root.
        EXPECT_EQ(readBytes(server.root() / GetParam().stored), "page");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PublishDirectoryTest,
    testing::Values(
        DirectoryCase{"relative", "www", "File: www/a.htm successfully transfered.", "www/a.htm"},
        DirectoryCase{"absolute", "/www", "File: /www/a.htm successfully transfered.", "www/a.htm"},
        DirectoryCase{"trailing_slash", "www/", "File: www//a.htm successfully transfered.",
                      "www/a.htm"},
        DirectoryCase{"none", "", "File: a.htm successfully transfered.", "a.htm"},
        DirectoryCase{"missing_folder", "nodir", "Unable to transfer file: nodir/a.htm", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a.htm files map to www/a.htm. They are sent in list order, one/ before two/, and the second
// upload replaces the first on the server while both are reported as transferred.
TEST_F(PublishRunTest, NamesComeFromTheLastSeparatorAndTheLaterEntryWins) {
    fs::create_directory(server.root() / "www");
    addFile("one/a.htm", "from one");
    addFile("two/a.htm", "from two");
    // Nothing follows the last slash, so the remote name is empty and the entry fails as "www/".
    s.publishList.add((local.path() / "folder/").string());
    writeBytes(local.path() / "index.htm", "bare name");
    s.publishList.add("index.htm");  // relative to the current folder
    ui.form.publishDirectory = "www";
    // Has to be in place before run(), since the bare name index.htm is opened relative to the
    // current folder. The old folder returns when the test ends.
    CurrentFolder inLocal(local.path());

    run();

    EXPECT_EQ(s.transcript,
              lines({"Connection Established", "Current Directory /",
                     "Unable to transfer file: www/", "File: www/a.htm successfully transfered.",
                     "File: www/a.htm successfully transfered.",
                     "File: www/index.htm successfully transfered.", "Connection Closed"}));
    EXPECT_EQ(readBytes(server.root() / "www/a.htm"), "from two");
    EXPECT_EQ(readBytes(server.root() / "www/index.htm"), "bare name");
}

// On Linux a backslash is a character of a file's name like any other, not a separator.
TEST(RemoteNameTest, IsTheTextAfterTheLastSlash) {
    // Each row pairs a list entry with its remote name. An entry ending in a slash and an empty
    // entry both give an empty name, and a text without a slash is returned whole.
    const std::pair<std::string, std::string> rows[] = {
        {"C:/site/a.htm", "a.htm"},     {"/home/u/site/", ""},
        {"index.htm", "index.htm"},     {"", ""},
        {"a/b\\c.htm", "b\\c.htm"},     {"a\\b/c.htm", "c.htm"},
        {"\\index.htm", "\\index.htm"}, {"bs/notes\\", "notes\\"},
    };
    for (const auto& [entry, name] : rows) {
        EXPECT_EQ(remoteNameOf(entry), name) << entry;
    }
}

// Two files that only a backslash told apart went to one remote name, and one of them was
// lost on the server.
TEST_F(PublishRunTest, ABackslashInANameIsNoFolderSeparator) {
    fs::create_directory(server.root() / "www");
    addFile("bs/index.htm", "outer");
    // In the C++ literal this is a single backslash: a file called notes\index.htm lying in bs,
    // next to index.htm. The remote names must differ in the same way.
    addFile("bs/notes\\index.htm", "inner");
    ui.form.publishDirectory = "www";
    run();
    EXPECT_EQ(readBytes(server.root() / "www/index.htm"), "outer");
    EXPECT_EQ(readBytes(server.root() / "www/notes\\index.htm"), "inner");
}

TEST_F(PublishRunTest, ARefusedLoginRaisesTheServersReplyAndLogsNothing) {
    ui.form.password = "wrong";
    addFile("a.htm", "a");
    s.logFilePath = local.file("publish.log");
    try {
        run();
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        // The refusal arrives as the extended error, and its description is the server's own reply
        // line, so the user can read the reason.
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        EXPECT_EQ(e.description(), "530 Authentication failed.");
    }
    // The exception leaves the run before the transcript is replaced, so the line about the
    // attempt is what stays on view.
    EXPECT_EQ(s.transcript, kAttempting);
    // The run stops after showing the attempt: there is no further position step, and the log is
    // not reached.
    EXPECT_EQ(ui.calls, (Calls{"readForm", "range 1", "pos 0", "showForm", "repaint"}));
    EXPECT_FALSE(fs::exists(s.logFilePath));
    // The server counts accepted logins, so a refused one leaves the count at zero.
    EXPECT_EQ(server.loginCount(), 0);
}

// A loopback port that nothing listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one at bind; getsockname then tells
    // which. The socket is closed without having listened, so a connection to that port is
    // refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(PublishRunTest, NoServerListeningRaisesAndLeavesTheAttemptLine) {
    ui.form.serverName = "127.0.0.1:" + std::to_string(closedPort());
    s.logFilePath = local.file("publish.log");
    try {
        run();
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        // The code differs from that of a refused login, as here no server has answered and there
        // is no reply to show.
        EXPECT_EQ(e.code(), InternetError::CannotConnect);
    }
    EXPECT_EQ(s.transcript, kAttempting);
    EXPECT_FALSE(fs::exists(s.logFilePath));
}

TEST_F(PublishRunTest, AnEmptyRequiredFieldStopsTheRunBeforeAnyConnection) {
    // Pointers to members let one loop empty each required field in turn.
    const std::pair<const char*, std::string FormFields::*> fields[] = {
        {"server", &FormFields::serverName},
        {"user", &FormFields::userName},
        {"password", &FormFields::password}};
    addFile("a.htm", "a");
    s.logFilePath = local.file("publish.log");
    for (const auto& [name, field] : fields) {
        SCOPED_TRACE(name);
        // Fills in the whole login again, so the field emptied in the previous round does not stay
        // empty and exactly one is missing each time.
        SetUp();
        ui.calls.clear();
        ui.form.*field = "";
        ui.form.transcript = "the status window's text\r\n";
        ui.form.localPath = "C:\\site";
        // A value other than zero, so that the reset of the position at the start of the run can
        // be seen.
        ui.progressPos = 7;
        s.modified = 0;

        const PublishResult result = run();

        // The fields are checked after the progress bar has been set up and before the attempt is
        // shown: one file gives range 1, then comes the message, and there is no showForm.
        EXPECT_EQ(ui.calls, (Calls{"readForm", "range 1", "pos 0",
                                   "message 0 Required Information is Missing."}));
        // The form's values have been read into the session although the run stops: the transcript
        // is the window's own text, not the attempt line, and the local path is taken over too.
        EXPECT_EQ(s.transcript, "the status window's text\r\n");
        EXPECT_EQ(s.localPath, "C:\\site");
        // The session counts as modified even when the run ends here, since the form has already
        // been read into it.
        EXPECT_EQ(s.modified, 1);
        EXPECT_EQ(ui.progressPos, 0);
        EXPECT_EQ(result.outcome, PublishResult::Outcome::MissingFields);
    }
    EXPECT_FALSE(fs::exists(s.logFilePath));
    EXPECT_EQ(server.loginCount(), 0);
}

// The check for required fields rejects an empty text, not a blank one. Trimming the password
// would either stop this run or make the login fail.
TEST(PublishRunBlankPasswordTest, APasswordOfOneBlankIsSentUnchanged) {
    FtpTestServer server("tester", " ");
    SessionState s;
    ScriptedServices ui(s);
    CInternetSession internet;
    ui.form.serverName = server.address();
    ui.form.userName = "tester";
    ui.form.password = " ";
    runPublish(s, ui, internet, kClock);
    EXPECT_EQ(s.transcript,
              lines({"Connection Established", "Current Directory /", "Connection Closed"}));
    EXPECT_EQ(loginsLogged(server, 1), 1);
}

// A connection the server drops or closes with a reply for now ("421") is opened again
// after a second, and the file goes once more; a refusal for good ("553") is not tried
// again; a server that closes every time fails the file after a few tries, and the files
// after it with it. The run ends and logs either way.
struct BrokenConnectionCase {
    const char* name;
    MisbehavingFtpServer::Mode mode;
    int n;
    std::vector<std::string> transcript;  // from the first "File: " line on
    int logins;
};

void PrintTo(const BrokenConnectionCase& c, std::ostream* out) {
    *out << c.name;
}

// Over either engine: one that sends several files on a connection at once loses them all
// with it, and they go again together, at the cost of one file's tries.
class PublishRunBrokenConnectionTest
    : public testing::TestWithParam<std::tuple<BrokenConnectionCase, FtpEngine>> {
protected:
    const BrokenConnectionCase& brokenCase() const { return std::get<0>(GetParam()); }
};

TEST_P(PublishRunBrokenConnectionTest, WhatIsForNowGoesAgainOnAFreshConnection) {
    MisbehavingFtpServer server(brokenCase().mode, brokenCase().n);
    TempDir local;
    SessionState s;
    ScriptedServices ui(s);
    CInternetSession internet;
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) {
        writeBytes(local.path() / name, name);
        s.publishList.add(local.file(name));
    }
    ui.form.serverName = server.address();
    ui.form.userName = "anyone";
    ui.form.password = "anything";
    ui.form.publishDirectory = "www";
    s.logFilePath = local.file("publish.log");

    const auto began = std::chrono::steady_clock::now();
    TempDir config, state;
    PublishRun run(s, ui, internet, kClock);
    SiteOverrides overrides;
    overrides.pipelinedFtp = std::get<1>(GetParam()) == FtpEngine::Pipelined;
    run.useSite({config.path().string(), state.path().string()}, overrides);
    const PublishResult result = run.run();
    const auto took = std::chrono::steady_clock::now() - began;

    const std::string transcript = s.transcript;
    const std::string expected = lines(brokenCase().transcript);
    ASSERT_GE(transcript.size(), expected.size()) << transcript;
    EXPECT_EQ(transcript.substr(transcript.size() - expected.size()), expected) << transcript;
    EXPECT_EQ(readBytes(s.logFilePath), logEntry(transcript));
    EXPECT_EQ(ui.progressPos, 3);
    int failed = 0;
    for (const std::string& line : brokenCase().transcript) {
        failed += line.starts_with("Unable") ? 1 : 0;
    }
    EXPECT_EQ(result.failed, failed);
    const int logins = brokenCase().logins;
    EXPECT_EQ(loginsLogged(server, logins), logins);
    // One second before the first try again, two before the second, four before the third.
    const int waited = logins == 1 ? 0 : (1 << (logins - 1)) - 1;
    EXPECT_GE(took, std::chrono::seconds(waited));
    EXPECT_LT(took, std::chrono::seconds(waited + 3));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PublishRunBrokenConnectionTest,
    testing::Combine(
        testing::Values(
            BrokenConnectionCase{"DroppedAfterTheFirst",
                                 MisbehavingFtpServer::Mode::DropAfterUpload,
                                 1,
                                 {"File: www/a.htm successfully transfered.",
                                  "File: www/b.htm successfully transfered.",
                                  "File: www/c.htm successfully transfered.", "Connection Closed"},
                                 2},
            BrokenConnectionCase{"ClosingOnceForNow",
                                 MisbehavingFtpServer::Mode::ClosingInUpload,
                                 2,
                                 {"File: www/a.htm successfully transfered.",
                                  "File: www/b.htm successfully transfered.",
                                  "File: www/c.htm successfully transfered.", "Connection Closed"},
                                 2},
            BrokenConnectionCase{
                "RefusedForGood",
                MisbehavingFtpServer::Mode::RefuseUpload,
                2,
                {"File: www/a.htm successfully transfered.", "Unable to transfer file: www/b.htm",
                 "File: www/c.htm successfully transfered.", "Connection Closed"},
                1},
            BrokenConnectionCase{
                "ClosingEveryTime",
                MisbehavingFtpServer::Mode::ClosingEveryUpload,
                1,
                {"Unable to transfer file: www/a.htm", "Unable to transfer file: www/b.htm",
                 "Unable to transfer file: www/c.htm", "Connection Closed"},
                4}),
        bothFtpEngines()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + nameOf(std::get<1>(info.param));
    });

}  // namespace

namespace {

TEST_F(PublishRunTest, SeveralConnectionsGiveTheSameTranscriptAndFiles) {
    fs::create_directory(server.root() / "www");
    ui.form.publishDirectory = "www";
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        // Counting from 1000 gives all names the same width, f1000.htm to f1119.htm, so sorting
        // them as text keeps the order of the numbers.
        names.push_back("f" + std::to_string(1000 + i) + ".htm");
        // The sizes run from 0 to 119 * 997 = 118643 bytes, so the uploads take different times
        // and may finish in another order than they began. The number i is also the seed from
        // which the content is made again below.
        addFile(names.back(), randomBytes(static_cast<std::size_t>(i) * 997, i));
    }
    // Creating the parent makes the folder "missing", and the ".." leads back out of it, so the
    // file itself lies directly in the local folder, from where the next line removes it.
    addFile("missing/../gone.htm", "x");
    fs::remove(local.path() / "gone.htm");  // fails on whichever connection takes it
    s.logFilePath = local.file("publish.log");

    // The run over one connection is the reference for the transcript and the counts of the second
    // one.
    const PublishResult one = run();
    // Copied, because the second run writes its own transcript into the same session state.
    const std::string transcript = s.transcript;
    // Server folder and log start afresh, so that the files and the single log entry found at the
    // end can only come from the second run.
    fs::remove_all(server.root() / "www");
    fs::create_directory(server.root() / "www");
    fs::remove(s.logFilePath);

    // From here on the local name run hides the fixture's run(), so the reference run has to come
    // before it. The 4 is the number of connections.
    PublishRun run(s, ui, internet, kClock, PublishOptions{4});
    // Collects each failure with its remote path and reason, which the transcript does not give.
    struct Failures : PublishObserver {
        std::vector<std::string> paths;
        void uploadFailed(const PublishJob& job, const UploadResult& r) override {
            paths.push_back(job.remotePath + ": " + r.reason());
        }
    } failures;
    // The observer is handed over as a pointer, so it must be set before run.run() and stay alive
    // while that works.
    run.setObserver(&failures);
    const PublishResult four = run.run();
    EXPECT_EQ(failures.paths,
              std::vector<std::string>{
                  "www/gone.htm: The local file could not be opened as a regular file."});
    // With four connections the uploads may end in any order, yet the lines must appear in list
    // order, the failed file included.
    EXPECT_EQ(s.transcript, transcript);
    EXPECT_EQ(four.transferred, one.transferred);
    EXPECT_EQ(four.failed, 1);
    // One login for the first run and one for each of the four connections of the second.
    EXPECT_EQ(loginsLogged(server, 1 + 4), 1 + 4);
    for (int i = 0; i < 120; ++i) {
        // The expected bytes are generated again from the same size and seed, so each file is
        // checked against its own content and a mix-up between connections would show.
        ASSERT_EQ(readBytes(server.root() / "www" / names[static_cast<std::size_t>(i)]),
                  randomBytes(static_cast<std::size_t>(i) * 997, i))
            << i;
    }
    EXPECT_EQ(readBytes(s.logFilePath), logEntry(transcript));
}

}  // namespace
