// One request out, one reply back: the exchange every command uses with the
// selected receiver. A reply is recognised by where it comes from alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/datagram.h"

namespace ktu {

class Console;

inline constexpr int AWAIT_ATTEMPTS = 100;

// Dotted decimal address of the selected receiver; empty until discovery.
extern std::string receiverAddress;

// Receives into `reply` until a datagram comes from source port `port` (and
// from `expectedSender`, when given). Returns 0 then; 1 after a failed
// receive or AWAIT_ATTEMPTS unacceptable datagrams, with one line printed.
int awaitReply(Console& console, Datagram& reply, std::uint16_t port,
               std::optional<std::string_view> expectedSender = std::nullopt);

// Drops every datagram already queued, then sends payload bytes 0 to
// length - 1 of `request` once to receiverAddress at `port` and awaits the
// reply from there. Returns what awaitReply does.
int sendRequest(Console& console, Datagram& reply, Datagram& request, std::uint16_t port,
                std::int32_t length);

}  // namespace ktu
