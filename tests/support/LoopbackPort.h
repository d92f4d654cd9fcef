// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A loopback port nobody listens on right now, for a test server to take.
int freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1 at `port`.
bool loopbackAccepts(int port);
