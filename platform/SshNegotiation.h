// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a failed algorithm negotiation means, in the words OpenSSH's client uses: libssh's
// error text "kex error : no match for method kex algos: server [A,B], client [C,D]"
// becomes "Unable to negotiate with the server: no matching key exchange method found.
// Their offer: A,B". Nothing for any other error text.
std::optional<std::string> negotiationFailure(std::string_view libsshError);
