#pragma once

#include <memory>
#include <string>

class CFtpConnection;
class TransferControl;

// Who opens the data connections of plain FTP, as a destination's settings ask.
enum class DataConnections {
    Default,  // the connector's own choice
    Active,   // the server, to the client (PORT/EPRT)
};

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
    // As connect, with the data connections the destination's settings ask for. A
    // connector with no such choice (a test's stand-in) need not override it.
    virtual std::unique_ptr<CFtpConnection> connectWith(const std::string& server,
                                                        const std::string& user,
                                                        const std::string& password,
                                                        TransferControl* control,
                                                        DataConnections /*data*/) {
        return connect(server, user, password, control);
    }
};
