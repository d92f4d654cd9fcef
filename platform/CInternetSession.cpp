#include "platform/CInternetSession.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/CurlFtpConnection.h"
#include "platform/FtpServerName.h"

namespace {

// libcurl's global set-up, done once for the whole program before the first handle.
CURLcode initLibcurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

}  // namespace

CInternetSession::CInternetSession(std::string agent, InternetTimeouts timeouts)
    : m_agent(std::move(agent)), m_timeouts(timeouts) {
    if (initLibcurl() != CURLE_OK) {
        throw CInternetException(InternetError::InternalError,
                                 "The FTP client could not be set up.");
    }
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& server,
                                                                   const std::string& user,
                                                                   const std::string& password,
                                                                   int port, bool passive) {
    const std::optional<FtpServerName> name = parseFtpServerName(server, port);
    if (!name) {
        throw CInternetException(InternetError::NameNotResolved,
                                 "The server name could not be resolved.");
    }
    return CurlFtpConnection::open(*name, user, password, passive, m_timeouts);
}
