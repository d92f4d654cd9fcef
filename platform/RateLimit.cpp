// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/RateLimit.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

// How long a wait goes before it looks at the stop request again.
constexpr auto kStopCheck = std::chrono::milliseconds(100);
// What an idle moment may save up: enough that a transfer between two pieces does not lose
// its turn, too little to send a burst the link notices.
constexpr auto kBurst = std::chrono::milliseconds(50);

}  // namespace

// take() divides by the rate, so 0 is raised to 1 byte a second.
RateLimit::RateLimit(std::uint64_t bytesPerSecond)
    : m_rate(std::max<std::uint64_t>(bytesPerSecond, 1)), m_next(Clock::now()) {}

// Books the time these bytes need under the lock, then waits with the lock released, so that other
// threads can book behind it. Each caller sleeps until its own end time: at 65536 bytes a second,
// two calls of 65536 made together end after about one and two seconds. A stopped transfer's
// booking is not given back.
void RateLimit::take(std::size_t bytes, const TransferControl& control) {
    Clock::time_point until;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // After ten idle seconds m_next moves up to 50 ms before now, so at 1 MiB a second about
        // 52 KB go out without a wait.
        m_next = std::max(m_next, now - kBurst);
        m_next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(bytes) / static_cast<double>(m_rate)));
        until = m_next;
    }
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until || control.stopRequested()) {
            return;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStopCheck));
    }
}

std::optional<std::uint64_t> parseRate(std::string_view text) {
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before each further digit, which keeps the multiplication by ten far from
        // overflowing 64 bits.
        if (whole > (std::uint64_t{1} << 50)) {
            return std::nullopt;
        }
        whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (i == 0) {
        return std::nullopt;
    }
    double fraction = 0;
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        const std::size_t first = ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            fraction += scale * (text[i] - '0');
            scale /= 10;
        }
        if (i == first) {
            return std::nullopt;
        }
    }
    std::uint64_t unit = 1;
    if (i < text.size()) {
        switch (text[i]) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = 1024 * 1024;
                break;
            case 'g':
            case 'G':
                unit = 1024 * 1024 * 1024;
                break;
            default:
                return std::nullopt;
        }
        ++i;
    }
    // Text after the suffix, as in "5KB", is refused. Dividing the bound by the unit avoids an
    // overflow in the check: for "2M" the whole part may be up to 2^30.
    if (i != text.size() || whole > (std::uint64_t{1} << 50) / unit) {
        return std::nullopt;
    }
    const auto rate = static_cast<std::uint64_t>((static_cast<double>(whole) + fraction) *
                                                 static_cast<double>(unit));
    // Only a true zero means no limit. "0.5" also truncates to 0, but its fraction sends it on to
    // the minimum check, which refuses it.
    if (rate == 0 && whole == 0 && fraction == 0) {
        return 0;
    }
    if (rate < kLeastRateLimit) {
        return std::nullopt;
    }
    return rate;
}

std::string formatRate(std::uint64_t bytesPerSecond) {
    constexpr std::pair<std::uint64_t, char> kUnits[] = {{std::uint64_t{1} << 30, 'G'},
                                                         {std::uint64_t{1} << 20, 'M'},
                                                         {std::uint64_t{1} << 10, 'K'}};
    for (const auto& [unit, suffix] : kUnits) {
        // 512000 is no multiple of 1 GiB or 1 MiB but is 500 times 1024, hence "500K"; 1572864
        // gives "1536K". Zero would divide by every unit, so it is left to the plain number below.
        if (bytesPerSecond != 0 && bytesPerSecond % unit == 0) {
            return std::to_string(bytesPerSecond / unit) + suffix;
        }
    }
    return std::to_string(bytesPerSecond);
}
