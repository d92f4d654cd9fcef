// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/SiteSettingsFile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/PrivateFile.h"
#include "platform/RateLimit.h"

namespace {

// Loads and saves publishing options in a TOML file, one table per destination. Loading goes
// through parse, which sorts the file into missing, parsed or damaged; readSite then fills the
// settings from the first table whose server, user and directory match. Saving edits that same
// table in the parsed tree, so the other tables travel along unchanged, and the whole tree is
// written out only after its new text has been parsed back and compared. No tree is kept between
// calls: each load or save reads the file afresh.
constexpr char kFileName[] = "sites.toml";
constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;
// The parser drops TOML comments, so save can put this in front every time without doubling it.
// Comments added to the file by hand are lost in the same way.
constexpr char kHeader[] =
    "# Publishing options of each destination (server, user and publish directory),\n"
    "# written by quarvel31.\n\n";

std::string at(const toml::node& node) {
    const auto line = node.source().begin.line;
    return line > 0 ? " (line " + std::to_string(line) + ")" : std::string();
}

// The keys that name a destination; every other key of a [[site]] table is a setting.
constexpr const char* kDestinationKeys[] = {"server", "user", "directory"};

// A [[site]] table as readSite reads it. Every key readSite asks for is a known key: the
// keys it reads are the one key table, and the check for unknown keys goes by them.
class SiteTable {
public:
    SiteTable(const toml::table& table, std::vector<std::string>* asked)
        : m_table(table), m_asked(asked) {}
    const toml::node* get(std::string_view key) const {
        note(key);
        return m_table.get(key);
    }
    toml::node_view<const toml::node> operator[](std::string_view key) const {
        note(key);
        return m_table[key];
    }

private:
    void note(std::string_view key) const {
        if (m_asked != nullptr) {
            m_asked->emplace_back(key);
        }
    }
    const toml::table& m_table;
    std::vector<std::string>* m_asked;
};

bool matches(const toml::table& site, const Destination& d) {
    const auto server = site["server"].value<std::string>();
    const auto user = site["user"].value<std::string>();
    const auto directory = site["directory"].value<std::string>();
    return server && user && directory && normalised({*server, *user, *directory}) == normalised(d);
}

// Reads each known key of a destination's table into `settings`; a key of the wrong type
// or out of range keeps its default and is named in `wrong`.
void readSite(const SiteTable& site, SiteSettings& settings, std::string& wrong) {
    const auto flag = [&](const char* key, bool& value) {
        if (const toml::node* node = site.get(key)) {
            if (const auto* b = node->as_boolean()) {
                value = b->get();
            } else {
                wrong += std::string(wrong.empty() ? "" : ", ") + key + at(*node);
            }
        }
    };
    flag("keep_folders", settings.keepFolders);
    flag("changed_only", settings.changedOnly);
    flag("temporary_names", settings.temporaryNames);
    flag("check_server", settings.checkServer);
    flag("delete_removed", settings.deleteRemoved);
    flag("delete_excluded", settings.deleteExcluded);
    if (const toml::node* node = site.get("max_delete")) {
        const auto* n = node->as_integer();
        if (n != nullptr && n->get() >= 0) {
            settings.maxDelete = static_cast<std::uint64_t>(n->get());
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "max_delete" + at(*node);
        }
    }
    if (const toml::node* node = site.get("site_folder")) {
        if (const auto* s = node->as_string()) {
            settings.siteFolder = s->get();
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "site_folder" + at(*node);
        }
    }
    if (const toml::node* node = site.get("exclude")) {
        const auto* list = node->as_array();
        bool strings = list != nullptr;
        std::vector<std::string> patterns;
        for (const toml::node& pattern : list != nullptr ? *list : toml::array()) {
            if (const auto* s = pattern.as_string()) {
                patterns.push_back(s->get());
            } else {
                strings = false;
            }
        }
        if (strings) {
            settings.exclude = std::move(patterns);
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "exclude" + at(*node);
        }
    }
    if (const toml::node* node = site.get("identity_file")) {
        if (const auto* s = node->as_string()) {
            settings.identityFile = s->get();
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "identity_file" + at(*node);
        }
    }
    if (const toml::node* node = site.get("data_connections")) {
        const auto mode = node->value<std::string>();
        if (mode == "active" || mode == "passive") {
            settings.activeData = mode == "active";
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "data_connections" + at(*node);
        }
    }
    if (const toml::node* node = site.get("ftp_engine")) {
        const auto engine = node->value<std::string>();
        if (engine == "pipelined" || engine == "libcurl") {
            settings.pipelinedFtp = engine == "pipelined";
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "ftp_engine" + at(*node);
        }
    }
    if (const toml::node* node = site.get("limit_rate")) {
        // "500K" as curl takes it, or a number of bytes a second.
        std::optional<std::uint64_t> rate;
        if (const auto* s = node->as_string()) {
            rate = parseRate(s->get());
        } else if (const auto* n = node->as_integer(); n != nullptr && n->get() >= 0) {
            rate = parseRate(std::to_string(n->get()));
        }
        if (rate) {
            settings.limitRate = *rate;
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "limit_rate" + at(*node);
        }
    }
    if (const toml::node* node = site.get("connections")) {
        const auto* n = node->as_integer();
        if (n != nullptr && n->get() >= kMinConnections && n->get() <= kMaxConnections) {
            settings.connections = static_cast<int>(n->get());
        } else {
            wrong += std::string(wrong.empty() ? "" : ", ") + "connections" + at(*node);
        }
    }
}

void writeSite(toml::table& site, const Destination& d, const SiteSettings& s) {
    site.insert_or_assign("server", d.server);
    site.insert_or_assign("user", d.user);
    site.insert_or_assign("directory", d.directory);
    site.insert_or_assign("keep_folders", s.keepFolders);
    site.insert_or_assign("site_folder", s.siteFolder);
    site.insert_or_assign("changed_only", s.changedOnly);
    site.insert_or_assign("data_connections", s.activeData ? "active" : "passive");
    site.insert_or_assign("connections", static_cast<std::int64_t>(s.connections));
    site.insert_or_assign("temporary_names", s.temporaryNames);
    site.insert_or_assign("check_server", s.checkServer);
    site.insert_or_assign("delete_removed", s.deleteRemoved);
    if (s.deleteExcluded) {
        site.insert_or_assign("delete_excluded", true);
    } else {
        site.erase("delete_excluded");
    }
    if (s.maxDelete) {
        site.insert_or_assign("max_delete", static_cast<std::int64_t>(*s.maxDelete));
    } else {
        site.erase("max_delete");
    }
    if (!s.exclude.empty() || site.contains("exclude")) {
        toml::array patterns;
        for (const std::string& pattern : s.exclude) {
            patterns.push_back(pattern);
        }
        site.insert_or_assign("exclude", std::move(patterns));
    }
    if (s.limitRate > 0) {
        site.insert_or_assign("limit_rate", formatRate(s.limitRate));
    } else {
        site.erase("limit_rate");
    }
    if (s.pipelinedFtp) {
        site.insert_or_assign("ftp_engine", "pipelined");
    } else {
        site.erase("ftp_engine");
    }
    if (!s.identityFile.empty()) {
        site.insert_or_assign("identity_file", s.identityFile);
    } else {
        site.erase("identity_file");
    }
}

// Whether `text` holds exactly these settings for the destination.
bool readsBackAs(const std::string& text, const Destination& destination,
                 const SiteSettings& settings) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        return false;
    }
    const toml::array* sites = root["site"].as_array();
    for (const toml::node& node : sites != nullptr ? *sites : toml::array()) {
        if (node.is_table() && matches(*node.as_table(), destination)) {
            SiteSettings read;
            std::string wrong;
            readSite(SiteTable(*node.as_table(), nullptr), read, wrong);
            return wrong.empty() && read == settings;
        }
    }
    return false;
}

