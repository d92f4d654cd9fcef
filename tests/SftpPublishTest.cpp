// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/CInternetSession.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TrustFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;
namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// A known_hosts line with the host name hashed, as OpenSSH's HashKnownHosts writes it.
std::string hashedLine(const SftpTestServer& server) {
    const std::string salt = randomBytes(20, 5);
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &length);
    return "|1|" + base64(salt) + "|" + base64(std::string(reinterpret_cast<char*>(mac), length)) +
           " " + server.keyType() + " " + server.keyBase64();
}

// The key's fingerprint as OpenSSH's own ssh-keygen prints it.
template <typename Server>
std::string sshKeygenFingerprint(const TempDir& dir, const Server& server) {
    writeBytes(dir.file("one_host"), server.knownHostsLine() + "\n");
    std::string output;
    runShell("ssh-keygen -l -E sha256 -f '" + dir.file("one_host") + "'", &output);
    const auto start = output.find("SHA256:");
    return start == std::string::npos ? output
                                      : output.substr(start, output.find(' ', start) - start);
}

class SftpPublishTest : public TrustFixture {
protected:
    // A session checking against the test's known_hosts; `answer` answers every question.
    std::unique_ptr<CInternetSession> session(bool answer) {
        return askingSession(InternetTimeouts{5000ms, 5000ms, 5000ms, 2000ms}, "", knownHosts(),
                             answer);
    }
    std::unique_ptr<CFtpConnection> connect(CInternetSession& s, const SftpTestServer& to) {
        return s.GetFtpConnection(to.address(), to.user(), to.password());
    }
    std::string knownHosts() const { return config.file("ssh/known_hosts"); }
    void writeKnownHosts(const std::string& text) {
        fs::create_directories(config.path() / "ssh");
        writeBytes(knownHosts(), text);
    }

    SftpTestServer server;
};

// A known host key (plain or hashed host name) passes without a question; paths are
// relative to the login directory or absolute, and every file arrives whole over one login.
TEST_F(SftpPublishTest, KnownHostUploadsByteForByte) {
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "hashed host name" : "plain host name");
        writeKnownHosts(
            "# other hosts\nexample.org ssh-ed25519 "
            "AAAAC3NzaC1lZDI1NTE5AAAAIIvNs4cpqPFiqVJqTPLHq5mWhSP3HOFggvmfZ/m4Oszm\n" +
            (hashed ? hashedLine(server) : server.knownHostsLine()) + "\n");
        auto s = session(false);
        auto ftp = connect(*s, server);
        std::string directory;
        EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
        EXPECT_EQ(fs::path(directory), server.root());
        fs::create_directories(server.root() / "www");
        expectUpload(*ftp, "binary.bin", server.root() / "binary.bin", "line\r\nbare\nnul\0"s);
        expectUpload(*ftp, "empty.htm", server.root() / "empty.htm", "");
        expectUpload(*ftp, "www//large.bin", server.root() / "www" / "large.bin",
                     randomBytes(3 * 1024 * 1024 + 3, 5));
        expectUpload(*ftp, (server.root() / "abs e.htm").string(), server.root() / "abs e.htm",
                     "absolute");
        writeBytes(local.file("x.htm"), "x");
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "nowhere/x.htm").stored());
        EXPECT_FALSE(ftp->PutFile(local.file("missing.htm"), "y.htm").stored());
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "www/").stored());
        expectUpload(*ftp, "after.htm", server.root() / "after.htm", "after failures");
        ftp->Close();
        EXPECT_FALSE(ftp->PutFile(local.file("x.htm"), "late.htm").stored());
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(server.loginCount(), 2);
}

