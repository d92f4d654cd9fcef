// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "platform/PasswordProtector.h"
#include "platform/ProcessHardening.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

// Runs the real program as a child process and checks what it leaves behind: its exit status, its
// output, the publish log and the files on a test server. The FTP tests share a fixture that
// writes a session file and passes its path with --publish. Where runQuarvel cannot provide the
// needed streams, the program is started with posix_spawn on a broken pipe or with forkpty on a
// terminal, with an environment built from environ. Another test starts many runs in threads
// against one log, held back by a file lock. The last forks without starting the program and
// examines the limits that hardenProcess sets.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The line that frames the time at the head of a log entry. Each entry has two of them, which the
// count in the lock test relies on.
const std::string kStars = "******************************\r\n";

// A session file as the program writes it, its publish list uploaded into "www".
std::string sessionText(const FtpTestServer& server, const std::string& passwordLine,
                        const std::string& log, const std::vector<std::string>& publish) {
    // The values carry no labels, so their order is all that tells them apart.
    std::string text = server.address() + "\r\n" + server.user() + "\r\n" + passwordLine +
                       "\r\n/local\r\nwww\r\n" + log +
                       "\r\nFALSE\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\n";
    for (const auto& entry : publish) {
        text += entry + "\r\n";
    }
    return text;
}

// This program's environment with each "NAME=value" of `own` in place of its variable,
// HOME and the XDG folders under `base` unless `own` names them, and no session bus, for a
// program started without runQuarvel.
std::vector<std::string> environmentWith(const fs::path& base, std::vector<std::string> own) {
    own = withOwnFolders(base, std::move(own));
    own.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus");
    std::vector<std::string> env = own;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(own.begin(), own.end(),
                         [&](const std::string& o) { return o.starts_with(name); })) {
            env.push_back(entry);
        }
    }
    return env;
}

class BatchRunTest : public testing::Test {
protected:
    // The terminal test searches the screen for this password, so it must not be text that the
    // program prints by itself.
    FtpTestServer server{"tester", "typed-pw-39"};
    TempDir local;
    std::string session = local.file("site.wu");
    std::string log = local.file("publish.log");
    // Keeps the program's configuration inside the test's own folder, and all runs of one test
    // share it.
    std::string config = "XDG_CONFIG_HOME=" + local.file("config");

    void SetUp() override {
        fs::create_directory(server.root() / "www");
        writeBytes(local.path() / "a.htm", "<p>a</p>\r\n");
    }
    void writeSession(const std::string& passwordLine, const std::string& logPath,
                      std::vector<std::string> publish = {}) {
        if (publish.empty()) {
            publish = {local.file("a.htm")};
        }
        writeBytes(session, sessionText(server, passwordLine, logPath, publish));
    }
    ProgramOutcome run(std::vector<std::string> args, const std::string& input = "") {
        // A new folder for each run, removed once the outcome has been returned, so the stream
        // files stay out of `local`.
        const TempDir streams;
        return runQuarvel(streams, std::move(args), {config}, input);
    }
};

