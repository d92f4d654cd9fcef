// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/BegunNotes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t kNoteBytes = 16;
// More than any run notes (a note an upload): a file longer than this is read no further.
constexpr std::size_t kMostBytes = 256u * 1024 * 1024;

void put(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t get(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

}  // namespace

std::string BegunNotes::fileOf(const std::string& folder, const Destination& destination) {
    return folder + "/begun-" + fileNameOf(destination);
}

std::uint64_t BegunNotes::newRun() {
    std::uint64_t run = 0;
    if (::getrandom(&run, sizeof run, 0) != static_cast<ssize_t>(sizeof run)) {
        // No random bytes to be had: the clock still tells runs apart.
        run =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        run ^= static_cast<std::uint64_t>(::getpid()) << 40;
    }
    return run == 0 ? 1 : run;
}

BegunNotes::~BegunNotes() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool BegunNotes::note(std::uint64_t key) {
    unsigned char bytes[kNoteBytes];
    put(bytes, m_run);
    put(bytes + 8, key);
    const std::lock_guard lock(m_mutex);
    if (m_failed) {
        return false;
    }
    if (m_fd < 0) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    // O_APPEND: the note goes to the end in one piece, however the uploads' threads meet.
    m_failed = m_fd < 0 || ::write(m_fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes);
    return !m_failed;
}

void BegunNotes::remove() {
    const std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::unlink(m_path.c_str());
    m_failed = true;  // nothing begins after this
}

BegunNotes::Set BegunNotes::parse(std::string_view bytes) {
    Set begun;
    for (std::size_t at = 0; at + kNoteBytes <= bytes.size(); at += kNoteBytes) {
        const auto* note = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const Begun one{get(note), get(note + 8)};
        if (one.run != 0) {
            begun.insert(one);
        }
    }
    return begun;
}

BegunNotes::Set BegunNotes::read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (ssize_t n = 0; bytes.size() < kMostBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(bytes);
}
