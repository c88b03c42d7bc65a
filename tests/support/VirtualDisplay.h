#pragma once

#include "support/ChildProcess.h"

#include <string>

namespace horalis::test {

// Xvfb on a display number it picks itself (so tests never collide), from
// its own folder, open to every local user (the Protector runs as the
// desktop user); stopped by PID at the end.
class VirtualDisplay {
public:
    bool Start(const std::string& folder, std::string* error);
    // ":N"
    const std::string& Name() const { return m_name; }
    BackgroundProcess& Process() { return m_process; }

private:
    BackgroundProcess m_process;
    std::string m_name;
};

} // namespace horalis::test
