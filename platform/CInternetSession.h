#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/CException.h"

// Error codes carried by CInternetException.
namespace InternetError {
constexpr std::uint32_t Timeout = 12002;
constexpr std::uint32_t ExtendedError = 12003;  // the description is the server's last reply
constexpr std::uint32_t NameNotResolved = 12007;
constexpr std::uint32_t CannotConnect = 12029;
}  // namespace InternetError

// Limits that keep a dead or stalled server from hanging a run.
struct InternetTimeouts {
    std::chrono::milliseconds connect{30'000};   // to open the control connection
    std::chrono::milliseconds response{60'000};  // for any server reply
    std::chrono::milliseconds stall{60'000};     // a data connection that moves no data
};

class CFtpConnection;

// The internet session: made once, used by every Publish run.
class CInternetSession {
public:
    explicit CInternetSession(std::string agent = "quarvel31", InternetTimeouts timeouts = {});
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Connects to the server ("host", "host:port", "[v6]:port", optionally "ftp://...";
    // port 0 means 21) and logs in. Returns only when the login is done. Raises
    // CInternetException when the name does not resolve, the server cannot be reached,
    // the time-out passes, or the login is refused.
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& server,
                                                     const std::string& user,
                                                     const std::string& password, int port = 0,
                                                     bool passive = false);

private:
    std::string m_agent;
    InternetTimeouts m_timeouts;
};

// One logged-in control connection. Every call uses the same connection; once it is
// lost, every later call fails instead of logging in again.
class CFtpConnection {
public:
    virtual ~CFtpConnection() = default;
    // The directory the server put the user in at login.
    virtual bool GetCurrentDirectory(std::string& directory) = 0;
    // Uploads a local file in binary mode to the remote path as given (relative to the
    // login directory, or absolute when it starts with "/"). True when stored.
    virtual bool PutFile(const std::string& localFile, const std::string& remoteFile) = 0;
    virtual void Close() = 0;
};
