#pragma once

#include <cstddef>
#include <string>

namespace horalis {

// `length` characters, each drawn with equal chance from a-z, A-Z and 0-9.
// Taken from the crypto library's nonce generator (seeded from the system's
// secure source), not a clock-seeded one: the texts serve as challenges that
// a peer must not be able to predict, and a server makes one per exchange,
// so they must not drain the strong pool. Not for keys.
std::string RandomText(std::size_t length);

} // namespace horalis
