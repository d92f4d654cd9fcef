// SPDX-License-Identifier: GPL-3.0-or-later
// The run with site settings and its record, over a scripted server that keeps its folders
// and files in memory: which folders are made when, what a folder that cannot be made
// does, unchanged files, and what the record is told. The real servers are in
// SitePublishTest.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/CInternetSession.h"
#include "publish/PublishRecord.h"
#include "publish/PublishRun.h"
#include "publish/SiteSettingsFile.h"
#include "tests/support/ScriptedServices.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A fixed time, the same for all runs in these tests.
const Clock kClock = [] { return std::int64_t{1234567890}; };

// A server's disk: folders and stored files. A folder can be made when its parent exists;
// a file stored when its folder exists.
struct Disk {
    std::set<std::string> folders = {""};
    std::set<std::string> refused;  // folders it will not make
    std::map<std::string, std::string> files;
    std::vector<std::string> commands;                        // "MKD www", "STOR www/a.htm"
    std::function<void(const std::string& local)> afterRead;  // the file changes meanwhile
    std::string cutOff;  // the upload that a stop ends half-way, leaving half the file ("*": any)
    std::function<void()> stopRun;                 // asks the run to stop, as the user's Stop does
    std::optional<DataConnections> connectedWith;  // nothing: as the connector chooses
    std::set<std::string> vanish;                  // gone by the time DELE asks: refused, not there
    std::set<std::string> undeletable;             // DELE refused, and the file stays

    // Gives "www" for "www/a.htm", and the empty root name for "www", which has no slash.
    static std::string parentOf(const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? "" : path.substr(0, slash);
    }
};

class DiskConnection : public CFtpConnection {
public:
    explicit DiskConnection(Disk& disk) : m_disk(disk) {}
    bool GetCurrentDirectory(std::string& directory) override {
        directory = "/";
        return true;
    }
    UploadResult PutFile(const std::string& local, const std::string& remote,
                         TransferControl*) override {
        m_disk.commands.push_back("STOR " + remote);
        if (!m_disk.folders.contains(Disk::parentOf(remote))) {
            return UploadResult::failure(InternetError::ExtendedError, "553 No such folder.",
                                         "553 No such folder.");
        }
        const std::string bytes = readBytes(local);
        if (remote == m_disk.cutOff || m_disk.cutOff == "*") {
            m_disk.files[remote] = bytes.substr(0, bytes.size() / 2);
            if (m_disk.stopRun) {
                m_disk.stopRun();
            }
            return UploadResult::stopped();
        }
        if (m_disk.afterRead) {
            m_disk.afterRead(local);
        }
        m_disk.files[remote] = bytes;
        return UploadResult::success();
    }
    UploadResult MakeDirectory(const std::string& remote, TransferControl*) override {
        m_disk.commands.push_back("MKD " + remote);
        if (m_disk.refused.contains(remote) || !m_disk.folders.contains(Disk::parentOf(remote))) {
            return UploadResult::failure(InternetError::ExtendedError, "550 Permission denied.",
                                         "550 Permission denied.");
        }
        m_disk.folders.insert(remote);
        return UploadResult::success();
    }
    UploadResult RenameFile(const std::string& from, const std::string& to,
                            TransferControl*) override {
        m_disk.commands.push_back("RNFR " + from);
        const auto found = m_disk.files.find(from);
        if (found == m_disk.files.end()) {
            return UploadResult::failure(InternetError::ExtendedError, "550 No such file.",
                                         "550 No such file.");
        }
        m_disk.files[to] = found->second;
        m_disk.files.erase(from);
        return UploadResult::success();
    }
    UploadResult DeleteFile(const std::string& remote, TransferControl*) override {
        m_disk.commands.push_back("DELE " + remote);
        if (m_disk.vanish.contains(remote)) {
            m_disk.files.erase(remote);
        }
        if (m_disk.undeletable.contains(remote)) {
            return UploadResult::failure(InternetError::ExtendedError, "550 Permission denied.",
                                         "550 Permission denied.");
        }
        return m_disk.files.erase(remote) > 0
                   ? UploadResult::success()
                   : UploadResult::failure(InternetError::ExtendedError, "550 No such file.",
                                           "550 No such file.");
    }
    UploadResult RemoveDirectory(const std::string& remote, TransferControl*) override {
        m_disk.commands.push_back("RMD " + remote);
        for (const auto& [path, bytes] : m_disk.files) {
            if (path.starts_with(remote + "/")) {
                return UploadResult::failure(InternetError::ExtendedError,
                                             "550 Directory not empty.",
                                             "550 Directory not empty.");
            }
        }
        for (const std::string& folder : m_disk.folders) {
            if (folder.starts_with(remote + "/")) {
                return UploadResult::failure(InternetError::ExtendedError,
                                             "550 Directory not empty.",
                                             "550 Directory not empty.");
            }
        }
        m_disk.folders.erase(remote);
        return UploadResult::success();
    }
    UploadResult ListDirectory(const std::string& remote, std::vector<RemoteEntry>& entries,
                               TransferControl*) override {
        m_disk.commands.push_back("LIST " + remote);
        if (!m_disk.folders.contains(remote)) {
            return UploadResult::failure(InternetError::ExtendedError, "550 No such folder.",
                                         "550 No such folder.");
        }
        entries.clear();
        for (const auto& [path, bytes] : m_disk.files) {
            if (Disk::parentOf(path) == remote) {
                entries.push_back({path.substr(remote.size() + 1), false, bytes.size()});
            }
        }
        return UploadResult::success();
    }
    void Close() override {}

private:
    Disk& m_disk;
};

