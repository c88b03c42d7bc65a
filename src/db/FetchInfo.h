#pragma once

#include "core/TimeTemplate.h"
#include "db/ConnectionProvider.h"
#include "db/ConnectionSettings.h"

#include <memory>
#include <string>

namespace horalis {

// The server's look-up for one template request: the template assigned to
// the user and the one assigned to the PC, each found by the upper-cased name
// through an inner join (a user without a template, or whose template row is
// gone, is simply not found). Belongs to one request thread; its connection
// is private to it while the fetch runs, read-only and read-committed.
//
// Names are bound as parameters and upper-cased by the database with the same
// function that derives the *_UPPER columns, so both sides agree for every
// letter (names are UTF-8; a name that is not valid UTF-8, or longer than a
// stored name can be, cannot match and is not found, without a query).
class TFetchInfo {
public:
    TFetchInfo() = default;
    TFetchInfo(const TFetchInfo&) = delete;
    TFetchInfo& operator=(const TFetchInfo&) = delete;

    // The fetch opens its own attachment with a copy of these settings and
    // closes it when done.
    void SetConnection(const db::ConnectionSettings& settings);
    // The fetch takes its attachment from `provider` (the server's pool),
    // which must outlive the fetch.
    void SetConnectionProvider(db::IConnectionProvider& provider);

    // Kept as given: no trimming, no change of case.
    void SetUserName(std::string name) { m_userName = std::move(name); }
    void SetComputerName(std::string name) { m_computerName = std::move(name); }
    const std::string& UserName() const { return m_userName; }
    const std::string& ComputerName() const { return m_computerName; }

    // Runs both look-ups. True unless a query (or opening the connection)
    // failed; the PC look-up runs even when the user's failed. A template
    // whose stored stream is damaged still counts as found, with whatever
    // could be read; name, description, ID and revision always come from the
    // row, so what the server announces matches what it sends.
    bool Fetch();

    bool UserTemplateFound() const { return m_userTemplateFound; }
    bool PCTemplateFound() const { return m_pcTemplateFound; }
    const TTimeTemplate& UserTemplate() const { return m_userTemplate; }
    const TTimeTemplate& PCTemplate() const { return m_pcTemplate; }
    // The message of the last query's database error; "" when it succeeded.
    const std::string& ErrorText() const { return m_errorText; }

private:
    struct Session; // the connection of one Fetch

    bool ReadTemplate(Session& session, const char* sql, const std::string& name,
                      TTimeTemplate& target);

    std::unique_ptr<db::IConnectionProvider> m_ownProvider;
    db::IConnectionProvider* m_provider = nullptr;
    std::string m_userName;
    std::string m_computerName;
    bool m_userTemplateFound = false;
    bool m_pcTemplateFound = false;
    TTimeTemplate m_userTemplate;
    TTimeTemplate m_pcTemplate;
    std::string m_errorText;
};

} // namespace horalis
