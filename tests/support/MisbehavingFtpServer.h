// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"

// A scripted FTP server on 127.0.0.1 (tests/fixtures/misbehaving_ftp_server.py) that takes
// any login and misbehaves as told. Its log holds every command it received.
class MisbehavingFtpServer {
public:
    enum class Mode {
        WellBehaved,         // stores every upload
        Silent,              // accepts connections and never sends a byte
        HangUp,              // closes every connection at once
        Busy,                // greets with "421 Too many users, try later." and closes
        RefuseLogin,         // refuses every password with a two-line 530 reply
        DropAfterUpload,     // closes the control connection right after upload n is stored
        DropInUpload,        // closes the control connection when upload n is asked for
        ClosingInUpload,     // answers upload n with "421 ... closing control connection."
        ClosingEveryUpload,  // answers every upload so
        RefuseUpload,        // answers upload n with "553 Could not create file."
        MuteInUpload,        // never answers upload n
        StallInUpload,       // opens the data connection for upload n and never reads from it
        StallEveryUpload,    // opens the data connection for every upload and never reads
        RefuseActive,        // refuses PORT and EPRT; passive mode works
        NoConnectBack,       // takes PORT and EPRT but answers an active-mode upload with 425
        DropConnectBack,     // takes PORT and EPRT, then never connects back nor answers; an
                             // upload logs "emptied NAME" first, as a real server empties it
        RefusePassive,       // refuses EPSV and PASV; active mode works
        Intruder,            // a stranger from 127.0.0.2 reaches the first active data port first
        RefuseStore,         // answers upload n with 553 at once
        PassiveClosed,       // answers the EPSV or PASV after upload n with 421, and closes
        RefuseAfterData,     // takes upload n's data, keeps none of it and answers 451
        FullAfterData,       // takes upload n's data, keeps none of it and answers 552
        KeepPart,            // keeps only the first half of upload n and answers 226
        HostileReplies,      // escape sequences and a bare CR in the PWD reply and upload refusals
        InjectAfterAuth,     // answers AUTH TLS with 234 and a clear-text 230 behind it
        ForgetPassive,       // closes its passive listener on any command but a transfer
    };

    explicit MisbehavingFtpServer(Mode mode, int n = 1);
    ~MisbehavingFtpServer();
    MisbehavingFtpServer(const MisbehavingFtpServer&) = delete;
    MisbehavingFtpServer& operator=(const MisbehavingFtpServer&) = delete;

    // "127.0.0.1:PORT".
    std::string address() const;
    std::string log() const;
    int loginCount() const;
    // Whether the log shows `text` within the time given. The log arrives through a pipe,
    // so a line the server printed just before its reply may still be on its way.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    ChildProcess m_process;
    int m_port = 0;
};
