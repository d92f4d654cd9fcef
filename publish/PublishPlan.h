// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "publish/ContentHash.h"
#include "publish/RecordedFile.h"
#include "publish/RecordedIndex.h"
#include "publish/SiteSettings.h"
#include "session/PathList.h"

// A content hash that few jobs have: it takes a pointer's room in the others, as an
// optional would take the whole hash's.
class HashIfRead {
public:
    HashIfRead() = default;
    HashIfRead(const HashIfRead& other) { *this = other; }
    HashIfRead(HashIfRead&&) noexcept = default;
    HashIfRead& operator=(const HashIfRead& other) {
        if (this != &other) {
            m_hash = other.m_hash ? std::make_unique<ContentHash>(*other.m_hash) : nullptr;
        }
        return *this;
    }
    HashIfRead& operator=(HashIfRead&&) noexcept = default;
    HashIfRead& operator=(const std::optional<ContentHash>& hash) {
        m_hash = hash ? std::make_unique<ContentHash>(*hash) : nullptr;
        return *this;
    }

    bool has_value() const { return m_hash != nullptr; }
    explicit operator bool() const { return has_value(); }
    const ContentHash& operator*() const { return *m_hash; }
    bool operator==(const ContentHash& hash) const { return m_hash && *m_hash == hash; }

private:
    std::unique_ptr<ContentHash> m_hash;
};

// One entry of a run and what the run is to do with it.
struct PublishJob {
    enum class Action : unsigned char {
        Send,       // upload it
        Unchanged,  // the server has this content already: not sent
    };

    std::string localPath;   // the publish-list entry, exactly as the list holds it
    std::string remotePath;  // where it goes: the publish directory, "/", the remote name
    std::uint64_t size = 0;  // bytes of the local file when planned; 0 when it cannot be read
    // The local file's size and time when planned; nothing when it is no regular file.
    std::optional<FileStamp> stamp;
    bool namesFile = true;  // false when the entry ends in a separator: nothing to send
    Action action = Action::Send;
    // With kept folders: the remote folder the file goes into (its remote path up to the
    // last '/'), made (with its parents) before the file is sent when it is not known to
    // exist. Empty: none is made. Derived, so that a large site keeps each path once.
    bool makesFolder = false;
    std::string remoteFolder() const;
    // Unchanged only by content: the file's time changed, so the record takes its new
    // stamp with the hash below.
    bool refreshRecord = false;
    // Why a file is sent, for a preview.
    enum class SendReason : unsigned char {
        Always,           // every file is sent
        New,              // nothing is recorded of it
        Changed,          // its content differs from what was recorded
        MissingOnServer,  // recorded, but the server's listing lacks it
        OtherOnServer,    // recorded, but the server holds a file of another size
    };
    SendReason sendReason = SendReason::Always;
    HashIfRead hash;  // when planning read the content (after the bytes above: less padding)
};

// Every entry of a run, in list order, made before anything is sent.
struct PublishPlan {
    std::vector<PublishJob> jobs;
    std::uint64_t totalBytes = 0;  // of the jobs to send
    // With kept folders: the site folder as a real path, and the entries (as listed) that
    // are not under it, which go under their bare names.
    std::string siteFolder;
    std::vector<std::string> outsideSiteFolder;
    // Entries of the list left out by the exclude patterns: they have no job. The remote
    // paths they would have gone to.
    std::size_t excluded = 0;
    std::vector<std::string> excludedPaths;
    std::vector<std::string> excludedEntries;  // those entries, as listed
    // Files never published, whatever the list says (the user's keys and the like): they
    // have no job either.
    struct LeftOut {
        std::string localPath;
        std::string reason;      // "holds a private key", ...
        std::string remotePath;  // where it would have gone, when that was known
    };
    std::vector<LeftOut> leftOut;
};

// Sentences for the user to see before the run: the entries outside the site folder,
// which go under bare names, how many the exclude patterns left out, and one for each
// file left out as a secret.
std::vector<std::string> planNotices(const PublishPlan& plan);

