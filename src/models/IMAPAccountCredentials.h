// The passwords of one IMAP/SMTP account; kept only in the secret store, never logged.
// Deliberately not hashable, so it never becomes a key anywhere.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

struct IMAPAccountCredentials
{
    QString imapPassword;
    QString smtpPassword;

    static IMAPAccountCredentials fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const IMAPAccountCredentials &, const IMAPAccountCredentials &) = default;
};

} // namespace pelmar
