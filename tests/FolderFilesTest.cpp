// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FolderFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "session/ExcludePatterns.h"
#include "session/StartFolder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A site with hidden files, a FIFO and links of every kind, and a folder beside it that
// its links point out to.
class FolderFilesTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path out = dir.path() / "outside";
        fs::create_directories(out);
        writeBytes(out / "secret.txt", "not for the site");
        for (const char* folder : {"img", ".git", "docs", "empty"}) {
            fs::create_directories(site / folder);
        }
        for (const char* file : {"index.html", ".htaccess", "img/logo.png", ".git/config",
                                 "docs/.draft.txt", "docs/a b \xc3\xa9.txt"}) {
            writeBytes(site / file, file);
        }
        ASSERT_EQ(mkfifo((site / "pipe").c_str(), 0600), 0);
        fs::create_symlink("img/logo.png", site / "logo-link.png");   // a file inside
        fs::create_symlink("img", site / "pictures");                 // a folder inside
        fs::create_symlink(".", site / "docs" / "loop");              // its own folder
        fs::create_symlink("..", site / "img" / "up");                // the folder added
        fs::create_symlink(out / "secret.txt", site / "secret.txt");  // a file outside
        fs::create_symlink(out, site / "outside");                    // a folder outside
        fs::create_symlink("../site", site / "docs" / "site-again");  // the folder, by name
        fs::create_symlink("missing", site / "broken");
    }

    Paths under(const std::string& folder, bool hidden) {
        Paths files = filesUnder(folder, hidden).files;
        std::sort(files.begin(), files.end());
        return files;
    }

    TempDir dir;
    fs::path site = dir.path() / "site";
};

TEST_F(FolderFilesTest, RegularFilesAndLinksInsideTheFolderOnly) {
    const std::string s = site.string();
    // "pictures" leads to "img", which is read once, under its own name.
    const Paths visible{s + "/docs/a b \xc3\xa9.txt", s + "/img/logo.png", s + "/index.html",
                        s + "/logo-link.png"};
    EXPECT_EQ(under(s, false), visible);
    EXPECT_EQ(under(s + "/", false), visible);  // a trailing separator names the same folder

    Paths all = visible;
    for (const char* hidden : {"/.git/config", "/.htaccess", "/docs/.draft.txt"}) {
        all.push_back(s + hidden);
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(under(s, true), all);
}

TEST_F(FolderFilesTest, AFolderReachedThroughALinkIsInsideByItsTarget) {
    // The site named through a link of its own: its files take that name, and its links
    // still point inside it.
    fs::create_symlink(site, dir.path() / "www");
    const std::string w = (dir.path() / "www").string();
    EXPECT_EQ(under(w, false), (Paths{w + "/docs/a b \xc3\xa9.txt", w + "/img/logo.png",
                                      w + "/index.html", w + "/logo-link.png"}));
    // A folder reached only through a link is read under the link's name.
    const std::string s = site.string();
    fs::create_directories(site / ".store");
    writeBytes(site / ".store" / "b.htm", "b");
    fs::create_symlink(".store", site / "shown");
    EXPECT_EQ(under(s, false),
              (Paths{s + "/docs/a b \xc3\xa9.txt", s + "/img/logo.png", s + "/index.html",
                     s + "/logo-link.png", s + "/shown/b.htm"}));
    // A folder below: a link to its parent points out of it.
    EXPECT_EQ(under(site.string() + "/img", false), (Paths{site.string() + "/img/logo.png"}));
}

// Folders that each hold links to all the others: walked by path, eight folders gave
// 109,600 entries; by device and inode, each is read once and each file listed once.
TEST_F(FolderFilesTest, SidewaysLinksReadEachRealFolderOnce) {
    const fs::path top = dir.path() / "sideways";
    for (int i = 0; i < 8; ++i) {
        fs::create_directories(top / ("f" + std::to_string(i)));
        writeBytes(top / ("f" + std::to_string(i)) / "page.htm", std::to_string(i));
    }
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            if (i != j) {
                fs::create_symlink("../f" + std::to_string(j),
                                   top / ("f" + std::to_string(i)) / ("to" + std::to_string(j)));
            }
        }
    }
    FolderWalkControl control;
    const FolderFiles found = filesUnder(top.string(), false, &control);
    Paths expected;
    for (int i = 0; i < 8; ++i) {
        expected.push_back(top.string() + "/f" + std::to_string(i) + "/page.htm");
    }
    Paths files = found.files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(control.entries.load(), 8u + 8u * 8u);  // the folders' own listings, once each
    EXPECT_FALSE(found.cancelled);

    // Told to stop: it says so and ends without reading on.
    control.cancel = true;
    const FolderFiles stopped = filesUnder(top.string(), false, &control);
    EXPECT_TRUE(stopped.found);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.files.empty());
}

TEST_F(FolderFilesTest, ExcludedFilesAndFoldersAreLeftOutAndNotRead) {
    const std::string s = site.string();
    writeBytes(site / "docs" / "notes.txt~", "backup");
    const ExcludePatterns patterns = ExcludePatterns::withDefaults({"/img/", "*.txt"});
    FolderWalkControl control;
    Paths files = filesUnder(s, true, &control, &patterns).files;
    std::sort(files.begin(), files.end());
    // No .git, img or texts; the patterns see the names as they are listed, so links
    // under other names are still taken.
    EXPECT_EQ(files, (Paths{s + "/.htaccess", s + "/index.html", s + "/logo-link.png",
                            s + "/pictures/logo.png"}));
    FolderWalkControl all;
    filesUnder(s, true, &all);
    EXPECT_LT(control.entries.load(), all.entries.load());  // .git and img were never read
}

TEST_F(FolderFilesTest, NoFolderIsNotFound) {
    EXPECT_FALSE(filesUnder((site / "missing").string(), false).found);
    EXPECT_FALSE(filesUnder((site / "index.html").string(), false).found);
    const FolderFiles empty = filesUnder((site / "empty").string(), true);
    EXPECT_TRUE(empty.found);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_TRUE(empty.unreadable.empty());
}

TEST_F(FolderFilesTest, DialogsStartInThePathsFolder) {
    const std::string s = site.string();
    struct Case {
        const char* name;
        std::string path, folder;
    };
    const Case cases[] = {
        {"a file", s + "/index.html", s},     {"a file not there yet", s + "/new.html", s},
        {"a folder", s + "/img", s + "/img"}, {"a folder that is gone", s + "/gone/index.html", ""},
        {"a bare name", "index.html", ""},    {"nothing", "", ""},
        {"at the top", "/index.html", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startFolderOf(c.path), c.folder);
    }
}

}  // namespace
