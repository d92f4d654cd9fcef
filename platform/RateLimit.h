// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TransferControl.h"

// The bytes a second that a run's transfers may send together, over all their
// connections. Every transfer's read path takes its pieces from it before they leave, so
// one limit holds for FTP's and SFTP's uploads alike and however many run at once.
// take() may be called on any thread.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimit(std::uint64_t bytesPerSecond);

    // Waits until `bytes` more may be sent at the rate, counting from the end of what was
    // taken before (time spent idle is not saved up beyond a short burst). Returns early,
    // within a tenth of a second, once `control` asks the transfer to stop.
    void take(std::size_t bytes, const TransferControl& control);

    std::uint64_t bytesPerSecond() const { return m_rate; }

private:
    const std::uint64_t m_rate;
    std::mutex m_mutex;
    Clock::time_point m_next;  // when the bytes taken so far have all been allowed
};

// The smallest limit there is: below it a single piece of a file would wait for longer
// than servers keep an idle data connection.
inline constexpr std::uint64_t kLeastRateLimit = 1024;

// A rate as curl's --limit-rate takes it: a whole or decimal number of bytes a second, with
// an optional suffix K, M or G (any case, 1024-based): "500K", "2M", "1.5m", "65536".
// "0" means no limit and reads as 0; anything else below kLeastRateLimit, or not such a
// number, is nothing.
std::optional<std::uint64_t> parseRate(std::string_view text);
// A rate as parseRate reads it back, in the largest unit that holds it whole: "500K".
std::string formatRate(std::uint64_t bytesPerSecond);
