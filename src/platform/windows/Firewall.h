#pragma once

#include <string>

namespace horalis::platform {

// Lets `program` receive UDP from the network through the system firewall,
// under the rule `ruleName` (replaced when it exists). True when done, or
// when there is no firewall to configure (`reason` says so); false with the
// reason when the firewall refused.
bool AllowProgramInboundUdp(const std::string& program, const std::string& ruleName,
                            std::string* reason);

} // namespace horalis::platform
