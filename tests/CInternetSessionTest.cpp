// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CInternetSession.h"
#include "platform/CurlFtpConnection.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/FtpTestServer.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

// Short enough to keep the tests fast, long enough for a loaded machine.
InternetTimeouts shortTimeouts() {
    // The tests below allow a failed connect five seconds and four broken uploads fifteen seconds
    // in all, so raising these limits can break those bounds.
    return {2000ms, 1000ms, 1000ms, 2000ms};
}

// A loopback port that is bound but not listening, so a connect is refused.
class ClosedPort {
public:
    // Binding to port 0 lets the system choose a free port. As listen is never called, a connect
    // to it is refused, and the open socket keeps other programs from taking the port during the
    // test.
    explicit ClosedPort(int family = AF_INET) : m_fd(socket(family, SOCK_STREAM, 0)) {
        // Large enough for either address family. It is zeroed, which leaves the port at 0 for
        // bind and for the case where bind fails.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        // getsockname overwrites the address with the port the system chose. When bind fails, as
        // it may without IPv6, it is skipped, bound() is false and port() gives 0.
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                         : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~ClosedPort() { close(m_fd); }
    bool bound() const { return m_bound; }
    int port() const { return m_port; }

private:
    int m_fd;
    bool m_bound = false;
    int m_port = 0;
};

// Each test gets its own server, session and local folder. The server counts logins and logs
// commands, which is how the tests tell one reused connection from several. A connection opened in
// a test body is destroyed before these members, so it does not outlive the server.
class CInternetSessionTest : public testing::Test {
protected:
    std::unique_ptr<CFtpConnection> connect() {
        return session.GetFtpConnection(server.address(), server.user(), server.password());
    }
    // Writing the same name again replaces the file, which the loops below use to send different
    // content from one local path.
    std::string localFile(const std::string& name, const std::string& bytes) {
        writeBytes(local.file(name), bytes);
        return local.file(name);
    }

