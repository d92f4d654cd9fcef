// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrustStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/CException.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the fingerprint store against real files, in a temporary folder that each test makes for
// itself. One test remembers servers, then checks the answers, the stored bytes and the permission
// bits. The others loosen the file's mode before asking again, or put a plain file where the
// folder should be and expect the error to name the path.
TEST(TrustStoreTest, RemembersOneFingerprintPerServer) {
    TempDir config;
    const TrustStore store((config.path() / "new" / "quarvel31").string());
    EXPECT_EQ(store.fingerprintFor("a:21"), std::nullopt);
    store.remember("a:21", "AA:01");
    store.remember("b:990", "BB:02");
    store.remember("a:21", "AA:03");  // a changed certificate trusted anew
    EXPECT_EQ(store.fingerprintFor("a:21"), "AA:03");
    EXPECT_EQ(store.fingerprintFor("b:990"), "BB:02");
    EXPECT_EQ(store.fingerprintFor("a:990"), std::nullopt);
    // Remembering a:21 again drops its old line and appends the new one, so b:990 now comes first.
    EXPECT_EQ(readBytes(store.path()), "b:990 BB:02\na:21 AA:03\n");

    struct stat info {};
    ASSERT_EQ(stat(store.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((config.path() / "new" / "quarvel31").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A file that other users may change could trust a server on their behalf: it is not read.
TEST(TrustStoreTest, FileWritableByOthersIsNotBelieved) {
    TempDir config;
    const TrustStore store(config.path().string());
    store.remember("a:21", "AA:01");
    chmod(store.path().c_str(), 0666);
    EXPECT_EQ(store.fingerprintFor("a:21"), std::nullopt);
}

TEST(TrustStoreTest, UnwritableFolderRaisesNamingTheFile) {
    TempDir config;
    // A plain file in the folder's place makes the write fail even for root, whom permission bits
    // would not stop.
    writeBytes(config.file("not-a-folder"), "");
    const TrustStore store(config.file("not-a-folder"));
    try {
        store.remember("a:21", "AA:01");
        FAIL() << "no error raised";
    } catch (const CFileException& e) {
        EXPECT_NE(e.description()->find(store.path()), std::string::npos);
    }
}

}  // namespace
