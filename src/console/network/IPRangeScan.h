#pragma once

#include "console/network/NetEnumCallbacks.h"

#include <cstdint>
#include <optional>
#include <string>

namespace horalis {

// Finds the PCs of an address range: progress(dotted address) for every
// address from `first` to `last` in ascending order, then found(reverse host
// name, dotted address) for each one that answered an echo request and has a
// reverse name, ascending. All requests go out at once and replies are taken
// until a second after the last one, which finds what one request at a time
// with a second's time-out each would find. Addresses compare as unsigned
// numbers; an end below the start scans nothing. False, with nothing sent,
// when either text is not a dotted IPv4 address.
bool EnumIPRange(const std::string& first, const std::string& last, const EnumProgress& progress,
                 const EnumFound& found);

// One echo request to a dotted address: true when it answered within a
// second; false, with nothing sent, for text that is not an address.
bool PingHost(const std::string& address);

// The dotted address in host byte order; none when the text is not exactly
// a dotted IPv4 address.
std::optional<std::uint32_t> ParseIPv4(const std::string& text);
std::string FormatIPv4(std::uint32_t address);
// The host name that the address's reverse entry gives; empty when none.
std::string ReverseHostName(std::uint32_t address);

} // namespace horalis
