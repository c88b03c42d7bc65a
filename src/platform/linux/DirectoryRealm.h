#pragma once

#include <string>

namespace horalis::platform {

// The directory domain this PC belongs to, as a lower-case DNS name; "" when
// it is in none (or the name found is not a valid DNS name). Kerberos names
// the realm first ("default_realm" in [libdefaults] of /etc/krb5.conf), else
// the first domain sssd serves (/etc/sssd/sssd.conf, when readable: it is the
// agent's, not the desktop user's). HORALIS_KRB5_CONF and HORALIS_SSSD_CONF
// name other files.
std::string DirectoryDomain();

// The same from the files' texts.
std::string RealmFromKrb5Conf(const std::string& text);
std::string DomainFromSssdConf(const std::string& text);

// `name` lower-cased, without a trailing dot; "" unless it is a DNS name
// (labels of letters, digits, '-' and '_', at most 63 long, 253 in all).
std::string DnsDomainName(const std::string& name);

} // namespace horalis::platform
