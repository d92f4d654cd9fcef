// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TransferControl;

// Carries out the requests of one easy handle through a multi handle of its own, waking at
// least ten times a second, so that a stop asked for by the caller ends a request at once,
// also while the server sends nothing. libcurl also waits inside a request of its own
// accord (for the reply to a finished upload, a second at a time, up to a minute): a
// watcher thread sees the stop then and calls the connection's stop hook, which cuts the
// sockets so that the wait ends. The control connection stays cached in the multi handle
// between requests; destroying the driver closes it (with QUIT where it is still in step).
class CurlDriver {
public:
    // Raises CInternetException (InternalError) when libcurl cannot make the multi handle.
    explicit CurlDriver(CURL* easy);
    ~CurlDriver();
    CurlDriver(const CurlDriver&) = delete;
    CurlDriver& operator=(const CurlDriver&) = delete;

    // Runs the handle's request to its end. CURLE_ABORTED_BY_CALLBACK when `control` asked
    // for a stop; the connection is then given up.
    CURLcode perform(TransferControl* control);

    // Called once when a stop cuts a request off, on this thread or the watcher's, before
    // libcurl gives the connection up: the moment to say goodbye to the server and to cut
    // the sockets libcurl may be waiting on.
    void setOnStop(std::function<void()> onStop) { m_onStop = std::move(onStop); }

private:
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    // Whether libcurl gives this request no socket to wait on at the moment.
    bool waitsOnNoSocket();
    void watch();
    void fire();

    CURL* m_easy;
    CURLM* m_multi;
    TransferControl* m_control = nullptr;
    std::function<void()> m_onStop;

    // The watcher: it looks at the stop request of the request under way.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    TransferControl* m_watched = nullptr;  // under m_mutex
    bool m_quit = false;                   // under m_mutex
    std::atomic<bool> m_fired{false};      // the stop hook ran for this request
    std::thread m_watcher;
};
