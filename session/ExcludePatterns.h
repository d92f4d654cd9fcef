// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Files that are never published, as patterns in the style of .gitignore, matched against
// a path relative to a base folder (the site folder, or the folder being added):
// - "*" matches anything but "/", "?" one character but "/", "[a-z]" one of a set; a
//   backslash takes the next character as it is. Wildcards match a leading "." too.
// - A pattern with a "/" at its start or in its middle is matched against the whole
//   relative path ("/private/", "doc/*.txt"); one without is matched against the name at
//   any depth ("*.psd").
// - A trailing "/" matches folders only, and so everything below them ("drafts/").
// - "**/" at the start matches in any folder, "/**" at the end everything inside, and
//   "/**/" in the middle zero or more folders ("**/*.map", "a/**/b").
// - "!" at the start takes back an earlier exclusion of the same path; a file whose folder
//   is excluded cannot be taken back. The last pattern that matches decides.
// - Blank patterns and those that begin with "#" are ignored.
class ExcludePatterns {
public:
    ExcludePatterns() = default;
    explicit ExcludePatterns(const std::vector<std::string>& patterns);

    // What is never wanted on a web server: version control folders, desktop litter,
    // editor backups, and this program's own temporary uploads.
    static const std::vector<std::string>& defaultPatterns();
    // The defaults, then `more` (which may take a default back with "!").
    static ExcludePatterns withDefaults(const std::vector<std::string>& more = {});

    // Whether the file (or folder, with `isFolder`) at `relative` (its path below the base,
    // "/"-separated, without a leading "/") is excluded, a folder above it included.
    bool excludes(std::string_view relative, bool isFolder = false) const;
    // The path itself only, its folders taken as not excluded (for a walk that has already
    // looked at each folder on the way).
    bool excludesItself(std::string_view relative, bool isFolder) const;

    bool empty() const { return m_patterns.empty(); }

private:
    struct Pattern {
        std::string glob;  // without "!", a leading "/" or a trailing "/"
        bool negated = false;
        bool folderOnly = false;
        bool anchored = false;  // matched against the whole path, not the last name
    };
    static bool matches(const Pattern& p, std::string_view relative, bool isFolder);

    std::vector<Pattern> m_patterns;
};
