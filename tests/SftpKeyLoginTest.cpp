// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in to OpenSSH's sshd the way OpenSSH's client does: the user's default keys (an
// Ed25519 and an RSA key), a key named for the destination, a key with a passphrase, the
// SSH agent, a ~/.ssh/config alias. The server takes keys only and runs as the user
// running the tests; the case of a server that also takes passwords needs root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "platform/CInternetSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

const InternetTimeouts kTimeouts{5000ms, 5000ms, 5000ms, 2000ms};

// A key pair made by ssh-keygen at `path` (and path.pub); its public line.
std::string makeKey(const std::string& path, const std::string& type,
                    const std::string& passphrase = "") {
    fs::create_directories(fs::path(path).parent_path());
    std::string output;
    const std::string bits = type == "rsa" ? " -b 2048" : "";
    if (runShell("ssh-keygen -q -t " + type + bits + " -N '" + passphrase + "' -C test -f '" +
                     path + "'",
                 &output) != 0) {
        throw std::runtime_error("ssh-keygen failed: " + output);
    }
    return readBytes(path + ".pub");
}

// ssh-agent on a socket of its own, holding the keys added to it.
class TestAgent {
public:
    explicit TestAgent(const std::string& socket)
        : m_socket(socket), m_process({"/usr/bin/ssh-agent", "-D", "-a", socket}, SIGTERM) {
        if (!m_process.waitFor("SSH_AUTH_SOCK", 10s)) {
            throw std::runtime_error("ssh-agent did not start: " + m_process.log());
        }
    }
    void add(const std::string& keyFile) const {
        std::string output;
        if (runShell("SSH_AUTH_SOCK='" + m_socket + "' ssh-add -q '" + keyFile + "'", &output) !=
            0) {
            throw std::runtime_error("ssh-add failed: " + output);
        }
    }

private:
    std::string m_socket;
    ChildProcess m_process;
};

class SftpKeyLoginTest : public TrustFixture {
protected:
    void SetUp() override {
        if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::KeysOnly)) {
            GTEST_SKIP() << *why;
        }
        server = std::make_unique<OpenSshTestServer>(std::vector<std::string>{"ed25519"},
                                                     OpenSshTestServer::Login::KeysOnly);
        fs::create_directories(sshFolder());
        writeBytes(knownHosts(), server->knownHostsLine() + "\n");
    }
    std::string sshFolder() const { return config.file("ssh"); }
    std::string knownHosts() const { return config.file("ssh/known_hosts"); }

    // A session whose SSH folder is the test's, with no agent unless given.
    std::unique_ptr<CInternetSession> session(SshLogin login = {}) {
        auto s = askingSession(kTimeouts, "", knownHosts(), false);
        login.sshFolder = sshFolder();
        if (!login.agentSocket) {
            login.agentSocket = "";
        }
        login.askPassphrase = [this, ask = login.askPassphrase](const std::string& key) {
            asked.push_back(key);
            return ask ? ask(key) : std::nullopt;
        };
        s->setSshLogin(std::move(login));
        return s;
    }
    // Logs in with the password field empty and sends one file.
    void logsInAndUploads(CInternetSession& s, const std::string& server, const std::string& user) {
        try {
            auto ftp = s.GetFtpConnection(server, user, "");
            expectUpload(*ftp, "key.htm", this->server->root() / "key.htm", "by key");
        } catch (const CInternetException& e) {
            ADD_FAILURE() << e.description().value_or("") << "\n" << this->server->log();
        }
    }

    std::unique_ptr<OpenSshTestServer> server;
    std::vector<std::string> asked;
};

// The user's default keys, each type alone: no question, no password.
TEST_F(SftpKeyLoginTest, DefaultKeys) {
    for (const std::string type : {"ed25519", "rsa"}) {
        SCOPED_TRACE(type);
        fs::remove_all(sshFolder() + "/id_ed25519");
        fs::remove_all(sshFolder() + "/id_ed25519.pub");
        server->authorize(makeKey(sshFolder() + "/id_" + type, type));
        auto s = session();
        logsInAndUploads(*s, server->address(), server->user());
    }
    EXPECT_EQ(server->loginCount(), 2);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(questions.empty());
}

// A key elsewhere is used when named for the destination, and not otherwise.
TEST_F(SftpKeyLoginTest, IdentityFileNamedForTheDestination) {
    const std::string key = local.file("keys/site_key");
    server->authorize(makeKey(key, "ed25519"));
    EXPECT_THROW(session()->GetFtpConnection(server->address(), server->user(), ""),
                 CInternetException);
    SshLogin login;
    login.identityFiles = {key};
    auto s = session(login);
    logsInAndUploads(*s, server->address(), server->user());
    EXPECT_EQ(server->loginCount(), 1);
}

// An encrypted key: its passphrase is asked for once per session, however many logins;
// none given, the key is not used and the login is refused.
TEST_F(SftpKeyLoginTest, KeyWithAPassphrase) {
    server->authorize(makeKey(sshFolder() + "/id_ed25519", "ed25519", "open sesame"));
    {
        auto refusing = session();
        try {
            refusing->GetFtpConnection(server->address(), server->user(), "");
            FAIL() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.description(), "The server refused the login.");
        }
        EXPECT_EQ(asked, std::vector<std::string>{sshFolder() + "/id_ed25519"});
    }
    asked.clear();
    SshLogin login;
    login.askPassphrase = [](const std::string&) { return std::string("open sesame"); };
    auto s = session(login);
    logsInAndUploads(*s, server->address(), server->user());
    auto second = s->GetFtpConnection(server->address(), server->user(), "");
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(server->loginCount(), 2);
}

