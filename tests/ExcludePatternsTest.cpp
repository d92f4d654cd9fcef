// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/ExcludePatterns.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// One list of patterns and the paths tried against it, each with whether it should be left out.
// The order of the patterns counts: "*.html" then "!keep.html" leaves keep.html in.
struct ExcludeCase {
    const char* name;
    std::vector<std::string> patterns;
    std::vector<std::pair<std::string, bool>> excluded;   // file paths
    // The default lets a case that asks nothing about folders end after its files.
    std::vector<std::pair<std::string, bool>> folders{};  // folder paths
};

// Has a failing case shown by its name instead of its bytes.
void PrintTo(const ExcludeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// Holds no state of its own; it only ties the cases to the test body.
class ExcludePatternsTest : public testing::TestWithParam<ExcludeCase> {};

// Mostly the examples that git's documentation of .gitignore gives.
INSTANTIATE_TEST_SUITE_P(
    GitRules, ExcludePatternsTest,
    testing::Values(
        ExcludeCase{"NameAtAnyDepth",
                    {"hello.*"},
                    {{"hello.txt", true}, {"a/b/hello.c", true}, {"hello", false}}},
        ExcludeCase{"TrailingSlashIsFoldersOnly",
                    {"frotz/"},
                    {{"frotz", false}, {"frotz/a.htm", true}, {"a/frotz/b.htm", true}},
                    {{"frotz", true}, {"a/frotz", true}}},
        ExcludeCase{"SlashInTheMiddleAnchors",
                    {"doc/frotz/"},
                    {{"doc/frotz/x", true}, {"a/doc/frotz/x", false}},
                    {{"doc/frotz", true}, {"a/doc/frotz", false}}},
        ExcludeCase{
            "LeadingSlashAnchors",
            {"/private/", "/bar"},
            {{"bar", true}, {"a/bar", false}, {"private/x.htm", true}, {"a/private/x.htm", false}}},
        ExcludeCase{"LeadingDoubleStar",
                    {"**/*.map", "**/foo/bar"},
                    {{"app.js.map", true},
                     {"js/lib/app.js.map", true},
                     {"foo/bar", true},
                     {"x/foo/bar", true},
                     {"app.js", false}}},
        ExcludeCase{"TrailingDoubleStar",
                    {"abc/**"},
                    {{"abc/x", true}, {"abc/x/y", true}, {"abcd/x", false}, {"x/abc/y", false}}},
        ExcludeCase{"DoubleStarBetween",
                    {"a/**/b"},
                    {{"a/b", true}, {"a/x/b", true}, {"a/x/y/b", true}, {"a/x/c", false}}},
        ExcludeCase{"StarStopsAtASlashButTheFolderTakesItsFiles",
                    {"foo/*"},
                    {{"foo/test.json", true}, {"foo/bar/hello.c", true}, {"foo", false}},
                    {{"foo/bar", true}}},
        ExcludeCase{"NegationTakesBack",
                    {"*.html", "!keep.html"},
                    {{"a.html", true}, {"keep.html", false}, {"sub/keep.html", false}}},
        ExcludeCase{"NothingBelowAnExcludedFolderComesBack",
                    {"/build/", "!build/keep.txt"},
                    {{"build/keep.txt", true}}},
        ExcludeCase{"WildcardsSetsAndEscapes",
                    {"\\#notes", "img?.png", "[ab].txt", "*.psd", "# a comment", ""},
                    {{"#notes", true},
                     {"img1.png", true},
                     {"img10.png", false},
                     {"a.txt", true},
                     {"c.txt", false},
                     {"art/x.psd", true},
                     {"# a comment", false}}},
        ExcludeCase{"StarMatchesALeadingDot", {"*.swp"}, {{".index.htm.swp", true}}},
        // Each "**" could start at any depth: tried afresh for each, this would not end.
        ExcludeCase{"ManyDoubleStarsOnADeepPath",
                    {repeated("**/a/", 20) + "x"},
                    {{repeated("a/", 60) + "x", true}, {repeated("a/", 60) + "y", false}}}),
    [](const testing::TestParamInfo<ExcludeCase>& info) { return std::string(info.param.name); });

// One matcher is built from all the patterns of a case and then asked about each path alone. No
// files are needed on disk, so whether a path is a folder has to be told by the caller.
TEST_P(ExcludePatternsTest, MatchesAsGitDoes) {
    const ExcludePatterns patterns(GetParam().patterns);
    for (const auto& [path, excluded] : GetParam().excluded) {
        EXPECT_EQ(patterns.excludes(path), excluded) << path;
    }
    // The second argument says that the path is a folder. With "frotz/" the folder frotz is
    // excluded while a file named frotz is not, and frotz/a.htm is, because a folder above it is.
    for (const auto& [path, excluded] : GetParam().folders) {
        EXPECT_EQ(patterns.excludes(path, true), excluded) << path << "/";
    }
}

// The built-in patterns have to work at any depth, and patterns passed to withDefaults are able to
// override them.
TEST(ExcludePatternsDefaults, LeaveOutVersionControlLitterBackupsAndOurTemporaryFiles) {
    const ExcludePatterns defaults = ExcludePatterns::withDefaults();
    // Files inside .git, .svn and .hg are named here rather than the folders, so this shows that
    // an excluded folder takes its contents with it.
    for (const char* path : {".git/config", "sub/.svn/entries", ".hg/store/x", ".DS_Store",
                             "img/Thumbs.db", "index.htm~", "a/.index.htm.swp",
                             ".index.htm.quarvel-1A2B3C4D.tmp", "sub/.a.quarvel-x.tmp"}) {
        EXPECT_TRUE(defaults.excludes(path)) << path;
    }
    // Near misses that must still be published: git without its dot, a .tmp file without the
    // quarvel part, .swp in the middle of a name, and .htaccess, which shows that a leading dot
    // alone excludes nothing.
    for (const char* path : {"index.htm", ".htaccess", "git/x", "a.tmp", "x.swp.htm"}) {
        EXPECT_FALSE(defaults.excludes(path)) << path;
    }
    // A later pattern takes a default back.
    EXPECT_FALSE(ExcludePatterns::withDefaults({"!.DS_Store"}).excludes(".DS_Store"));
}

}  // namespace