// Hands out connections to one shared disk and notes which way the run took: connectWith leaves
// the mode asked for, connect leaves nothing.
class DiskConnector : public FtpConnector {
public:
    explicit DiskConnector(Disk& disk) : m_disk(disk) {}
    std::unique_ptr<CFtpConnection> connect(const std::string&, const std::string&,
                                            const std::string&, TransferControl*) override {
        // Clears what an earlier run left, so a test sees the choice of the latest connection.
        m_disk.connectedWith.reset();
        return std::make_unique<DiskConnection>(m_disk);
    }
    std::unique_ptr<CFtpConnection> connectWith(const std::string&, const std::string&,
                                                const std::string&, TransferControl*,
                                                DataConnections data) override {
        m_disk.connectedWith = data;
        return std::make_unique<DiskConnection>(m_disk);
    }

private:
    Disk& m_disk;
};

// Failures add up over the runs of a test, while a new preview replaces the one before.
class RecordingObserver : public PublishObserver {
public:
    std::vector<std::pair<std::string, std::string>> failures;  // remote path, reason
    std::vector<PreviewEntry> preview;
    void previewed(const std::vector<PreviewEntry>& entries) override { preview = entries; }
    void uploadFailed(const PublishJob& job, const UploadResult& result) override {
        failures.emplace_back(job.remotePath, result.reason());
    }
};

// Plays one user at one destination over several runs: the disk, the session, the form and the
// record stay, and only the run is new in each publish(). The disk must be declared before the
// connector and the session before the services, which hold on to them.
class SiteRunTest : public testing::Test {
protected:
    TempDir local, config, state;
    Disk disk;
    DiskConnector connector{disk};
    SessionState s;
    ScriptedServices ui{s};
    RecordingObserver observer;
    std::string site = (local.path() / "site").string();

    void SetUp() override {
        ui.form.serverName = "ftp.example.com";
        ui.form.userName = "alice";
        ui.form.password = "secret";
        ui.form.publishDirectory = "www";
        // Each file holds its own name as content, so a file stored under the wrong path can be
        // recognized.
        for (const char* name :
             {"a.htm", "doc/readme.txt", "img/icons/z.png", "img/x.png", "img/y.png"}) {
            add(name, std::string("content of ") + name);
        }
    }

    std::string add(const std::string& name, const std::string& bytes) {
        const fs::path path = fs::path(site) / name;
        fs::create_directories(path.parent_path());
        writeBytes(path, bytes);
        s.publishList.add(path.string());
        return path.string();
    }

    // Takes the entry out of the publish list, as the user does by deleting the page.
    void drop(const std::string& name) {
        // The file itself stays on the local disk. Leaving the list is what makes it a removed
        // page for the next run.
        const std::string path = (fs::path(site) / name).string();
        for (int i = 0; i < s.publishList.count(); ++i) {
            if (s.publishList.at(i) == path) {
                s.publishList.removeAt(i);
                return;
            }
        }
        ADD_FAILURE() << name << " is not in the list";
    }

