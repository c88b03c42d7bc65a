/*
 * Runs subtree searches and root DSE reads against a directory server through libldap, and turns
 * each entry found into text lines. DirectorySearch checks the filter and attribute names before
 * opening any connection. It then resolves the path to a server and a base, opens a
 * DirectoryConnection, and fills an empty base from the root DSE before handing the work to
 * PagedSearch. PagedSearch sends one request per page with the server's paging cookie and takes
 * the replies one message at a time. It stops the whole search on the entry, byte or time limit,
 * and abandons the request on the server while that request is still running. The unique_ptr
 * aliases free libldap's messages, controls and value arrays on each return path.
 */
#include "console/network/DirectorySearch.h"

#include "console/network/DirectoryConnection.h"
#include "console/network/DirectoryPath.h"
#include "console/network/DirectoryValues.h"

#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace horalis {
namespace {

// Entries requested per page through the paged-results control; a server may send fewer.
constexpr int PageSize = 100;
// These input bounds are checked by ValidFilter, ValidAttributeName and DirectorySearch before a
// connection is opened.
constexpr std::size_t MaxFilterLength = 1024;
constexpr std::size_t MaxAttributes = 32;
constexpr std::size_t MaxAttributeNameLength = 64;
// A server that keeps answering with empty pages and a cookie would keep us
// asking for ever.
constexpr int MaxEmptyPages = 10;
// The lines of one search together; with the entry count and the value
// length limits this keeps a search's memory bounded whatever it asks for.
constexpr std::size_t MaxResultBytes = 256u * 1024 * 1024;

// Each deleter matches the libldap call that releases that kind of object, so the aliases below
// free each one the way libldap requires.
struct MessageFree {
    void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
struct ControlFree {
    void operator()(LDAPControl* control) const { ldap_control_free(control); }
};
struct ControlsFree {
    void operator()(LDAPControl** controls) const { ldap_controls_free(controls); }
};
struct ValuesFree {
    void operator()(berval** values) const { ldap_value_free_len(values); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;
using Control = std::unique_ptr<LDAPControl, ControlFree>;
using Controls = std::unique_ptr<LDAPControl*, ControlsFree>;
using Values = std::unique_ptr<berval*, ValuesFree>;

// The paging cookie the server hands back; owned by libldap's allocator.
class Cookie {
public:
    ~Cookie() { Clear(); }
    // Hands libldap the berval itself: ldap_create_page_control reads the cookie from it, and
    // ldap_parse_pageresponse_control writes the next cookie into it.
    berval* Get() { return &m_value; }
    bool Empty() const { return m_value.bv_len == 0; }
    // After Clear, Empty is true, and that is what ends Run's page loop.
    void Clear() {
        ber_memfree(m_value.bv_val);
        m_value = berval{0, nullptr};
    }

private:
    berval m_value{0, nullptr};
};

// Only the filter's shape is checked: it must be non-empty, at most 1024 bytes and wrapped in
// parentheses, so "(objectClass=user)" passes and "objectClass=user" fails.
bool ValidFilter(const std::string& filter) {
    return !filter.empty() && filter.size() <= MaxFilterLength && filter.front() == '(' &&
           filter.back() == ')';
}

// A name is 1 to 64 bytes of letters, digits, '-', ';' and '.': "mail;binary" passes, while "cn=x"
// and "cn x" fail.
bool ValidAttributeName(const std::string& name) {
    if (name.empty() || name.size() > MaxAttributeNameLength)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ';' || c == '.'))
            return false;
    return true;
}

// Appends the lines of one entry; returns the bytes they took.
std::size_t AppendEntry(LDAP* ldap, LDAPMessage* entry, const std::vector<std::string>& attributes,
                        std::vector<std::string>& lines, bool separator) {
    // Only each attribute's first value is written, and an attribute the entry lacks or that has
    // no values adds no line. The byte count covers the line texts alone.
    std::size_t bytes = 0;
    for (const auto& attribute : attributes) {
        Values values(ldap_get_values_len(ldap, entry, attribute.c_str()));
        if (!values || !values.get()[0])
            continue;
        const berval* first = values.get()[0];
        const std::string_view value(first->bv_val, first->bv_len);
        lines.push_back(attribute + ": " + DirectoryValueText(attribute, value));
        bytes += lines.back().size();
    }
    if (separator) {
        lines.push_back(DirectorySeparatorLine());
        bytes += lines.back().size();
    }
    return bytes;
}

// Used for the error text: the first referral cut to 200 bytes, or a general phrase when the
// server gave none.
std::string FirstReferral(char** referrals) {
    if (!referrals || !referrals[0])
        return "another server";
    std::string text = referrals[0];
    if (text.size() > 200)
        text.resize(200);
    return text;
}

// The search proper over an open connection.
class PagedSearch {
public:
    // Keeps references, so `access` and `connection` must outlive the search.
    PagedSearch(const DirectoryAccess& access, DirectoryConnection& connection)
        : m_access(access), m_connection(connection) {}

