// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the exclude patterns, as sites.toml or --exclude give them: each
// line a pattern, or, after ">", a path to match (a folder's path ends in "/"). What must
// always hold: below an excluded folder everything is excluded; patterns taken back as
// comments exclude nothing; and any name, escaped, is a pattern that excludes that name at
// the top (anchored), at any depth (bare) and under any folders ("**/").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/ExcludePatterns.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The name with every character a pattern gives a meaning to taken as it is.
std::string escaped(std::string_view name) {
    std::string glob;
    for (const char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '!' || c == '#') {
            glob += '\\';
        }
        glob += c;
    }
    return glob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> patterns;
    std::vector<std::string> paths;
    for (std::string& line : linesOf(bytes)) {
        if (line.starts_with('>')) {
            paths.push_back(line.substr(1));
        } else {
            patterns.push_back(std::move(line));
        }
    }
    const ExcludePatterns exclude(patterns);
    const ExcludePatterns withDefaults = ExcludePatterns::withDefaults(patterns);
    std::vector<std::string> comments;
    for (const std::string& p : patterns) {
        comments.push_back("#" + p);
    }
    check(ExcludePatterns(comments).empty(), "comments are no patterns");

    for (std::string path : paths) {
        const bool isFolder = path.ends_with('/');
        while (path.ends_with('/')) {
            path.pop_back();
        }
        if (path.empty() || path.starts_with('/') || path.find("//") != std::string::npos) {
            continue;  // not a path below the base
        }
        for (const ExcludePatterns* e : {&exclude, &withDefaults}) {
            const bool excluded = e->excludes(path, isFolder);
            (void)e->excludesItself(path, isFolder);
            if (excluded && isFolder) {
                check(e->excludes(path + "/x", false) && e->excludes(path + "/x/y", true),
                      "everything below an excluded folder is excluded");
            }
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        check(ExcludePatterns({"/" + escaped(name)}).excludes(name, isFolder),
              "an escaped name excludes itself at the top");
        check(ExcludePatterns({escaped(name)}).excludes(path, isFolder),
              "an escaped name excludes itself at any depth");
        check(ExcludePatterns({"**/" + escaped(name)}).excludes("a/b/" + name, isFolder),
              "an escaped name excludes itself under any folders");
        check(!ExcludePatterns({escaped(name), "!" + escaped(name)}).excludes(name, isFolder),
              "an exclusion taken back");
    }
    return 0;
}
