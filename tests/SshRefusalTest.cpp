// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/SshNegotiation.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/SftpTestServer.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(SshNegotiationTest, SaysWhatFailedAsOpenSshDoesWithTheServersOffer) {
    const struct {
        std::string error;
        std::optional<std::string> said;
    } rows[] = {
        {"kex error : no match for method kex algos: server [diffie-hellman-group1-sha1,"
         "ext-info-s,kex-strict-s-v00@openssh.com], client [curve25519-sha256,ecdh-sha2-nistp256]",
         "Unable to negotiate with the server: no matching key exchange method found. Their "
         "offer: diffie-hellman-group1-sha1,ext-info-s,kex-strict-s-v00@openssh.com"},
        {"kex error : no match for method server host key algo: server [ssh-dss], client "
         "[ssh-ed25519]",
         "Unable to negotiate with the server: no matching host key type found. Their offer: "
         "ssh-dss"},
        {"kex error : no match for method encryption client->server: server [3des-cbc], client "
         "[aes256-ctr]",
         "Unable to negotiate with the server: no matching cipher found. Their offer: 3des-cbc"},
        {"kex error : no match for method mac algo server->client: server [hmac-md5\x1b[2J], "
         "client [hmac-sha2-256]",
         "Unable to negotiate with the server: no matching MAC found. Their offer: "
         "hmac-md5\\x1B[2J"},
        {"Socket error: Connection reset by peer", std::nullopt},
        {"kex error : no match for method lang: server [x], client [y]", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(negotiationFailure(row.error), row.said);
    }
}

class SshRefusalTest : public testing::Test {
protected:
    TempDir home;

    // The real program's batch run against the server, its host key known.
    ProgramOutcome publishTo(const SftpTestServer& server) {
        fs::create_directories(home.path() / ".ssh");
        writeBytes(home.path() / ".ssh/known_hosts", server.knownHostsLine() + "\n");
        writeBytes(home.file("a.htm"), "<p>a</p>\n");
        writeBytes(home.file("site.wu"),
                   server.address() + "\r\n" + server.user() + "\r\n" + server.password() +
                       "\r\n/local\r\n\r\n\r\nFALSE\r\nWEB_FILE_HEADER\r\nPUBLISH_LIST_HEADER\r\n" +
                       home.file("a.htm") + "\r\n");
        const TempDir streams;
        return runQuarvel(
            streams, {"--publish", home.file("site.wu")},
            {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.file("config")});
    }
};

// A server of weak algorithms alone is told as OpenSSH tells it, not as a cut connection.
TEST_F(SshRefusalTest, AServerOfWeakAlgorithmsAloneIsToldWhatItOffered) {
    const SftpTestServer server("tester", "pw", SftpTestServer::Login::Password, {"weak-kex"});
    const ProgramOutcome o = publishTo(server);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(
        o.err.find("quarvel31: Unable to negotiate with the server: no matching key "
                   "exchange method found. Their offer: diffie-hellman-group1-sha1,ext-info-s,"
                   "kex-strict-s-v00@openssh.com\n"),
        std::string::npos)
        << o.err;
    EXPECT_EQ(server.loginCount(), 0);
}

// A server that answers SFTP's first requests with bytes that are no SFTP reply (a cut
// packet, an impossible length, before or after a good greeting, or sent unasked right
// behind it) offers SFTP all the same: its reply could not be read.
TEST_F(SshRefusalTest, AnUnreadableSftpReplyIsNotToldAsNoSftp) {
    for (const char* bytes : {"00000003020000", "ffffffff0200000003", "000000050200000003,ffffffff",
                              "000000050200000003ffffffff"}) {
        SCOPED_TRACE(bytes);
        const SftpTestServer server("tester", "pw", SftpTestServer::Login::Password,
                                    {std::string("garbled-sftp=") + bytes});
        const ProgramOutcome o = publishTo(server);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("quarvel31: The server's SFTP reply could not be read."),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.err.find("does not offer SFTP"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(server.root() / "a.htm"));
    }
}

}  // namespace