    // Read from the form at the time of the call, so a test that changes the publish directory
    // also changes which record it looks at.
    Destination destination() const {
        return {ui.form.serverName, ui.form.userName, ui.form.publishDirectory};
    }
    PublishResult publish(SiteOverrides overrides = {}, PublishOptions options = {}) {
        // Commands and calls are those of the latest run only, so tests need not subtract what
        // earlier runs did.
        disk.commands.clear();
        ui.calls.clear();
        PublishRun run(s, ui, connector, kClock, options);
        run.setObserver(&observer);
        run.useSite({config.path().string(), state.path().string()}, std::move(overrides));
        // Refers to the local run, so it is taken back below before the run ends its life.
        disk.stopRun = [&run] { run.stop(); };
        PublishResult result = run.run();
        disk.stopRun = nullptr;
        return result;
    }
    // Naming the site folder is what makes the run keep folders. Without an argument, changedOnly
    // is left to the settings.
    SiteOverrides keepFolders(std::optional<bool> changedOnly = {}) { return {site, changedOnly}; }
    std::vector<std::string> commands(const std::string& verb) const {
        std::vector<std::string> found;
        for (const auto& c : disk.commands) {
            if (c.starts_with(verb + " ")) {
                // Cuts off the verb and the space, so "MKD www/img" gives "www/img", in the order
                // the commands came.
                found.push_back(c.substr(verb.size() + 1));
            }
        }
        return found;
    }
    RecordedFiles recorded() {
        std::string error;
        auto record = PublishRecord::open(state.path().string(), error);
        RecordedFiles files;
        // The record is tested first, so one that could not be opened fails the check with its
        // error and is not used. The result is then empty.
        EXPECT_TRUE(record && record->files(destination(), files)) << error;
        return files;
    }
};

using Paths = std::vector<std::string>;

TEST_F(SiteRunTest, FoldersAreMadeOnceParentsFirstAndNotAskedForAgain) {
    const PublishResult first = publish(keepFolders());
    EXPECT_EQ(first.transferred, 5);
    EXPECT_FALSE(disk.connectedWith) << "the data connections as the program chooses";
    // Each folder comes after its parent and once only, although three files need www/img.
    EXPECT_EQ(commands("MKD"), (Paths{"www", "www/doc", "www/img", "www/img/icons"}));
    EXPECT_EQ(disk.files["www/img/icons/z.png"], "content of img/icons/z.png");
    EXPECT_NE(s.transcript.find("File: www/img/icons/z.png successfully transfered.\r\n"),
              std::string::npos);

    add("new/n.htm", "n");
    const PublishResult second = publish(keepFolders());
    EXPECT_EQ(second.transferred, 6);
    // The other folders are known from the record of the first run, which is why a single one is
    // asked for.
    EXPECT_EQ(commands("MKD"), Paths{"www/new"});
}

TEST_F(SiteRunTest, AFolderThatCannotBeMadeFailsTheFilesUnderItAndTheRestGoesOn) {
    disk.refused = {"www/img"};
    const PublishResult result = publish(keepFolders());
    EXPECT_EQ(result.transferred, 2);
    EXPECT_EQ(result.failed, 3);
    // www/img/icons is not even tried, since its parent was refused. The file below it gets the
    // reason of www/img, the folder that really failed.
    EXPECT_EQ(commands("MKD"), (Paths{"www", "www/doc", "www/img"}));
    EXPECT_EQ(commands("STOR"), (Paths{"www/a.htm", "www/doc/readme.txt"}));
    const std::string why =
        "The folder www/img could not be created. The server said: 550 Permission denied.";
    EXPECT_EQ(observer.failures,
              (std::vector<std::pair<std::string, std::string>>{
                  {"www/img/icons/z.png", why}, {"www/img/x.png", why}, {"www/img/y.png", why}}));
    EXPECT_NE(s.transcript.find("Unable to transfer file: www/img/x.png\r\n"), std::string::npos);
    // Failed files move the progress on as well: 2 sent and 3 failed make 5.
    EXPECT_EQ(ui.progressPos, 5);
}

TEST_F(SiteRunTest, AFolderRemovedOnTheServerSinceIsMadeAgain) {
    publish(keepFolders());
    // The folders vanish behind the back of the record, which still says that they were made.
    disk.folders.erase("www/img");
    disk.folders.erase("www/img/icons");
    const PublishResult result = publish(keepFolders(false));
    EXPECT_EQ(result.transferred, 5);
    EXPECT_EQ(result.failed, 0);
    // The folders the record vouched for are made again, once.
    EXPECT_EQ(commands("MKD"), (Paths{"www", "www/img", "www/img/icons"}));
    // z.png appears twice: the first attempt is refused because its folder is gone, then the
    // folders are made from the top and the upload is repeated. x.png and y.png find them in
    // place.
    EXPECT_EQ(commands("STOR"), (Paths{"www/a.htm", "www/doc/readme.txt", "www/img/icons/z.png",
                                       "www/img/icons/z.png", "www/img/x.png", "www/img/y.png"}));
}

