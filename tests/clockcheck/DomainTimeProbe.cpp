// Prints the time servers of this PC's directory domain as the platform
// finds them, one a line; then, given the agent's settings file, "--" and
// the list the clock check would ask. The tests run it inside a network namespace
// whose DNS server they control.
#include "clockcheck/ClockCheck.h"
#include "platform/NetworkIdentity.h"
#include "platform/SystemClock.h"

#include <iostream>

int main(int argc, char** argv) {
    for (const auto& server : horalis::platform::NetworkIdentity().DomainTimeServers())
        std::cout << server << '\n';
    if (argc > 1) {
        std::cout << "--\n";
        // The clock is only read: no check runs.
        horalis::ClockCheck check(horalis::platform::SystemClock(),
                                  horalis::ClockCheck::ReadSettings(argv[1]));
        for (const auto& server : check.ServerList())
            std::cout << server << '\n';
    }
    return 0;
}
