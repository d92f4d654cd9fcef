// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FolderFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "session/ExcludePatterns.h"

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

class Walk {
public:
    Walk(std::string root, bool includeHidden, FolderWalkControl* control,
         const ExcludePatterns* exclude, FolderFiles& out)
        : m_root(std::move(root)),
          m_includeHidden(includeHidden),
          m_control(control),
          m_exclude(exclude),
          m_out(out) {}

    // Reads the folder named `shown` and every real folder below it, then the folders that
    // links lead to, each once: however links cross between folders, the walk reads no
    // more folders than there are.
    void run(const std::string& shown) {
        m_shownRoot = shown;
        folder(shown);
        while (!m_links.empty() && !cancelled()) {
            const std::string path = std::move(m_links.back());
            m_links.pop_back();
            link(path);
        }
    }

private:
    bool cancelled() {
        if (m_control != nullptr && m_control->cancel.load(std::memory_order_relaxed)) {
            m_out.cancelled = true;
        }
        return m_out.cancelled;
    }

    // False when the folder was read already (or cannot be looked at).
    bool firstVisit(const std::string& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            return false;
        }
        return m_visited.emplace(info.st_dev, info.st_ino).second;
    }

    // Whether the patterns leave out `path`, a name below the folder added.
    bool excluded(const std::string& path, bool isFolder) const {
        if (m_exclude == nullptr || path.size() <= m_shownRoot.size()) {
            return false;
        }
        const std::size_t skip = m_shownRoot.size() + (m_shownRoot.ends_with('/') ? 0 : 1);
        return m_exclude->excludesItself(std::string_view(path).substr(skip), isFolder);
    }

    void folder(const std::string& shown) {
        if (excluded(shown, true) || !firstVisit(shown)) {
            return;
        }
        std::error_code ec;
        fs::directory_iterator it(shown, ec);
        if (ec) {
            m_out.unreadable.push_back(shown);
            return;
        }
        for (; it != fs::directory_iterator() && !cancelled(); it.increment(ec)) {
            entry(*it, shown);
        }
        if (ec) {
            m_out.unreadable.push_back(shown);  // stopped part-way
        }
    }

    // The entry's own type (a link as a link) as the folder's listing gave it, where it gave
    // one: symlink_status() would look at every file again.
    static fs::file_type listedType(const fs::directory_entry& entry, std::error_code& ec) {
        if (entry.is_symlink(ec)) {
            return fs::file_type::symlink;
        }
        if (ec) {
            return fs::file_type::none;
        }
        // Not a link: its status is its own.
        if (entry.is_regular_file(ec)) {
            return fs::file_type::regular;
        }
        if (!ec && entry.is_directory(ec)) {
            return fs::file_type::directory;
        }
        return fs::file_type::unknown;
    }

    void entry(const fs::directory_entry& entry, const std::string& shown) {
        if (m_control != nullptr) {
            m_control->entries.fetch_add(1, std::memory_order_relaxed);
        }
        const std::string name = entry.path().filename().string();
        if (!m_includeHidden && name.starts_with('.')) {
            return;
        }
        const std::string path = join(shown, name);
        std::error_code ec;
        // The type comes with the folder's listing; only links cost a look at their target.
        switch (listedType(entry, ec)) {
            case fs::file_type::regular:
                if (!excluded(path, false)) {
                    m_out.files.push_back(path);
                }
                break;
            case fs::file_type::directory:
                folder(path);
                break;
            case fs::file_type::symlink:
                m_links.push_back(path);  // once every real folder has been read
                break;
            default:
                break;  // FIFOs, sockets, devices, and what could not be looked at
        }
    }

    void link(const std::string& path) {
        std::error_code ec;
        const std::string target = fs::canonical(path, ec).string();
        if (ec || !inside(target)) {
            return;
        }
        const fs::file_status status = fs::status(target, ec);
        if (ec) {
            return;
        }
        if (fs::is_regular_file(status) && !excluded(path, false)) {
            m_out.files.push_back(path);
        } else if (fs::is_directory(status)) {
            folder(path);
        }
    }

    bool inside(const std::string& real) const {
        if (real == m_root) {
            return true;
        }
        return real.starts_with(m_root) && (m_root.ends_with('/') || real[m_root.size()] == '/');
    }

    const std::string m_root;  // the real path of the folder added
    const bool m_includeHidden;
    FolderWalkControl* m_control;
    const ExcludePatterns* m_exclude;
    FolderFiles& m_out;
    std::string m_shownRoot;                      // the folder added, as named
    std::set<std::pair<dev_t, ino_t>> m_visited;  // the folders read
    std::vector<std::string> m_links;             // links met, to follow after the folders
};

}  // namespace

FolderFiles filesUnder(const std::string& folder, bool includeHidden, FolderWalkControl* control,
                       const ExcludePatterns* exclude) {
    FolderFiles out;
    std::string shown = folder;
    while (shown.size() > 1 && shown.ends_with('/')) {
        shown.pop_back();
    }
    std::error_code ec;
    const std::string root = fs::canonical(shown, ec).string();
    if (ec || !fs::is_directory(root, ec)) {
        return out;
    }
    out.found = true;
    Walk(root, includeHidden, control, exclude, out).run(shown);
    return out;
}
