#include "server/DatabaseTemplateSource.h"

#include "db/ConnectionPool.h"
#include "db/FetchInfo.h"
#include "db/FreshConnectionProvider.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace horalis {

DatabaseTemplateSource::DatabaseTemplateSource(const db::ConnectionSettings& settings,
                                               std::size_t workers, Attachments attachments)
    : m_inline(settings.hostName.empty() && attachments == Attachments::Pooled),
      m_workers(workers == 0 ? 1 : workers) {
    if (attachments == Attachments::Pooled)
        m_provider = std::make_unique<db::ConnectionPool>(settings, workers == 0 ? 1 : workers);
    else
        m_provider = std::make_unique<db::FreshConnectionProvider>(settings);
}

DatabaseTemplateSource::~DatabaseTemplateSource() {
    // Every lease ends before the pool does.
    Stop();
}

void DatabaseTemplateSource::Stop() {
    // Runs what is queued: every waiting session gets its answer posted.
    m_workers.join();
}

TemplateFetchResult DatabaseTemplateSource::FetchNow(const std::string& userName,
                                                     const std::string& computerName) {
    TemplateFetchResult result;
    try {
        TFetchInfo fetch;
        fetch.SetConnectionProvider(*m_provider);
        fetch.SetUserName(userName);
        fetch.SetComputerName(computerName);
        result.succeeded = fetch.Fetch();
        result.userTemplateFound = fetch.UserTemplateFound();
        result.pcTemplateFound = fetch.PCTemplateFound();
        if (result.userTemplateFound)
            result.userTemplate = fetch.UserTemplate();
        if (result.pcTemplateFound)
            result.pcTemplate = fetch.PCTemplate();
        result.errorText = fetch.ErrorText();
    } catch (const std::exception& error) {
        result = TemplateFetchResult{};
        result.errorText = error.what();
    }
    return result;
}

asio::awaitable<TemplateFetchResult> DatabaseTemplateSource::Fetch(std::string userName,
                                                                   std::string computerName) {
    if (m_inline)
        return FetchInline(std::move(userName), std::move(computerName));
    // Not a coroutine: the look-up runs on a worker, and its result is handed
    // to the session on the session's own executor.
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(TemplateFetchResult)>(
        [this](auto handler, std::string user, std::string computer) {
            auto executor = asio::get_associated_executor(handler);
            asio::post(m_workers, [this, handler = std::move(handler), executor,
                                   user = std::move(user),
                                   computer = std::move(computer)]() mutable {
                TemplateFetchResult result = FetchNow(user, computer);
                asio::post(executor,
                           [handler = std::move(handler), result = std::move(result)]() mutable {
                               std::move(handler)(std::move(result));
                           });
            });
        },
        asio::use_awaitable, std::move(userName), std::move(computerName));
}

asio::awaitable<TemplateFetchResult> DatabaseTemplateSource::FetchInline(std::string userName,
                                                                         std::string computerName) {
    co_return FetchNow(userName, computerName);
}

} // namespace horalis
