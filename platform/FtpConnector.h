// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

class CFtpConnection;
class TransferControl;

// Which way the data connections of plain FTP are tried first; see CInternetSession.h.
enum class DataConnections;

// Which client speaks FTP (plain or over TLS) in passive mode: libcurl, or our own control
// connection whose commands run ahead of their replies (PipelinedFtpConnection). Everything
// else always goes over libcurl.
enum class FtpEngine { Libcurl, Pipelined };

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
                                                        DataConnections data);
    // Whether logging in to `server` may have to ask the user whether to trust it. Where it
    // cannot, the logins of a run with several connections may all be made at once.
    virtual bool mayAsk(const std::string& /*server*/) const { return true; }
    // The keys named for the destination of the run about to log in (its site settings),
    // tried over SSH before the default keys; they replace those of the run before.
    virtual void useDestinationKeys(std::vector<std::string> /*keyFiles*/) {}
    // The FTP engine of the destination of the run about to log in.
    virtual void useFtpEngine(FtpEngine /*engine*/) {}
};
