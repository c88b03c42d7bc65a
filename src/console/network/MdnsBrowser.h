#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// Asks the multicast DNS responders of the local networks (224.0.0.251,
// port 5353) which PCs offer a service (DNS-SD browsing) and collects their
// host names by the address that answered. We ask from a port of our own,
// so responders answer us directly. Answers are parsed within the datagram:
// compression loops, short records and lying lengths end the datagram's
// parsing. One thread.
class TMdnsBrowser {
public:
    static constexpr std::uint16_t MdnsPort = 5353;

    explicit TMdnsBrowser(std::chrono::milliseconds wait = std::chrono::milliseconds(1000),
                          std::uint16_t port = MdnsPort);

    // Services as "_workstation._tcp.local"; the host name from each
    // answering instance ("name [mac]" gives "name"), by responder address.
    std::map<std::uint32_t, std::string> Browse(const std::vector<std::string>& services);

    // The query we send and the instance names an answer gives for the
    // services; empty when the datagram is not a whole answer.
    static std::string Query(const std::vector<std::string>& services);
    static std::vector<std::string> InstanceHosts(std::string_view datagram,
                                                  const std::vector<std::string>& services);

private:
    std::chrono::milliseconds m_wait;
    std::uint16_t m_port;
};

} // namespace horalis
