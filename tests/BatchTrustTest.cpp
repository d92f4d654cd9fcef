#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the real program in batch mode with a private home folder (its known_hosts) and
// configuration folder.
Outcome runProgram(const TempDir& home, std::vector<std::string> args) {
    std::vector<std::string> env = {"HOME=" + home.path().string(),
                                    "XDG_CONFIG_HOME=" + home.file("config")};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) {
            env.emplace_back(*e);
        }
    }
    args.insert(args.begin(), QUARVEL_BINARY);
    std::vector<char*> argv, envp;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string out = home.file("stdout"), err = home.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome outcome;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = readBytes(out);
    outcome.err = readBytes(err);
    return outcome;
}

// The batch mode never asks: an unknown server fails with status 2 and its fingerprint on
// the error stream; --trust with that fingerprint publishes, for that run only.
TEST(BatchTrustTest, UnknownServerFailsUntilTrustedForTheRun) {
    SftpTestServer server;
    TempDir home;
    fs::create_directory(server.root() / "www");
    writeBytes(home.file("a.htm"), "<p>a</p>\r\n");
    const std::string session = home.file("site.wu");
    writeBytes(session, server.address() + "\r\n" + server.user() + "\r\n" + server.password() +
                            "\r\n/local\r\nwww\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\n"
                            "PUBLISH_LIST_HEADER\r\n" +
                            home.file("a.htm") + "\r\n");

    const Outcome refused = runProgram(home, {"--publish", session});
    EXPECT_EQ(refused.status, 2) << refused.err;
    const auto at = refused.err.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string fingerprint =
        refused.err.substr(at, refused.err.find_first_of(" \n", at) - at);
    EXPECT_NE(refused.err.find("add --trust " + fingerprint + "\n"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "Attempting Connection....Please Wait\n");
    EXPECT_EQ(server.loginCount(), 0);

    const Outcome trusted = runProgram(home, {"--publish", session, "--trust", fingerprint});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_EQ(trusted.out,
              "Attempting Connection....Please Wait\nConnection Established\n"
              "Current Directory " +
                  server.root().string() +
                  "\nFile: www/a.htm successfully transfered.\nConnection Closed\n");
    EXPECT_EQ(readBytes(server.root() / "www" / "a.htm"), "<p>a</p>\r\n");
    EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "known_hosts"));

    EXPECT_EQ(runProgram(home, {"--publish", session, "--trust", "SHA256:other"}).status, 2);
}

}  // namespace