// An unknown key is asked about, with its type and OpenSSH's fingerprint. No: the connect
// fails before the password is sent. Yes: the key is added to known_hosts and not asked
// about again.
TEST_F(SftpPublishTest, UnknownHostKeyIsAskedAbout) {
    writeKnownHosts(
        "example.org ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIIvNs4cpqPFiqVJqTPLHq5mWhSP3HOFggvmfZ/m4Oszm");
    const std::string fingerprint = sshKeygenFingerprint(local, server);
    {
        auto refusing = session(false);
        try {
            connect(*refusing, server);
            FAIL() << "no error raised";
        } catch (const CUntrustedServerException& e) {
            EXPECT_EQ(e.fingerprint(), fingerprint);
            EXPECT_THAT(e.description().value_or(""), HasSubstr(fingerprint));
        }
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].kind, TrustQuestion::Kind::HostKey);
        EXPECT_EQ(questions[0].server, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(questions[0].keyType, "ssh-ed25519");
        EXPECT_EQ(questions[0].fingerprint, fingerprint);
        EXPECT_FALSE(questions[0].changed);
        const std::string text = trustQuestionText(questions[0]);
        EXPECT_THAT(text, HasSubstr("ssh-ed25519"));
        EXPECT_THAT(text, HasSubstr(fingerprint));
        EXPECT_EQ(server.loginCount(), 0);
        EXPECT_THAT(server.log(), Not(HasSubstr("refused")));
    }

    auto accepting = session(true);
    expectUpload(*connect(*accepting, server), "yes.htm", server.root() / "yes.htm", "yes");
    EXPECT_EQ(questions.size(), 2u);
    const std::string file = readBytes(knownHosts());
    EXPECT_THAT(file, testing::StartsWith("example.org ssh-ed25519 AAAA"));
    EXPECT_THAT(file, HasSubstr("Oszm\n" + server.knownHostsLine() + "\n"));
    std::string found;
    EXPECT_EQ(runShell("ssh-keygen -F '[127.0.0.1]:" + std::to_string(server.port()) + "' -f '" +
                           knownHosts() + "'",
                       &found),
              0)
        << found;

    auto later = session(false);
    expectUpload(*connect(*later, server), "later.htm", server.root() / "later.htm", "later");
    EXPECT_EQ(questions.size(), 2u);
}

