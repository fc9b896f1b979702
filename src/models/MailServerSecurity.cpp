// How a connection to an IMAP or SMTP server is secured, coded as its raw text;
// the raw value is also its identifier.
#include "models/MailServerSecurity.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
constexpr RawValueTable<MailServerSecurity, 2> table{{{
    {MailServerSecurity::implicitTLS, u"implicitTLS"},
    {MailServerSecurity::startTLS, u"startTLS"},
}}};
} // namespace

QString rawValue(MailServerSecurity security) { return table.rawValue(security); }

template <>
std::optional<MailServerSecurity> fromRawValue<MailServerSecurity>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<MailServerSecurity> allCases<MailServerSecurity>() { return table.allCases(); }

} // namespace pelmar
