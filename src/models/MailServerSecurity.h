// How a connection to an IMAP or SMTP server is secured, coded as its raw text;
// the raw value is also its identifier.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

enum class MailServerSecurity {
    implicitTLS,
    startTLS,
};

QString rawValue(MailServerSecurity security);
template <>
std::optional<MailServerSecurity> fromRawValue<MailServerSecurity>(QStringView raw);
template <>
QList<MailServerSecurity> allCases<MailServerSecurity>();

inline QString id(MailServerSecurity security) { return rawValue(security); }

} // namespace pelmar
