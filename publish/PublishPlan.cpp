// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/PublishPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "platform/SecretFiles.h"
#include "platform/TemporaryUpload.h"
#include "session/ExcludePatterns.h"
#include "session/FolderFiles.h"

namespace {

// stat() of files that come folder by folder, each looked up in its folder, kept open,
// instead of along its whole path again: a large site's plan is mostly these lookups.
class FolderStat {
public:
    FolderStat() = default;
    ~FolderStat() { close(); }
    FolderStat(const FolderStat&) = delete;
    FolderStat& operator=(const FolderStat&) = delete;

    int of(const std::string& path, struct stat& status) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
            return ::stat(path.c_str(), &status);
        }
        const std::string_view folder(path.data(), slash);
        if (m_fd < 0 || folder != m_folder) {
            close();
            m_folder.assign(folder);
            m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (m_fd < 0) {
            return ::stat(path.c_str(), &status);
        }
        return ::fstatat(m_fd, path.c_str() + slash + 1, &status, 0);
    }

private:
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    std::string m_folder;
    int m_fd = -1;
};

// The job for an entry under its bare name, with the local file's stamp.
PublishJob flatJob(std::string entry, const std::string& publishDirectory,
                   FolderStat* folders = nullptr) {
    PublishJob job;
    job.localPath = std::move(entry);
    const std::string name = remoteNameOf(job.localPath);
    job.remotePath = remotePathOf(publishDirectory, name);
    job.namesFile = !name.empty();
    // The size is for the progress shown; the upload itself takes the file as it is
    // when it opens it.
    struct stat status {};
    const int got = folders != nullptr ? folders->of(job.localPath, status)
                                       : ::stat(job.localPath.c_str(), &status);
    if (got == 0 && S_ISREG(status.st_mode)) {
        job.size = static_cast<std::uint64_t>(status.st_size);
        job.stamp =
            FileStamp{job.size, static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                    status.st_mtim.tv_nsec};
    }
    return job;
}

// The folder without trailing slashes; "/" stays itself.
std::string_view trimmedFolder(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    return folder;
}

// The real path of a folder (no link, "." or ".." in it); the folder as given when it
// cannot be resolved (it is missing, or unreadable on the way).
std::string realFolder(const std::string& folder) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) {
        return folder;
    }
    std::string resolved = real;
    std::free(real);
    return resolved;
}

// Entries as real paths, their folders resolved once each: an entry's own name is kept,
// so that an entry which is itself a link keeps the name it was listed under.
class RealEntries {
public:
    std::string of(const std::string& entry) {
        const auto slash = entry.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : entry.substr(0, slash);
        auto [found, added] = m_folders.try_emplace(folder);
        if (added) {
            found->second = realFolder(folder);
        }
        const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
        return found->second == "/" ? "/" + name : found->second + "/" + name;
    }

private:
    std::unordered_map<std::string, std::string> m_folders;
};

// The deepest folder holding the `count` paths that `at` gives.
template <typename At>
std::string commonFolderOf(int count, At at) {
    std::vector<std::string_view> common;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const std::string& entry = at(i);
        const auto slash = entry.rfind('/');
        if (slash == std::string::npos) {
            return {};
        }
        const auto segments = pathSegments(std::string_view(entry).substr(0, slash));
        if (first) {
            common = segments;
            first = false;
            continue;
        }
        std::size_t same = 0;
        while (same < common.size() && same < segments.size() && common[same] == segments[same]) {
            ++same;
        }
        common.resize(same);
    }
    if (common.empty()) {
        return {};  // no entries, or no folder that holds them all
    }
    if (common.size() == 1 && common.front().empty()) {
        return "/";  // absolute paths that share only the root
    }
    std::string folder;
    for (std::size_t i = 0; i < common.size(); ++i) {
        folder += (i == 0 ? "" : "/") + std::string(common[i]);
    }
    return folder;
}

// The list with each folder entry (a path ending in "/", or naming a folder) replaced by
// the files under it, gathered now as Add Folder gathers them (hidden files left out,
// links followed inside it, each real folder once). A folder entry that cannot be read
// stays as it is, and its job fails as one that names no file.
std::vector<std::string> expandedEntries(const PathList& publishList) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<std::size_t>(publishList.count()));
    static const ExcludePatterns defaults = ExcludePatterns::withDefaults();
    for (int i = 0; i < publishList.count(); ++i) {
        const std::string& entry = publishList.at(i);
        // A folder on disk is a folder entry whether or not the list ends it in "/": sent
        // as a file it could only fail.
        struct stat status {};
        if (isFolderEntry(entry) ||
            (::stat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode))) {
            FolderFiles found = filesUnder(entry, false, nullptr, &defaults);
            if (found.found && entries.empty()) {
                entries = std::move(found.files);  // a site folder's thousands, not copied
                continue;
            }
            if (found.found) {
                std::move(found.files.begin(), found.files.end(), std::back_inserter(entries));
                continue;
            }
        }
        entries.push_back(entry);
    }
    // Held beside the whole plan while it is made: no room to spare in it.
    entries.shrink_to_fit();
    return entries;
}