// Every key a [[site]] table may hold.
const std::vector<std::string>& knownKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> asked(std::begin(kDestinationKeys), std::end(kDestinationKeys));
        const toml::table empty;
        SiteSettings settings;
        std::string wrong;
        readSite(SiteTable(empty, &asked), settings, wrong);
        return asked;
    }();
    return keys;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A key this program does not know, named with the nearest known one when it looks like a
// slip of the fingers. A misspelt setting would otherwise be left at its default without
// a word, and a misspelt destination key would leave its table matching no destination.
std::string unknownKey(const toml::key& key, const std::vector<std::string>& known) {
    const auto line = key.source().begin.line;
    std::string text = "\"" + std::string(key.str()) + "\"" +
                       (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()) +
                       " is not a setting";
    const auto nearest =
        std::min_element(known.begin(), known.end(), [&key](const auto& a, const auto& b) {
            return editDistance(key.str(), a) < editDistance(key.str(), b);
        });
    if (nearest != known.end() &&
        editDistance(key.str(), *nearest) <= std::max<std::size_t>(2, key.str().size() / 3)) {
        text += "; did you mean \"" + *nearest + "\"?";
    }
    return text;
}

// The first key of the file that is neither "site" nor one of a [[site]] table's known keys.
std::optional<std::string> firstUnknownKey(const toml::table& root) {
    for (const auto& [key, node] : root) {
        if (key.str() != "site") {
            return unknownKey(key, {"site"});
        }
    }
    const toml::array* sites = root["site"].as_array();
    const std::vector<std::string>& known = knownKeys();
    for (const toml::node& site : sites != nullptr ? *sites : toml::array()) {
        for (const auto& [key, node] : *site.as_table()) {
            if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
                return unknownKey(key, known);
            }
        }
    }
    return std::nullopt;
}