TEST_F(SiteRunTest, UnchangedFilesHaveTheirLineCountAsDoneAndAreNotSent) {
    publish(keepFolders(true));
    // The new text has another length, so the size alone shows the change.
    writeBytes(fs::path(site) / "img" / "x.png", "a new picture");
    const PublishResult result = publish(keepFolders(true));
    EXPECT_EQ(commands("STOR"), Paths{"www/img/x.png"});
    EXPECT_TRUE(commands("MKD").empty());
    EXPECT_EQ(result.transferred, 1);
    EXPECT_EQ(result.unchanged, 4);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(s.transcript,
              "Connection Established\r\nCurrent Directory /\r\n"
              "File: www/a.htm unchanged.\r\n"
              "File: www/doc/readme.txt unchanged.\r\n"
              "File: www/img/icons/z.png unchanged.\r\n"
              "File: www/img/x.png successfully transfered.\r\n"
              "File: www/img/y.png unchanged.\r\n"
              "Connection Closed\r\n");
    // Unchanged files are part of the range and of the position, so the bar reaches its end even
    // when little is sent.
    EXPECT_EQ(ui.progressRange, 5);
    EXPECT_EQ(ui.progressPos, 5);

    // Publish All sends every file again.
    EXPECT_EQ(publish(keepFolders(false)).transferred, 5);
}

// A file whose upload was cut off is not on the server as it was before, whatever the
// record said: the next run sends it again, and what was not tried.
TEST_F(SiteRunTest, AFileCutOffHalfWayIsSentAgain) {
    // Puts all five files into the record. The entry for z.png is thus there before its upload is
    // cut off, and has to stop counting as unchanged.
    publish(keepFolders(true));
    disk.cutOff = "www/img/icons/z.png";
    const PublishResult stopped = publish(keepFolders(false));
    EXPECT_TRUE(stopped.stopped);
    // a.htm and readme.txt were sent before the cut, which leaves x.png and y.png untried.
    EXPECT_EQ(stopped.notTried, 2);
    disk.cutOff.clear();
    const PublishResult again = publish(keepFolders(true));
    EXPECT_EQ(commands("STOR"), Paths{"www/img/icons/z.png"});
    // Two files were sent again by the stopped run, and two are still as the first run recorded
    // them. The local z.png did not change either, so it is the lost upload that makes it go
    // again.
    EXPECT_EQ(again.unchanged, 4);
    EXPECT_EQ(disk.files["www/img/icons/z.png"], "content of img/icons/z.png");
}

// A file the record calls unchanged but the server's listing lacks is sent after all: its
// record is gone before the first byte goes, and with temporary names the name the bytes go
// to is in the record by then, though the record is written off the upload's thread.
TEST_F(SiteRunTest, AFileSentAfterAllIsForgottenBeforeItsFirstByte) {
    for (const bool temporaryNames : {false, true}) {
        SCOPED_TRACE(temporaryNames ? "with temporary names" : "under the final names");
        SiteOverrides overrides = keepFolders(true);
        overrides.temporaryNames = temporaryNames;
        overrides.checkServer = true;
        publish(overrides);
        disk.files.erase("www/img/x.png");
        std::optional<bool> recordedThen;
        std::vector<std::string> temporariesThen;
        // Taken here: the upload's thread must not read the form, which the run's thread
        // writes as it shows the progress.
        const Destination where = destination();
        disk.afterRead = [&](const std::string& local) {
            if (local.ends_with("img/x.png")) {
                std::string error;
                auto record = PublishRecord::open(state.path().string(), error);
                RecordedFiles files;
                ASSERT_TRUE(record && record->files(where, files)) << error;
                ASSERT_TRUE(record->temporaries(where, temporariesThen));
                recordedThen = files.contains("www/img/x.png");
            }
        };
        const PublishResult result = publish(overrides);
        disk.afterRead = nullptr;
        EXPECT_EQ(result.transferred, 1);
        ASSERT_TRUE(recordedThen);
        EXPECT_FALSE(*recordedThen);
        if (temporaryNames) {
            ASSERT_EQ(temporariesThen.size(), 1u);
            EXPECT_EQ(commands("STOR"), Paths{temporariesThen[0]});
        }
        EXPECT_TRUE(recorded().contains("www/img/x.png"));
    }
}