// earlierOfSamePath, with each job kept as a Key of its path's hash and its index.
template <typename Key>
std::vector<std::size_t> earlierBy(const std::vector<PublishJob>& jobs,
                                   const std::vector<bool>& counts) {
    constexpr bool packed = std::is_same_v<Key, std::uint64_t>;
    const auto keyOf = [](std::size_t hash, std::size_t index) {
        if constexpr (packed) {
            return (static_cast<std::uint64_t>(hash & 0xffffffffu) << 32) | index;
        } else {
            return Key(hash, index);
        }
    };
    const auto hashOf = [](const Key& key) {
        if constexpr (packed) {
            return key >> 32;
        } else {
            return key.first;
        }
    };
    const auto indexOf = [](const Key& key) -> std::size_t {
        if constexpr (packed) {
            return static_cast<std::size_t>(key & 0xffffffffu);
        } else {
            return key.second;
        }
    };
    std::vector<Key> byHash;
    byHash.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (counts[i]) {
            byHash.push_back(keyOf(std::hash<std::string_view>()(jobs[i].remotePath), i));
        }
    }
    std::sort(byHash.begin(), byHash.end());
    std::vector<std::size_t> earlier(jobs.size(), kNoEarlierJob);
    for (std::size_t start = 0, end = 0; start < byHash.size(); start = end) {
        end = start + 1;
        while (end < byHash.size() && hashOf(byHash[end]) == hashOf(byHash[start])) {
            ++end;
        }
        for (std::size_t k = start + 1; k < end; ++k) {
            const std::string& path = jobs[indexOf(byHash[k])].remotePath;
            for (std::size_t m = k; m-- > start;) {
                if (jobs[indexOf(byHash[m])].remotePath == path) {
                    earlier[indexOf(byHash[k])] = indexOf(byHash[m]);
                    break;
                }
            }
        }
    }
    return earlier;
}

}  // namespace

std::string PublishJob::remoteFolder() const {
    const auto slash = remotePath.rfind('/');
    return !makesFolder || slash == std::string::npos ? std::string() : remotePath.substr(0, slash);
}

bool isFolderEntry(std::string_view entry) {
    return entry.size() > 1 && entry.ends_with('/');
}

std::string remoteNameOf(const std::string& entry) {
    const auto last = entry.rfind('/');
    return last == std::string::npos ? entry : entry.substr(last + 1);
}

std::string remotePathOf(const std::string& publishDirectory, const std::string& name) {
    return publishDirectory.empty() ? name : publishDirectory + "/" + name;
}

