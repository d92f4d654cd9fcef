// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// Ends a data connection before it is closed: shuts our side, then waits until the server
// has closed its side, reading and dropping whatever the server still sends meanwhile.
//
// Under TLS 1.3 the server sends its session ticket on a data connection whenever it gets
// to it, also after the client has written the whole file, and an upload never reads it. A
// socket closed with unread bytes waiting is reset instead of closed, and the reset throws
// away what the server had not read yet: the end of the file ("426 Failure reading network
// stream"). Shutting our side first sends the end of the stream after the last byte; the
// server closes its side once it has read everything, and only then is the socket closed.
//
// Waits as long as the server goes on taking the bytes still queued, giving up after
// `stall` without any progress; a socket shut down from elsewhere (a stop) ends the wait
// at once. The caller closes the socket afterwards.
void awaitPeerClose(int socket, std::chrono::milliseconds stall);
