// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "platform/CInternetSession.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MisbehavingFtpServer.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Mode = MisbehavingFtpServer::Mode;

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

struct DataCase {
    const char* name;
    DataConnections first;
    Mode mode;
    int activeTries;   // PORT and EPRT commands over the whole run
    int passiveTries;  // EPSV and PASV commands over the whole run
    int logins;
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << c.name;
}

class DataConnectionTest : public testing::TestWithParam<DataCase> {};

// Data connections go the way asked first; when the server cannot make one that way, the
// upload goes again the other way and so do all later ones. Every file arrives whole and
// once, no upload is ever asked for over an active-mode data connection the server cannot
// make (a real server would empty the file), and a new login happens only where the old
// control connection was left waiting for a server that never connected back.
TEST_P(DataConnectionTest, FailedWaySwitchesTheRunToTheOther) {
    MisbehavingFtpServer server(GetParam().mode);
    CInternetSession session("quarvel31", {2000ms, 2000ms, 2000ms, 1000ms});
    TempDir local;
    std::mt19937 generator(3);
    auto ftp = session.GetFtpConnection(server.address(), "user", "password", 0, GetParam().first);
    std::vector<std::string> notes;
    for (int i = 1; i <= 3; ++i) {
        std::string bytes(static_cast<std::size_t>(100'000 * i), '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(generator());
        }
        writeBytes(local.file("f.bin"), bytes);
        const std::string remote = "f" + std::to_string(i) + ".bin";
        const UploadResult result = ftp->PutFile(local.file("f.bin"), remote);
        EXPECT_TRUE(result.stored()) << remote << ": " << result.reason();
        EXPECT_TRUE(server.waitFor("content " + remote + " " + sha256Hex(bytes))) << remote;
        if (!result.note.empty()) {
            notes.push_back(result.note);
        }
    }
    ftp->Close();
    ASSERT_TRUE(server.waitFor("<- QUIT"));
    const std::string log = server.log();
    EXPECT_EQ(occurrences(log, "<- EPRT ") + occurrences(log, "<- PORT "), GetParam().activeTries)
        << log;
    EXPECT_EQ(occurrences(log, "<- EPSV") + occurrences(log, "<- PASV"), GetParam().passiveTries)
        << log;
    EXPECT_EQ(occurrences(log, "stored "), 3);
    EXPECT_EQ(occurrences(log, "emptied "), 0) << log;
    EXPECT_EQ(server.loginCount(), GetParam().logins);
    // A new login is told; nothing else is.
    EXPECT_EQ(notes.size(), static_cast<std::size_t>(GetParam().logins - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DataConnectionTest,
    testing::Values(
        DataCase{"PassiveWorks", DataConnections::PassiveFirst, Mode::WellBehaved, 0, 3, 1},
        // The connection back to the client is dropped, as by NAT or a host firewall.
        DataCase{"ConnectBackDropped", DataConnections::PassiveFirst, Mode::DropConnectBack, 0, 3,
                 1},
        // libcurl asks with EPSV and then with PASV before it gives up on passive mode; the
        // first active-mode data connection is a listing that proves the server connects back.
        DataCase{"ServerRefusesPassive", DataConnections::PassiveFirst, Mode::RefusePassive, 4, 2,
                 1},
        DataCase{"ActiveWorks", DataConnections::ActiveFirst, Mode::WellBehaved, 4, 0, 1},
        DataCase{"ServerRefusesPortCommands", DataConnections::ActiveFirst, Mode::RefuseActive, 2,
                 3, 1},
        DataCase{"ServerCannotConnectBack", DataConnections::ActiveFirst, Mode::NoConnectBack, 1, 3,
                 1},
        DataCase{"ServerNeverConnectsBack", DataConnections::ActiveFirst, Mode::DropConnectBack, 1,
                 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stranger who reaches the client's active-mode data port before the server is refused
// and gets nothing; the upload it spoiled fails alone, and a new control connection takes
// the rest of the files.
TEST(DataConnectionStrangerTest, ConnectionFromAnotherAddressIsRefused) {
    MisbehavingFtpServer server(Mode::Intruder);
    CInternetSession session("quarvel31", {2000ms, 2000ms, 2000ms, 1000ms});
    TempDir local;
    const std::string bytes = randomBytes(200'000, 5);
    writeBytes(local.file("f.bin"), bytes);
    auto ftp = session.GetFtpConnection(server.address(), "user", "password", 0,
                                        DataConnections::ActiveFirst);
    const UploadResult first = ftp->PutFile(local.file("f.bin"), "f1.bin");
    EXPECT_FALSE(first.stored());
    // Not a lost connection: the one just opened again must not be given up for it.
    EXPECT_EQ(first.kind, FailureKind::Refused);
    EXPECT_FALSE(first.mayRetryElsewhere());
    EXPECT_NE(first.code, InternetError::ConnectionAborted);
    EXPECT_EQ(first.description,
              "A data connection from an address other than the server's was refused.");
    EXPECT_EQ(first.note, "The connection was opened again after the refused data connection.");
    for (const std::string remote : {"f2.bin", "f3.bin"}) {
        EXPECT_TRUE(ftp->PutFile(local.file("f.bin"), remote).stored()) << remote;
        EXPECT_TRUE(server.waitFor("content " + remote + " " + sha256Hex(bytes))) << remote;
    }
    ftp->Close();
    ASSERT_TRUE(server.waitFor("stranger got 0 bytes")) << server.log();
    EXPECT_FALSE(server.waitFor("stored f1.bin", 100ms));
    EXPECT_EQ(server.loginCount(), 2);
}

}  // namespace
