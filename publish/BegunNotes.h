// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "publish/Destination.h"

// Which uploads of a run began: before an upload's first byte, a note of it goes into a file
// of the destination's beside the record, with no commit, no other thread to wait for and
// (mostly) no system call: the file is mapped shared, each upload has its place in it, and
// what is stored there the kernel keeps through a kill of the process. A power cut may lose
// the last notes, and an upload without its note counts as one that never began (its file,
// ours, is then not known as ours, which only ever keeps a file on the server).
//
// The file stays from one run to the next: what a finished run noted names no intent of a
// later one. A note is 16 bytes at the upload's place (its number times 16): the run's number, then
// the upload's, each 8 bytes, least significant first. A run's number is random and never
// 0, so that an empty place, notes of another run, a note cut short or bytes of no note at
// all name no upload of this one.
class BegunNotes {
public:
    // The file of `destination`'s notes in the record's folder.
    static std::string fileOf(const std::string& folder, const Destination& destination);
    // A number for a new run, random and not 0.
    static std::uint64_t newRun();

    // Notes of run `run` for uploads 0 to `uploads` - 1, in `path` (made, or grown to room
    // for all of them, when the first note is written; it stays for the next run).
    BegunNotes(std::string path, std::uint64_t run, std::size_t uploads)
        : m_path(std::move(path)), m_run(run), m_uploads(uploads) {}
    ~BegunNotes();
    BegunNotes(const BegunNotes&) = delete;
    BegunNotes& operator=(const BegunNotes&) = delete;

    std::uint64_t run() const { return m_run; }
    // Upload `key` begins; any thread. False when the note could not be written.
    bool note(std::uint64_t key);

    // Each (run, upload) that `bytes`, read as a file of notes, holds whole.
    struct Begun {
        std::uint64_t run = 0;
        std::uint64_t key = 0;
        bool operator==(const Begun&) const = default;
    };
    struct Hash {
        std::size_t operator()(const Begun& b) const noexcept {
            return std::hash<std::uint64_t>()(b.run * 0x9e3779b97f4a7c15ULL ^ b.key);
        }
    };
    using Set = std::unordered_set<Begun, Hash>;
    static Set parse(std::string_view bytes);
    // The notes in the file at `path`; none where there is no such file or it cannot be read.
    static Set read(const std::string& path);

private:
    // Makes the file, its room taken on the disk first (a full disk then only means no
    // notes), and maps it; where it cannot be mapped, notes are written to it one by one.
    void open();
    void close();

    std::string m_path;
    std::uint64_t m_run;
    std::size_t m_uploads;
    std::once_flag m_opened;
    int m_fd = -1;
    unsigned char* m_map = nullptr;
};
