// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PasswordProtector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/CException.h"
#include "platform/Secret.h"
#include "tests/support/TempDir.h"

namespace {

// Tests sealing passwords into printable lines, mostly against real files in a temporary folder.
// The first protect call creates the key, so the tests protect something first, then alter the
// folder, the key file, the keyring or the line, and check what unprotect still opens. A line that
// cannot be opened gives an empty optional, while a key that cannot be used or made raises
// CFileException from protect. The keyring tests set a protector with an in-memory keyring beside
// a file-only one on the same folder, which shows where a key was kept. The last test covers the
// wiping of secrets in string buffers.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Turns the outcome of a call into text. A normal return gives "nothing raised", which contains no
// path, so callers searching for the key path fail as they should. Other exception types pass
// through and fail the test.
std::string describe(const std::function<void()>& raise) {
    try {
        raise();
    } catch (const CFileException& e) {
        return e.description().value_or("");
    }
    return "nothing raised";
}

class PasswordProtectorTest : public testing::Test {
protected:
    TempDir dir;
    // The config folder does not exist yet, so the first protect has to make both levels. dir must
    // stay declared before this member, whose initializer uses it.
    PasswordProtector protector{dir.file("config/quarvel31")};
};

TEST_F(PasswordProtectorTest, RoundTripsAndNeverShowsThePassword) {
    for (const std::string& password :
         {std::string(), std::string("hunter2"), std::string("pass with spaces "),
          std::string("PASSWORD NOT SAVED"), std::string("caf\xe9\x80\xff\r\n\x1A", 9),
          std::string(1000, 'k')}) {
        SCOPED_TRACE(password);
        const std::string line = protector.protect(password);
        EXPECT_TRUE(line.starts_with("QUARVEL-PROTECTED:1:")) << line;
        EXPECT_TRUE(PasswordProtector::isProtected(line));
        // Bytes of 0x80 and above fail here whether char is signed or not: they are either
        // negative or above 126.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
            return c > ' ' && c < 127;
        })) << "one printable line";
        // An empty string is found at position 0 of every line, so the check would fail for the
        // empty password.
        if (!password.empty()) {
            EXPECT_EQ(line.find(password), std::string::npos);
        }
        EXPECT_EQ(protector.unprotect(line), password);
        EXPECT_NE(protector.protect(password), line) << "a fresh nonce each time";
    }
}

TEST_F(PasswordProtectorTest, PlainPasswordsAreNotProtectedForm) {
    // The prefix is matched with its case and needs the colon: the bare word is a plain password,
    // while the same word with a colon counts as protected in the next test.
    for (const char* line :
         {"", "hunter2", "PASSWORD NOT SAVED", "QUARVEL-PROTECTED", "quarvel-protected:1:AAAA"}) {
        EXPECT_FALSE(PasswordProtector::isProtected(line)) << line;
    }
}

TEST_F(PasswordProtectorTest, LinesThatCannotBeOpenedGiveNothing) {
    const std::string line = protector.protect("hunter2");
    const std::string base64 = line.substr(std::string("QUARVEL-PROTECTED:1:").size());
    std::string flipped = line;
    // The fifth character from the end lies ahead of the last group of four, where base64 padding
    // would be. Swapping to B when it is already A makes sure the line really changes.
    flipped[line.size() - 5] = flipped[line.size() - 5] == 'A' ? 'B' : 'A';
    const PasswordProtector otherUser(dir.file("other"));
    const PasswordProtector sameUser(dir.file("config/quarvel31"));
    EXPECT_EQ(sameUser.unprotect(line), "hunter2") << "the key is kept and used again";
    EXPECT_EQ(otherUser.unprotect(line), std::nullopt) << "no key at all";
    // Until this call the other folder had no key, as unprotect does not create one. From here on
    // the failure has to come from a key that does not match.
    otherUser.protect("makes the other key");
    EXPECT_EQ(otherUser.unprotect(line), std::nullopt) << "another user's key";
    for (const std::string& damaged : {
             flipped,
             line.substr(0, line.size() - 4),
             line + "AAAA",
             "QUARVEL-PROTECTED:2:" + base64,
             "QUARVEL-PROTECTED:1:" + base64 + " ",
             std::string("QUARVEL-PROTECTED:1:!!!!"),
             std::string("QUARVEL-PROTECTED:1:"),
             std::string("QUARVEL-PROTECTED:1:AAAA"),
             std::string("QUARVEL-PROTECTED:"),
         }) {
        SCOPED_TRACE(damaged);
        // Recognition looks at the prefix alone, so a damaged line or an unknown version is still
        // told apart from a plain password, even though it cannot be opened.
        EXPECT_TRUE(PasswordProtector::isProtected(damaged));
        EXPECT_EQ(protector.unprotect(damaged), std::nullopt);
    }
}

