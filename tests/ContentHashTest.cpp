// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/ContentHash.h"

#include <gtest/gtest.h>

#include <cstdio>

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

std::string hexOf(const ContentHash& hash) {
    std::string hex;
    for (std::size_t i = 0; i < hash.size(); ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", hash.bytes[i]);
        hex += two;
    }
    return hex;
}

// Every compiled copy of the hash the processor runs gives the hash records already hold,
// however the content is cut into pieces: sizes about XXH3's short inputs, its 64-byte
// stripes, its 256-byte buffer and its 1 KiB blocks, and pieces that end inside each.
TEST(ContentHash, IsTheSameOnEveryPathAndForAnyPieces) {
    const struct {
        std::size_t size;
        const char* hash;  // XXH3's 128-bit hash, canonical form
    } cases[] = {
        {0, "99aa06d3014798d86001c324468d497f"},       {1, "a6cd5e9392000f6ac44bdff4074eecdb"},
        {16, "248181305d3c1039adebb1d9d080b69c"},      {17, "825a0db7d0afe2c0cfea252f6b7ed7e9"},
        {128, "08df79f520370b525cfea347ea4bb687"},     {129, "fc1d02037be48a62821740ece8839b64"},
        {240, "8406fbd017acdf4e687f00a7f64e46db"},     {241, "d894c74b1b3ea28f44dbd3180a664e27"},
        {255, "e93c910a854d7fc7942ab7e775f54aca"},     {256, "b997d11012dfe96d266a2c816cbb31c5"},
        {257, "9cf885d7a5d1bdcff9540cbf52865b43"},     {1023, "903cee83e2928c24a5fa3d2ed8646eb4"},
        {1024, "333c7bface0dcf826f2c91ae9c3ce98c"},    {1025, "e7141a3adbf284df84ec84178a2a166c"},
        {1087, "964cdfa14eeda7adf62fe2fd9c3530d1"},    {65535, "cad7dc2cb363e03c6478c61f83a45b47"},
        {65536, "b73bc01335802218c21063442577cfea"},   {65537, "45f8b074a9f6c5b19695af922326b0d8"},
        {1048583, "962dc91c4238245505d4742c0d94abb8"},
    };
    std::vector<ContentHasher::Path> paths = {ContentHasher::Path::Fastest,
                                              ContentHasher::Path::Baseline};
    if (ContentHasher::runs(ContentHasher::Path::Avx2)) {
        paths.push_back(ContentHasher::Path::Avx2);
    }
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) {
            bytes[i] = static_cast<char>((i * 131 + (i >> 9) * 7) & 0xff);
        }
        for (const ContentHasher::Path path : paths) {
            for (const std::size_t piece :
                 {c.size, std::size_t{1}, std::size_t{63}, std::size_t{1000}, std::size_t{65536}}) {
                SCOPED_TRACE(testing::Message()
                             << "size " << c.size << ", path " << static_cast<int>(path)
                             << ", pieces of " << piece);
                ContentHasher hasher(path);
                for (std::size_t from = 0; from < c.size; from += std::max<std::size_t>(piece, 1)) {
                    hasher.add(bytes.data() + from, std::min(piece, c.size - from));
                }
                EXPECT_EQ(hexOf(hasher.hash()), c.hash);
            }
        }
    }
}

}  // namespace
