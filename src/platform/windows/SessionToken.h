#pragma once

#include <string>
#include <vector>

namespace horalis::platform {

// The primary token of the user of a session, for starting a program as that
// user. The service (SYSTEM) gets it from the session manager; a program
// that already runs in that session as its user takes its own.
class SessionToken {
public:
    SessionToken() = default;
    ~SessionToken();
    SessionToken(const SessionToken&) = delete;
    SessionToken& operator=(const SessionToken&) = delete;

    // false with the system's error code when neither way gives a token.
    bool Open(unsigned long sessionId, unsigned long& error);
    void* Handle() const { return m_token; }

    // The user's own environment ("NAME=value"), as the system builds it at logon.
    std::vector<std::string> Environment() const;
    // The user's profile folder; "" when unknown.
    std::string ProfileFolder() const;

private:
    void* m_token = nullptr;
};

} // namespace horalis::platform