TEST_F(PasswordProtectorTest, KeyIsPrivateFromTheStartWhateverTheUmask) {
    // With a zero umask nothing is masked off, so the private modes must come from the protector
    // itself. The umask belongs to the whole process and is put back before the checks.
    const mode_t mask = ::umask(0);
    protector.protect("x");
    ::umask(mask);
    EXPECT_EQ(modeOf(dir.file("config")), 0700u) << "a missing parent is made private too";
    EXPECT_EQ(modeOf(dir.file("config/quarvel31")), 0700u);
    EXPECT_EQ(modeOf(protector.keyPath()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(protector.keyPath()), 32u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("config/quarvel31")),
                            std::filesystem::directory_iterator()),
              1)
        << "only the key file is left";
}

TEST_F(PasswordProtectorTest, KeyOthersCanReadIsNotUsed) {
    const std::string line = protector.protect("hunter2");
    const std::string key = readBytes(protector.keyPath());
    // Each mode adds a single bit to 0600: group read, read for others, then group write. One such
    // bit is enough for the key to be refused.
    for (const mode_t mode : {0640, 0604, 0620}) {
        SCOPED_TRACE(mode);
        ::chmod(protector.keyPath().c_str(), mode);
        EXPECT_EQ(protector.unprotect(line), std::nullopt);
        // Protecting must raise here instead of making a new key, since a replaced key would leave
        // every earlier line unreadable.
        const std::string why = describe([&] { protector.protect("y"); });
        EXPECT_NE(why.find(protector.keyPath()), std::string::npos) << why;
        EXPECT_EQ(readBytes(protector.keyPath()), key) << "the key is left as it is";
    }
}

TEST_F(PasswordProtectorTest, KeyThatCannotBeCreatedRaisesNamingIt) {
    // A regular file where the parent folder should be makes creating the key folder fail, even
    // for root.
    writeBytes(dir.file("config"), "a file in the way");
    const std::string why = describe([&] { protector.protect("y"); });
    EXPECT_EQ(why, "The password key file " + protector.keyPath() +
                       " could not be created (Not a directory).");

    // A damaged key (wrong size) is not replaced either.
    const PasswordProtector damaged(dir.file("damaged"));
    std::filesystem::create_directory(dir.file("damaged"));
    // The chmod below makes the mode acceptable, so it is the length that must be refused: 5 bytes
    // where a key has 32.
    writeBytes(damaged.keyPath(), "short");
    ::chmod(damaged.keyPath().c_str(), 0600);
    EXPECT_NE(describe([&] { damaged.protect("y"); }).find(damaged.keyPath()), std::string::npos);
    EXPECT_EQ(readBytes(damaged.keyPath()), "short");
}

