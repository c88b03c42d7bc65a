#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace horalis::platform {

// One DNS SRV record: where a service of a domain runs.
struct ServiceRecord {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    std::string target; // a host name, without the trailing dot
};

// The SRV records of `name` ("_ntp._udp.example.test") from the system's
// resolver, in the order to try them: lowest priority first, then the
// heaviest weight, then as DNS gave them. Records that name no service (the
// target "."), port 0 or an unusable target are left out. The resolver's
// retries are cut so that a DNS server that does not answer costs about a
// second per configured server, two at most; empty on any failure.
std::vector<ServiceRecord> LookUpServiceRecords(const std::string& name);

// Sorts records into the order above.
void OrderServiceRecords(std::vector<ServiceRecord>& records);

} // namespace horalis::platform
