// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of the FTP server's replies on the control connection, apart from the connection
// so that each can be tried on any text. Every reply line comes without its CR LF.

// The size in SIZE's reply "213 1234"; nothing for any other reply.
std::optional<std::uint64_t> sizeOfReply(std::string_view reply);

// STAT's reply of a folder, "213-Status follows:", the listing's lines, "213 End of status"
// (211 and 212 as well): the listing's lines, each ending in CR LF, without the blank some
// servers set each line off with. Nothing when the reply is not framed so.
std::optional<std::string> statListingBody(const std::vector<std::string>& lines);

// Whether FEAT's reply lines name MLST (RFC 3659), which brings MLSD.
bool featOffersMlsd(const std::vector<std::string>& lines);
