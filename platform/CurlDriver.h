#pragma once

#include <curl/curl.h>

#include <functional>

class TransferControl;

// Carries out the requests of one easy handle through a multi handle of its own, waking at
// least ten times a second, so that a stop asked for by the caller ends a request at once,
// also while the server sends nothing. The control connection stays cached in the multi
// handle between requests; destroying the driver closes it (with QUIT where it is still in
// step).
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

    // Called when a stop cuts a request off, before libcurl gives the connection up: the
    // last moment to say goodbye to the server on it.
    void setOnAbandon(std::function<void()> onAbandon) { m_onAbandon = std::move(onAbandon); }

private:
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

    CURL* m_easy;
    CURLM* m_multi;
    TransferControl* m_control = nullptr;
    std::function<void()> m_onAbandon;
};
