// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FolderFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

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
    const Paths visible{s + "/docs/a b \xc3\xa9.txt", s + "/img/logo.png", s + "/index.html",
                        s + "/logo-link.png", s + "/pictures/logo.png"};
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
    EXPECT_EQ(under(w, false),
              (Paths{w + "/docs/a b \xc3\xa9.txt", w + "/img/logo.png", w + "/index.html",
                     w + "/logo-link.png", w + "/pictures/logo.png"}));
    // A folder below: a link to its parent points out of it.
    EXPECT_EQ(under(site.string() + "/img", false), (Paths{site.string() + "/img/logo.png"}));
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
