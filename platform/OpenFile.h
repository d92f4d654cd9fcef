// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <string>

// Opening local files without ever waiting. A plain open() of a FIFO waits until another
// process opens its other end, which may be never; these open it at once, or fail at once,
// and hand back a descriptor that blocks as usual.

// Opens `path` with `flags` (O_CLOEXEC added) and, when O_CREAT is among them, `mode`.
// The descriptor, or -1 with errno set. A path holding a NUL byte never opens: open()
// would take the text before the NUL as the name of another file.
int openWithoutWaiting(const std::string& path, int flags, mode_t mode = 0);

// Opens `path` for reading when it names a regular file (a symbolic link is followed):
// the descriptor, with the file's size when it was opened in `size`; -1 for anything
// else (missing, no access, a folder, a FIFO, a device).
int openRegularFile(const std::string& path, off_t& size);
