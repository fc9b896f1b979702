// The Google web applications offered as shortcuts for the selected account, and the
// address that opens one signed in as that account.
#pragma once

#include "models/MailAccount.h"
#include "platform/JsonCodec.h"

#include <QUrl>

namespace pelmar {

enum class GoogleAppShortcut {
    calendar,
};

QString rawValue(GoogleAppShortcut shortcut);
template <>
std::optional<GoogleAppShortcut> fromRawValue<GoogleAppShortcut>(QStringView raw);
template <>
QList<GoogleAppShortcut> allCases<GoogleAppShortcut>();

inline QString id(GoogleAppShortcut shortcut) { return rawValue(shortcut); }

// The address to open; for a real (non-demo) account it names the account with one
// "authuser" query item.
std::optional<QUrl> url(GoogleAppShortcut shortcut, const std::optional<MailAccount> &account);

} // namespace pelmar