    bool Run(const std::string& base, const std::string& filter,
             const std::vector<std::string>& attributes, std::vector<std::string>& lines,
             bool separator, std::string& error);

private:
    bool OnePage(const std::string& base, const std::string& filter, char** names,
                 const std::vector<std::string>& attributes, std::vector<std::string>& lines,
                 bool separator, std::string& error);
    // The next message of the search, or false with `error` (time-out, lost
    // connection, the whole search's time used up).
    bool NextMessage(int messageId, LDAPMessage*& message, std::string& error);
    // Abandons the search on the server and fails with `text`.
    bool Fail(int messageId, const std::string& text, std::string& error);

    const DirectoryAccess& m_access;
    DirectoryConnection& m_connection;
    // Holds the cookie from the latest page's result. It is empty after the last page, and Run
    // keeps asking while it is not.
    Cookie m_cookie;
    // Both counts run across all pages and feed the result and byte limits.
    std::size_t m_entries = 0;
    std::size_t m_bytes = 0;
    // Counts empty pages over the whole search; a page with entries does not reset it.
    int m_emptyPages = 0;
    std::chrono::steady_clock::time_point m_deadline;
};

bool PagedSearch::Run(const std::string& base, const std::string& filter,
                      const std::vector<std::string>& attributes, std::vector<std::string>& lines,
                      bool separator, std::string& error) {
    // The pointers point into the strings of `attributes`, which must stay unchanged for every
    // page's ldap_search_ext; the list ends with the null that libldap expects.
    std::vector<char*> names;
    for (const auto& attribute : attributes)
        names.push_back(const_cast<char*>(attribute.c_str()));
    names.push_back(nullptr);
    // One deadline covers all pages together and is set once here; NextMessage cuts every wait to
    // it.
    m_deadline = std::chrono::steady_clock::now() + m_access.searchTimeLimit;
    // The first page goes out with an empty cookie, and each later page carries the cookie that
    // the previous result returned.
    do {
        if (!OnePage(base, filter, names.data(), attributes, lines, separator, error))
            return false;
    } while (!m_cookie.Empty());
    return true;
}

// Called only while the request may still be open; the checks after the final search result set
// `error` directly, since that result ends the operation.
bool PagedSearch::Fail(int messageId, const std::string& text, std::string& error) {
    // The server may still be sending the rest of the page: tell it to stop.
    ldap_abandon_ext(m_connection.Handle(), messageId, nullptr, nullptr);
    error = text;
    return false;
}

bool PagedSearch::NextMessage(int messageId, LDAPMessage*& message, std::string& error) {
    using namespace std::chrono;
    // Each message is awaited for the page's time at most, and never past
    // the whole search's end.
    const auto now = steady_clock::now();
    // For example, with 30 s left, a page limit of 10 s and a network time-out of 5 s, the wait is
    // 15 s; with 4 s left it is 4 s.
    const auto left = duration_cast<microseconds>(m_deadline - now);
    const auto wait =
        std::min<microseconds>(left, m_access.pageTimeLimit + m_access.networkTimeout);
    // Reached once the deadline has passed, even if the current page is still arriving.
    if (wait <= microseconds(0))
        return Fail(messageId,
                    "The directory search took longer than " +
                        std::to_string(m_access.searchTimeLimit.count()) +
                        " seconds and was stopped.",
                    error);
    timeval timeout{};
    // Splits the microseconds for timeval: 15,250,000 µs becomes 15 s and 250,000 µs.
    timeout.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    // ldap_result gives the message type when a message arrives, 0 on time-out and -1 on error.
    const int type =
        ldap_result(m_connection.Handle(), messageId, LDAP_MSG_ONE, &timeout, &message);
    if (type > 0)
        return true;
    // A time-out keeps LDAP_TIMEOUT as its code; an error reads the handle's own result code
    // instead.
    int code = LDAP_TIMEOUT;
    if (type < 0)
        ldap_get_option(m_connection.Handle(), LDAP_OPT_RESULT_CODE, &code);
    return Fail(messageId, m_connection.ErrorText("The directory search failed", code), error);
}

bool PagedSearch::OnePage(const std::string& base, const std::string& filter, char** names,
                          const std::vector<std::string>& attributes,
                          std::vector<std::string>& lines, bool separator, std::string& error) {
    LDAP* ldap = m_connection.Handle();
    LDAPControl* rawControl = nullptr;
    // Not critical: a server without paging answers in one go, still bounded
    // by the size limit below.
    int code = ldap_create_page_control(ldap, PageSize, m_cookie.Get(), 0, &rawControl);
    // Wrapped before the code is checked, so whatever control was created is freed on either path.
    Control pageControl(rawControl);
    if (code != LDAP_SUCCESS) {
        error = m_connection.ErrorText("Cannot ask the directory for pages", code);
        return false;
    }
    LDAPControl* serverControls[] = {pageControl.get(), nullptr};
    // One more than the result limit (500 becomes 501), capped at 2^30 to fit an int, so a
    // size-limit answer from the server means more entries than the limit.
    const int sizeLimit =
        static_cast<int>(std::min<std::size_t>(m_access.resultLimit + 1, 1u << 30));
    // The server's time limit travels with the connection (LDAP_OPT_TIMELIMIT);
    // messages are taken one at a time, so a server that ignores the page
    // size still meets our limits entry by entry.
    int messageId = 0;
    code = ldap_search_ext(ldap, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), names, 0,
                           serverControls, nullptr, nullptr, sizeLimit, &messageId);
    if (code != LDAP_SUCCESS) {
        error = m_connection.ErrorText("The directory search failed", code);
        return false;
    }
    const std::string overLimit = "The directory search found more than " +
                                  std::to_string(m_access.resultLimit) +
                                  " entries (the result limit) and was stopped.";
    std::size_t pageEntries = 0;
    // Cleared only after the request has carried the cookie. From here the cookie holds only what
    // this page's result returns, so a result without a page control ends Run.
    m_cookie.Clear();
    for (;;) {
        LDAPMessage* rawMessage = nullptr;
        if (!NextMessage(messageId, rawMessage, error))
            return false;
        // Each message is owned here and freed at the end of its iteration, including on
        // `continue` and on return.
        Message message(rawMessage);
        const int type = ldap_msgtype(message.get());
        if (type == LDAP_RES_SEARCH_ENTRY) {
            // The check comes before counting, so with a limit of 500 the 501st entry fails the
            // search and the first 500 stay in `lines`.
            if (m_entries >= m_access.resultLimit)
                return Fail(messageId, overLimit, error);
            ++m_entries;
            ++pageEntries;
            m_bytes += AppendEntry(ldap, message.get(), attributes, lines, separator);
            // Checked after appending, so `lines` can pass the bound by one entry before the
            // search stops.
            if (m_bytes > MaxResultBytes)
                return Fail(messageId,
                            "The directory search result passed " +
                                std::to_string(MaxResultBytes / (1024 * 1024)) +
                                " MB and the search was stopped.",
                            error);
            continue;
        }
        // Search references (continuations into other servers) are left
        // alone: referrals are not followed.
        if (type != LDAP_RES_SEARCH_RESULT)
            continue;
        int resultCode = LDAP_OTHER;
        char** referrals = nullptr;
        LDAPControl** rawControls = nullptr;
        // The last argument of 0 leaves the message to `message`, which frees it.
        code = ldap_parse_result(ldap, message.get(), &resultCode, nullptr, nullptr, &referrals,
                                 &rawControls, 0);
        Controls controls(rawControls);
        const std::string referral = FirstReferral(referrals);
        // The first referral is copied before the array is freed.
        ber_memvfree(reinterpret_cast<void**>(referrals));
        if (code != LDAP_SUCCESS) {
            error = m_connection.ErrorText("The directory's answer cannot be read", code);
            return false;
        }
        if (resultCode == LDAP_SIZELIMIT_EXCEEDED) {
            error = overLimit;
            return false;
        }
        if (resultCode == LDAP_REFERRAL) {
            error =
                "The directory refers the search to " + referral + "; referrals are not followed.";
            return false;
        }
        if (resultCode != LDAP_SUCCESS) {
            error = m_connection.ErrorText("The directory search failed", resultCode);
            return false;
        }
        LDAPControl* page = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, controls.get(), nullptr);
        ber_int_t estimate = 0;
        // If no page control came back, the cookie stays empty. A control that cannot be parsed
        // clears any partial cookie, so Run stops after this page.
        if (page &&
            ldap_parse_pageresponse_control(ldap, page, &estimate, m_cookie.Get()) != LDAP_SUCCESS)
            m_cookie.Clear();
        break;
    }
    // Only pages that bring no entries but do bring a cookie count; the eleventh such page ends
    // the search.
    if (pageEntries == 0 && !m_cookie.Empty() && ++m_emptyPages > MaxEmptyPages) {
        error = "The directory keeps sending empty pages; the search was stopped.";
        return false;
    }
    return true;
}