TEST_F(BatchRunTest, APublishedRunWhoseLogCannotBeWrittenHasStatusThree) {
    struct Row {
        const char* name;
        std::string log;
        bool uploadFails;
        int status;
        std::string err;
    };
    fs::create_directory(local.path() / "a-folder");
    const Row rows[] = {
        {"a device", "/dev/full", false, 3,
         "Unable to open log file. /dev/full\nquarvel31: the log file /dev/full was not written: "
         "it is not a regular file\n"},
        {"a folder", local.file("a-folder"), false, 3,
         "Unable to open log file. " + local.file("a-folder")},
        {"an upload failed as well", "/dev/full", true, 1, "Unable to open log file. /dev/full"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(server.root() / "www" / "a.htm");
        std::vector<std::string> publish{local.file("a.htm")};
        if (row.uploadFails) {
            publish.push_back(local.file("missing.htm"));
        }
        writeSession(server.password(), row.log, publish);
        const ProgramOutcome o = run({"--publish", session});
        EXPECT_EQ(o.status, row.status);
        EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
        EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    }
    const ProgramOutcome help = run({"--help"});
    EXPECT_NE(help.out.find("  3    every file was transferred, but the publish log could not be"),
              std::string::npos)
        << help.out;
}

// A local file's name with terminal controls and a carriage return in it reaches neither
// the terminal nor the log as they are: the transcript, the failure line on standard error
// and the log show them escaped, and the name never passes for a line of its own.
TEST_F(BatchRunTest, ControlCharactersOfLocalNamesAreShownEscapedEverywhere) {
    // ESC [2J clears the screen, ESC ]0; up to BEL sets the window title, and CR goes back to the
    // start of the line. C2 9B is the UTF-8 form of U+009B, a single control character that
    // terminals may take for ESC [.
    const std::string name =
        "x\x1b[2J\x1b]0;title\x07\rFile: fake.htm successfully "
        "transfered.\xc2\x9b";
    // No file of this name is created, so its upload fails and the name has to appear in the
    // transcript, in the failure line and in the log.
    writeSession(server.password(), log, {local.file("a.htm"), local.file(name)});
    const ProgramOutcome o = run({"--publish", session});
    EXPECT_EQ(o.status, 1);
    // U+009B is shown by its code point, as \x9B, and not as its two bytes.
    const std::string shown =
        "x\\x1B[2J\\x1B]0;title\\x07\\x0DFile: fake.htm successfully "
        "transfered.\\x9B";
    const std::string logText = readBytes(log);
    for (const auto& [sink, text] :
         {std::pair{"stdout", o.out}, {"stderr", o.err}, {"log", logText}}) {
        SCOPED_TRACE(sink);
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
        EXPECT_NE(text.find(shown), std::string::npos) << text;
    }
    EXPECT_NE(o.out.find("Unable to transfer file: www/" + shown + "\n"), std::string::npos);
    EXPECT_NE(o.err.find("quarvel31: www/" + shown + ": "), std::string::npos);
    EXPECT_NE(logText.find("Unable to transfer file: www/" + shown + "\r"), std::string::npos);
    // A line of the log ends in CR CR LF, so an LF stands before the next line's text. A CR
    // directly in front of "File" could only be the one from the name.
    EXPECT_EQ(logText.find("\r\rFile"), std::string::npos);
    EXPECT_EQ(logText.find("\rFile: fake"), std::string::npos);
}

// Runs that end at the same moment wait for each other's lock: none loses its entry, and
// no entry is cut into another. (Over SFTP: the FTP test server stalls under forty
// active-mode sessions at once.)
TEST(BatchLogLockTest, FortyRunsAtOnceEachWriteTheirWholeEntry) {
    constexpr int kRuns = 40;
    SftpTestServer server;
    TempDir local;
    fs::create_directory(server.root() / "www");
    fs::create_directories(local.path() / ".ssh");
    // The runs get `local` as their HOME, so this is the known_hosts file in which the server's
    // key is already present.
    writeBytes(local.path() / ".ssh" / "known_hosts", server.knownHostsLine() + "\n");
    const std::string log = local.file("publish.log");
    std::vector<std::string> sessions;
    for (int i = 0; i < kRuns; ++i) {
        const std::string name = "f" + std::to_string(i) + ".htm";
        // The number in the content lets each file be matched to its run, both while waiting below
        // and in the final check.
        writeBytes(local.path() / name, "file " + std::to_string(i));
        sessions.push_back(local.file("s" + std::to_string(i) + ".wu"));
        // Written out here because sessionText takes an FtpTestServer. The runs differ in the file
        // they publish but name the same log.
        writeBytes(sessions.back(), server.address() + "\r\n" + server.user() + "\r\n" +
                                        server.password() + "\r\n/local\r\nwww\r\n" + log +
                                        "\r\nFALSE\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\n" +
                                        local.file(name) + "\r\n");
    }
    // The lock is held here until every run has sent its file (for at most a few seconds,
    // well inside a run's wait), so that the runs come to the log all at once.
    writeBytes(log, "");
    // The lock belongs to this opening of the file, so the runs, which open the log themselves,
    // are kept out until the descriptor is closed. O_CLOEXEC keeps the programs started below from
    // inheriting it, which would prolong the lock. The file must exist already, as O_CREAT is not
    // given.
    const int holder = ::open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::thread releaser([&] {
        const auto sent = [&](int i) {
            const std::string name = "f" + std::to_string(i) + ".htm";
            // The whole content is compared, so a file that has only partly arrived does not count
            // as sent.
            return readBytes(server.root() / "www" / name) == "file " + std::to_string(i);
        };
        std::optional<std::chrono::steady_clock::time_point> firstSent;
        for (const auto start = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            int count = 0;
            for (int i = 0; i < kRuns; ++i) {
                count += sent(i) ? 1 : 0;
            }
            if (count > 0 && !firstSent) {
                firstSent = std::chrono::steady_clock::now();
            }
            // The four seconds count from the first file seen, not from the start, so a slow start
            // does not use them up. The lock is given up then even if some runs are late, because
            // a run waits for it only so long.
            if (count == kRuns || (firstSent && std::chrono::steady_clock::now() - *firstSent >
                                                    std::chrono::seconds(4))) {
                break;
            }
        }
        // Gives the last runs time to get from the sent file to the lock, so that they too are
        // waiting when it is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(holder);
    });
    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector never moves; that is why no mutex is needed.
    std::vector<ProgramOutcome> outcomes(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        // `i` is copied because the loop goes on changing it while the threads run.
        runs.emplace_back([&, i] {
            const TempDir streams;
            outcomes[i] = runQuarvel(
                streams, {"--publish", sessions[i]},
                {"HOME=" + local.path().string(), "XDG_CONFIG_HOME=" + local.file("config")});
        });
    }
    for (std::thread& t : runs) {
        t.join();
    }
    releaser.join();
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].status, 0) << outcomes[i].err;
        EXPECT_EQ(outcomes[i].err, "quarvel31: 1 sent, 0 unchanged, 0 failed\n");
        EXPECT_EQ(readBytes(server.root() / "www" / ("f" + std::to_string(i) + ".htm")),
                  "file " + std::to_string(i));
    }
    // Each entry: separator, time, separator, the transcript of one run.
    const std::string text = readBytes(log);
    // 80 for 40 runs. An entry that was lost or written over would lower the count.
    EXPECT_EQ(occurrences(text, kStars), 2 * kRuns);
    // Matches one entry from its first line of stars to the empty line that closes it, and
    // captures the file's number. Text of another run in the middle would break the match. Stars
    // and time end in CR LF, the transcript's lines in CR CR LF.
    const std::regex entry(
        R"(\*{30}\r\n\d+\r\n\*{30}\r\nConnection Established\r\r\nCurrent Directory [^\r]*\r\r\n)"
        R"(File: www/f(\d+)\.htm successfully transfered\.\r\r\nConnection Closed\r\r\n\r\n)");
    std::vector<int> seen(kRuns, 0);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        // at() throws for a number outside 0 to 39, where [] would write past the vector.
        ++seen.at(std::stoi((*it)[1]));
    }
    // Each run has exactly one entry: 0 would mean a lost one, 2 a repeated one.
    EXPECT_EQ(seen, std::vector<int>(kRuns, 1)) << text;
}

