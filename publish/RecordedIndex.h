// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "publish/RecordedFile.h"

// A destination's recorded files as a run looks them up: every remote path in one block
// of text and a table of places, where a map would make two blocks of memory a file. A
// large site's record is the largest thing a run holds. Read only once made.
class RecordedIndex {
public:
    explicit RecordedIndex(const RecordedFiles& files);

    // The record of `remote`, or null.
    const RecordedFile* find(std::string_view remote) const;
    bool contains(std::string_view remote) const { return find(remote) != nullptr; }

    // Every file, in no particular order.
    std::size_t size() const { return m_entries.size(); }
    std::string_view remoteAt(std::size_t i) const {
        return std::string_view(m_text).substr(m_entries[i].offset, m_entries[i].length);
    }
    const RecordedFile& fileAt(std::size_t i) const { return m_entries[i].file; }

private:
    struct Entry {
        std::uint64_t offset;
        std::uint32_t length;
        RecordedFile file;
    };

    std::string m_text;
    std::vector<Entry> m_entries;
    // Open addressing: per slot 0, or the place of an entry + 1; never more than half full.
    std::vector<std::uint32_t> m_slots;
};
