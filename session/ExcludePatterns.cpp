// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/ExcludePatterns.h"

#include <fnmatch.h>

#include "session/PathList.h"

namespace {

// Parses exclusion lines once, in the constructor, and then answers for a path by going through
// the patterns in order. excludes tests the folders above the path from the top, then the path
// itself, each through excludesItself, where the last matching pattern decides. matches compares
// an unanchored glob with the last name only and an anchored one segment by segment. Both ways end
// here with a single segment, so no wildcard can cross a "/".
bool segmentMatches(std::string_view glob, std::string_view name) {
    // fnmatch(3) gives the wildcards, sets and backslash escapes; without FNM_PERIOD a
    // leading "." is matched as git matches it.
    return ::fnmatch(std::string(glob).c_str(), std::string(name).c_str(), 0) == 0;
}

// The glob's segments from g against the path's from p, "**" standing for any number of
// segments. Each pair (g, p) is worked out once, in `known`: tried afresh, a pattern with
// several "**" takes time exponential in their number on a deep path.
bool segmentsMatch(const std::vector<std::string_view>& glob, std::size_t g,
                   const std::vector<std::string_view>& path, std::size_t p,
                   std::vector<signed char>& known) {
    signed char& answer = known[g * (path.size() + 1) + p];
    if (answer < 0) {
        bool matched = false;
        if (g == glob.size()) {
            matched = p == path.size();
        } else if (glob[g] == "**") {
            for (std::size_t skip = p; skip <= path.size() && !matched; ++skip) {
                matched = segmentsMatch(glob, g + 1, path, skip, known);
            }
        } else {
            matched = p < path.size() && segmentMatches(glob[g], path[p]) &&
                      segmentsMatch(glob, g + 1, path, p + 1, known);
        }
        answer = matched ? 1 : 0;
    }
    return answer == 1;
}

bool segmentsMatch(const std::vector<std::string_view>& glob,
                   const std::vector<std::string_view>& path) {
    std::vector<signed char> known((glob.size() + 1) * (path.size() + 1), -1);
    return segmentsMatch(glob, 0, path, 0, known);
}

}  // namespace

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
    for (std::string_view text : patterns) {
        if (text.empty() || text.starts_with('#')) {
            continue;
        }
        Pattern p;
        if (text.starts_with('!')) {
            p.negated = true;
            text.remove_prefix(1);
        }
        if (text.ends_with('/') && !text.ends_with("\\/")) {
            p.folderOnly = true;
            while (text.ends_with('/')) {
                text.remove_suffix(1);
            }
        }
        // Looked for after the trailing "/" is gone but before the leading one goes: "drafts/"
        // stays unanchored, while "/private/" becomes anchored with the glob "private".
        p.anchored = text.find('/') != std::string_view::npos;
        while (text.starts_with('/')) {
            text.remove_prefix(1);
        }
        // A lone "/" or "!" ends up here with nothing left to match.
        if (text.empty()) {
            continue;
        }
        p.glob = std::string(text);
        m_patterns.push_back(std::move(p));
    }
}

const std::vector<std::string>& ExcludePatterns::defaultPatterns() {
    static const std::vector<std::string> kDefaults{
        ".git/", ".svn/", ".hg/", ".DS_Store", "Thumbs.db", "*~", "*.swp", ".*.quarvel-*.tmp"};
    return kDefaults;
}

ExcludePatterns ExcludePatterns::withDefaults(const std::vector<std::string>& more) {
    std::vector<std::string> all = defaultPatterns();
    all.insert(all.end(), more.begin(), more.end());
    return ExcludePatterns(all);
}

bool ExcludePatterns::matches(const Pattern& p, std::string_view relative, bool isFolder) {
    if (p.folderOnly && !isFolder) {
        return false;
    }
    if (!p.anchored) {
        const auto slash = relative.rfind('/');
        return segmentMatches(
            p.glob, slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    }
    return segmentsMatch(pathSegments(p.glob), pathSegments(relative));
}

bool ExcludePatterns::excludesItself(std::string_view relative, bool isFolder) const {
    bool excluded = false;
    for (const Pattern& p : m_patterns) {
        // Only a pattern that would change the verdict is matched: a "!" one while excluded, a
        // plain one while not. The result is still that of the last match.
        if (p.negated == excluded && matches(p, relative, isFolder)) {
            excluded = !p.negated;
        }
    }
    return excluded;
}

bool ExcludePatterns::excludes(std::string_view relative, bool isFolder) const {
    if (m_patterns.empty()) {
        return false;
    }
    // Folders first, from the top: a file below an excluded folder stays excluded.
    for (auto slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1)) {
        // For "a/b/c.txt" this tests "a" and then "a/b", both as folders.
        if (excludesItself(relative.substr(0, slash), true)) {
            return true;
        }
    }
    return excludesItself(relative, isFolder);
}