PublishPlan planPublish(const PathList& publishList, const std::string& publishDirectory) {
    PublishPlan plan;
    plan.jobs.reserve(static_cast<std::size_t>(publishList.count()));
    const SecretFiles secrets = SecretFiles::user();
    for (int i = 0; i < publishList.count(); ++i) {
        if (auto why = secrets.reasonFor(publishList.at(i))) {
            plan.leftOut.push_back({publishList.at(i), std::move(*why), {}});
            continue;
        }
        PublishJob job = flatJob(publishList.at(i), publishDirectory);
        plan.totalBytes += job.size;
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

std::string deepestCommonFolder(const PathList& publishList) {
    return commonFolderOf(publishList.count(),
                          [&](int i) -> const std::string& { return publishList.at(i); });
}

std::optional<std::string> pathBelow(const std::string& siteFolder, const std::string& entry) {
    const std::string_view folder = trimmedFolder(siteFolder);
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string_view rest(entry);
    if (folder == "/") {
        if (!rest.starts_with('/')) {
            return std::nullopt;
        }
        rest.remove_prefix(1);
    } else {
        if (!rest.starts_with(folder) || rest.size() <= folder.size() ||
            rest[folder.size()] != '/') {
            return std::nullopt;
        }
        rest.remove_prefix(folder.size() + 1);
    }
    std::string below;
    for (const std::string_view segment : pathSegments(rest)) {
        if (segment == "..") {
            return std::nullopt;
        }
        if (segment.empty() || segment == ".") {
            continue;
        }
        below += (below.empty() ? "" : "/") + std::string(segment);
    }
    if (below.empty()) {
        return std::nullopt;
    }
    if (rest.ends_with('/')) {
        below += '/';  // names a folder: the job fails as it does under a bare name
    }
    return below;
}

std::vector<std::string> foldersToMake(const std::string& remoteFolder) {
    std::vector<std::string> folders;
    for (std::size_t end = remoteFolder.find('/', 1);; end = remoteFolder.find('/', end + 1)) {
        const std::string prefix = remoteFolder.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && prefix != "." &&
            (folders.empty() || folders.back() != prefix)) {
            folders.push_back(prefix);
        }
        if (end == std::string::npos) {
            return folders;
        }
    }
}

PublishPlan planSite(const PathList& publishList, const std::string& publishDirectory,
                     const SiteSettings& settings, const RecordedFiles& recorded) {
    return planSite(publishList, publishDirectory, settings, RecordedIndex(recorded));
}

PublishPlan planSite(const PathList& publishList, const std::string& publishDirectory,
                     const SiteSettings& settings, const RecordedIndex& recorded) {
    // Each entry goes into its job at once, so that the entries are not held beside the
    // jobs' remote paths; the jobs left out by the patterns are dropped as the plan is made.
    std::vector<PublishJob> jobs;
    {
        std::vector<std::string> entries = expandedEntries(publishList);
        jobs.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            jobs[i].localPath = std::move(entries[i]);
        }
    }
    const int count = static_cast<int>(jobs.size());
    // With kept folders the site folder and the entries are compared as real paths, so
    // that a link on the way to either (a site folder given through a link, an entry
    // added through one) cannot put an entry outside and flatten its name. With a site
    // folder given, each entry is resolved as it is planned instead of all of them first.
    RealEntries resolve;
    std::vector<std::string> real;
    if (settings.keepFolders && settings.siteFolder.empty()) {
        real.reserve(jobs.size());
        for (const PublishJob& job : jobs) {
            real.push_back(resolve.of(job.localPath));
        }
    }
    PublishPlan plan;
    if (settings.keepFolders) {
        plan.siteFolder = settings.siteFolder.empty()
                              ? commonFolderOf(static_cast<int>(real.size()),
                                               [&](int i) -> const std::string& { return real[i]; })
                              : realFolder(std::string(trimmedFolder(settings.siteFolder)));
    }
    // The patterns see a file's path below the site folder (without kept folders, below
    // the deepest folder holding every entry), or its name alone when it is not below it.
    const ExcludePatterns exclude = ExcludePatterns::withDefaults(settings.exclude);
    const SecretFiles secrets = SecretFiles::user();
    RealEntries places;
    const std::string flatBase =
        settings.keepFolders ? "" : commonFolderOf(count, [&](int i) -> const std::string& {
            return jobs[static_cast<std::size_t>(i)].localPath;
        });
    std::size_t kept = 0;
    FolderStat folders;
    for (int i = 0; i < count; ++i) {
        std::string& entry = jobs[static_cast<std::size_t>(i)].localPath;
        const std::string realEntry = !settings.keepFolders ? std::string()
                                      : real.empty()        ? resolve.of(entry)
                                                            : real[static_cast<std::size_t>(i)];
        const auto below = settings.keepFolders ? pathBelow(plan.siteFolder, realEntry)
                                                : pathBelow(flatBase, entry);
        const bool folder = below ? below->ends_with('/') : entry.ends_with('/');
        std::string seen = below ? *below : remoteNameOf(entry);
        if (seen.ends_with('/')) {
            seen.pop_back();
        }
        if (!seen.empty() && exclude.excludes(seen, folder)) {
            ++plan.excluded;
            if (!folder) {
                plan.excludedPaths.push_back(
                    remotePathOf(publishDirectory,
                                 settings.keepFolders && below ? *below : remoteNameOf(entry)));
            }
            plan.excludedEntries.push_back(entry);
            continue;
        }
        // Where a file lies is told from its real folder here; what it holds, and where a
        // link leads, only for the files that are sent (below), so that planning files
        // known to be unchanged reads none of them.
        if (auto why =
                secrets.reasonForPlace(settings.keepFolders ? realEntry : places.of(entry))) {
            plan.leftOut.push_back(
                {entry, std::move(*why),
                 remotePathOf(publishDirectory,
                              settings.keepFolders && below ? *below : remoteNameOf(entry))});
            continue;
        }
        PublishJob job = flatJob(std::move(entry), publishDirectory, &folders);
        if (settings.keepFolders) {
            if (below) {
                job.remotePath = remotePathOf(publishDirectory, *below);
                job.namesFile = !below->ends_with('/');
            } else {
                plan.outsideSiteFolder.push_back(job.localPath);
            }
            job.makesFolder = true;
        }
        jobs[kept++] = std::move(job);
    }
    jobs.resize(kept);
    plan.jobs = std::move(jobs);
    real = {};
    const std::vector<bool> shared =
        settings.changedOnly
            ? sharedPaths(earlierOfSamePath(plan.jobs, [](const PublishJob&) { return true; }))
            : std::vector<bool>();
    std::vector<bool> secret;  // per job, once a secret is found: left out
    for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
        PublishJob& job = plan.jobs[j];
        if (settings.changedOnly && job.namesFile && job.stamp && !shared[j]) {
            if (const RecordedFile* found = recorded.find(job.remotePath)) {
                const RecordedFile& record = *found;
                if (record.stamp == *job.stamp) {
                    job.action = PublishJob::Action::Unchanged;
                } else if (record.stamp.size == job.stamp->size) {
                    // Same size, another time: only the content can tell.
                    job.hash = hashOfFile(job.localPath, *job.stamp);
                    if (job.hash == record.hash) {
                        job.action = PublishJob::Action::Unchanged;
                        job.refreshRecord = true;
                    }
                }
            }
        }
        if (job.action == PublishJob::Action::Send && job.namesFile) {
            if (auto why = secrets.reasonFor(job.localPath)) {
                plan.leftOut.push_back({job.localPath, std::move(*why), job.remotePath});
                secret.resize(plan.jobs.size(), false);
                secret[j] = true;
                continue;
            }
        }
        if (job.action == PublishJob::Action::Send) {
            plan.totalBytes += job.size;
        }
    }
    if (!plan.leftOut.empty()) {
        std::size_t next = 0;
        for (std::size_t j = 0; j < plan.jobs.size(); ++j) {
            if (j < secret.size() && secret[j]) {
                continue;
            }
            if (next != j) {
                plan.jobs[next] = std::move(plan.jobs[j]);
            }
            ++next;
        }
        plan.jobs.resize(next);
    }
    return plan;
}