// Temporary names go into the record ahead of their uploads; a stop leaves in it only the
// name that an upload went to, whose partial copy the next run goes on from or removes.
TEST_F(SiteRunTest, AStoppedRunLeavesNoTemporaryNameItDidNotUse) {
    SiteOverrides overrides = keepFolders(true);
    overrides.temporaryNames = true;
    publish(overrides);
    for (const char* name : {"a.htm", "img/icons/z.png", "img/x.png"}) {
        writeBytes(fs::path(site) / name, std::string("new ") + name);
    }
    disk.cutOff = "*";
    const PublishResult stopped = publish(overrides);
    EXPECT_TRUE(stopped.stopped);
    const std::vector<std::string> stored = commands("STOR");
    ASSERT_EQ(stored.size(), 1u);
    std::string error;
    auto record = PublishRecord::open(state.path().string(), error);
    std::vector<std::string> temporaries;
    ASSERT_TRUE(record && record->temporaries(destination(), temporaries)) << error;
    EXPECT_EQ(temporaries, stored);
}

TEST_F(SiteRunTest, ForgetMakesTheNextRunSendEverythingAgain) {
    publish(keepFolders(true));
    // The function returns an error text, and nothing when it succeeded.
    EXPECT_FALSE(forgetPublished(state.path().string(), destination()));
    EXPECT_TRUE(recorded().empty());
    const PublishResult again = publish(keepFolders(true));
    EXPECT_EQ(again.transferred, 5);
    EXPECT_EQ(commands("MKD").size(), 4u) << "the folders are forgotten too";
    // Another destination's record is its own.
    ui.form.publishDirectory = "other";
    // Forgetting a destination without a record is no error, and the five files under www stay
    // recorded.
    EXPECT_FALSE(forgetPublished(state.path().string(), destination()));
    ui.form.publishDirectory = "www";
    EXPECT_EQ(recorded().size(), 5u);
    // A record that cannot be opened says why.
    const auto error = forgetPublished(state.file("published.sqlite") + "/x", destination());
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("could not be opened"), std::string::npos) << *error;
}

// The record holds a file as the server took it, small or large; a file that changed
// while it was sent is left out, so the next run sends it again.
TEST_F(SiteRunTest, TheRecordHoldsWhatWasSent) {
    // Without site settings the run makes no folders and sends bare names, so the publish
    // directory has to exist.
    disk.folders.insert("www");
    add("big.bin", randomBytes(3 << 20, 9));  // hashed while it is sent
    const std::string a = fs::path(site) / "a.htm";
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes ? "a.htm changes while it is sent" : "nothing changes");
        // Called after the server took the bytes: in the second round a.htm then has new content
        // on disk, while the old content was stored.
        disk.afterRead = [&](const std::string& local) {
            if (changes && local == a) {
                writeBytes(a, "changed meanwhile");
            }
        };
        publish();
        const RecordedFiles files = recorded();
        // Five files from the set-up and big.bin make six, less a.htm when it changed.
        EXPECT_EQ(files.size(), changes ? 5u : 6u);
        EXPECT_EQ(files.contains("www/a.htm"), !changes);
        EXPECT_TRUE(files.contains("www/big.bin"));
        for (const auto& [remote, file] : files) {
            SCOPED_TRACE(remote);
            // Compared with what the server holds and not with the local file, as the record must
            // describe what was received.
            EXPECT_EQ(file.hash, hashOfBytes(disk.files.at(remote)));
            EXPECT_EQ(file.stamp.size, disk.files.at(remote).size());
        }
        // The second round starts without a record, so an entry for a.htm left by the first round
        // cannot hide that it was left out.
        fs::remove_all(state.path() / "published.sqlite");
    }
}

TEST_F(SiteRunTest, TheDestinationsSettingsAreUsedAndAFlagTakesTheirPlaceForOneRun) {
    SiteSettings settings;
    settings.keepFolders = true;
    // The site folder is one level below the real one. a.htm and doc/readme.txt lie outside it and
    // go bare to www, while img/icons/z.png becomes www/icons/z.png.
    settings.siteFolder = site + "/img";
    settings.activeData = true;
    ASSERT_FALSE(SiteSettingsFile(config.path().string()).save(destination(), settings));

    publish();
    EXPECT_EQ(disk.connectedWith, DataConnections::ActiveFirst);
    EXPECT_EQ(commands("STOR"),
              (Paths{"www/a.htm", "www/readme.txt", "www/icons/z.png", "www/x.png", "www/y.png"}));
    publish(keepFolders());
    // The folder given for this run replaces the saved one, so the path has its img part again.
    // The files stay in list order, which puts z.png third.
    EXPECT_EQ(commands("STOR")[2], "www/img/icons/z.png");
    EXPECT_TRUE(ui.messages().empty());
}

