// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/CException.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace {

using Calls = std::vector<std::string>;

// Thirty stars and CR LF make 32 bytes, a length the file size limits further down are measured
// against.
const std::string kStars = "******************************\r\n";
// A fixed time makes each expected entry a constant string; its nine digits and CR LF take 11
// bytes on disk.
const Clock kY2k = [] { return std::int64_t{946684800}; };

// Builds the expected bytes of one entry: separator, time, separator, text. The text is taken as
// it should stand on disk, so the caller writes the CR LF pairs out; nothing is converted here.
std::string entry(const std::string& seconds, const std::string& onDisk) {
    return kStars + seconds + "\r\n" + kStars + onDisk;
}

std::string message(const std::string& text) {
    return "message " + std::to_string(MessageBoxType::Ok) + " " + text;
}

// The members are built in the order they stand: ui is made from s, and path from dir, so neither
// pair may be swapped.
class PublishLogTest : public testing::Test {
protected:
    TempDir dir;
    SessionState s;
    ScriptedServices ui{s};
    std::string path = dir.file("publish.log");

    void SetUp() override { s.logFilePath = path; }
};

// The conversion does not look at what precedes an LF. The input already holds one CR LF, and that
// pair gains a second CR: "A\r\nB\n" becomes "A\r\r\nB\r\n".
TEST_F(PublishLogTest, WritesTheEntryWithEveryLfAsCrLf) {
    appendPublishLog(s, ui, "A\r\nB\n", kY2k);
    EXPECT_EQ(readBytes(path), kStars + "946684800\r\n" + kStars + "A\r\r\nB\r\n");
    EXPECT_TRUE(ui.calls.empty());
}

// The first text has no line end and none is added for it, so the second entry's stars follow
// directly on the same line. The second text ends in LF and gets its CR.
TEST_F(PublishLogTest, AppendsBehindEarlierEntriesAndKeepsThemWhole) {
    EXPECT_TRUE(appendPublishLog(s, ui, "first, no line end", kY2k));
    EXPECT_TRUE(appendPublishLog(s, ui, "second\n", [] { return std::int64_t{1700000000}; }));
    EXPECT_EQ(readBytes(path),
              entry("946684800", "first, no line end") + entry("1700000000", "second\r\n"));
    EXPECT_TRUE(ui.calls.empty());
}

