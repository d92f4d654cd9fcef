// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "platform/CInternetSession.h"

// What an upload that goes on from a partial copy on the server checks, so that it never
// builds on a copy it has not seen: the end of the copy before anything is added to it,
// and the size of the whole once it is added.

// How much of the partial copy's end is read back and compared before anything is added.
constexpr std::uint64_t kResumeReadBack = 64 * 1024;

// Whether the server's `remote` holds `expected` from byte `from` on: success when it does,
// a Refused failure saying that it does not (or that it could not be read); a stop or a
// lost connection as it came.
UploadResult checkPartialEnd(CFtpConnection& connection, const std::string& remote,
                             std::uint64_t from, const std::string& expected,
                             TransferControl* control);

// Whether the server's `remote` is `size` bytes long, as its folder's listing tells (or the
// size the server gives for it where the listing shows none): success when it is, a Refused
// failure naming both sizes when it is not; a stop or a lost connection as it came.
UploadResult checkStoredSize(CFtpConnection& connection, const std::string& remote,
                             std::uint64_t size, TransferControl* control);