// Settings that cannot be used are said before any connection, and nothing is sent.
TEST_F(SiteRunTest, SettingsThatCannotBeUsedAreSaidAndNothingIsSent) {
    fs::create_directories(config.path());
    // The bracket is not closed, so the file cannot be read as TOML.
    writeBytes(config.path() / "sites.toml", "[[site]\n");
    fs::permissions(config.path() / "sites.toml", fs::perms::owner_read | fs::perms::owner_write);
    const PublishResult result = publish();
    EXPECT_EQ(result.outcome, PublishResult::Outcome::SiteUnusable);
    EXPECT_TRUE(disk.commands.empty());
    EXPECT_FALSE(disk.connectedWith);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].find("sites.toml cannot be used"), std::string::npos);
    EXPECT_EQ(ui.calls.back(),
              "message " + std::to_string(MessageBoxType::Ok) + " " + ui.messages()[0]);
}

TEST_F(SiteRunTest, AProblemWithTheRecordIsToldAndEveryFileIsSent) {
    const std::string stateFile = state.file("not-a-folder");
    // A plain file where the state folder should be keeps the record from being opened.
    writeBytes(stateFile, "");
    disk.folders.insert("www");
    PublishRun run(s, ui, connector, kClock);
    // No site folder is given, so no folders are made and www had to be put on the disk above.
    // Although only changed files are asked for, without a record nothing can be called unchanged.
    run.useSite({config.path().string(), stateFile}, {std::nullopt, true});
    const PublishResult result = run.run();

    EXPECT_EQ(result.transferred, 5);
    const auto messages = ui.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Nothing that was sent is recorded."), std::string::npos)
        << messages[0];
    // When the run is over.
    EXPECT_EQ(ui.calls.back().rfind("message ", 0), 0u);
    EXPECT_EQ(commands("STOR").size(), 5u);
}

// With removing asked for, a page deleted from the site folder is deleted from the server
// once everything was sent, with the folder that held only it; what the record does not
// hold (another person's file) stays, and a folder that is not empty stays.
TEST_F(SiteRunTest, RemovedPagesAreRemovedFromTheServerAndNothingElse) {
    publish(keepFolders(true));
    // Put on the disk directly, so the record knows nothing of it.
    disk.files["www/img/theirs.png"] = "not ours";
    drop("img/icons/z.png");
    drop("img/x.png");
    SiteOverrides removing = keepFolders(true);
    removing.deleteRemoved = true;

    const PublishResult result = publish(removing);
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(commands("DELE"), (Paths{"www/img/icons/z.png", "www/img/x.png"}));
    // www/img/icons held only z.png and goes with it. www/img still has y.png and the other
    // person's file, and its removal is not attempted.
    EXPECT_EQ(commands("RMD"), Paths{"www/img/icons"});
    EXPECT_NE(s.transcript.find("File: www/img/icons/z.png removed.\r\n"), std::string::npos);
    EXPECT_TRUE(disk.files.contains("www/img/theirs.png"));
    EXPECT_FALSE(disk.folders.contains("www/img/icons"));
    EXPECT_FALSE(recorded().contains("www/img/x.png"));
    // The removed files have left the record too, otherwise the run would try to delete them once
    // more.
    EXPECT_EQ(publish(removing).removed, 0);  // nothing more to remove
}

// A run in which any upload failed, or that was told No, removes nothing.
TEST_F(SiteRunTest, NothingIsRemovedAfterAFailedUploadOrWhenTheUserSaysNo) {
    publish(keepFolders(true));
    drop("a.htm");
    add("doc/more.txt", "more");
    disk.folders.erase("www/doc");
    disk.refused.insert("www/doc");  // the new file's folder cannot be made
    SiteOverrides removing = keepFolders(false);
    removing.deleteRemoved = true;
    EXPECT_EQ(publish(removing).failed, 2);
    EXPECT_TRUE(commands("DELE").empty());

    disk.refused.clear();
    PublishOptions asking;
    asking.askBeforeRemoving = true;
    ui.messageAnswers.push_back(MessageBoxResult::No);
    const PublishResult declined = publish(removing, asking);
    EXPECT_EQ(declined.failed, 0);
    EXPECT_TRUE(commands("DELE").empty());
    // The page is still in the site folder: only the list lost it. No is the default.
    EXPECT_EQ(ui.messages(), std::vector<std::string>{"1 file is to be deleted from the server:\n"
                                                      "    1 no longer in the publish list\n\n"
                                                      "Do you wish to delete it?"});
    EXPECT_EQ(ui.details, std::vector<std::string>{"www/a.htm (no longer in the publish list)\n"});
    const std::string asked =
        "message " + std::to_string(MessageBoxType::YesNo | MessageBoxType::IconQuestion |
                                    MessageBoxType::DefaultButton2);
    EXPECT_TRUE(std::any_of(ui.calls.begin(), ui.calls.end(),
                            [&](const std::string& call) { return call.starts_with(asked); }));
}

