#include "ConnectionCounter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace horalis::test {

ConnectionCounter::ConnectionCounter() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Value-initialised, so sin_port is 0 and the kernel picks a free port; getsockname reads that
    // port back into `local`.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    // Any failed step throws, so a constructed counter always has a bound, listening socket and a
    // known port.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_port = ntohs(local.sin_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            // Short rounds, so the end of the test is seen soon.
            pollfd wanted{m_fd, POLLIN, 0};
            // A timeout or error leaves the loop to recheck m_stop.
            if (::poll(&wanted, 1, 50) != 1)
                continue;
            const int connection = ::accept(m_fd, nullptr, nullptr);
            if (connection >= 0) {
                // Only a successful accept counts. The connection is closed at once, so the client
                // sees it end right away.
                ++m_connections;
                ::close(connection);
            }
        }
    });
}

ConnectionCounter::~ConnectionCounter() {
    // The thread is joined before the socket is closed, so it never polls a closed descriptor.
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

} // namespace horalis::test
