// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CurlDriver.h"

#include <sys/select.h>

#include <algorithm>
#include <chrono>

#include "platform/CException.h"
#include "platform/CInternetSession.h"
#include "platform/TransferControl.h"

namespace {
// How long the loop sleeps at most before it looks at the stop request again.
constexpr int kWakeMs = 100;
constexpr int kMaxFailedWaits = 100;
// Rounds in which libcurl has no socket to wait on that are run again at once, before the
// waits back off from 1 ms.
constexpr int kAgainAtOnce = 4;
// How often the watcher looks at the stop request while a request is under way.
constexpr auto kWatchEvery = std::chrono::milliseconds(20);
}  // namespace

CurlDriver::CurlDriver(CURL* easy) : m_easy(easy), m_multi(curl_multi_init()) {
    if (m_multi == nullptr ||
        curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &CurlDriver::onProgress) != CURLE_OK ||
        curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this) != CURLE_OK ||
        curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L) != CURLE_OK) {
        if (m_multi != nullptr) {
            curl_multi_cleanup(m_multi);
        }
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

CurlDriver::~CurlDriver() {
    if (m_watcher.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_watcher.join();
    }
    curl_multi_cleanup(m_multi);
}

void CurlDriver::fire() {
    if (!m_fired.exchange(true) && m_onStop) {
        m_onStop();
    }
}

void CurlDriver::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_watched == nullptr) {
            m_changed.wait(lock);
            continue;
        }
        if (m_watched->stopRequested()) {
            fire();
        }
        m_changed.wait_for(lock, kWatchEvery);
    }
}

CURLcode CurlDriver::perform(TransferControl* control) {
    if (control != nullptr && control->stopRequested()) {
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    m_control = control;
    m_fired = false;
    if (control != nullptr && m_onStop) {
        if (!m_watcher.joinable()) {
            m_watcher = std::thread([this] { watch(); });
        }
        std::lock_guard lock(m_mutex);
        m_watched = control;
        m_changed.notify_all();
    }
    CURLcode result = CURLE_OK;
    int failedWaits = 0;
    int roundsWithoutSockets = 0;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) {
            break;
        }
        if (control != nullptr && control->stopRequested()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // libcurl 7.88 has, at one step of every FTP upload, no socket at all to wait on:
        // the data connection is up, but its connection filters learn so only at the next
        // call. Nothing will wake the wait there, so the next call comes at once; should
        // libcurl really be waiting on nothing, the waits back off to the usual one.
        int waitMs = kWakeMs;
        if (waitsOnNoSocket()) {
            // 0 ms a few times, then 1, 2, 4 ... up to the usual wait, where it stays.
            const int round = roundsWithoutSockets;
            roundsWithoutSockets = std::min(round + 1, kAgainAtOnce + 7);
            waitMs = round < kAgainAtOnce ? 0 : std::min(kWakeMs, 1 << (round - kAgainAtOnce));
        } else {
            roundsWithoutSockets = 0;
        }
        // A signal that interrupts the wait (the batch mode's stop) is no failure: the loop
        // looks at the stop request and goes on.
        if (curl_multi_poll(m_multi, nullptr, 0, waitMs, nullptr) != CURLM_OK &&
            ++failedWaits > kMaxFailedWaits) {
            result = CURLE_FAILED_INIT;
            break;
        }
        // Looked at again before libcurl answers what woke it: a login told to stop while
        // its reply was on the way sends nothing more (no password after a refused one).
        if (control != nullptr && control->stopRequested()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_watched = nullptr;
    }
    // A request that a stop ended, however it ended, says so.
    if (control != nullptr && control->stopRequested() && result != CURLE_OK) {
        fire();
        result = CURLE_ABORTED_BY_CALLBACK;
    }
    curl_multi_remove_handle(m_multi, m_easy);
    m_control = nullptr;
    return result;
}

bool CurlDriver::waitsOnNoSocket() {
    // A socket beyond FD_SETSIZE is not in the sets; the loop then waits as it always did.
    fd_set read, write, error;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_ZERO(&error);
    int highest = -1;
    return curl_multi_fdset(m_multi, &read, &write, &error, &highest) == CURLM_OK && highest == -1;
}

int CurlDriver::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    TransferControl* control = static_cast<CurlDriver*>(self)->m_control;
    if (control == nullptr) {
        return 0;
    }
    // The stop itself is left to the loop, which cuts the request while the connection is
    // still there to say goodbye on.
    control->sent(static_cast<std::uint64_t>(uploaded));
    return 0;
}