// A refusal to remove a file the listing had shown: where the folder no longer holds it,
// it counts as removed; where it is still there, the removal failed.
TEST_F(SiteRunTest, ARefusedRemovalCountsAsDoneOnlyWhenTheFileIsGone) {
    publish(keepFolders(true));
    drop("img/x.png");
    drop("img/y.png");
    disk.vanish = {"www/img/x.png"};
    disk.undeletable = {"www/img/y.png"};
    SiteOverrides removing = keepFolders(true);
    removing.deleteRemoved = true;
    const PublishResult result = publish(removing);
    EXPECT_EQ(result.removed, 1);
    EXPECT_EQ(result.failed, 1);
    EXPECT_NE(
        s.transcript.find("File: www/img/x.png removed (it was no longer on the server).\r\n"),
        std::string::npos)
        << s.transcript;
    EXPECT_NE(s.transcript.find("Unable to remove file: www/img/y.png\r\n"), std::string::npos);
    EXPECT_FALSE(recorded().contains("www/img/x.png"));
    EXPECT_TRUE(recorded().contains("www/img/y.png"));
}

// The limit on removals: every file published, or more than half of more than 20, holds
// every removal back unless the limit allows that many.
TEST_F(SiteRunTest, TheRemovalLimitHoldsBackARunThatWouldEmptyTheSite) {
    struct Row {
        int published, removed;
        std::optional<std::uint64_t> maxDelete;
        bool held;
    };
    const Row rows[] = {
        {5, 4, {}, false},   {5, 5, {}, true},   {5, 5, 5, false},   {20, 19, {}, false},
        {22, 11, {}, false}, {22, 12, {}, true}, {22, 12, 11, true}, {22, 12, 12, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.published) + " published, " + std::to_string(row.removed) +
                     " removed");
        TempDir stateHere;
        s.publishList.clear();
        for (int i = 0; i < row.published; ++i) {
            add("many/" + std::to_string(i) + ".htm", "page");
        }
        PublishRun first(s, ui, connector, kClock);
        first.useSite({config.path().string(), stateHere.path().string()}, keepFolders(true));
        ASSERT_EQ(first.run().transferred, row.published);
        for (int i = 0; i < row.removed; ++i) {
            drop("many/" + std::to_string(i) + ".htm");
        }
        SiteOverrides removing = keepFolders(true);
        removing.deleteRemoved = true;
        removing.maxDelete = row.maxDelete;
        disk.commands.clear();
        PublishRun run(s, ui, connector, kClock);
        run.useSite({config.path().string(), stateHere.path().string()}, removing);
        const PublishResult result = run.run();
        EXPECT_EQ(result.removalsHeld, row.held);
        EXPECT_EQ(commands("DELE").size(), row.held ? 0u : static_cast<std::size_t>(row.removed));
        disk.files.clear();
        disk.folders = {""};
    }
}

// The window asks instead of holding the removals back, and says how many go.
TEST_F(SiteRunTest, TheWindowAsksBeforeRemovingEveryFile) {
    publish(keepFolders(true));
    for (const char* name :
         {"a.htm", "doc/readme.txt", "img/icons/z.png", "img/x.png", "img/y.png"}) {
        drop(name);
    }
    SiteOverrides removing = keepFolders(true);
    removing.deleteRemoved = true;
    PublishOptions asking;
    asking.askBeforeRemoving = true;
    ui.messageAnswers.push_back(MessageBoxResult::Yes);
    const PublishResult result = publish(removing, asking);
    EXPECT_FALSE(result.removalsHeld);
    EXPECT_EQ(result.removed, 5);
    EXPECT_EQ(ui.messages(), std::vector<std::string>{"5 files are to be deleted from the server:\n"
                                                      "    5 no longer in the publish list\n"
                                                      "That is every file published there.\n\n"
                                                      "Do you wish to delete them?"});
}

// An upload that never sent a byte (its folder could not be made) makes nothing ours.
TEST_F(SiteRunTest, AnUploadThatSentNothingMakesNothingOurs) {
    disk.refused = {"www/img"};
    publish(keepFolders(true));
    std::string error;
    auto record = PublishRecord::open(state.path().string(), error);
    OwnedFiles owned;
    ASSERT_TRUE(record && record->owned(destination(), owned)) << error;
    EXPECT_EQ(owned.size(), 2u);
    EXPECT_FALSE(owned.contains("www/img/x.png"));
}

