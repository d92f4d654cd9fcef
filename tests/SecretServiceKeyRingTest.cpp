// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretServiceKeyRing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/PasswordProtector.h"
#include "session/SessionFile.h"
#include "tests/support/FtpTestServer.h"
#include "tests/support/RunQuarvel.h"
#include "tests/support/SecretServiceTestBus.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// One private Secret Service for the suite: libsecret keeps its connection to the session
// bus for the life of the process, so the bus is set once and outlives every test here.
class SecretServiceKeyRingTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SecretServiceTestBus::available()) {
            s_bus = std::make_unique<SecretServiceTestBus>().release();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().c_str(), 1);
        }
    }
    static void TearDownTestSuite() {
        delete s_bus;
        s_bus = nullptr;
    }
    void SetUp() override {
        if (s_bus == nullptr) {
            GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
        }
    }

    static SecretServiceTestBus* s_bus;
    const KeyRing& keyRing = SecretServiceKeyRing::instance();
    TempDir dir;
};

SecretServiceTestBus* SecretServiceKeyRingTest::s_bus = nullptr;

TEST_F(SecretServiceKeyRingTest, KeepsOneKeyPerKeyFolder) {
    KeyRing::Key key{};
    EXPECT_FALSE(keyRing.load(dir.file("a"), key)) << "nothing kept yet";
    KeyRing::Key first{}, second{};
    first.fill(1);
    second.fill(2);
    ASSERT_TRUE(keyRing.store(dir.file("a"), first));
    ASSERT_TRUE(keyRing.store(dir.file("b"), second));
    ASSERT_TRUE(keyRing.load(dir.file("a"), key));
    EXPECT_EQ(key, first);
    first.fill(3);
    ASSERT_TRUE(keyRing.store(dir.file("a"), first)) << "a second store replaces the key";
    ASSERT_TRUE(keyRing.load(dir.file("a"), key));
    EXPECT_EQ(key, first);
    ASSERT_TRUE(keyRing.load(dir.file("b"), key));
    EXPECT_EQ(key, second);
}

// The whole way: a session saved with the key in the keyring leaves no key file, and the
// real program publishes with its saved password where it reaches the keyring, and says
// the password could not be read where it does not.
TEST_F(SecretServiceKeyRingTest, TheBatchModeOpensASavedPasswordWithTheKeyFromTheKeyRing) {
    FtpTestServer server;
    writeBytes(dir.path() / "a.htm", "<p>a</p>");
    const std::string keyFolder = dir.file("config/quarvel31");
    SessionState s;
    s.serverName = server.address();
    s.userName = server.user();
    s.password = server.password();
    s.savePassword = 1;
    s.publishList.add(dir.file("a.htm"));
    const std::string session = dir.file("site.wu");
    ASSERT_TRUE(writeSessionFile(s, session, PasswordProtector(keyFolder, &keyRing)));
    EXPECT_FALSE(fs::exists(PasswordProtector(keyFolder).keyPath()));

    const TempDir run;
    const std::string config = "XDG_CONFIG_HOME=" + dir.file("config");
    const ProgramOutcome withKeyRing = runQuarvel(
        run, {"--publish", session}, {config, "DBUS_SESSION_BUS_ADDRESS=" + s_bus->address()});
    EXPECT_EQ(withKeyRing.status, 0) << withKeyRing.err;
    EXPECT_EQ(readBytes(server.root() / "a.htm"), "<p>a</p>");

    const ProgramOutcome without = runQuarvel(run, {"--publish", session}, {config});
    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("The password saved in " + session + " could not be read."),
              std::string::npos)
        << without.err;
    EXPECT_EQ(server.loginCount(), 1);
}

}  // namespace