// A key that differs from the known one is refused without a question, whatever the user
// would answer and even when its fingerprint is trusted for the session.
TEST_F(SftpPublishTest, ChangedHostKeyIsRefusedWithoutQuestion) {
    SftpTestServer impostor;
    // The real server's key, recorded under the impostor's address.
    writeKnownHosts("[127.0.0.1]:" + std::to_string(impostor.port()) + " " + server.keyType() +
                    " " + server.keyBase64() + "\n");
    const std::string before = readBytes(knownHosts());
    auto s = session(true);
    s->trustForThisSession(sshKeygenFingerprint(local, impostor));
    try {
        connect(*s, impostor);
        FAIL() << "no error raised";
    } catch (const CUntrustedServerException& e) {
        EXPECT_TRUE(e.question().changed);
        EXPECT_THAT(e.description().value_or(""), testing::StartsWith("WARNING"));
        EXPECT_THAT(e.description().value_or(""), HasSubstr("man-in-the-middle"));
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(impostor.loginCount(), 0);
    EXPECT_EQ(readBytes(knownHosts()), before);
}

// The batch mode's --trust: an unknown key whose fingerprint is trusted for the session
// passes without a question and is not written to known_hosts.
TEST_F(SftpPublishTest, FingerprintTrustedForTheSessionOnly) {
    CInternetSession s("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                       {config.path().string(), "", knownHosts()});
    s.trustForThisSession(sshKeygenFingerprint(local, server));
    expectUpload(*connect(s, server), "once.htm", server.root() / "once.htm", "once");
    EXPECT_FALSE(fs::exists(knownHosts()));
}

// The system's known_hosts is read beside the user's: a key known there passes without a
// question, and nothing is written to either file.
TEST_F(SftpPublishTest, SystemKnownHostsFileIsRead) {
    writeBytes(config.file("ssh_known_hosts"), server.knownHostsLine() + "\n");
    CInternetSession s("quarvel31", {5000ms, 5000ms, 5000ms, 2000ms},
                       {config.path().string(), "", knownHosts()});
    SshLogin login;
    login.systemKnownHostsFile = config.file("ssh_known_hosts");
    login.agentSocket = "";
    login.sshFolder = config.file("ssh");
    s.setSshLogin(login);
    expectUpload(*connect(s, server), "system.htm", server.root() / "system.htm", "known");
    EXPECT_FALSE(fs::exists(knownHosts()));
    EXPECT_EQ(readBytes(config.file("ssh_known_hosts")), server.knownHostsLine() + "\n");
}

TEST_F(SftpPublishTest, WrongPasswordIsRefused) {
    writeKnownHosts(server.knownHostsLine() + "\n");
    auto s = session(false);
    try {
        s->GetFtpConnection(server.address(), server.user(), "wrong");
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        EXPECT_EQ(e.description(), "The server refused the login.");
    }
    EXPECT_EQ(server.loginCount(), 0);
}

// A server that takes keyboard-interactive alone gets the password as the answer to its
// one prompt.
TEST(SftpLoginMethodTest, KeyboardInteractiveIsAnsweredWithThePassword) {
    SftpTestServer server("tester", "secret", SftpTestServer::Login::KeyboardInteractive);
    CInternetSession session("quarvel31", {5000ms, 5000ms, 5000ms});
    session.trustForThisSession(sshKeygenFingerprint(TempDir(), server));
    try {
        session.GetFtpConnection(server.address(), server.user(), "wrong");
        ADD_FAILURE() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
    }
    auto ftp = session.GetFtpConnection(server.address(), server.user(), server.password());
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    // The server writes its log line of the login in its own time.
    for (int i = 0; i < 500 && server.loginCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.loginCount(), 1);
}

// The caller's hold on a transfer, scripted: it records what it hears and asks for a stop
// from the moment the test sets.
class ScriptedControl : public TransferControl {
public:
    using Clock = std::chrono::steady_clock;

    bool stopRequested() const override {
        return m_stopAt.load() != Clock::time_point::max() && Clock::now() >= m_stopAt.load();
    }
    void sent(std::uint64_t bytes) override {
        progress.push_back(bytes);
        if (onSent) {
            onSent(bytes);
        }
    }
    // Asks for a stop `after` from now; returns that moment.
    Clock::time_point stopIn(std::chrono::milliseconds after) {
        m_stopAt = Clock::now() + after;
        return m_stopAt;
    }

    std::vector<std::uint64_t> progress;
    std::function<void(std::uint64_t)> onSent;

private:
    std::atomic<Clock::time_point> m_stopAt{Clock::time_point::max()};
};

// The server's host key, and that it is RSA alone, as OpenSSH 9 serves it: libssh2 1.10
// could not log in there at all.
class OpenSshPublishTest : public TrustFixture {
protected:
    void SetUp() override {
        if (const auto why = OpenSshTestServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        server = std::make_unique<OpenSshTestServer>();
    }
    std::unique_ptr<CInternetSession> session(bool answer) {
        return askingSession(InternetTimeouts{5000ms, 5000ms, 5000ms, 2000ms}, "", knownHosts(),
                             answer);
    }
    std::string knownHosts() const { return config.file("ssh/known_hosts"); }

    std::unique_ptr<OpenSshTestServer> server;
};

// Every file arrives whole, a file already there is replaced, progress is heard as the file
// goes, and a file the server refuses fails with its status text and keeps the connection.
TEST_F(OpenSshPublishTest, UploadsToAnRsaOnlyServer) {
    fs::create_directories(config.path() / "ssh");
    writeBytes(knownHosts(), server->knownHostsLine() + "\n");
    auto s = session(false);
    auto ftp = s->GetFtpConnection(server->address(), server->user(), server->password());
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(fs::path(directory), server->root());
    server->makeFolder("www");

    expectUpload(*ftp, "binary.bin", server->root() / "binary.bin", "line\r\nbare\nnul\0"s);
    expectUpload(*ftp, "empty.htm", server->root() / "empty.htm", "");
    expectUpload(*ftp, (server->root() / "www" / "abs e.htm").string(),
                 server->root() / "www" / "abs e.htm", "absolute");

    // Several write requests and a short last one; progress rises to the whole size.
    const std::string large = randomBytes(5 * 1024 * 1024 + 3, 9);
    writeBytes(local.file("large.bin"), large);
    ScriptedControl control;
    EXPECT_TRUE(ftp->PutFile(local.file("large.bin"), "www//large.bin", &control).stored());
    EXPECT_TRUE(readBytes(server->root() / "www" / "large.bin") == large);
    ASSERT_FALSE(control.progress.empty());
    EXPECT_TRUE(std::is_sorted(control.progress.begin(), control.progress.end()));
    EXPECT_EQ(control.progress.back(), large.size());
    expectUpload(*ftp, "www/large.bin", server->root() / "www" / "large.bin", "shorter now");

    const UploadResult refused = ftp->PutFile(local.file("large.bin"), "nowhere/x.htm");
    EXPECT_EQ(refused.status, UploadResult::Status::Failed);
    EXPECT_EQ(refused.code, InternetError::ExtendedError);
    EXPECT_EQ(refused.description, "The remote folder does not exist.");
    EXPECT_THAT(refused.serverReply, HasSubstr("No such file"));
    fs::create_directory(server->root() / "locked");  // the test's, not the account's
    const UploadResult denied = ftp->PutFile(local.file("large.bin"), "locked/x.htm");
    EXPECT_EQ(denied.description, "The server does not allow the file to be written.");
    EXPECT_THAT(denied.serverReply, HasSubstr("Permission denied"));
    expectUpload(*ftp, "after.htm", server->root() / "after.htm", "after the refusal");
    ftp->Close();
    EXPECT_EQ(server->loginCount(), 1);
    EXPECT_TRUE(questions.empty());
}

// The RSA key is asked about like any other; Yes adds exactly one line to known_hosts.
TEST_F(OpenSshPublishTest, RsaHostKeyIsAskedAboutThenKnown) {
    const std::string fingerprint = sshKeygenFingerprint(local, *server);
    try {
        session(false)->GetFtpConnection(server->address(), server->user(), server->password());
        FAIL() << "no error raised";
    } catch (const CUntrustedServerException& e) {
        EXPECT_EQ(e.fingerprint(), fingerprint);
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].keyType, "ssh-rsa");
    EXPECT_FALSE(questions[0].changed);
    EXPECT_EQ(server->loginCount(), 0);

    auto yes = session(true);
    expectUpload(*yes->GetFtpConnection(server->address(), server->user(), server->password()),
                 "yes.htm", server->root() / "yes.htm", "yes");
    EXPECT_EQ(readBytes(knownHosts()), server->knownHostsLine() + "\n");
    struct stat info {};
    ASSERT_EQ(stat(knownHosts().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto later = session(false);
    expectUpload(*later->GetFtpConnection(server->address(), server->user(), server->password()),
                 "later.htm", server->root() / "later.htm", "later");
    EXPECT_EQ(questions.size(), 2u);
}

struct Interruption {
    const char* name;
    bool freeze;      // the server stops answering once the file is on its way
    bool askForStop;  // the caller asks for a stop then (otherwise the stall limit ends it)
    UploadResult::Status status;
    std::uint32_t code;
};

void PrintTo(const Interruption& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedUploadTest : public TrustFixture,
                              public testing::WithParamInterface<Interruption> {};

// An upload ends within a second of a stop or of the stall limit, also while the server
// answers nothing; the connection is then lost and never logged in again.
TEST_P(InterruptedUploadTest, EndsAtOnceAndLosesTheConnection) {
    SftpTestServer server;
    fs::create_directories(config.path() / "ssh");
    writeBytes(config.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
    const auto stall = 1000ms;
    auto s = askingSession(InternetTimeouts{5000ms, 5000ms, stall, 2000ms}, "",
                           config.file("ssh/known_hosts"), false);
    auto ftp = s->GetFtpConnection(server.address(), server.user(), server.password());
    writeBytes(local.file("big.bin"), std::string(64 * 1024 * 1024, 'b'));

    ScriptedControl control;
    ScriptedControl::Clock::time_point cause{};
    control.onSent = [&](std::uint64_t bytes) {
        if (bytes < 1024 * 1024 || cause != ScriptedControl::Clock::time_point{}) {
            return;
        }
        if (GetParam().freeze) {
            server.freeze(true);
        }
        cause = GetParam().askForStop ? control.stopIn(GetParam().freeze ? 300ms : 0ms)
                                      : ScriptedControl::Clock::now() + stall;
    };
    const UploadResult result = ftp->PutFile(local.file("big.bin"), "big.bin", &control);
    const auto late = ScriptedControl::Clock::now() - cause;
    server.freeze(false);

    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.code, GetParam().code);
    EXPECT_LT(late, 1s);
    EXPECT_LT(fs::file_size(server.root() / "big.bin"), 64u * 1024 * 1024);
    writeBytes(local.file("small.htm"), "small");
    const UploadResult later = ftp->PutFile(local.file("small.htm"), "small.htm");
    EXPECT_EQ(later.code, InternetError::ConnectionAborted);
    EXPECT_EQ(server.loginCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sftp, InterruptedUploadTest,
    testing::Values(Interruption{"StopWhileSending", false, true, UploadResult::Status::Stopped,
                                 InternetError::OperationCancelled},
                    Interruption{"StopWhileTheServerIsSilent", true, true,
                                 UploadResult::Status::Stopped, InternetError::OperationCancelled},
                    Interruption{"StallLimitWhileTheServerIsSilent", true, false,
                                 UploadResult::Status::Failed, InternetError::Timeout}),
    [](const auto& info) { return std::string(info.param.name); });

// A port where the kernel completes the TCP handshake and nothing ever answers: an SSH
// server that never sends its greeting.
class SilentListener {
public:
    SilentListener() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no listening socket");
        }
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    std::string address() const { return "sftp://127.0.0.1:" + std::to_string(m_port); }
    // Whether anybody has connected so far.
    bool connected() const {
        pollfd waiting{m_fd, POLLIN, 0};
        if (poll(&waiting, 1, 0) != 1) {
            return false;
        }
        const int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            close(peer);
        }
        return peer >= 0;
    }

private:
    int m_fd;
    int m_port = 0;
};

// A login ends within a second of a stop, and at the connect limit, while the server
// sends nothing.
TEST(SftpLoginTest, EndsOnStopOrConnectLimitWhileTheServerIsSilent) {
    SilentListener server;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "connect limit");
        CInternetSession session("quarvel31", {stop ? 20'000ms : 500ms, 20'000ms, 20'000ms});
        ScriptedControl control;
        const auto cause = control.stopIn(stop ? 300ms : 500ms);
        try {
            session.connect(server.address(), "user", "password", stop ? &control : nullptr);
            ADD_FAILURE() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), stop ? InternetError::OperationCancelled : InternetError::Timeout);
        }
        EXPECT_LT(ScriptedControl::Clock::now() - cause, 1s);
    }
}

// A server that hangs up, or answers like an FTP server and hangs up, ends the login at
// once as a connection that was ended.
TEST(SftpLoginTest, ServerThatHangsUpEndsTheLogin) {
    for (const auto mode : {MisbehavingFtpServer::Mode::HangUp, MisbehavingFtpServer::Mode::Busy}) {
        MisbehavingFtpServer server(mode);
        CInternetSession session("quarvel31", {5000ms, 5000ms, 5000ms});
        const auto started = ScriptedControl::Clock::now();
        try {
            session.GetFtpConnection("sftp://" + server.address(), "user", "password");
            ADD_FAILURE() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), InternetError::ConnectionAborted);
            EXPECT_EQ(e.description(), "The connection with the server was ended.");
        }
        EXPECT_LT(ScriptedControl::Clock::now() - started, 1s);
    }
}

// A user name or password holding CR, LF or NUL is refused before anything connects.
TEST(SftpLoginTest, UnsendableAccountIsNotSent) {
    SilentListener server;
    CInternetSession session("quarvel31", {2000ms, 2000ms, 2000ms});
    const struct {
        std::string user, password;
        std::uint32_t code;
    } accounts[] = {
        {"user\r\n", "password", InternetError::IncorrectUserName},
        {"user", "pass\nword", InternetError::IncorrectPassword},
        {"user", "pass\0word"s, InternetError::IncorrectPassword},
        {"", "password", InternetError::IncorrectUserName},
    };
    for (const auto& a : accounts) {
        try {
            session.GetFtpConnection(server.address(), a.user, a.password);
            ADD_FAILURE() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), a.code);
        }
    }
    EXPECT_FALSE(server.connected());
}

}  // namespace
