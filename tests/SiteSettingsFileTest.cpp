// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteSettingsFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Saves and loads per-destination site settings through a real TOML file in a temporary folder,
// and checks the result after plain round trips, hand-written text, damage and loose permissions.
// A test either saves through the fixture's object or puts raw text in place with writeFile, then
// loads and compares. Trouble comes back as an optional message, beside the settings from load and
// as the return value of save, so an empty one means success.
const Destination kSite{"ftp.example.com", "alice", "www"};
// The quotes in the user name and the non-ASCII directory must survive being written as TOML
// strings and read back, or this destination would no longer match its own entry.
const Destination kOther{"sftp://example.org:2222", "bob \"b\"", "/var/www/Grüße"};

SiteSettings everythingSet() {
    SiteSettings s;
    s.keepFolders = true;
    s.siteFolder = "/home/alice/my site";
    s.changedOnly = true;
    s.activeData = true;
    s.connections = 8;
    s.temporaryNames = true;
    s.exclude = {"*.psd", "drafts/", "!keep.psd"};
    s.limitRate = 500 * 1024;
    s.deleteRemoved = true;
    s.deleteExcluded = true;
    s.maxDelete = 40;
    return s;
}

SiteSettings changedOnly() {
    SiteSettings s;
    s.changedOnly = true;
    return s;
}

class SiteSettingsFileTest : public testing::Test {
protected:
    // Declaration order matters here: folder is built from config, and file from folder.
    // Destruction runs the other way, so the temporary directory goes last.
    TempDir config;
    std::string folder = config.file("quarvel31");
    SiteSettingsFile file{folder};

    // Creates the folder itself because no save has done so yet. The mode is set explicitly since
    // the umask would otherwise decide it, and load rejects a file that others may write.
    void writeFile(const std::string& text) {
        fs::create_directories(folder);
        writeBytes(file.path(), text);
        ::chmod(file.path().c_str(), 0600);
    }
};

TEST_F(SiteSettingsFileTest, EachDestinationKeepsItsOwnSettingsThroughSaveAndLoad) {
    EXPECT_EQ(file.load(kSite).settings, SiteSettings());
    EXPECT_FALSE(file.load(kSite).problem);

    SiteSettings other;
    other.changedOnly = true;
    ASSERT_FALSE(file.save(kSite, everythingSet()));
    ASSERT_FALSE(file.save(kOther, other));
    SiteSettings changed = everythingSet();
    changed.siteFolder.clear();
    changed.connections = 1;
    ASSERT_FALSE(file.save(kSite, changed));  // replaces, and leaves the other one alone

    EXPECT_EQ(file.load(kSite).settings, changed);
    EXPECT_EQ(file.load(kOther).settings, other);
    EXPECT_FALSE(file.load(kSite).problem);
    // Another user name or directory is another destination.
    EXPECT_EQ(file.load({kSite.server, kSite.user, "www/old"}).settings, SiteSettings());

    struct stat info {};
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SiteSettingsFileTest, AnUnknownKeyIsAnErrorAndSavingKeepsIt) {
    writeFile(
        "[[site]]\nserver = \"ftp.example.com\"\nuser = \"alice\"\ndirectory = \"www\"\n"
        "changed_only = true\nbandwidth = 300\n");
    EXPECT_TRUE(file.load(kSite).problem);
    ASSERT_FALSE(file.save(kSite, everythingSet()));
    EXPECT_NE(readBytes(file.path()).find("bandwidth = 300"), std::string::npos);
    EXPECT_TRUE(file.load(kSite).problem);
}

