// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/RecordedIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

RecordedFile fileOf(std::uint64_t size) {
    RecordedFile f;
    f.stamp = {size, static_cast<std::int64_t>(size) * 7};
    f.hash.bytes[0] = static_cast<unsigned char>(size);
    return f;
}

}  // namespace

TEST(RecordedIndex, FindsEveryRecordedPathAndNoOther) {
    RecordedFiles files;
    for (std::uint64_t i = 0; i < 3000; ++i) {
        files.emplace("www/part" + std::to_string(i % 7) + "/page" + std::to_string(i) + ".htm",
                      fileOf(i));
    }
    files.emplace("", fileOf(5000));  // an empty path is a path like any other
    const RecordedIndex index(files);
    ASSERT_EQ(index.size(), files.size());
    for (const auto& [remote, file] : files) {
        const RecordedFile* found = index.find(remote);
        ASSERT_NE(found, nullptr) << remote;
        EXPECT_EQ(found->stamp, file.stamp);
        EXPECT_EQ(found->hash, file.hash);
    }
    for (const char* missing : {"www/part0/page1.htm", "www/part1/page1.ht", "www/part1/page1.htm/",
                                "page1.htm", "www"}) {
        EXPECT_FALSE(index.contains(missing)) << missing;
    }
    // Walking it gives each file once.
    std::map<std::string, std::uint64_t> walked;
    for (std::size_t i = 0; i < index.size(); ++i) {
        walked.emplace(std::string(index.remoteAt(i)), index.fileAt(i).stamp.size);
    }
    ASSERT_EQ(walked.size(), files.size());
    for (const auto& [remote, file] : files) {
        EXPECT_EQ(walked.at(remote), file.stamp.size);
    }
}

TEST(RecordedIndex, AnEmptyRecordHoldsNothing) {
    const RecordedIndex index{RecordedFiles()};
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.find("www/index.htm"), nullptr);
    EXPECT_EQ(index.find(""), nullptr);
}
