// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/ContentHash.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

// A file's hash is that of its bytes, however many pieces and threads it takes, and it is
// given only for the content its stamp stands for.
TEST(ContentHash, OfAFileIsThatOfItsBytesAndOnlyForItsStamp) {
    TempDir dir;
    const std::size_t MiB = 1024 * 1024;
    std::vector<ContentHash> seen;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, MiB, MiB + 1, 37 * MiB + 5}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, 4);
        const std::string path = dir.file("f" + std::to_string(size));
        writeBytes(path, bytes);
        const auto hash = hashOfFile(path, *stampOf(path));
        ASSERT_TRUE(hash);
        EXPECT_EQ(*hash, hashOfBytes(bytes));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), *hash), 0);
        seen.push_back(*hash);
    }
    std::string bytes = randomBytes(20 * MiB, 5);
    const std::string path = dir.file("changing");
    writeBytes(path, bytes);
    const FileStamp stamp = *stampOf(path);
    bytes[12 * MiB] ^= 1;  // one bit in a piece of another thread
    EXPECT_NE(hashOfBytes(bytes), *hashOfFile(path, stamp));

    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(hashOfFile(path, stamp, &cancelled));
    writeBytes(path, bytes + "x");
    EXPECT_FALSE(hashOfFile(path, stamp));
    EXPECT_FALSE(hashOfFile(dir.file("missing"), stamp));
}

}  // namespace
