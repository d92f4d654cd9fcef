// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the site settings reader as the file sites.toml, and loads the
// settings of each destination the file names. What must always hold: settings loaded
// without a problem are within range (1 to 8 connections, no limit or at least 1K a
// second); and settings saved for a destination into a file that could be used load back
// as the same settings without a problem (a file with a key that is no setting stays
// unusable: saving keeps what it cannot read for the user to mend).
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RateLimit.h"
#include "publish/SiteSettingsFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The destinations the file's [[site]] tables name, as far as toml++ reads them, and one
// it does not name.
std::vector<Destination> destinationsOf(std::string_view bytes) {
    std::vector<Destination> named;
    try {
        const toml::table root = toml::parse(bytes);
        if (const toml::array* sites = root["site"].as_array()) {
            for (const toml::node& node : *sites) {
                if (const toml::table* site = node.as_table(); site != nullptr) {
                    named.push_back({(*site)["server"].value_or(std::string()),
                                     (*site)["user"].value_or(std::string()),
                                     (*site)["directory"].value_or(std::string())});
                }
                if (named.size() == 4) {
                    break;
                }
            }
        }
    } catch (const toml::parse_error&) {
    }
    named.push_back({"ftp.example.com", "alice", "www"});
    return named;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SiteSettingsFile file(folder.path);
    const std::vector<Destination> destinations = destinationsOf(bytes);

    writePrivate(file.path(), bytes);
    std::vector<SiteSettingsFile::Loaded> loaded;
    for (const Destination& d : destinations) {
        loaded.push_back(file.load(d));
        const SiteSettings& s = loaded.back().settings;
        check(loaded.back().problem ||
                  (s.connections >= kMinConnections && s.connections <= kMaxConnections),
              "1 to 8 connections");
        check(loaded.back().problem || s.limitRate == 0 || s.limitRate >= kLeastRateLimit,
              "no limit, or at least 1K a second");
    }

    // What a dialog would save back: the first destination's settings as loaded.
    const Destination& first = destinations.front();
    SiteSettings settings = loaded.front().settings;
    if (!loaded.front().problem && !file.save(first, settings)) {
        const SiteSettingsFile::Loaded again = file.load(first);
        check(!again.problem, "saved settings load without a problem");
        check(again.settings == settings, "saved settings load back the same");
        struct stat info {};
        check(::stat(file.path().c_str(), &info) == 0 && (info.st_mode & 0777) == 0600,
              "the file private to the user");
    }
    ::unlink((file.path() + ".damaged").c_str());
    return 0;
}
