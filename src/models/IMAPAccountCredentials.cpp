// The passwords of one IMAP/SMTP account; kept only in the secret store, never logged.
// Deliberately not hashable, so it never becomes a key anywhere.
#include "models/IMAPAccountCredentials.h"

namespace pelmar {

IMAPAccountCredentials IMAPAccountCredentials::fromJson(const json::ObjectReader &reader)
{
    IMAPAccountCredentials credentials;
    credentials.imapPassword = reader.required<QString>(u"imapPassword");
    credentials.smtpPassword = reader.required<QString>(u"smtpPassword");
    return credentials;
}

QJsonObject IMAPAccountCredentials::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("imapPassword"), imapPassword)
        .set(QStringLiteral("smtpPassword"), smtpPassword)
        .object();
}

} // namespace pelmar
