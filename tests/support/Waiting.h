#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace horalis::test {

// Waits until `condition` holds, checking every few milliseconds; false when
// `limit` passed first. Tests wait on conditions, never for a fixed time.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A port on 127.0.0.1 that was free a moment ago (the system picked it).
std::uint16_t FreeTcpPort();
std::uint16_t FreeUdpPort();

} // namespace horalis::test