TEST_F(PasswordProtectorTest, ProcessesCreatingTheKeyAtOnceShareOne) {
    std::vector<std::string> lines(8);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the references stay valid and each
    // thread writes to its own element.
    for (std::string& line : lines) {
        threads.emplace_back([&] { line = protector.protect("same"); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Had two threads each gone on with a key of their own, the lines made with the one that was
    // not kept would fail to open here.
    for (const std::string& line : lines) {
        EXPECT_EQ(protector.unprotect(line), "same");
    }
}

TEST(PasswordProtectorFolder, FollowsXdgConfigHome) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved =
        oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
    EXPECT_EQ(PasswordProtector::defaultKeyFolder(), "/srv/conf/quarvel31");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(PasswordProtector::defaultKeyFolder(), home + "/.config/quarvel31");
    }
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// A keyring in memory; `reachable` false stands for a desktop without one.
class MemoryKeyRing : public KeyRing {
public:
    bool reachable = true;
    // Mutable because the interface declares store as const. Keys are filed by folder, so
    // protectors on the same folder share one.
    mutable std::map<std::string, Key> keys;

    bool load(const std::string& folder, Key& key) const override {
        const auto found = keys.find(folder);
        if (!reachable || found == keys.end()) {
            return false;
        }
        key = found->second;
        return true;
    }
    bool store(const std::string& folder, const Key& key) const override {
        // Returning false tells the protector that nothing was kept, and it then falls back to the
        // key file.
        if (reachable) {
            keys[folder] = key;
        }
        return reachable;
    }
};

// The inherited protector uses the same folder without a keyring. keyRing and folder must stay
// declared before withKeyRing, which is built from both and goes on using the keyring.
class KeyRingProtectorTest : public PasswordProtectorTest {
protected:
    MemoryKeyRing keyRing;
    std::string folder = dir.file("config/quarvel31");
    PasswordProtector withKeyRing{folder, &keyRing};
};

TEST_F(KeyRingProtectorTest, ANewKeyIsKeptInTheKeyRingAndNotBesideTheSessions) {
    const std::string line = withKeyRing.protect("hunter2");
    EXPECT_EQ(keyRing.keys.count(folder), 1u);
    EXPECT_FALSE(std::filesystem::exists(withKeyRing.keyPath()));
    // A new protector on the same keyring opens the line, so the key did not live only in the
    // first object.
    EXPECT_EQ(PasswordProtector(folder, &keyRing).unprotect(line), "hunter2");
    EXPECT_EQ(protector.unprotect(line), std::nullopt) << "the key is not in the folder";
    keyRing.reachable = false;
    EXPECT_EQ(withKeyRing.unprotect(line), std::nullopt) << "nor anywhere else";
}

TEST_F(KeyRingProtectorTest, AnExistingKeyFileGoesOnBeingTheKey) {
    const std::string before = protector.protect("old");  // no keyring: the key file
    const std::string key = readBytes(protector.keyPath());
    const std::string after = withKeyRing.protect("new");
    EXPECT_TRUE(keyRing.keys.empty()) << "the key file is not moved";
    EXPECT_EQ(readBytes(protector.keyPath()), key);
    EXPECT_EQ(withKeyRing.unprotect(before), "old");
    EXPECT_EQ(protector.unprotect(after), "new");
}

TEST_F(KeyRingProtectorTest, WithoutAKeyRingTheKeyFileIsTheFallbackAndBothKeysOpen) {
    const std::string underKeyRing = withKeyRing.protect("first");
    keyRing.reachable = false;  // a later save where the keyring cannot be reached
    const std::string underFile = withKeyRing.protect("second");
    EXPECT_EQ(modeOf(withKeyRing.keyPath()), 0600u);
    EXPECT_EQ(protector.unprotect(underFile), "second");
    // The folder now has two keys, one in the keyring and one in the file, and unprotect must find
    // the right one for each line.
    keyRing.reachable = true;
    EXPECT_EQ(withKeyRing.unprotect(underKeyRing), "first");
    EXPECT_EQ(withKeyRing.unprotect(underFile), "second");
}

TEST(SecretTest, WipingClearsTheWholeBufferAndReplacingWipesTheOld) {
    std::string secret(100, 'p');
    secret.resize(10);  // the other 90 bytes still hold the old text
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    // This has to be an ASSERT: if the buffer had been given up, the read below would touch freed
    // memory.
    ASSERT_EQ(secret.data(), buffer) << "the buffer is kept, so it can be looked at";
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));

    std::string target(64, 'o');
    const char* old = target.data();
    replaceSecret(target, "new");
    EXPECT_EQ(target, "new");
    ASSERT_EQ(target.data(), old);
    // "new" takes bytes 0 to 2, so bytes 3 to 63 must hold nothing of the old text.
    EXPECT_TRUE(std::all_of(old + 3, old + 64, [](char c) { return c == 0; }));
}

}  // namespace
