#pragma once

#include "core/TimeTemplate.h"

#include <asio/awaitable.hpp>

#include <string>

namespace horalis {

// What one template look-up found: the user's and the PC's template, each
// when assigned. `succeeded` is false when a query failed; `errorText` then
// says why (it never holds a secret).
struct TemplateFetchResult {
    bool succeeded = false;
    bool userTemplateFound = false;
    bool pcTemplateFound = false;
    TTimeTemplate userTemplate;
    TTimeTemplate pcTemplate;
    std::string errorText;
};

// Where the session handler gets templates from. The server's source asks the
// database; tests and the fuzz target give their own. Fetch never throws.
class ITemplateSource {
public:
    virtual ~ITemplateSource() = default;
    virtual asio::awaitable<TemplateFetchResult> Fetch(std::string userName,
                                                       std::string computerName) = 0;
};

} // namespace horalis
