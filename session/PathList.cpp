// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/PathList.h"

#include <algorithm>
#include <iterator>

namespace {

// Folds ASCII capitals only, whatever the locale: 'B' (66) gives 66 - 65 + 97 = 98, 'b'. Bytes
// from 128 up pass unchanged and, being unsigned, sort after all ASCII.
unsigned char fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

bool PathList::lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return fold(x) < fold(y); });
}

int PathList::add(std::string entry) {
    const auto place =
        std::upper_bound(m_entries.begin(), m_entries.end(), entry, lessIgnoringCase);
    // Taken before the insert, which may reallocate and invalidate `place`. For the same reason
    // the observer must not change the list in aboutToInsert(). Adding "B" to "a", "b", "c" gives
    // 2.
    const int index = static_cast<int>(place - m_entries.begin());
    if (m_observer) {
        m_observer->aboutToInsert(index);
    }
    m_entries.insert(place, std::move(entry));
    if (m_observer) {
        m_observer->inserted();
    }
    return index;
}

void PathList::addAll(std::vector<std::string> entries) {
    // Nothing to add means no reset is announced to the observer.
    if (entries.empty()) {
        return;
    }
    if (m_observer) {
        m_observer->aboutToReset();
    }
    // Stable sorting the new entries and merging them behind the old ones puts every
    // new entry after its equals, exactly where add() one by one would have put it.
    std::stable_sort(entries.begin(), entries.end(), lessIgnoringCase);
    // Marks where the old entries end; the merge needs both sides sorted, and on ties keeps the
    // left side first.
    const auto oldCount = static_cast<std::ptrdiff_t>(m_entries.size());
    m_entries.reserve(m_entries.size() + entries.size());
    std::move(entries.begin(), entries.end(), std::back_inserter(m_entries));
    std::inplace_merge(m_entries.begin(), m_entries.begin() + oldCount, m_entries.end(),
                       lessIgnoringCase);
    if (m_observer) {
        m_observer->reset();
    }
}

// `index` must lie in 0 to count() - 1; unlike at(), erase does not check it.
void PathList::removeAt(int index) {
    if (m_observer) {
        m_observer->aboutToRemove(index);
    }
    m_entries.erase(m_entries.begin() + index);
    if (m_observer) {
        m_observer->removed();
    }
}

void PathList::clear() {
    if (m_observer) {
        m_observer->aboutToReset();
    }
    m_entries.clear();
    if (m_observer) {
        m_observer->reset();
    }
}

// The views point into the caller's characters, which must outlive them. There is one more segment
// than slashes: "/a/" gives "", "a", "", and an empty path gives one empty segment.
std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    for (;;) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}
