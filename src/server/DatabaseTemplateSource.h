#pragma once

#include "db/ConnectionProvider.h"
#include "db/ConnectionSettings.h"
#include "server/TemplateSource.h"

#include <asio/thread_pool.hpp>

#include <cstddef>
#include <memory>

namespace horalis {

// Template look-ups in the database, off the I/O threads: a few worker
// threads each run one TFetchInfo at a time on an attachment that is private
// to it while it runs. Pooled, the attachments stay open between requests
// (attaching costs milliseconds); per request, every look-up attaches anew
// (the way of the first versions, kept for comparison).
class DatabaseTemplateSource : public ITemplateSource {
public:
    enum class Attachments { Pooled, PerRequest };

    DatabaseTemplateSource(const db::ConnectionSettings& settings, std::size_t workers,
                           Attachments attachments = Attachments::Pooled);
    ~DatabaseTemplateSource() override;

    asio::awaitable<TemplateFetchResult> Fetch(std::string userName,
                                               std::string computerName) override;

    // Waits until the look-ups asked for so far have run; their results are
    // handed to their sessions' executors, which must still exist.
    void Stop();

    // The look-up itself, on the calling thread.
    TemplateFetchResult FetchNow(const std::string& userName, const std::string& computerName);

private:
    // On the session's own thread: the embedded engine with an open
    // attachment answers in tens of microseconds, less than the two thread
    // hops would cost. A database server across the network keeps the hops,
    // so a slow answer cannot hold up the connections of an I/O thread.
    asio::awaitable<TemplateFetchResult> FetchInline(std::string userName,
                                                     std::string computerName);

    const bool m_inline;
    std::unique_ptr<db::IConnectionProvider> m_provider;
    asio::thread_pool m_workers;
};

} // namespace horalis
