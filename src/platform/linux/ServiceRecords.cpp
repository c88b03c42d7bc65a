#include "platform/linux/ServiceRecords.h"

#include "platform/linux/DirectoryRealm.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <vector>

namespace horalis::platform {
namespace {

// The resolver falls back to TCP for a truncated answer; this holds any.
constexpr std::size_t AnswerSize = 65536;
// Each server that stays silent costs one wait of `retrans` seconds; the
// lookup is part of reading settings, which must not stall for long.
constexpr int ServersAsked = 2;

std::vector<ServiceRecord> ParseAnswer(const unsigned char* answer, int length) {
    std::vector<ServiceRecord> records;
    ns_msg message;
    if (ns_initparse(answer, length, &message) != 0)
        return records;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&message, ns_s_an, i, &rr) != 0)
            break;
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7)
            continue;
        const unsigned char* data = ns_rr_rdata(rr);
        ServiceRecord record;
        record.priority = static_cast<std::uint16_t>(ns_get16(data));
        record.weight = static_cast<std::uint16_t>(ns_get16(data + 2));
        record.port = static_cast<std::uint16_t>(ns_get16(data + 4));
        char target[NS_MAXDNAME] = {};
        if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 6, target,
                               sizeof target) < 0)
            continue;
        // "." says the service is not offered; escaped or odd names are no
        // host names we pass on.
        record.target = DnsDomainName(target);
        if (record.target.empty() || record.port == 0)
            continue;
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

void OrderServiceRecords(std::vector<ServiceRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const ServiceRecord& a, const ServiceRecord& b) {
                         if (a.priority != b.priority)
                             return a.priority < b.priority;
                         return a.weight > b.weight;
                     });
}

std::vector<ServiceRecord> LookUpServiceRecords(const std::string& name) {
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return {};
    // One try per server, a second's wait each, and no more than two servers.
    state.retrans = 1;
    state.retry = 1;
    state.nscount = std::min(state.nscount, ServersAsked);
    std::vector<unsigned char> answer(AnswerSize);
    const int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                  static_cast<int>(answer.size()));
    res_nclose(&state);
    if (length <= 0)
        return {};
    auto records = ParseAnswer(answer.data(), std::min(length, static_cast<int>(answer.size())));
    OrderServiceRecords(records);
    return records;
}

} // namespace horalis::platform