// Whether the entry names a folder that stays a folder: a path ending in "/". At each run
// planSite publishes the files under it, gathered anew.
bool isFolderEntry(std::string_view entry);

// The name under which an entry is stored: the text after its last '/'; an entry without
// one is its own name, and one that ends in '/' gives an empty name. A backslash is a
// character of the name, as it is in a Linux file name.
std::string remoteNameOf(const std::string& entry);

// The remote path of a name: `publishDirectory` + "/" + name, or the name alone when the
// directory is empty. The directory is used exactly as typed.
std::string remotePathOf(const std::string& publishDirectory, const std::string& name);

// The plan for the publish list: one job per entry, in list order, each sent under its
// bare name. Here and in planSite, a file that SecretFiles::user() names gets no job and
// is listed as left out.
PublishPlan planPublish(const PathList& publishList, const std::string& publishDirectory);

// The deepest local folder that holds every entry of the list ("/" at the least, for
// absolute paths); empty when there is none (no entries, or entries without a folder).
std::string deepestCommonFolder(const PathList& publishList);

// The entry's path below `siteFolder`, its segments joined by "/" ("." and empty segments
// left out); nothing when the entry is not under that folder or climbs out with "..".
std::optional<std::string> pathBelow(const std::string& siteFolder, const std::string& entry);

// The remote folders to make for a file's folder, parents first: "www/img/x" gives "www",
// "www/img", "www/img/x"; a leading "/" is kept, and empty segments make no folder.
std::vector<std::string> foldersToMake(const std::string& remoteFolder);

// The plan for a destination with its settings. With kept folders, each entry under the
// site folder keeps its path below it, and every job names the folder to make; the others
// keep their bare names and are listed in the plan. A folder entry stands for the files
// under it, gathered at each run, which then go as entries of their own (their folders
// kept below the site folder like any other). Entries that the exclude patterns
// (the defaults, then the settings') match get no job. The site folder and the entries are
// compared as real paths (links resolved, each entry's folder once), an entry keeping its
// own last name. With changed files only, a job is Unchanged when its remote path
// has a record whose stamp matches the file's, or whose size and content hash match it
// (the content is read only then); an entry that shares its remote path with another is
// always sent, so the later one still ends up on the server.
PublishPlan planSite(const PathList& publishList, const std::string& publishDirectory,
                     const SiteSettings& settings, const RecordedFiles& recorded);
PublishPlan planSite(const PathList& publishList, const std::string& publishDirectory,
                     const SiteSettings& settings, const RecordedIndex& recorded);

// For each job that `counts`: the nearest earlier job that counts with the same remote
// path; kNoEarlierJob for the first of its path and for the jobs that do not count. A
// large site has a path per job, so this costs a few bytes a job where a table of the
// paths would hold them all again.
inline constexpr std::size_t kNoEarlierJob = static_cast<std::size_t>(-1);
template <typename Counts>
std::vector<std::size_t> earlierOfSamePath(const std::vector<PublishJob>& jobs, Counts counts);
// Whether each job shares its remote path with another job that counts.
std::vector<bool> sharedPaths(const std::vector<std::size_t>& earlier);
std::vector<std::size_t> earlierOfSamePath(const std::vector<PublishJob>& jobs,
                                           const std::vector<bool>& counts);

template <typename Counts>
std::vector<std::size_t> earlierOfSamePath(const std::vector<PublishJob>& jobs, Counts counts) {
    std::vector<bool> counted(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        counted[i] = counts(jobs[i]);
    }
    return earlierOfSamePath(jobs, counted);
}

class CFtpConnection;
class TransferControl;
struct UploadResult;

// Sends the job's file to its remote path, under a temporary name first when asked.
UploadResult sendFile(CFtpConnection& connection, const PublishJob& job, TransferControl& control,
                      bool temporaryName);