    FtpTestServer server;
    CInternetSession session{"quarvel31", shortTimeouts()};
    TempDir local;
};

TEST_F(CInternetSessionTest, UploadsEveryByteOverOneLogin) {
    // All 256 byte values are sent, so any translation of line ends, or a stop at a null byte,
    // would change the stored file.
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    // The s suffix keeps the embedded null, where a plain literal would end the string there. The
    // large file is 5 MiB plus 17 bytes, so it does not end on a round block size.
    const struct {
        std::string remote;
        std::string bytes;
    } files[] = {
        {"binary.bin", "line\r\nbare\nnul\0cr\r"s + everyByte},
        {"empty.htm", ""},
        {"large.bin", randomBytes(5 * 1024 * 1024 + 17, 7)},
        {"with space \xc3\xa9t\xc3\xa9.htm", "<p>\r\n"},
    };

    auto ftp = connect();
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(directory, "/");
    for (const auto& f : files) {
        SCOPED_TRACE(f.remote);
        EXPECT_TRUE(ftp->PutFile(localFile("local.bin", f.bytes), f.remote).stored());
        EXPECT_EQ(readBytes(server.root() / f.remote), f.bytes);
    }
    // Four uploads and one directory query share a single login, and no upload changes the
    // server's current folder on the way.
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_THAT(server.log(), Not(HasSubstr("<- CWD")));

    // After Close the calls report failure without throwing, and the directory, which still held
    // "/", is cleared. A second Close must do no harm.
    ftp->Close();
    EXPECT_FALSE(ftp->PutFile(localFile("late.htm", "x"), "late.htm").stored());
    EXPECT_FALSE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(directory, "");
    ftp->Close();
}

TEST_F(CInternetSessionTest, StoresRelativeAndAbsolutePaths) {
    // The folder must exist beforehand: an upload into a missing remote folder fails, as the next
    // test shows.
    fs::create_directories(server.root() / "www" / "\xc3\xbc ber");
    // Each file holds its own remote path, so a wrong destination shows in the content. A percent
    // sign is taken literally: 100%25 f.htm is stored under just that name, not as 100% f.htm.
    const struct {
        std::string remote;
        fs::path stored;
    } paths[] = {
        {"www/a.htm", "www/a.htm"},
        {"/www/b.htm", "www/b.htm"},
        {"www//c.htm", "www/c.htm"},
        {"www/\xc3\xbc ber/d e.htm", "www/\xc3\xbc ber/d e.htm"},
        {"www/100%25 f.htm", "www/100%25 f.htm"},
    };
    auto ftp = connect();
    for (const auto& p : paths) {
        SCOPED_TRACE(p.remote);
        EXPECT_TRUE(ftp->PutFile(localFile("x.htm", p.remote), p.remote).stored());
        EXPECT_EQ(readBytes(server.root() / p.stored), p.remote);
    }
    EXPECT_EQ(server.loginCount(), 1);
}

// Every failing upload leaves the connection as it was: the next file goes over it.
TEST_F(CInternetSessionTest, FailedUploadsKeepTheConnection) {
    // The bait for the names with line breaks: if such a name reached the server as typed, its
    // second line would be a command deleting this file.
    writeBytes(server.root() / "keep.htm", "keep");
    const std::string good = localFile("good.htm", "good");
    fs::create_directory(local.file("folder"));
    // The rows cover local files that cannot be read, a remote folder that does not exist, paths
    // without a file name, and names with control characters.
    const struct {
        const char* name;
        std::string local;
        std::string remote;
    } failures[] = {
        {"missing local file", local.file("missing.htm"), "a.htm"},
        {"local folder", local.file("folder"), "b.htm"},
        {"missing remote folder", good, "nowhere/c.htm"},
        {"empty remote name", good, "www/"},
        {"empty remote path", good, ""},
        {"root as remote path", good, "/"},
        {"CR LF in the name", good, "evil\r\nDELE keep.htm"},
        {"LF in the name", good, "evil\nDELE keep.htm"},
        {"other control character", good, "tab\there.htm"},
    };
    auto ftp = connect();
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(ftp->PutFile(f.local, f.remote).stored());
        // A good upload follows each failure, and the single login counted at the end shows that
        // it went over the same connection.
        EXPECT_TRUE(ftp->PutFile(good, "good.htm").stored());
    }
    EXPECT_EQ(server.loginCount(), 1);
    EXPECT_EQ(readBytes(server.root() / "keep.htm"), "keep");
    EXPECT_THAT(server.log(), Not(HasSubstr("DELE")));
    // A missing local file must not leave an empty file on the server either.
    EXPECT_FALSE(fs::exists(server.root() / "a.htm"));
}

// Data connections are passive unless the caller asks for active mode first.
TEST_F(CInternetSessionTest, DataConnectionsGoTheWayAskedFirst) {
    for (const auto mode : {DataConnections::PassiveFirst, DataConnections::ActiveFirst}) {
        const bool active = mode == DataConnections::ActiveFirst;
        SCOPED_TRACE(active ? "active" : "passive");
        // A fresh server for each mode hides the fixture's one, so the log holds the commands of
        // this mode only.
        FtpTestServer server;
        auto ftp =
            session.GetFtpConnection(server.address(), server.user(), server.password(), 0, mode);
        EXPECT_TRUE(ftp->PutFile(localFile("p.htm", "data"), "p.htm").stored());
        EXPECT_EQ(readBytes(server.root() / "p.htm"), "data");
        // The log can lag behind the upload, so the expected command is awaited before the log is
        // read. The two checks then require one command and rule out the other.
        EXPECT_TRUE(server.waitFor(active ? "EPRT" : "EPSV"));
        const std::string log = server.log();
        EXPECT_EQ(log.find("EPRT") != std::string::npos, active) << log;
        EXPECT_EQ(log.find("EPSV") != std::string::npos, !active) << log;
    }
}

TEST_F(CInternetSessionTest, ConnectionWorksFromAnotherThread) {
    auto ftp = connect();
    bool stored = false;
    // The connection is opened on the test's thread and used on this one. The join comes before
    // stored is read, so the two threads never touch it at the same time.
    std::thread worker(
        [&] { stored = ftp->PutFile(localFile("t.htm", "thread"), "t.htm").stored(); });
    worker.join();
    EXPECT_TRUE(stored);
    EXPECT_EQ(readBytes(server.root() / "t.htm"), "thread");
}