// A new log is the owner's alone, whatever the umask: a log names files and servers.
TEST_F(PublishLogTest, ANewLogIsReadableByItsOwnerAlone) {
    for (const mode_t umask : {0000, 0022, 0077}) {
        SCOPED_TRACE(umask);
        s.logFilePath = dir.file("log-" + std::to_string(umask));
        const mode_t oldMask = ::umask(umask);
        appendPublishLog(s, ui, "text\n", kY2k);
        ::umask(oldMask);
        EXPECT_EQ(
            std::filesystem::status(s.logFilePath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
    }
}

TEST_F(PublishLogTest, AnEmptyFileIsALogToWriteInto) {
    writeBytes(path, "");
    EXPECT_TRUE(appendPublishLog(s, ui, "x", kY2k));
    EXPECT_EQ(readBytes(path), entry("946684800", "x"));
}

TEST_F(PublishLogTest, ResetEmptiesTheFileAfterTellingSo) {
    // The old text is longer than the new entry on purpose: writing over it without emptying the
    // file would leave a tail behind.
    writeBytes(path, entry("1", "an older run, much longer than the new one\r\n"));
    s.resetLog = 1;
    appendPublishLog(s, ui, "new\n", kY2k);
    EXPECT_EQ(readBytes(path), entry("946684800", "new\r\n"));
    EXPECT_EQ(ui.calls, Calls{message("Reset is TRUE.")});
}

TEST_F(PublishLogTest, OnlyAResetOfExactlyOneEmptiesTheFile) {
    writeBytes(path, entry("1", "kept"));
    s.resetLog = 2;
    appendPublishLog(s, ui, "x", kY2k);
    EXPECT_EQ(readBytes(path), entry("1", "kept") + entry("946684800", "x"));
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(PublishLogTest, NoPathWritesNothingAndSaysNothing) {
    s.logFilePath.clear();
    // A reset is asked for as well, to show that the missing path is noticed before the reset
    // message would be shown.
    s.resetLog = 1;
    appendPublishLog(s, ui, "text\n", kY2k);
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

struct UnopenableCase {
    const char* name;
    std::int32_t resetLog;
    // The log path is not known yet when the cases are instantiated, so "PATH" stands in for the
    // whole open failure message and is replaced inside the test.
    Calls messages;  // texts, with PATH for the log path
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes, so it has to stay in the namespace of the type.
void PrintTo(const UnopenableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnopenableLogTest : public PublishLogTest,
                          public testing::WithParamInterface<UnopenableCase> {};

// Only a publish log is written: whatever else the path names (a session file may name any
// path) is neither written nor emptied, links are not followed, and the reason is told.
TEST_P(UnopenableLogTest, ShowsTheOpenFailureAndWritesNothing) {
    namespace fs = std::filesystem;
    fs::create_directory(dir.path() / "a-directory");
    ASSERT_EQ(::mkfifo(dir.file("fifo-nobody-reads").c_str(), 0600), 0);
    const std::string rc = "export PATH=/bin\n";
    writeBytes(dir.file(".bashrc"), rc);
    const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
    writeBytes(dir.file("id_ed25519"), key);
    const std::string log = entry("1", "an earlier run\r\n");
    writeBytes(dir.file("real.log"), log);
    fs::create_symlink(dir.file("real.log"), dir.path() / "link-to-a-log");
    fs::create_symlink(dir.file(".bashrc"), dir.path() / "link-to-bashrc");
    fs::create_symlink(dir.file("nowhere"), dir.path() / "dangling-link");
    fs::create_directories(dir.path() / ".config/autostart");
    fs::create_directories(dir.path() / ".ssh-folder/sub");
    const std::string kHidden =
        "a new log file is not made in a hidden place (an empty file made there first is used)";
    const struct {
        std::string path;
        std::string reason;
    } rows[] = {
        {dir.file("a-directory"), "it is a folder"},
        {dir.file("no-folder/publish.log"), "No such file or directory"},
        {dir.file("fifo-nobody-reads"), "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {dir.file(".bashrc"), "it holds other text, not a publish log"},
        {dir.file("id_ed25519"), "it holds other text, not a publish log"},
        {dir.file("link-to-a-log"), "it is a symbolic link"},
        {dir.file("link-to-bashrc"), "it is a symbolic link"},
        {dir.file("dangling-link"), "it is a symbolic link"},
        {dir.file(".bash_profile"), kHidden},
        {dir.file(".config/autostart/publish.desktop"), kHidden},
        {dir.file(".config/../.ssh-folder/sub/../authorized_keys"), kHidden},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        ui.calls.clear();
        s.logFilePath = row.path;
        s.resetLog = GetParam().resetLog;
        std::string why;
        EXPECT_FALSE(appendPublishLog(s, ui, "text\n", kY2k, kLogLockWait, &why));
        Calls expected;
        for (const auto& text : GetParam().messages) {
            expected.push_back(
                message(text == "PATH" ? "Unable to open log file. " + row.path : text));
        }
        EXPECT_EQ(ui.calls, expected);
        EXPECT_EQ(why, "the log file " + row.path + " was not written: " + row.reason);
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "a-directory"));
    EXPECT_FALSE(fs::exists(dir.path() / "no-folder"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_EQ(readBytes(dir.file(".bashrc")), rc);
    EXPECT_EQ(readBytes(dir.file("id_ed25519")), key);
    EXPECT_EQ(readBytes(dir.file("real.log")), log);
    EXPECT_FALSE(fs::exists(dir.path() / ".bash_profile"));
    EXPECT_TRUE(fs::is_empty(dir.path() / ".config/autostart"));
    EXPECT_FALSE(fs::exists(dir.path() / ".ssh-folder/authorized_keys"));
}

// A log the user wants in a hidden folder is one file away: an empty file made there is a
// log to write into.
TEST_F(PublishLogTest, AnEmptyFileInAHiddenPlaceIsALogToo) {
    std::filesystem::create_directories(dir.path() / ".logs");
    s.logFilePath = dir.file(".logs/publish.log");
    writeBytes(s.logFilePath, "");
    EXPECT_TRUE(appendPublishLog(s, ui, "x", kY2k));
    EXPECT_EQ(readBytes(s.logFilePath), entry("946684800", "x"));
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenableLogTest,
                         testing::Values(UnopenableCase{"keep", 0, {"PATH"}},
                                         UnopenableCase{"reset", 1, {"Reset is TRUE.", "PATH"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another writer's lock, as another run holds it while it writes its entry.
class LogHolder {
public:
    // There is no O_CREAT, so the file must exist before a holder is made. An flock lock belongs
    // to the open file description, so it also keeps out a second open of the same file within
    // this process. LOCK_NB turns an unexpected holder into a test failure instead of a hang.
    explicit LogHolder(const std::string& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
        EXPECT_GE(m_fd, 0);
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~LogHolder() { release(); }
    // Closing the descriptor gives up the lock. Setting m_fd to -1 lets the destructor run after
    // an explicit release without closing a number that may by then belong to another file.
    void release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

TEST_F(PublishLogTest, AFileHeldByAnotherWriterForTooLongIsNeitherWrittenNorEmptied) {
    const std::string before = entry("1", "the other writer's run\r\n");
    writeBytes(path, before);
    LogHolder holder(path);

    // With a reset pending, emptying the file before the lock is held would show up as lost text
    // of the other writer.
    s.resetLog = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(appendPublishLog(s, ui, "mine\n", kY2k, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200))
        << "it waited for the lock";
    EXPECT_EQ(readBytes(path), before);
    // A lock that does not come free in time is reported with the same text as a failed open,
    // after the reset message.
    EXPECT_EQ(ui.calls,
              (Calls{message("Reset is TRUE."), message("Unable to open log file. " + path)}));

    holder.release();
    // A wait of zero still succeeds when the lock is free. resetLog is still 1, so this time the
    // other writer's entry is emptied away.
    EXPECT_TRUE(appendPublishLog(s, ui, "mine\n", kY2k, std::chrono::milliseconds(0)));
    EXPECT_EQ(readBytes(path), entry("946684800", "mine\r\n"));
}

TEST_F(PublishLogTest, AWriterWaitsForTheOtherToFinishAndThenWrites) {
    const std::string before = entry("1", "the other writer's run\r\n");
    writeBytes(path, before);
    LogHolder holder(path);
    // The thread uses holder by reference and changes its descriptor, so it has to be joined
    // before the checks and before holder is destroyed.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });
    // The lock comes free after about 300 ms; the 20 seconds are only an upper bound that leaves
    // room for a slow machine.
    const bool written = appendPublishLog(s, ui, "mine\n", kY2k, std::chrono::seconds(20));
    releaser.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(readBytes(path), before + entry("946684800", "mine\r\n"));
    EXPECT_TRUE(ui.calls.empty());
}

// Lets the log grow to a given size; a write beyond it fails (EFBIG) instead of
// stopping the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process when a write passes the limit; with the signal
        // ignored, the write returns the error instead.
        m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Lowering the soft limit alone keeps the hard limit as it was, so the destructor may
        // raise it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    sighandler_t m_oldHandler;
};

TEST_F(PublishLogTest, AFailedWriteNamesTheFullPathAndKeepsWhatReachedTheDisk) {
    struct Row {
        rlim_t limit;
        std::string description;
    };
    // The separator fits in 32 bytes; the time digits come next, then the rest.
    const std::string full = dir.file("publish.log");
    // A limit of 10 cuts into the first separator. At 32 the separator has just fitted and the
    // time cannot place a single byte, which gives the other message. At 50 the first 32 + 11 = 43
    // bytes are through and the cut falls seven stars into the second separator.
    const Row rows[] = {{10, "Disk full while accessing " + full + "."},
                        {32, "An unknown error occurred while accessing " + full + "."},
                        {50, "Disk full while accessing " + full + "."}};
    const auto cwd = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::current_path(dir.path() / "sub");
    s.logFilePath = "../publish.log";  // a relative path is reported in full
    for (const auto& row : rows) {
        SCOPED_TRACE(row.limit);
        // Each row needs a new file, as the log appends and the limit counts from the start of the
        // file.
        std::filesystem::remove(full);
        std::optional<std::string> description;
        {
            // The limit holds for each file the process writes, so this scope ends before the
            // results are checked and reported.
            FileSizeLimit limit(row.limit);
            try {
                appendPublishLog(s, ui, "text\n", kY2k);
            } catch (const CFileException& e) {
                description = e.description();
            }
        }
        EXPECT_EQ(description, row.description);
        // Bytes written before the failure are not taken back. The whole entry has 32 + 11 + 32 +
        // 6 = 81 bytes, so each of the limits cuts it short.
        EXPECT_EQ(readBytes(full), entry("946684800", "text\r\n").substr(0, row.limit));
    }
    std::filesystem::current_path(cwd);
}

}  // namespace
