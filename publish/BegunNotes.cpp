// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/BegunNotes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t kNoteBytes = 16;
// More than any run notes: a file longer than this is read no further.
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
    close();
}

void BegunNotes::open() {
    const std::size_t bytes = m_uploads * kNoteBytes;
    if (bytes == 0 || bytes > kMostBytes) {
        return;
    }
    // Kept from run to run (an earlier run's notes, of another run's number, name nothing
    // here), at the size the largest run needed: a run makes nothing and takes no room
    // where the file is large enough already.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        return;
    }
    struct stat status {};
    const bool fits = ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      (static_cast<std::size_t>(status.st_size) >= bytes ||
                       ::posix_fallocate(m_fd, 0, static_cast<off_t>(bytes)) == 0);
    if (!fits) {
        close();
        return;
    }
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map != MAP_FAILED) {
        m_map = static_cast<unsigned char*>(map);
    }
}

void BegunNotes::close() {
    if (m_map != nullptr) {
        ::munmap(m_map, m_uploads * kNoteBytes);
        m_map = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool BegunNotes::note(std::uint64_t key) {
    std::call_once(m_opened, [this] { open(); });
    if (key >= m_uploads || m_fd < 0) {
        return false;
    }
    unsigned char note[kNoteBytes];
    put(note, m_run);
    put(note + 8, key);
    if (m_map == nullptr) {
        return ::pwrite(m_fd, note, sizeof note, static_cast<off_t>(key * kNoteBytes)) ==
               static_cast<ssize_t>(sizeof note);
    }
    // The upload's number before the run's: a note cut off between the two names nothing.
    unsigned char* at = m_map + key * kNoteBytes;
    std::memcpy(at + 8, note + 8, 8);
    std::atomic_signal_fence(std::memory_order_release);
    std::memcpy(at, note, 8);
    return true;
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
