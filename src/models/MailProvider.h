// The services a mail account can be reached through, coded as their raw text.
// Construction from text is exact: "Google" is not "google".
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

enum class MailProvider {
    google,
    microsoft365,
    yahoo,
    imap,
};

QString rawValue(MailProvider provider);
template <>
std::optional<MailProvider> fromRawValue<MailProvider>(QStringView raw);
template <>
QList<MailProvider> allCases<MailProvider>();

} // namespace pelmar