TEST_F(CInternetSessionTest, RefusedLoginCarriesTheServerReply) {
    // pyftpdlib waits three seconds before it refuses a password; the connect and stall
    // limits cover that wait too.
    CInternetSession patient("quarvel31", {6000ms, 6000ms, 6000ms, 2000ms});
    try {
        patient.GetFtpConnection(server.address(), server.user(), "wrong");
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), InternetError::ExtendedError);
        // Stops the test if there is no description, because the lines below dereference it. The
        // reply must begin with its code and hold no line ends.
        ASSERT_TRUE(e.description());
        EXPECT_THAT(*e.description(), testing::StartsWith("530 "));
        EXPECT_THAT(*e.description(), Not(testing::AnyOf(HasSubstr("\r"), HasSubstr("\n"))));
    }
    EXPECT_EQ(server.loginCount(), 0);
}

// The server field is a function so that it is evaluated when the test runs. A plain string would
// need the closed port to be opened while the tests are still being registered.
struct ConnectFailure {
    const char* name;
    std::function<std::string()> field;
    std::uint32_t code;
    const char* description;
};

// GoogleTest finds this by argument type and shows the case's name in its messages in place of the
// raw bytes of the struct.
void PrintTo(const ConnectFailure& c, std::ostream* os) {
    *os << c.name;
}

class ConnectFailureTest : public testing::TestWithParam<ConnectFailure> {};

TEST_P(ConnectFailureTest, RaisesItsCodeAndDescription) {
    CInternetSession session("quarvel31", shortTimeouts());
    const auto started = std::chrono::steady_clock::now();
    try {
        session.GetFtpConnection(GetParam().field(), "user", "password");
        // FAIL returns from the test without throwing, so the handler below does not catch it.
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), GetParam().code);
        EXPECT_EQ(e.description(), GetParam().description);
    }
    // Bounds the wait as well as the result: a connect that fails correctly but slowly is an error
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

const char* const kUnreachable = "The server could not be reached.";
const char* const kUnresolved = "The server name could not be resolved.";