// As with `quarvel31 --publish site.wu | head -1`: the reader of the output is gone.
TEST_F(BatchRunTest, AClosedStandardOutputDoesNotStopTheRunNorItsLog) {
    writeSession(server.password(), log);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, local.file("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // SIGPIPE as a shell leaves it, whatever this test program does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args{QUARVEL_BINARY, "--publish", session};
    std::vector<std::string> env = environmentWith(local.path(), {config});
    std::vector<char*> argv = execArgs(args), envp = execArgs(env);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readBytes(local.file("stderr"));
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    EXPECT_NE(readBytes(log).find("Connection Closed\r\r\n"), std::string::npos);
}

TEST_F(BatchRunTest, ASavedPasswordThatCannotBeReadIsSaidBeforeConnecting) {
    // The key lies in a folder the program is not told about, so the saved line is well formed but
    // cannot be turned back into a password.
    writeSession(PasswordProtector(local.file("another-users-keys")).protect(server.password()),
                 log);
    const ProgramOutcome lost = run({"--publish", session});
    EXPECT_EQ(lost.status, 2);
    // Empty output shows that not even the line about connecting was printed, which the login
    // count confirms below.
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, "quarvel31: The password saved in " + session +
                            " could not be read. Give it with --password-stdin, or type it "
                            "again in the window and save the session.\n");
    EXPECT_EQ(server.loginCount(), 0);

    // A password from standard input makes the unreadable one irrelevant, with the session file
    // left as it is.
    const ProgramOutcome typed =
        run({"--publish", session, "--password-stdin"}, server.password() + "\n");
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(typed.err.find("Password"), std::string::npos) << "no prompt off a terminal";
}

