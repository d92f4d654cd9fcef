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

struct ActiveCase {
    const char* name;
    Mode mode;
    int activeTries;  // data connections asked for in active mode, over the whole run
};

void PrintTo(const ActiveCase& c, std::ostream* os) {
    *os << c.name;
}

class PassiveFallbackTest : public testing::TestWithParam<ActiveCase> {};

// A run starts in active mode; when the server cannot get an active-mode data connection,
// that upload goes again in passive mode and so do all later ones. Every file arrives whole
// and once, over the one login.
TEST_P(PassiveFallbackTest, FailedActiveModeSwitchesTheRunToPassive) {
    MisbehavingFtpServer server(GetParam().mode);
    CInternetSession session("quarvel31", {2000ms, 2000ms, 2000ms, 2000ms});
    TempDir local;
    std::mt19937 generator(3);
    auto ftp = session.GetFtpConnection(server.address(), "user", "password");
    std::vector<std::string> contents;
    for (int i = 1; i <= 3; ++i) {
        std::string bytes(static_cast<std::size_t>(100'000 * i), '\0');
        for (auto& b : bytes) {
            b = static_cast<char>(generator());
        }
        writeBytes(local.file("f.bin"), bytes);
        const std::string remote = "f" + std::to_string(i) + ".bin";
        EXPECT_TRUE(ftp->PutFile(local.file("f.bin"), remote).stored()) << remote;
        EXPECT_TRUE(server.waitFor("content " + remote + " " + sha256Hex(bytes))) << remote;
        contents.push_back(bytes);
    }
    ftp->Close();
    ASSERT_TRUE(server.waitFor("<- QUIT"));
    const std::string log = server.log();
    EXPECT_EQ(occurrences(log, "<- EPRT ") + occurrences(log, "<- PORT "), GetParam().activeTries)
        << log;
    EXPECT_EQ(occurrences(log, "<- EPSV") + occurrences(log, "<- PASV"),
              GetParam().activeTries == 3 ? 0 : 3);
    EXPECT_EQ(occurrences(log, "stored "), 3);
    EXPECT_EQ(server.loginCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PassiveFallbackTest,
    testing::Values(
        // libcurl asks with EPRT first and then with PORT before it gives up on active mode.
        ActiveCase{"ServerRefusesPortCommands", Mode::RefuseActive, 2},
        ActiveCase{"ServerCannotConnectBack", Mode::NoConnectBack, 1},
        ActiveCase{"ActiveModeWorks", Mode::WellBehaved, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
