// The Google web applications offered as shortcuts for the selected account, and the
// address that opens one signed in as that account.
#include "models/GoogleAppShortcut.h"

#include "models/RawValueTable.h"


namespace pelmar {

namespace {
constexpr RawValueTable<GoogleAppShortcut, 1> table{{{
    {GoogleAppShortcut::calendar, u"calendar"},
}}};
} // namespace

QString rawValue(GoogleAppShortcut shortcut) { return table.rawValue(shortcut); }

template <>
std::optional<GoogleAppShortcut> fromRawValue<GoogleAppShortcut>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<GoogleAppShortcut> allCases<GoogleAppShortcut>() { return table.allCases(); }

std::optional<QUrl> url(GoogleAppShortcut shortcut, const std::optional<MailAccount> &account)
{
    QUrl address;
    switch (shortcut) {
    case GoogleAppShortcut::calendar:
        address = QUrl(QStringLiteral("https://calendar.google.com/calendar/u/0/r"), QUrl::StrictMode);
        break;
    }
    if (!address.isValid())
        return std::nullopt;
    // Without it the browser opens whichever Google account it signed in first.
    if (account && !account->isDemo) {
        // Encoded in full ("+" too), so the server reads back exactly the address.
        address.setQuery(QStringLiteral("authuser=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(account->email, QByteArrayLiteral("@"))),
                         QUrl::StrictMode);
    }
    return address;
}

} // namespace pelmar
