#pragma once

#include <memory>
#include <string>

class CFtpConnection;
class TransferControl;

// Where a publish run gets its connection. CInternetSession is the real one; a test about
// the run rather than the protocol can stand in for it.
class FtpConnector {
public:
    virtual ~FtpConnector() = default;
    // Connects and logs in as CInternetSession::GetFtpConnection does; `control`, when
    // given, can stop the attempt, which then raises CInternetException (OperationCancelled).
    virtual std::unique_ptr<CFtpConnection> connect(const std::string& server,
                                                    const std::string& user,
                                                    const std::string& password,
                                                    TransferControl* control) = 0;
};
