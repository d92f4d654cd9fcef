// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of a site publish: remote paths below the site folder, the folders to make, and
// the quick check against the record, made before anything is sent.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "publish/PublishPlan.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct LayoutCase {
    const char* name;
    std::vector<std::string> entries;
    std::string siteFolder;  // empty: worked out
    std::string publishDirectory;
    std::vector<std::pair<std::string, std::string>> expected;  // remote path, folder
};

// GoogleTest finds this overload by the type of its argument and prints the name of a failing case
// instead of the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class SiteLayoutTest : public testing::TestWithParam<LayoutCase> {};

// Belonging to the site folder goes by whole path parts: with /home/a/site, the file
// /home/a/sitemap.htm shares the letters but lies outside, and goes bare to the publish directory.
// With no site folder given, the deepest common one is taken: /s/site for entries below /s/site/a
// and /s/site/c, so a and c stay in the remote paths. Dots are folded before that test:
// /site/img/../../etc/passwd becomes /etc/passwd, which is outside /site and is sent as
// www/passwd.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteLayoutTest,
    testing::Values(LayoutCase{"BelowTheSiteFolder",
                               {"/home/a/site/img/logo.png", "/home/a/site/index.htm"},
                               "/home/a/site/",
                               "www",
                               {{"www/img/logo.png", "www/img"}, {"www/index.htm", "www"}}},
                    LayoutCase{
                        "OutsideKeepsItsBareName",
                        {"/home/a/other/x.htm", "/home/a/site/a/b.htm", "/home/a/sitemap.htm"},
                        "/home/a/site",
                        "/var/www",
                        {{"/var/www/x.htm", "/var/www"},
                         {"/var/www/a/b.htm", "/var/www/a"},
                         {"/var/www/sitemap.htm", "/var/www"}}},
                    LayoutCase{"TheDeepestFolderHoldingEveryEntry",
                               {"/s/site/a/one.htm", "/s/site/a/b/two.htm", "/s/site/c/three.htm"},
                               "",
                               "www",
                               {{"www/a/b/two.htm", "www/a/b"},
                                {"www/a/one.htm", "www/a"},
                                {"www/c/three.htm", "www/c"}}},
                    LayoutCase{"OnlyTheRootInCommon",
                               {"/a/x.htm", "/b/y.htm"},
                               "",
                               "",
                               {{"a/x.htm", "a"}, {"b/y.htm", "b"}}},
                    LayoutCase{"DotsAndDoubleSlashesFolded",
                               {"/site/./img//a.png", "/site/img/../../etc/passwd"},
                               "/site",
                               "www",
                               {{"www/img/a.png", "www/img"}, {"www/passwd", "www"}}},
                    LayoutCase{"AFolderEntryStillNamesNoFile",
                               {"/site/sub/", "/site/sub/a.htm"},
                               "/site",
                               "www",
                               {{"www/sub/", "www/sub"}, {"www/sub/a.htm", "www/sub"}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_P(SiteLayoutTest, RemotePathsAndFolders) {
    PathList list;
    list.addAll(GetParam().entries);
    SiteSettings settings;
    settings.keepFolders = true;
    settings.siteFolder = GetParam().siteFolder;
    const PublishPlan plan = planSite(list, GetParam().publishDirectory, settings, {});
    std::vector<std::pair<std::string, std::string>> got;
    for (const PublishJob& job : plan.jobs) {
        got.emplace_back(job.remotePath, job.remoteFolder());
        EXPECT_EQ(job.namesFile, !job.remotePath.ends_with('/'));
    }
    auto expected = GetParam().expected;
    EXPECT_EQ(got, expected);
}

// The result is the path cut off before each slash that follows a name, and then the whole path.
// The root is not listed, so /var/www starts with /var, and a double slash adds no folder of its
// own but stays in the longer path.
TEST(SiteLayout, FoldersAreMadeParentsFirst) {
    using Folders = std::vector<std::string>;
    EXPECT_EQ(foldersToMake("www/img/icons"), (Folders{"www", "www/img", "www/img/icons"}));
    EXPECT_EQ(foldersToMake("/var/www"), (Folders{"/var", "/var/www"}));
    EXPECT_EQ(foldersToMake("www//img"), (Folders{"www", "www//img"}));
    EXPECT_EQ(foldersToMake(""), Folders{});
    EXPECT_EQ(foldersToMake("/"), Folders{});
}

TEST(SiteLayout, EachJobKnowsTheNearestEarlierJobOfItsPath) {
    std::vector<PublishJob> jobs;
    for (const char* path : {"a", "b", "a", "c", "b", "a", "a/", "a"}) {
        PublishJob job;
        job.remotePath = path;
        job.namesFile = !std::string_view(path).ends_with('/');
        jobs.push_back(job);
    }
    constexpr std::size_t none = kNoEarlierJob;
    using Earlier = std::vector<std::size_t>;
    EXPECT_EQ(earlierOfSamePath(jobs, [](const PublishJob&) { return true; }),
              (Earlier{none, none, 0, none, 1, 2, none, 5}));
    // A job that does not count is skipped over, and has no earlier job itself.
    const auto skipFifth = [&](const PublishJob& job) { return &job != &jobs[5]; };
    const Earlier earlier = earlierOfSamePath(jobs, skipFifth);
    EXPECT_EQ(earlier, (Earlier{none, none, 0, none, 1, none, none, 2}));
    EXPECT_EQ(sharedPaths(earlier),
              (std::vector<bool>{true, true, true, false, true, false, false, true}));
}

TEST(SiteLayout, WithoutKeptFoldersTheNamesAreBareAndNoFolderIsMade) {
    PathList list;
    list.addAll({"/site/a/index.htm", "/site/b/index.htm"});
    const PublishPlan plan = planSite(list, "www", SiteSettings(), {});
    for (const PublishJob& job : plan.jobs) {
        EXPECT_EQ(job.remotePath, "www/index.htm");
        EXPECT_TRUE(job.remoteFolder().empty());
    }
}

// Sets a file's modification time, to the nanosecond.
void setTime(const std::string& path, std::int64_t ns) {
    // The two elements are the access and the modification time. The value is split into whole
    // seconds and the rest: 1'700'000'000'123'456'789 gives 1'700'000'000 s and 123'456'789 ns. It
    // must not be negative, as the remainder would then be no valid nanosecond count.
    const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                               {ns / 1'000'000'000, ns % 1'000'000'000}};
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // failure noted.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Tests first call sent() to bring disk, list and record into agreement, then disturb the disk,
// and then compare what plan() makes of the difference.
class QuickCheckTest : public testing::Test {
protected:
    TempDir local;
    PathList list;
    RecordedFiles recorded;

    // A file as it was sent: on disk with this content and time, and in the record.
    std::string sent(const std::string& name, const std::string& bytes, std::int64_t ns) {
        const std::string path = local.file(name);
        writeBytes(path, bytes);
        setTime(path, ns);
        // The stamp is taken after the time was set; taken earlier, it would hold the time of
        // writing and the file would look touched from the start. The key has to be the remote
        // path that plan() arrives at, hence the www in front.
        const FileStamp stamp = *stampOf(path);
        recorded["www/" + name] = {stamp, *hashOfFile(path, stamp)};
        list.add(path);
        return path;
    }

    PublishPlan plan(bool changedOnly) {
        SiteSettings settings;
        settings.changedOnly = changedOnly;
        return planSite(list, "www", settings, recorded);
    }
};

TEST_F(QuickCheckTest, SendsWhatChangedAndReadsOnlyWhatTheStampCannotTell) {
    constexpr std::int64_t t = 1'700'000'000'123'456'789;
    // Its content changed behind the same stamp: only a read could tell, and none is made.
    const std::string same = sent("a-same.htm", "same", t);
    // Four bytes replace four bytes and the time is put back, so size and time equal the recorded
    // ones and the file passes as unchanged.
    writeBytes(same, "SAME");
    setTime(same, t);
    // One nanosecond is enough to make the stamp differ. The size is the same, so the content is
    // hashed, found equal, and the record is to be refreshed with the new stamp, which spares the
    // next run the reading.
    setTime(sent("b-touched.htm", "touched", t), t + 1);
    setTime(sent("c-edited.htm", "edited", t), t);
    writeBytes(local.file("c-edited.htm"), "EDITED");  // same size, another time
    sent("d-grown.htm", "grown", t);
    // The size goes from 5 to 12 bytes. That alone proves a change, so the file is sent without
    // being hashed first.
    writeBytes(local.file("d-grown.htm"), "grown longer");
    writeBytes(local.file("e-new.htm"), "new");
    list.add(local.file("e-new.htm"));

    const PublishPlan plan = this->plan(true);
    struct Expected {
        PublishJob::Action action;
        bool refresh, hashed;
    };
    using A = PublishJob::Action;
    // One row for each file, in the order a to e: what is done, whether the record's stamp is
    // renewed, and whether the plan had to hash the content.
    const Expected expected[] = {
        {A::Unchanged, false, false}, {A::Unchanged, true, true}, {A::Send, false, true},
        {A::Send, false, false},      {A::Send, false, false},
    };
    ASSERT_EQ(plan.jobs.size(), std::size(expected));
    std::uint64_t toSend = 0;
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        const PublishJob& job = plan.jobs[i];
        SCOPED_TRACE(job.remotePath);
        EXPECT_EQ(job.action, expected[i].action);
        EXPECT_EQ(job.refreshRecord, expected[i].refresh);
        EXPECT_EQ(job.hash.has_value(), expected[i].hashed);
        toSend += job.action == A::Send ? job.size : 0;
    }
    // Unchanged files do not count towards the total: 6 bytes for c, 12 for d and 3 for e make 21.
    EXPECT_EQ(plan.totalBytes, toSend);
    // Every file, when the user asks for all.
    for (const PublishJob& job : this->plan(false).jobs) {
        EXPECT_EQ(job.action, A::Send);
        EXPECT_FALSE(job.hash);
    }
}

// The first index.htm still matches its record and would be left out if looked at alone. But two
// local files go to www/index.htm, and the one uploaded last stays there, so a match with the
// record cannot settle what the server should hold.
TEST_F(QuickCheckTest, EntriesThatShareARemotePathAreAllSent) {
    sent("index.htm", "top", 1'000'000'000);
    fs::create_directory(local.path() / "sub");
    writeBytes(local.path() / "sub" / "index.htm", "sub");
    list.add((local.path() / "sub" / "index.htm").string());
    for (const PublishJob& job : plan(true).jobs) {
        EXPECT_EQ(job.remotePath, "www/index.htm");
        EXPECT_EQ(job.action, PublishJob::Action::Send);
    }
}

}  // namespace
