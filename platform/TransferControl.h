// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The caller's hold on a transfer while it runs: it learns how far the transfer is and can
// ask it to end. Both are called on the transferring thread, often (many times a second
// during a large upload), so they must only store or load a value.
class TransferControl {
public:
    virtual ~TransferControl() = default;
    // True once the transfer, and whatever the connection does next, should end.
    virtual bool stopRequested() const = 0;
    // Bytes of the current file that have left for the server so far.
    virtual void sent(std::uint64_t /*bytes*/) {}
};
