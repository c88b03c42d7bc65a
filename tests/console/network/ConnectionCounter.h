#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace horalis::test {

// A TCP listener on 127.0.0.1 in a template server's place that counts the
// connections made to it and closes each at once.
class ConnectionCounter {
public:
    ConnectionCounter();
    ~ConnectionCounter();
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    std::uint16_t Port() const { return m_port; }
    int Connections() const { return m_connections; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace horalis::test