// The agent's key logs in where no key file is there at all.
TEST_F(SftpKeyLoginTest, TheAgent) {
    TestAgent agent(local.file("agent.sock"));
    const std::string key = local.file("agent_key");
    server->authorize(makeKey(key, "rsa"));
    agent.add(key);
    fs::remove(key);
    fs::remove(key + ".pub");
    SshLogin login;
    login.agentSocket = local.file("agent.sock");
    auto s = session(login);
    logsInAndUploads(*s, server->address(), server->user());
    EXPECT_TRUE(asked.empty());
}

// A Host alias of ~/.ssh/config gives the host name, port, user and key: the server field
// holds the alias alone and the user field is empty.
TEST_F(SftpKeyLoginTest, ConfigAlias) {
    const std::string key = local.file("keys/alias key");
    server->authorize(makeKey(key, "ed25519"));
    writeBytes(sshFolder() + "/config",
               "Host other\n  HostName 192.0.2.1\n\nHost mysite\n"
               "  HostName 127.0.0.1\n  Port " +
                   std::to_string(server->port()) + "\n  User " + server->user() +
                   "\n  IdentityFile \"" + key + "\"\n");
    auto s = session();
    logsInAndUploads(*s, "sftp://mysite", "");
    EXPECT_EQ(server->loginCount(), 1);
    EXPECT_TRUE(questions.empty()) << "the host key is known under its host name";
}

// A ProxyCommand of ~/.ssh/config carries the connection: here a relay that says it ran,
// and that is gone once the connection is, as no shell stands between it and us.
TEST_F(SftpKeyLoginTest, ProxyCommand) {
    const std::string key = sshFolder() + "/id_ed25519";
    server->authorize(makeKey(key, "ed25519"));
    writeBytes(local.file("relay.py"),
               "import os, socket, sys, threading\n"
               "open(sys.argv[3], 'w').write(str(os.getpid()))\n"
               "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
               "def up():\n"
               "    while (b := sys.stdin.buffer.raw.read(65536)):\n"
               "        s.sendall(b)\n"
               "    s.shutdown(socket.SHUT_WR)\n"
               "threading.Thread(target=up, daemon=True).start()\n"
               "while (b := s.recv(65536)):\n"
               "    sys.stdout.buffer.write(b); sys.stdout.flush()\n");
    writeBytes(sshFolder() + "/config",
               "Host viaproxy\n  HostName 127.0.0.1\n  Port " + std::to_string(server->port()) +
                   "\n  ProxyCommand /usr/bin/python3 " + local.file("relay.py") + " %h %p " +
                   local.file("ran") + "\n");
    auto s = session();
    logsInAndUploads(*s, "sftp://viaproxy", server->user());
    const pid_t relay = std::stoi(readBytes(local.file("ran")));
    EXPECT_NE(::kill(relay, 0), 0) << "the relay outlived its connection";
    ::kill(relay, SIGKILL);
}

// ProxyJump runs OpenSSH's ssh: where it is missing, that is what the user is told, rather
// than that the server ended the connection.
TEST_F(SftpKeyLoginTest, ProxyJumpWithoutSshSaysSshIsNeeded) {
    server->authorize(makeKey(sshFolder() + "/id_ed25519", "ed25519"));
    writeBytes(sshFolder() + "/config", "Host viajump\n  HostName 127.0.0.1\n  Port " +
                                            std::to_string(server->port()) +
                                            "\n  ProxyJump jump.invalid\n");
    const char* was = std::getenv("PATH");
    const std::string path = was != nullptr ? was : "";
    ::setenv("PATH", local.path().c_str(), 1);  // no ssh there
    try {
        session()->GetFtpConnection("sftp://viajump", server->user(), "");
        ADD_FAILURE() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.description(),
                  "ProxyJump and ProxyCommand need OpenSSH's ssh, which is not installed "
                  "(Debian's package openssh-client).");
    }
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(server->loginCount(), 0);
}

// A server that takes keys alone refuses a login without one at once.
TEST_F(SftpKeyLoginTest, KeysOnlyServerWithoutAKey) {
    try {
        session()->GetFtpConnection(server->address(), server->user(), "some password");
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        EXPECT_EQ(e.description(), "The server refused the login.");
    }
    EXPECT_EQ(server->loginCount(), 0);
}

// A server that takes passwords too: with a key it takes, the password is never tried.
TEST(SftpKeyBeforePasswordTest, AServerTakingTheKeyNeverSeesThePassword) {
    if (const auto why = OpenSshTestServer::unavailable(OpenSshTestServer::Login::Password)) {
        GTEST_SKIP() << *why;
    }
    OpenSshTestServer server;
    TempDir home;
    server.authorize(makeKey(home.file("ssh/id_ed25519"), "ed25519"));
    writeBytes(home.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession s("quarvel31", kTimeouts,
                       {home.path().string(), "", home.file("ssh/known_hosts")});
    SshLogin login;
    login.sshFolder = home.file("ssh");
    login.agentSocket = "";
    s.setSshLogin(login);
    auto ftp = s.GetFtpConnection(server.address(), server.user(), server.password());
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_EQ(server.passwordTries(), 0);
    EXPECT_THAT(server.log(), HasSubstr("Accepted publickey"));
}

}  // namespace
