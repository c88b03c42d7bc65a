#pragma once

#include "console/network/AgentQuery.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace horalis {

// Version queries to many agents at once through one UDP socket and one
// receiving thread: a status check of a large network has hundreds of
// queries waiting for silent PCs at the same time, which would otherwise
// cost a socket and a blocked thread each. An answer counts only when it
// comes from the address and port that were asked and deciphers, with the
// challenge of a query waiting on that address and port, to a version
// text; everything else is dropped and the query keeps waiting. A query
// that gets no such answer within the answer time ends as silent.
// Thread-safe.
class TAgentQueryHub {
public:
    struct Options {
        // How long a query waits for its answer after its datagram left.
        std::chrono::milliseconds answerTimeout{3000};
        // How long after sending a query's result may stand in for a new one.
        std::chrono::milliseconds freshness{10000};
    };

    // The hub of the process, opened on first use.
    static std::shared_ptr<TAgentQueryHub> Shared();

    TAgentQueryHub();
    explicit TAgentQueryHub(Options options);
    // Ends the receiving thread; queries still waiting end as failed.
    ~TAgentQueryHub();
    TAgentQueryHub(const TAgentQueryHub&) = delete;
    TAgentQueryHub& operator=(const TAgentQueryHub&) = delete;

    const Options& QueryOptions() const { return m_options; }

    // Opens the socket and starts the receiving thread, once; false with
    // the reason when the socket cannot be had.
    bool Open(std::string& error);

    // Sends a version query with a new challenge to `address` (dotted IPv4)
    // and `port`. The datagram leaves from the receiving thread; a failed
    // send ends the query as failed. Null, with the reason in `error`, when
    // the hub cannot be opened or the address is not a dotted IPv4 address.
    std::shared_ptr<TAgentQuery> StartVersionQuery(const std::string& address, std::uint16_t port,
                                                   const std::string& sessionText,
                                                   std::string& error);

    // Queries the hub still matches answers for.
    std::size_t PendingQueries() const;
    // The local port of the hub's socket; 0 before Open.
    std::uint16_t LocalPort() const;

private:
    struct Core;

    const Options m_options;
    std::unique_ptr<Core> m_core;
};

} // namespace horalis
