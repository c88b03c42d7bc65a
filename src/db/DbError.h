#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace horalis::db {

// A failure reported by the database or by this access layer. The text is the
// database's own message (its lines joined with "\n-" as the engine formats
// them) or ours; it never contains a bound parameter value or a password.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& text, std::intptr_t code = 0)
        : std::runtime_error(text), m_code(code) {}

    // The engine's first error code (isc_...), 0 for errors of this layer.
    std::intptr_t Code() const { return m_code; }
    // The attachment is gone (server shut down, network broken): a pool must
    // not hand the connection out again.
    bool ConnectionLost() const;

private:
    std::intptr_t m_code;
};

} // namespace horalis::db