// The root DSE's attribute over an open connection.
std::string RootDSEAttribute(DirectoryConnection& connection, const std::string& attribute,
                             std::size_t valueIndex = 0, std::size_t* valueCount = nullptr) {
    // Reads the root DSE: an empty base, base scope, and a size limit of one entry.
    char* names[] = {const_cast<char*>(attribute.c_str()), nullptr};
    LDAPMessage* rawResult = nullptr;
    ldap_search_ext_s(connection.Handle(), "", LDAP_SCOPE_BASE, "(objectClass=*)", names, 0,
                      nullptr, nullptr, nullptr, 1, &rawResult);
    Message result(rawResult);
    // A failed search, a missing entry and a missing attribute all give "".
    if (!result)
        return {};
    LDAPMessage* entry = ldap_first_entry(connection.Handle(), result.get());
    if (!entry)
        return {};
    Values values(ldap_get_values_len(connection.Handle(), entry, attribute.c_str()));
    if (!values)
        return {};
    // The count is reported before the index check, so a caller learns it even when `valueIndex`
    // is out of range.
    const std::size_t count = ldap_count_values_len(values.get());
    if (valueCount)
        *valueCount = count;
    if (valueIndex >= count)
        return {};
    const berval* value = values.get()[valueIndex];
    return DirectoryValueText(attribute, std::string_view(value->bv_val, value->bv_len));
}