// Spellings of one destination find its settings; what changes the place does not.
TEST_F(SiteSettingsFileTest, DestinationsAreMatchedAfterWhatCannotChangeTheirMeaning) {
    ASSERT_FALSE(file.save({"ftp.example.com", "alice", "www/site"}, everythingSet()));
    ASSERT_FALSE(file.save({"sftp://[::1]:2222", "bob", "/srv/www/"}, changedOnly()));
    const struct {
        Destination d;
        bool found;
    } cases[] = {
        {{"ftp://FTP.Example.COM:21/", "alice", "www/site"}, true},
        {{" ftp.example.com ", "alice", "www//site/"}, true},
        {{"ftp.example.com:21", "alice", "www/site//"}, true},
        {{"sftp://[::1]:2222/", "bob", "/srv//www"}, true},
        {{"ftpes://ftp.example.com", "alice", "www/site"}, false},
        {{"ftp.example.com:2121", "alice", "www/site"}, false},
        {{"ftp.example.com", "Alice", "www/site"}, false},
        {{"ftp.example.com", "alice", "/www/site"}, false},
        {{"ftp.example.com", "alice", "www/Site"}, false},
        {{"sftp://[::1]", "bob", "/srv/www"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d.server + " " + c.d.user + " " + c.d.directory);
        const SiteSettingsFile::Loaded loaded = file.load(c.d);
        EXPECT_FALSE(loaded.problem);
        EXPECT_EQ(loaded.settings != SiteSettings(), c.found);
    }
    // Saving under another spelling replaces the destination's table instead of adding one.
    ASSERT_FALSE(file.save({"FTP.example.com:21", "alice", "www/site/"}, changedOnly()));
    EXPECT_EQ(file.load({"ftp.example.com", "alice", "www/site"}).settings, changedOnly());
    const std::string text = readBytes(file.path());
    EXPECT_EQ(text.find("ftp.example.com\""), std::string::npos) << text;
}

struct DamagedCase {
    const char* name;
    std::string text;
    std::string said;       // part of the message
    SiteSettings expected;  // what load gives
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the raw
// bytes of the case.
void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds only the parameter interface, because the fixture already derives from testing::Test and a
// second copy of that base would be ambiguous.
class DamagedSettingsTest : public SiteSettingsFileTest,
                            public testing::WithParamInterface<DamagedCase> {};

const std::string kHead =
    "[[site]]\nserver = \"ftp.example.com\"\nuser = \"alice\"\ndirectory = \"www\"\n";

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettingsTest,
    testing::Values(
        DamagedCase{"NotToml", "[[site]\nserver = ", "cannot be used (line 1", SiteSettings()},
        DamagedCase{"BinaryGarbage", std::string("\0\xff\xfe[[", 5), "cannot be used",
                    SiteSettings()},
        DamagedCase{"SiteNotAList", "site = 3\n", "\"site\" is not a list of tables",
                    SiteSettings()},
        DamagedCase{"WrongTypes",
                    kHead + "changed_only = true\nkeep_folders = \"yes\"\nconnections = 9\n"
                            "data_connections = \"sideways\"\n",
                    "keep_folders (line 6), data_connections (line 8), connections (line 7)",
                    changedOnly()},
        DamagedCase{"LimitRateNoRate", kHead + "limit_rate = \"fast\"\n", "limit_rate (line 5)",
                    SiteSettings()},
        DamagedCase{"ExcludeNotAListOfTexts", kHead + "exclude = [\"*.psd\", 3]\n",
                    "exclude (line 5)", SiteSettings()},
        DamagedCase{"MaxDeleteNotACount", kHead + "max_delete = -1\n", "max_delete (line 5)",
                    SiteSettings()},
        DamagedCase{"MisspeltSetting", kHead + "keep_folder = true\nchanged_only = true\n",
                    "\"keep_folder\" (line 5) is not a setting; did you mean \"keep_folders\"?",
                    SiteSettings()},
        DamagedCase{"MisspeltDestinationKey",
                    kHead + "\n[[site]]\nserver = \"ftp.example.com\"\nuser = \"alice\"\n"
                            "dirctory = \"www/zz\"\n",
                    "\"dirctory\" (line 9) is not a setting; did you mean \"directory\"?",
                    SiteSettings()},
        DamagedCase{"MisspeltTableName", "[[sites]]\nserver = \"ftp.example.com\"\n",
                    "\"sites\" (line 1) is not a setting; did you mean \"site\"?", SiteSettings()},
        DamagedCase{"NothingLikeASetting", kHead + "zzzzzzzzzz = 1\n",
                    "\"zzzzzzzzzz\" (line 5) is not a setting)", SiteSettings()}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_P(DamagedSettingsTest, GivesAClearMessageAndTheDefaults) {
    writeFile(GetParam().text);
    const SiteSettingsFile::Loaded loaded = file.load(kSite);
    EXPECT_EQ(loaded.settings, GetParam().expected);
    ASSERT_TRUE(loaded.problem);
    EXPECT_NE(loaded.problem->find(file.path()), std::string::npos) << *loaded.problem;
    EXPECT_NE(loaded.problem->find(GetParam().said), std::string::npos) << *loaded.problem;
}

// The text is valid and would load with mode 0600. The chmod must follow writeFile, which sets
// that mode itself.
TEST_F(SiteSettingsFileTest, AFileOthersMayChangeIsNotBelieved) {
    writeFile(kHead + "changed_only = true\n");
    ::chmod(file.path().c_str(), 0666);
    const auto loaded = file.load(kSite);
    EXPECT_EQ(loaded.settings, SiteSettings());
    ASSERT_TRUE(loaded.problem);
    EXPECT_NE(loaded.problem->find("other users may change it"), std::string::npos);
}

TEST_F(SiteSettingsFileTest, SavingOverADamagedFilePutsItAside) {
    writeFile("this is = not [toml\n");
    ASSERT_FALSE(file.save(kSite, everythingSet()));
    EXPECT_EQ(readBytes(file.path() + ".damaged"), "this is = not [toml\n");
    EXPECT_EQ(file.load(kSite).settings, everythingSet());
    EXPECT_FALSE(file.load(kSite).problem);
}

TEST_F(SiteSettingsFileTest, TextThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    SiteSettings s;
    s.siteFolder = "/home/alice/caf\xe9";
    // The first pass puts the bad byte in the settings, the second in the destination with default
    // settings. A lone 0xE9 starts a UTF-8 sequence that never continues.
    for (const Destination& d : {kSite, Destination{"ftp.example.com", "caf\xe9", "www"}}) {
        const auto error = file.save(d, d == kSite ? s : SiteSettings());
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("not UTF-8"), std::string::npos);
        EXPECT_FALSE(fs::exists(file.path()));
    }
}

}  // namespace
