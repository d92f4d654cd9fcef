#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "publish/ContentHash.h"

// Works out the hash of one file at a time on a thread of its own, so that a file is
// hashed while it is being sent and the run does not wait for it. The thread starts with
// the first file.
class BackgroundHasher {
public:
    BackgroundHasher() = default;
    ~BackgroundHasher();
    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;

    // Starts on the file as hashOfFile does; one started before and not collected is
    // given up.
    void start(std::string path, FileStamp stamp);
    // The last started file's hash, once it is worked out; nothing when none was started,
    // the file changed, or it was given up.
    std::optional<ContentHash> collect();
    // Gives up the file being hashed, if any.
    void giveUp();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    // Under m_mutex:
    std::optional<std::pair<std::string, FileStamp>> m_next;  // waiting to be hashed
    bool m_busy = false;
    bool m_done = false;  // m_result belongs to the last start()
    std::optional<ContentHash> m_result;
    bool m_quit = false;
    std::atomic<bool> m_cancel{false};
};