std::string DefaultNamingContextOf(DirectoryConnection& connection) {
    // The fallback applies only when namingContexts has exactly one value: a single context is
    // returned, and two or more give "".
    std::string context = RootDSEAttribute(connection, "defaultNamingContext");
    if (!context.empty())
        return context;
    std::size_t count = 0;
    context = RootDSEAttribute(connection, "namingContexts", 0, &count);
    return count == 1 ? context : std::string();
}

// Takes its server from `access.server` alone, for the reads that need no search base.
bool OpenServer(const DirectoryAccess& access, DirectoryConnection& connection,
                std::string& error) {
    std::string host;
    const std::string uri = DirectoryServerUri(access.server, &host);
    if (uri.empty()) {
        error = "\"" + access.server + "\" is not a directory server address.";
        return false;
    }
    return connection.Open(access, uri, host, error);
}

} // namespace

const std::string& DirectorySeparatorLine() {
    // Built once, on first use.
    static const std::string line(100, '-');
    return line;
}

bool DirectorySearch(const DirectoryAccess& access, const std::string& path,
                     const std::string& filter, const std::vector<std::string>& attributes,
                     std::vector<std::string>& lines, bool separator, std::string& error) {
    // Cleared first, so `error` is empty whenever the search succeeds.
    error.clear();
    if (!ValidFilter(filter)) {
        error = "The directory filter is not valid.";
        return false;
    }
    if (attributes.empty() || attributes.size() > MaxAttributes) {
        error =
            "A directory search asks for 1 to " + std::to_string(MaxAttributes) + " attributes.";
        return false;
    }
    for (const auto& attribute : attributes) {
        if (!ValidAttributeName(attribute)) {
            error = "\"" + attribute + "\" is not a directory attribute name.";
            return false;
        }
    }
    DirectoryPath where;
    if (!ParseDirectoryPath(path, access.server, where, error))
        return false;
    DirectoryConnection connection;
    if (!connection.Open(access, where.serverUri, where.host, error))
        return false;
    std::string base = where.base;
    // An empty base is filled from the root DSE over the same connection that the search then
    // uses.
    if (base.empty()) {
        base = DefaultNamingContextOf(connection);
        if (base.empty()) {
            error = "The directory server " + where.serverUri + " names no default naming context.";
            return false;
        }
    }
    // Results are appended, so anything already in `lines` stays ahead of them.
    PagedSearch search(access, connection);
    return search.Run(base, filter, attributes, lines, separator, error);
}

std::string ReadRootDSEAttribute(const DirectoryAccess& access, const std::string& attribute) {
    // A name that fails the check gives "" without opening a connection.
    if (!ValidAttributeName(attribute))
        return {};
    DirectoryConnection connection;
    std::string error;
    if (!OpenServer(access, connection, error))
        return {};
    return RootDSEAttribute(connection, attribute);
}

std::string DefaultNamingContext(const DirectoryAccess& access) {
    DirectoryConnection connection;
    std::string error;
    if (!OpenServer(access, connection, error))
        return {};
    return DefaultNamingContextOf(connection);
}

} // namespace horalis
