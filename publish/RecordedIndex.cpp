// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/RecordedIndex.h"

#include <functional>
#include <limits>
#include <stdexcept>

RecordedIndex::RecordedIndex(const RecordedFiles& files) {
    if (files.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
        throw std::length_error("too many recorded files");
    }
    std::size_t text = 0;
    for (const auto& [remote, file] : files) {
        if (remote.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("a recorded path is too long");
        }
        text += remote.size();
    }
    m_text.reserve(text);
    m_entries.reserve(files.size());
    std::size_t slots = 16;
    while (slots < 2 * files.size()) {
        slots *= 2;
    }
    m_slots.assign(slots, 0);
    for (const auto& [remote, file] : files) {
        std::size_t at = std::hash<std::string_view>()(remote) & (slots - 1);
        while (m_slots[at] != 0) {
            at = (at + 1) & (slots - 1);
        }
        m_entries.push_back({m_text.size(), static_cast<std::uint32_t>(remote.size()), file});
        m_text += remote;
        m_slots[at] = static_cast<std::uint32_t>(m_entries.size());
    }
}

const RecordedFile* RecordedIndex::find(std::string_view remote) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(remote) & mask; m_slots[at] != 0;
         at = (at + 1) & mask) {
        const std::size_t i = m_slots[at] - 1;
        if (remoteAt(i) == remote) {
            return &m_entries[i].file;
        }
    }
    return nullptr;
}
