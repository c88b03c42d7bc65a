/*
 * WaitUntil polls a condition every 10 ms until it holds or a steady-clock deadline passes.
 * FreeTcpPort and FreeUdpPort get a port from the system by binding to port 0 on 127.0.0.1.
 */
#include "support/Waiting.h"

#include <asio.hpp>

#include <thread>

namespace horalis::test {
namespace {

// Binding port 0 lets the system pick a port; the socket closes on return, so the port is free
// again but may be taken by anyone. Every failure gives 0.
template <typename Socket>
std::uint16_t FreePort() {
    asio::io_context io;
    std::error_code error;
    Socket socket(io);
    socket.open(Socket::protocol_type::v4(), error);
    if (error)
        return 0;
    socket.bind({asio::ip::address_v4::loopback(), 0}, error);
    if (error)
        return 0;
    const auto endpoint = socket.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

} // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked at least once, even with a zero limit, and once more after the last
    // sleep before giving up.
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::uint16_t FreeTcpPort() {
    return FreePort<asio::ip::tcp::socket>();
}

std::uint16_t FreeUdpPort() {
    return FreePort<asio::ip::udp::socket>();
}

} // namespace horalis::test
