// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Told of every change of a PathList, before and after it, so that a view over the
// list (a list box model) can follow it without copying the entries.
class PathListObserver {
public:
    virtual ~PathListObserver() = default;
    virtual void aboutToInsert(int index) = 0;
    virtual void inserted() = 0;
    virtual void aboutToRemove(int index) = 0;
    virtual void removed() = 0;
    virtual void aboutToReset() = 0;  // clear() or addAll()
    virtual void reset() = 0;
};

// Whether a path can be an entry: one that holds a line break (CR or LF) cannot, since
// the session file keeps one entry per line and such a name would split into lines that
// read back as other entries or as a list header.
inline bool mayBeEntry(std::string_view path) {
    return path.find_first_of("\r\n") == std::string_view::npos;
}

// The parts of a path between its slashes, empty ones too: "a//b" gives "a", "", "b".
std::vector<std::string_view> pathSegments(std::string_view path);

// Full local paths in ascending order with letter case ignored (ASCII letters fold;
// every other byte compares by its unsigned value). Duplicates are kept; a new entry
// goes after every entry that compares equal to it.
class PathList {
public:
    // Inserts at the sorted place and returns the index it took.
    int add(std::string entry);
    // The same result as add() for each entry in turn, in one sort instead of one
    // shift of the whole list per entry.
    void addAll(std::vector<std::string> entries);
    void removeAt(int index);
    void clear();
    int count() const { return static_cast<int>(m_entries.size()); }
    const std::string& at(int index) const { return m_entries.at(static_cast<size_t>(index)); }

    // At most one observer; nullptr detaches it.
    void setObserver(PathListObserver* observer) { m_observer = observer; }

    // The order of the list: true when a sorts before b.
    static bool lessIgnoringCase(const std::string& a, const std::string& b);

private:
    std::vector<std::string> m_entries;
    PathListObserver* m_observer = nullptr;
};