// A dry run says what a run would send, leave and remove, and why, and changes nothing.
TEST_F(SiteRunTest, ADryRunTellsWhatWouldHappenAndChangesNothing) {
    publish(keepFolders(true));
    writeBytes(fs::path(site) / "img/x.png", "content changed");
    add("new.htm", "new");
    // The local file and the record still agree, so this loss can be found only by asking the
    // server what it has. A dry run therefore connects and lists folders.
    disk.files.erase("www/img/y.png");  // lost on the server
    drop("a.htm");
    const RecordedFiles before = recorded();
    SiteOverrides removing = keepFolders(true);
    removing.deleteRemoved = true;
    PublishOptions dry;
    dry.dryRun = true;

    const PublishResult result = publish(removing, dry);
    EXPECT_TRUE(result.dryRun);
    // x.png, y.png and new.htm are to be sent, readme.txt and z.png are unchanged, and a.htm is to
    // be removed.
    EXPECT_EQ(summaryOf(result), "3 to send, 2 unchanged, 1 to remove");
    EXPECT_TRUE(commands("STOR").empty());
    EXPECT_TRUE(commands("DELE").empty());
    EXPECT_TRUE(commands("MKD").empty());
    EXPECT_EQ(recorded().size(), before.size());
    std::vector<std::string> lines;
    for (const PreviewEntry& entry : observer.preview) {
        // The number is the action: the expected lines have 0 for send, 1 for unchanged and 2 for
        // remove. Only files to be sent carry a reason.
        lines.push_back(std::to_string(static_cast<int>(entry.action)) + " " + entry.remotePath +
                        (entry.action == PreviewEntry::Action::Send
                             ? std::string(" ") + reasonText(entry.reason)
                             : ""));
    }
    EXPECT_EQ(lines,
              (Paths{"1 www/doc/readme.txt", "1 www/img/icons/z.png", "0 www/img/x.png changed",
                     "0 www/img/y.png missing on the server", "0 www/new.htm new", "2 www/a.htm"}));
}

}  // namespace

// The observer hears of every job once planned, each result in turn and each removal, and
// a run of some files alone (the failed ones again) sends them and no others, and removes
// nothing although files were taken out of the site.
TEST_F(SiteRunTest, ARunOfSomeFilesAloneSendsThemAndRemovesNothing) {
    struct Heard : PublishObserver {
        std::vector<std::string> jobs, excluded, results, removals;
        void planned(const PublishPlan& plan) override {
            for (const PublishJob& job : plan.jobs) {
                jobs.push_back(job.remotePath);
            }
            excluded = plan.excludedEntries;
        }
        void delivered(std::size_t index, const PublishJob& job, const UploadResult&) override {
            results.push_back(std::to_string(index) + " " + job.remotePath);
        }
        void removed(const std::string& path, const UploadResult& result) override {
            removals.push_back(path + (result.stored() ? "" : " failed"));
        }
    } heard;
    SiteOverrides removing = keepFolders(false);
    removing.deleteRemoved = true;
    removing.exclude = {"*.txt"};
    publish(removing);
    drop("img/x.png");

    PublishOptions some;
    some.onlyRemotePaths = {"www/a.htm", "www/img/y.png"};
    disk.commands.clear();
    PublishRun run(s, ui, connector, kClock, some);
    run.setObserver(&heard);
    run.useSite({config.path().string(), state.path().string()}, removing);
    const PublishResult result = run.run();
    EXPECT_EQ(result.transferred, 2);
    EXPECT_EQ(commands("STOR"), (Paths{"www/a.htm", "www/img/y.png"}));
    EXPECT_TRUE(commands("DELE").empty());
    EXPECT_EQ(heard.jobs, (Paths{"www/a.htm", "www/img/y.png"}));
    EXPECT_EQ(heard.results, (Paths{"0 www/a.htm", "1 www/img/y.png"}));
    EXPECT_TRUE(heard.removals.empty());
    EXPECT_TRUE(heard.excluded.empty());  // a run of some files says nothing of the others

    // The whole list again: the excluded entry is heard of, the dropped file removed.
    Heard all;
    PublishRun whole(s, ui, connector, kClock, PublishOptions{});
    whole.setObserver(&all);
    whole.useSite({config.path().string(), state.path().string()}, removing);
    whole.run();
    EXPECT_EQ(all.excluded, Paths{(fs::path(site) / "doc/readme.txt").string()});
    EXPECT_EQ(all.removals, Paths{"www/img/x.png"});
}
