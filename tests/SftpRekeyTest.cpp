// SPDX-License-Identifier: GPL-3.0-or-later
// Publishing to OpenSSH's sshd while it renews the connection's keys every megabyte: a large
// file and a folder of small ones, over one connection and several, logged in with a
// password and with a key, under final and under temporary names. Every key renewal runs
// libssh's session callbacks, so none may point at what the login left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "publish/PublishRun.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OpenSshTestServer.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Login = OpenSshTestServer::Login;

const Clock kClock = [] { return std::int64_t{1234567890}; };
// sshd renews the keys after this much in either direction; at LogLevel DEBUG1 it logs
// each renewal.
constexpr char kSettings[] = "RekeyLimit 1M\nLogLevel DEBUG1\n";

struct RekeyCase {
    const char* name;
    Login login;
    int connections;
    bool temporaryNames;
};

void PrintTo(const RekeyCase& c, std::ostream* os) {
    *os << c.name;
}

class SftpRekeyTest : public testing::TestWithParam<RekeyCase> {
protected:
    TempDir local, config, state;
    PathList list;
    std::vector<std::pair<std::string, std::string>> files;  // remote path, bytes

    void add(const std::string& name, const std::string& bytes) {
        const fs::path path = local.path() / "site" / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        list.add(path.string());
        files.emplace_back(name, bytes);
    }
};

TEST_P(SftpRekeyTest, EveryFileArrivesAcrossKeyRenewals) {
    const RekeyCase& c = GetParam();
    if (const auto why = OpenSshTestServer::unavailable(c.login)) {
        GTEST_SKIP() << *why;
    }
    OpenSshTestServer server({"ed25519"}, c.login, kSettings);
    server.makeFolder("www");
    const std::string ssh = config.file("ssh");
    fs::create_directories(ssh);
    writeBytes(config.file("ssh/known_hosts"), server.knownHostsLine() + "\n");
    SshLogin login;
    login.sshFolder = ssh;
    login.agentSocket = "";
    if (c.login == Login::KeysOnly) {
        runShell("ssh-keygen -q -t ed25519 -N '' -f '" + config.file("ssh/id_ed25519") + "'");
        server.authorize(readBytes(config.file("ssh/id_ed25519.pub")));
    }
    // One file over many renewals on its own connection, and many small files that renew
    // the keys while several are in flight at once.
    add("big.bin", randomBytes(6u << 20, 1));
    for (int i = 0; i < 40; ++i) {
        add(std::to_string(i) + ".htm", randomBytes(100'000 + i, 10 + i));
    }
    CInternetSession internet("quarvel31", {5000ms, 5000ms, 10000ms, 2000ms},
                              TrustSettings{config.path().string(), "", ssh + "/known_hosts"});
    internet.setSshLogin(login);
    SessionState s;
    ScriptedServices ui{s};
    ui.form.serverName = server.address();
    ui.form.userName = server.user();
    ui.form.password = server.password();
    ui.form.publishDirectory = "www";
    s.publishList = list;
    PublishRun run(s, ui, internet, kClock, {});
    SiteOverrides overrides;
    overrides.connections = c.connections;
    overrides.temporaryNames = c.temporaryNames;
    run.useSite({config.path().string(), state.path().string()}, overrides);
    const PublishResult result = run.run();

    EXPECT_EQ(result.transferred, static_cast<int>(files.size())) << s.transcript;
    EXPECT_EQ(result.failed, 0) << s.transcript;
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(readBytes(server.root() / "www" / name) == bytes) << name;
    }
    std::size_t onServer = 0;
    for (const auto& entry : fs::directory_iterator(server.root() / "www")) {
        EXPECT_THAT(entry.path().filename().string(),
                    testing::Not(testing::HasSubstr(".quarvel-")));
        ++onServer;
    }
    EXPECT_EQ(onServer, files.size());
    EXPECT_EQ(server.loginCount(), c.connections);
    // About 10 MB went up: sshd renewed the keys of the connections several times.
    const std::string log = server.log();
    EXPECT_GE(occurrences(log, "ssh_set_newkeys: rekeying in,"), 2 * c.connections) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Logins, SftpRekeyTest,
    testing::Values(RekeyCase{"PasswordOneConnection", Login::Password, 1, false},
                    RekeyCase{"PasswordThreeConnectionsTemporaryNames", Login::Password, 3, true},
                    RekeyCase{"KeyOneConnectionTemporaryNames", Login::KeysOnly, 1, true},
                    RekeyCase{"KeyThreeConnections", Login::KeysOnly, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
