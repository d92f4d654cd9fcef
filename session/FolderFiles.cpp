// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/FolderFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

class Walk {
public:
    Walk(std::string root, bool includeHidden, FolderFiles& out)
        : m_root(std::move(root)), m_includeHidden(includeHidden), m_out(out) {}

    // Reads the folder named `shown`, whose real path (no link in it) is `real`.
    void folder(const std::string& shown, const std::string& real) {
        std::error_code ec;
        fs::directory_iterator it(shown, ec);
        if (ec) {
            m_out.unreadable.push_back(shown);
            return;
        }
        m_chain.push_back(real);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            entry(*it, shown, real);
        }
        if (ec) {
            m_out.unreadable.push_back(shown);  // stopped part-way
        }
        m_chain.pop_back();
    }

private:
    void entry(const fs::directory_entry& entry, const std::string& shown,
               const std::string& real) {
        const std::string name = entry.path().filename().string();
        if (!m_includeHidden && name.starts_with('.')) {
            return;
        }
        const std::string path = join(shown, name);
        std::error_code ec;
        // The type comes with the folder's listing; only links cost a look at their target.
        switch (entry.symlink_status(ec).type()) {
            case fs::file_type::regular:
                m_out.files.push_back(path);
                break;
            case fs::file_type::directory:
                folder(path, join(real, name));
                break;
            case fs::file_type::symlink:
                link(path);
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
        if (fs::is_regular_file(status)) {
            m_out.files.push_back(path);
        } else if (fs::is_directory(status) &&
                   std::find(m_chain.begin(), m_chain.end(), target) == m_chain.end()) {
            folder(path, target);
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
    FolderFiles& m_out;
    std::vector<std::string> m_chain;  // real paths of the folders being read, outermost first
};

}  // namespace

FolderFiles filesUnder(const std::string& folder, bool includeHidden) {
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
    Walk(root, includeHidden, out).folder(shown, root);
    return out;
}
