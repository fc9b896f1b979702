// The services a mail account can be reached through, coded as their raw text.
// Construction from text is exact: "Google" is not "google".
#include "models/MailProvider.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
constexpr RawValueTable<MailProvider, 4> table{{{
    {MailProvider::google, u"google"},
    {MailProvider::microsoft365, u"microsoft365"},
    {MailProvider::yahoo, u"yahoo"},
    {MailProvider::imap, u"imap"},
}}};
} // namespace

QString rawValue(MailProvider provider) { return table.rawValue(provider); }

template <>
std::optional<MailProvider> fromRawValue<MailProvider>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<MailProvider> allCases<MailProvider>() { return table.allCases(); }

} // namespace pelmar
