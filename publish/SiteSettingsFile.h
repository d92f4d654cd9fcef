// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "publish/Destination.h"
#include "publish/SiteSettings.h"

// The site settings of every destination the user has set up: the file "sites.toml" in
// the user's configuration folder, beside the trusted servers, one [[site]] table per
// destination, matched with the destination normalised (see normalised()). Written and
// read with toml++; a key this program does not know makes the file unusable until it is
// mended (save keeps it as it is).
class SiteSettingsFile {
public:
    // `folder` holds the file; the program passes PasswordProtector::defaultKeyFolder().
    explicit SiteSettingsFile(std::string folder);

    std::string path() const;

    struct Loaded {
        SiteSettings settings;
        // Why the settings cannot be used, in a sentence for the user: the file is damaged,
        // may be changed by others, holds a key that is no setting (named, with the nearest
        // known key), or holds a value out of range for the destination.
        // `settings` then holds the defaults (with the values that could be read), for a
        // dialog to show; a run must not publish with them, since the destination may have
        // settings that would send its files elsewhere. Nothing when the file is missing or
        // the destination has no settings yet.
        std::optional<std::string> problem;
        // The file holds a [[site]] table for the destination.
        bool found = false;
    };
    // The settings of the destination; the defaults for one the file does not name.
    Loaded load(const Destination& destination) const;

    // Keeps `settings` for the destination, in place of its earlier ones; the other
    // destinations' settings stay as they are. A damaged file is first renamed to
    // "sites.toml.damaged". The file is replaced whole (mode 0600). Nothing when it was
    // saved, else the reason in a sentence for the user.
    std::optional<std::string> save(const Destination& destination,
                                    const SiteSettings& settings) const;

private:
    std::string m_folder;
};