// What the program showed on a terminal, and the terminal's echo while it asked and after.
struct TerminalRun {
    int waitStatus = 0;
    std::string screen;
    // The starting values of both flags are the ones that fail the checks, so a run that could not
    // be started is not mistaken for a good one.
    bool echoAtPrompt = true;
    bool echoAfter = false;
    std::string limits;  // /proc/PID/limits while it asked
};

// Runs the program on a new terminal of its own (it is the session leader there, so
// Ctrl-C reaches it) and types `typed` once it asks for the password.
TerminalRun runOnTerminal(std::vector<std::string> args, const fs::path& base,
                          const std::vector<std::string>& own, const std::string& typed) {
    TerminalRun result;
    args.insert(args.begin(), QUARVEL_BINARY);
    std::vector<std::string> env = environmentWith(base, own);
    std::vector<char*> argv = execArgs(args), envp = execArgs(env);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) {
        return result;
    }
    // The terminal side, held open here to look at its settings at any time.
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(terminal, 0);
    const auto readSome = [&](std::chrono::milliseconds wait) {
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.screen.append(buffer, static_cast<size_t>(n));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const auto askedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (result.screen.find("Password: ") == std::string::npos &&
           std::chrono::steady_clock::now() < askedBy) {
        readSome(std::chrono::milliseconds(100));
    }
    termios settings{};
    ::tcgetattr(terminal, &settings);
    result.echoAtPrompt = (settings.c_lflag & ECHO) != 0;
    result.limits = readBytes("/proc/" + std::to_string(pid) + "/limits");
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    const auto endBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &result.waitStatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > endBy) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &result.waitStatus, 0);
            ADD_FAILURE() << "the program did not end: " << result.screen;
            break;
        }
        readSome(std::chrono::milliseconds(20));
    }
    readSome(std::chrono::milliseconds(50));
    ::tcgetattr(terminal, &settings);
    result.echoAfter = (settings.c_lflag & ECHO) != 0;
    ::close(terminal);
    ::close(master);
    return result;
}

TEST_F(BatchRunTest, OnATerminalThePasswordIsAskedForAndNotEchoed) {
    struct Row {
        const char* name;
        std::string typed;
        // exit status, or minus the signal that ended it
        int ending;
    };
    writeSession("PASSWORD NOT SAVED", log);
    const Row rows[] = {
        {"a line", server.password() + "\n", 0},
        {"Ctrl-C", "\x03", -SIGINT},
        {"Ctrl-D", "\x04", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TerminalRun r = runOnTerminal({"--publish", session, "--password-stdin"},
                                            local.path(), {config}, row.typed);
        EXPECT_NE(r.screen.find("Password: "), std::string::npos) << r.screen;
        EXPECT_FALSE(r.echoAtPrompt);
        EXPECT_TRUE(r.echoAfter) << "the terminal is set back";
        EXPECT_EQ(r.screen.find(server.password()), std::string::npos) << r.screen;
        EXPECT_TRUE(std::regex_search(r.limits, std::regex(R"(Max core file size\s+0\s+0)")))
            << r.limits;
        const int ending =
            WIFSIGNALED(r.waitStatus) ? -WTERMSIG(r.waitStatus) : WEXITSTATUS(r.waitStatus);
        EXPECT_EQ(ending, row.ending) << r.screen;
    }
    EXPECT_EQ(server.loginCount(), 1);
}

TEST(ProcessHardeningTest, LeavesNoCoreAndNoWayToAttach) {
    // The changes last as long as the process and a lowered hard limit cannot simply be raised
    // again, so they are made in a child and not in the test program. The child reports through
    // its exit status, since a failed expectation there would not reach the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool hardened = hardenProcess();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        ::_exit(hardened && ::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 &&
                        core.rlim_max == 0
                    ? 0
                    : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
