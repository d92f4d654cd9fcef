#pragma once

#include <cstddef>
#include <cstdint>

// The caller's hold on a transfer while it runs: it learns how far the transfer is and can
// ask it to end. All are called on the transferring thread, often (many times a second
// during a large upload), so they must be quick and never wait.
class TransferControl {
public:
    virtual ~TransferControl() = default;
    // True once the transfer, and whatever the connection does next, should end.
    virtual bool stopRequested() const = 0;
    // Bytes of the current file that have left for the server so far.
    virtual void sent(std::uint64_t /*bytes*/) {}
    // The bytes of the local file as they are read for sending, in order from `offset`;
    // an offset of 0 starts the file again (an upload tried once more).
    virtual void contentRead(std::uint64_t /*offset*/, const void* /*data*/, std::size_t /*size*/) {
    }
};
