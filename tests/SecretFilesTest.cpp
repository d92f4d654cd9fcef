// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SecretFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

struct KeyStart {
    const char* name;
    std::string text;
    bool key;
};

void PrintTo(const KeyStart& c, std::ostream* os) {
    *os << c.name;
}

class BeginsLikePrivateKeyTest : public testing::TestWithParam<KeyStart> {};

TEST_P(BeginsLikePrivateKeyTest, TellsKeysFromOtherText) {
    EXPECT_EQ(beginsLikePrivateKey(GetParam().text), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, BeginsLikePrivateKeyTest,
    testing::Values(
        KeyStart{"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n", true},
        KeyStart{"rsa", "-----BEGIN RSA PRIVATE KEY-----\r\nMIIE\r\n", true},
        KeyStart{"ec", "-----BEGIN EC PRIVATE KEY-----\n", true},
        KeyStart{"dsa", "-----BEGIN DSA PRIVATE KEY-----\n", true},
        KeyStart{"pkcs8", "-----BEGIN PRIVATE KEY-----\n", true},
        KeyStart{"encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n", true},
        KeyStart{"pgp", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n", true},
        KeyStart{"putty2", "PuTTY-User-Key-File-2: ssh-rsa\r\n", true},
        KeyStart{"putty3", "PuTTY-User-Key-File-3: ssh-ed25519\n", true},
        KeyStart{"ssh1", std::string("SSH PRIVATE KEY FILE FORMAT 1.1\n\0\0", 35), true},
        KeyStart{"after blank lines and a byte order mark",
                 "\xEF\xBB\xBF\r\n\n  -----BEGIN RSA PRIVATE KEY-----\n", true},
        KeyStart{"a certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n", false},
        KeyStart{"a public key", "-----BEGIN PUBLIC KEY-----\n", false},
        KeyStart{"an ssh public key", "ssh-ed25519 AAAAC3Nza user@host\n", false},
        KeyStart{"a page about keys", "<p>A key begins -----BEGIN RSA PRIVATE KEY-----</p>\n",
                 false},
        KeyStart{"a label cut at the line end", "-----BEGIN RSA\nPRIVATE KEY-----\n", false},
        KeyStart{"empty", "", false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

class SecretFilesTest : public testing::Test {
protected:
    TempDir home;
    SecretFiles secrets{{{home.file(".ssh"), "SSH keys"},
                         {home.file(".config/quarvel31"), "this program's keys and settings"}}};

    void SetUp() override {
        fs::create_directories(home.path() / ".ssh");
        fs::create_directories(home.path() / ".config/quarvel31");
        fs::create_directories(home.path() / "site");
        writeBytes(home.path() / ".ssh/known_hosts", "127.0.0.1 ssh-ed25519 AAAA\n");
        writeBytes(home.path() / ".config/quarvel31/password.key", std::string(32, 'k'));
        writeBytes(home.path() / "site/index.htm", "<p>hello</p>\n");
        writeBytes(home.path() / "site/deploy.pem", "-----BEGIN EC PRIVATE KEY-----\nMHc\n");
    }
    std::string sshReason() const {
        return "lies in " + fs::canonical(home.path() / ".ssh").string() + ", which holds SSH keys";
    }
};

// A file is judged where it really is: a link into ~/.ssh, a folder reached through a
// link, or a path with ".." in it all count as the file in ~/.ssh.
TEST_F(SecretFilesTest, NamesFilesInSecretFoldersWhateverWayLeadsThere) {
    fs::create_symlink(home.path() / ".ssh/known_hosts", home.path() / "site/hosts");
    fs::create_directory_symlink(home.path() / ".ssh", home.path() / "site/ssh-folder");
    const struct {
        std::string path;
        std::optional<std::string> reason;
    } rows[] = {
        {home.file(".ssh/known_hosts"), sshReason()},
        {home.file("site/hosts"), sshReason()},
        {home.file("site/ssh-folder/known_hosts"), sshReason()},
        {home.file("site/../.ssh/known_hosts"), sshReason()},
        {home.file(".ssh/not-there-yet"), sshReason()},
        {home.file(".config/quarvel31/password.key"),
         "lies in " + fs::canonical(home.path() / ".config/quarvel31").string() +
             ", which holds this program's keys and settings"},
        {home.file("site/deploy.pem"), "holds a private key"},
        {home.file("site/index.htm"), std::nullopt},
        {home.file(".sshfoo"), std::nullopt},
        {home.file("site/missing.htm"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(secrets.reasonFor(row.path), row.reason);
    }
}

// What is sent is what was checked: a key written into a file after it was planned is
// found in the open file itself, and the file's offset stays where the upload wants it.
TEST_F(SecretFilesTest, JudgesTheOpenFileByItsOwnBytesAndPlace) {
    const std::string page = home.file("site/index.htm");
    const int fd = ::open(page.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(secrets.reasonForOpen(fd), std::nullopt);
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    writeBytes(home.path() / "site/index.htm", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    EXPECT_EQ(secrets.reasonForOpen(fd), "holds a private key");
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 3);
    ::close(fd);

    const std::string hosts = home.file(".ssh/known_hosts");
    const int inSsh = ::open(hosts.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inSsh, 0);
    EXPECT_EQ(secrets.reasonForOpen(inSsh), sshReason());
    ::close(inSsh);
}

// Without a home folder nothing is taken for a secret folder: "/" holds everything.
TEST(SecretFilesRootTest, AnEmptyOrRootFolderMakesNoFileASecret) {
    const TempDir dir;
    writeBytes(dir.path() / "a.htm", "a");
    const SecretFiles none{{{"", "nothing"}, {"/", "everything"}}};
    EXPECT_EQ(none.reasonFor(dir.file("a.htm")), std::nullopt);
}

}  // namespace
