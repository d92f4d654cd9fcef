// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

class TransferControl;

// A TCP connection opened for a library that speaks over a socket it is given, or why
// there is none.
struct TcpConnection {
    enum class Outcome { Connected, NotResolved, Unreachable, TimedOut, Stopped };
    Outcome outcome = Outcome::Unreachable;
    int socket = -1;  // when connected: the caller's to close
};

// Resolves host and tries each of its addresses within `limit`, waking often enough that a
// stop asked for by `control` ends the attempt at once, also while the name server or the
// server does not answer. The socket is non-blocking, closed on exec, and sends without
// Nagle's delay (each request waits for its reply, so a delayed tail would cost a round
// trip).
TcpConnection connectTcp(const std::string& host, int port, std::chrono::milliseconds limit,
                         TransferControl* control);