// With Missing the root is an empty table, so callers can treat it like a file that names no
// destination.
struct Parsed {
    enum class Status { Missing, Parsed, Damaged };
    Status status = Status::Missing;
    toml::table root;
    std::string why;  // with Damaged
};

Parsed parse(const std::string& path) {
    Parsed parsed;
    const PrivateRead file = readPrivateFile(path, kMaxFileBytes);
    switch (file.status) {
        case PrivateRead::Status::Missing:
            return parsed;
        case PrivateRead::Status::Refused:
        case PrivateRead::Status::Unreadable:
            parsed.status = Parsed::Status::Damaged;
            parsed.why = file.why;
            return parsed;
        case PrivateRead::Status::Read:
            break;
    }
    try {
        parsed.root = toml::parse(file.text, path);
    } catch (const toml::parse_error& e) {
        parsed.status = Parsed::Status::Damaged;
        parsed.why =
            "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return parsed;
    }
    // Without a "site" key the file is still valid. When there is one, this check is what lets
    // load and save dereference as_table() on each element without testing it.
    const toml::node* sites = parsed.root.get("site");
    if (sites != nullptr && !sites->is_array_of_tables()) {
        parsed.status = Parsed::Status::Damaged;
        parsed.why = "\"site\" is not a list of tables" + at(*sites);
        return parsed;
    }
    parsed.status = Parsed::Status::Parsed;
    return parsed;
}

}  // namespace

SiteSettingsFile::SiteSettingsFile(std::string folder) : m_folder(std::move(folder)) {}

std::string SiteSettingsFile::path() const {
    return m_folder + "/" + kFileName;
}

SiteSettingsFile::Loaded SiteSettingsFile::load(const Destination& destination) const {
    Loaded loaded;
    const std::string file = path();
    Parsed parsed = parse(file);
    if (parsed.status == Parsed::Status::Damaged) {
        loaded.problem = "The site settings file " + file + " cannot be used (" + parsed.why + ").";
        return loaded;
    }
    if (const auto unknown = firstUnknownKey(parsed.root)) {
        loaded.problem = "The site settings file " + file + " cannot be used (" + *unknown + ").";
        return loaded;
    }
    const toml::array* sites = parsed.root["site"].as_array();
    if (sites == nullptr) {
        return loaded;
    }
    for (const toml::node& node : *sites) {
        const toml::table& site = *node.as_table();
        if (!matches(site, destination)) {
            continue;
        }
        loaded.found = true;
        std::string wrong;
        readSite(SiteTable(site, nullptr), loaded.settings, wrong);
        if (!wrong.empty()) {
            loaded.problem = "The site settings file " + file +
                             " holds values that cannot be used (" + wrong + ").";
        }
        break;
    }
    return loaded;
}

std::optional<std::string> SiteSettingsFile::save(const Destination& destination,
                                                  const SiteSettings& settings) const {
    const std::string file = path();
    const auto failed = [&file](const std::string& why) {
        return "The site settings could not be saved in " + file + " (" + why + ").";
    };
    // Both limits are checked before the file is touched, so refused settings leave it as it was.
    // A limit of 0 passes, as it means none.
    if (settings.connections < kMinConnections || settings.connections > kMaxConnections) {
        return failed("connections must be from 1 to 8");
    }
    if (settings.limitRate != 0 && settings.limitRate < kLeastRateLimit) {
        return failed("a speed limit must be at least 1K");
    }
    Parsed parsed = parse(file);
    if (parsed.status == Parsed::Status::Damaged) {
        // Kept aside rather than lost: the other destinations' settings may be mended by hand.
        if (std::rename(file.c_str(), (file + ".damaged").c_str()) != 0) {
            return failed("the damaged file could not be put aside");
        }
        // The root can be filled even when damaged, if only "site" had the wrong type. Starting
        // empty makes the lookup below insert a proper array instead of finding that value.
        parsed.root = toml::table();
    }
    if (parsed.root.get("site") == nullptr) {
        parsed.root.insert("site", toml::array());
    }
    toml::array& sites = *parsed.root["site"].as_array();
    toml::table* site = nullptr;
    for (toml::node& node : sites) {
        if (matches(*node.as_table(), destination)) {
            site = node.as_table();
            break;
        }
    }
    if (site == nullptr) {
        sites.push_back(toml::table());
        // Taken after the push, so it points to the table inside the array and writeSite changes
        // the tree itself.
        site = sites.back().as_table();
    }
    writeSite(*site, destination, settings);

    // The text is built in memory first, so a failed check below happens before anything is
    // written.
    std::ostringstream text;
    text << kHeader << parsed.root << '\n';
    // toml++ drops the bytes of a text that is not UTF-8: what is written must read back
    // as what was meant.
    if (!readsBackAs(text.str(), destination, settings)) {
        return failed("a name or folder is not UTF-8 text");
    }
    if (const auto error = writePrivateFile(file, text.str())) {
        return failed(*error);
    }
    return std::nullopt;
}
