#pragma once

#include <cstddef>
#include <string>

namespace horalis {

// `length` characters, each drawn with equal chance from a-z, A-Z and 0-9.
// Taken from the system's secure random source, not a clock-seeded generator:
// the texts serve as challenges that a peer must not be able to predict.
std::string RandomText(std::size_t length);

} // namespace horalis