std::vector<std::string> planNotices(const PublishPlan& plan) {
    std::vector<std::string> notices;
    const std::vector<std::string>& outside = plan.outsideSiteFolder;
    const std::string folder = plan.siteFolder.empty() ? "(none)" : plan.siteFolder;
    if (outside.size() == 1) {
        notices.push_back("1 file is outside the site folder " + folder +
                          " and goes under its bare name: " + outside.front());
    } else if (outside.size() > 1) {
        notices.push_back(std::to_string(outside.size()) + " files are outside the site folder " +
                          folder + " and go under their bare names; the first is " +
                          outside.front());
    }
    if (plan.excluded > 0) {
        notices.push_back(std::to_string(plan.excluded) +
                          (plan.excluded == 1 ? " entry is" : " entries are") +
                          " left out by the exclude patterns.");
    }
    for (const PublishPlan::LeftOut& left : plan.leftOut) {
        notices.push_back(left.localPath + " left out: " + left.reason);
    }
    return notices;
}

UploadResult sendFile(CFtpConnection& connection, const PublishJob& job, TransferControl& control,
                      bool temporaryName) {
    return temporaryName
               ? putFileViaTemporaryName(connection, job.localPath, job.remotePath, &control)
               : connection.PutFile(job.localPath, job.remotePath, &control);
}

std::vector<std::size_t> earlierOfSamePath(const std::vector<PublishJob>& jobs,
                                           const std::vector<bool>& counts) {
    // The jobs by the hash of their path, then in list order: equal paths are neighbours,
    // and so, now and then, are paths whose hashes collide. A job fits in 32 bits beside
    // 32 bits of its hash; a larger list takes the whole of both.
    if (jobs.size() > std::numeric_limits<std::uint32_t>::max()) {
        return earlierBy<std::pair<std::size_t, std::size_t>>(jobs, counts);
    }
    return earlierBy<std::uint64_t>(jobs, counts);
}

std::vector<bool> sharedPaths(const std::vector<std::size_t>& earlier) {
    std::vector<bool> shared(earlier.size(), false);
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (earlier[i] != kNoEarlierJob) {
            shared[i] = true;
            shared[earlier[i]] = true;
        }
    }
    return shared;
}
