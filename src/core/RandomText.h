#pragma once

#include <cstddef>
#include <string>

namespace horalis {

// `length` characters, each drawn with equal chance from a-z, A-Z and 0-9.
// Unpredictable: a ChaCha20 key stream per thread, keyed from the system's
// secure source, serves the challenges that a peer must not be able to
// predict; a server makes one per exchange, so they cost no system call and
// do not drain the strong pool. Not for keys.
std::string RandomText(std::size_t length);

} // namespace horalis