// The case names become part of the test names, so they may hold only letters, digits and
// underscores. The .invalid ending is reserved and does not resolve, and the last three cases are
// errors in the typed server name itself.
INSTANTIATE_TEST_SUITE_P(
    Servers, ConnectFailureTest,
    testing::Values(ConnectFailure{"NothingListening",
                                   [] {
                                       // Static, so the port stays bound after the function
                                       // returns. A local object would release it before the
                                       // connect is tried.
                                       static ClosedPort port;
                                       return "127.0.0.1:" + std::to_string(port.port());
                                   },
                                   InternetError::CannotConnect, kUnreachable},
                    ConnectFailure{"NothingListeningOnIpv6",
                                   [] {
                                       static ClosedPort port(AF_INET6);
                                       // Without IPv6 here the connect fails all the same.
                                       return "[::1]:" +
                                              std::to_string(port.bound() ? port.port() : 1);
                                   },
                                   InternetError::CannotConnect, kUnreachable},
                    ConnectFailure{"NameDoesNotResolve", [] { return "nonexistent.invalid"; },
                                   InternetError::NameNotResolved, kUnresolved},
                    ConnectFailure{"FolderInTheField", [] { return "ftp://127.0.0.1/www"; },
                                   InternetError::InvalidServerName,
                                   "Put the folder in the Publish To field, not in the server "
                                   "name."},
                    ConnectFailure{"UserInfoInTheField", [] { return "user:pw@127.0.0.1"; },
                                   InternetError::InvalidServerName,
                                   "Put the user name and the password in the User Name and "
                                   "Password fields, not in the server name."},
                    ConnectFailure{"PortOutOfRange", [] { return "127.0.0.1:99999"; },
                                   InternetError::InvalidServerName,
                                   "The port 99999 is not a valid port number (1 to 65535)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the connect itself succeeds and the server then misbehaves in the given mode, unlike the
// cases above, where no server is reached.
struct TurnedAway {
    const char* name;
    MisbehavingFtpServer::Mode mode;
    std::uint32_t code;
    const char* description;
};

void PrintTo(const TurnedAway& c, std::ostream* os) {
    *os << c.name;
}

class TurnedAwayTest : public testing::TestWithParam<TurnedAway> {};

TEST_P(TurnedAwayTest, ConnectRaisesItsCodeAndDescription) {
    MisbehavingFtpServer server(GetParam().mode);
    CInternetSession session("quarvel31", shortTimeouts());
    const auto started = std::chrono::steady_clock::now();
    try {
        session.GetFtpConnection(server.address(), "user", "password");
        FAIL() << "no error raised";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.code(), GetParam().code);
        EXPECT_EQ(e.description(), GetParam().description);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The ExtendedError cases expect the server's own reply with its code in front, while the other
// two expect a fixed text. The refusal is expected as one line.
INSTANTIATE_TEST_SUITE_P(
    Servers, TurnedAwayTest,
    testing::Values(TurnedAway{"NeverAnswers", MisbehavingFtpServer::Mode::Silent,
                               InternetError::Timeout, "The operation timed out."},
                    TurnedAway{"HangsUp", MisbehavingFtpServer::Mode::HangUp,
                               InternetError::ConnectionAborted,
                               "The connection with the server was ended."},
                    TurnedAway{"Busy", MisbehavingFtpServer::Mode::Busy,
                               InternetError::ExtendedError, "421 Too many users, try later."},
                    TurnedAway{"RefusesWithTwoLines", MisbehavingFtpServer::Mode::RefuseLogin,
                               InternetError::ExtendedError,
                               "530 Check the user name and password."}),
    [](const auto& info) { return std::string(info.param.name); });

// A user name or password holding CR or LF never reaches the server.
TEST(CInternetSessionLoginTest, LineBreakInTheAccountIsNotSent) {
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::WellBehaved);
    CInternetSession session("quarvel31", shortTimeouts());
    // The codes tell a bad user name from a bad password, and the password is tried with a CR LF
    // as well as a lone LF.
    const struct {
        std::string user, password;
        std::uint32_t code;
    } accounts[] = {
        {"user\r\nDELE keep.htm", "password", InternetError::IncorrectUserName},
        {"user", "password\r\nDELE keep.htm", InternetError::IncorrectPassword},
        {"user", "password\nDELE keep.htm", InternetError::IncorrectPassword},
    };
    for (const auto& a : accounts) {
        try {
            session.GetFtpConnection(server.address(), a.user, a.password);
            // ADD_FAILURE lets the loop go on to the remaining accounts, where FAIL would end the
            // test.
            ADD_FAILURE() << "no error raised";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.code(), a.code);
            EXPECT_TRUE(e.description());
        }
    }
    // The log holds no received command at all, so the account is checked before the first one is
    // sent.
    EXPECT_THAT(server.log(), Not(HasSubstr("<- ")));
}

TEST(CInternetSessionPathTest, ServerGetsTheRemotePathAsTyped) {
    // This server's log gives the exact text of each command. Comparing stored files could not
    // tell a/../b.htm from b.htm.
    MisbehavingFtpServer server(MisbehavingFtpServer::Mode::WellBehaved);
    CInternetSession session("quarvel31", shortTimeouts());
    TempDir local;
    writeBytes(local.file("a.htm"), "a");
    auto ftp = session.GetFtpConnection(server.address(), "user", "pass word");
    std::string directory;
    EXPECT_TRUE(ftp->GetCurrentDirectory(directory));
    EXPECT_EQ(directory, "/home/pub");
    for (const std::string remote :
         {"www//a.htm", "/abs/a.htm", "a/../b.htm", "./c d.htm", "%2F.htm", "\xc3\xa9.htm"}) {
        EXPECT_TRUE(ftp->PutFile(local.file("a.htm"), remote).stored());
        // The line end is part of the awaited text, so a path with something added after it does
        // not match.
        EXPECT_TRUE(server.waitFor("<- STOR " + remote + "\n")) << remote;
    }
    ftp->Close();
    // QUIT is the last command of the session, so once it is logged the check that CWD is absent
    // covers the whole session.
    EXPECT_TRUE(server.waitFor("<- QUIT\n"));
    const std::string log = server.log();
    EXPECT_THAT(log, Not(HasSubstr("<- CWD")));
    EXPECT_THAT(log, HasSubstr("<- TYPE I\n"));
    EXPECT_EQ(server.loginCount(), 1);
}

// Uploads are counted from 1. In the DropAfterUpload mode upload n still succeeds, in the other
// modes it is the first to fail.
struct BrokenUpload {
    const char* name;
    MisbehavingFtpServer::Mode mode;
    int n;  // the upload where the server misbehaves
};

void PrintTo(const BrokenUpload& c, std::ostream* os) {
    *os << c.name;
}

class BrokenUploadTest : public testing::TestWithParam<BrokenUpload> {};

// Once the control connection is gone, every later upload fails and no new login happens.
TEST_P(BrokenUploadTest, LaterUploadsFailWithoutLoggingInAgain) {
    MisbehavingFtpServer server(GetParam().mode, GetParam().n);
    CInternetSession session("quarvel31", shortTimeouts());
    TempDir local;
    // Larger than what the sockets buffer, so a server that stops reading stalls the upload.
    writeBytes(local.file("big.bin"), randomBytes(32 * 1024 * 1024, 7));
    auto ftp = session.GetFtpConnection(server.address(), "user", "password");
    // Started after the login, so the limit covers just the four uploads. Those after the broken
    // one must fail quickly and not wait out a timeout each.
    const auto started = std::chrono::steady_clock::now();
    std::vector<bool> stored;
    for (int i = 1; i <= 4; ++i) {
        stored.push_back(
            ftp->PutFile(local.file("big.bin"), "f" + std::to_string(i) + ".bin").stored());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ftp->Close();

    // The number of uploads that succeed is n for DropAfterUpload and n - 1 otherwise. With n = 1
    // for the first and n = 2 for the rest, every case expects one success followed by three
    // failures.
    std::vector<bool> expected(4, false);
    const int n = GetParam().mode == MisbehavingFtpServer::Mode::DropAfterUpload ? GetParam().n
                                                                                 : GetParam().n - 1;
    std::fill_n(expected.begin(), n, true);
    EXPECT_EQ(stored, expected);
    std::this_thread::sleep_for(100ms);  // a stray reconnection would show by now
    EXPECT_EQ(server.loginCount(), 1) << server.log();
}

// The four cases end the session in different ways: closed between uploads, closed during one, no
// answer to one, and a transfer that stalls.
INSTANTIATE_TEST_SUITE_P(
    Servers, BrokenUploadTest,
    testing::Values(
        BrokenUpload{"DropAfterFirstUpload", MisbehavingFtpServer::Mode::DropAfterUpload, 1},
        BrokenUpload{"DropOnSecondUpload", MisbehavingFtpServer::Mode::DropInUpload, 2},
        BrokenUpload{"NoAnswerToSecondUpload", MisbehavingFtpServer::Mode::MuteInUpload, 2},
        BrokenUpload{"StalledSecondUpload", MisbehavingFtpServer::Mode::StallInUpload, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection whose set-up fails in its constructor (TLS without a certificate check)
// leaves no libcurl handle behind (the sanitizer build's leak check sees one).
TEST(CurlFtpConnectionTest, ASetUpThatFailsRaisesAndLeavesNothingBehind) {
    // The address has to parse, since the line below dereferences the result.
    const std::optional<FtpServerName> name = parseFtpServerName("ftpes://127.0.0.1:1");
    ASSERT_TRUE(name);
    try {
        CurlFtpConnection::open(*name, "user", "password", DataConnections::PassiveFirst, {});
        ADD_FAILURE() << "no error raised";
    } catch (const CInternetException& e) {
        // Nothing needs to listen on that port: the error is InternalError and not CannotConnect,
        // so the set-up fails before a connect is tried.
        EXPECT_EQ(e.code(), InternetError::InternalError);
    }
}

}  // namespace
