// Server settings of one IMAP/SMTP account, and the Yahoo Mail preset that fills
// them from an address.
#pragma once

#include "models/MailServerSecurity.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct IMAPAccountConfiguration
{
    QString email;
    QString displayName;
    QString imapHost;
    int imapPort = 0;
    QString imapUsername;
    MailServerSecurity imapSecurity = MailServerSecurity::implicitTLS;
    QString smtpHost;
    int smtpPort = 0;
    QString smtpUsername;
    MailServerSecurity smtpSecurity = MailServerSecurity::implicitTLS;

    static constexpr auto yahooIMAPHost = "imap.mail.yahoo.com";
    static constexpr auto yahooSMTPHost = "smtp.mail.yahoo.com";

    // The settings of a Yahoo Mail account: address trimmed and lower-cased as the
    // login of both servers; without a usable display name, the address's local part.
    static IMAPAccountConfiguration yahoo(const QString &email, const std::optional<QString> &displayName);

    static IMAPAccountConfiguration fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const IMAPAccountConfiguration &, const IMAPAccountConfiguration &) = default;
};

size_t qHash(const IMAPAccountConfiguration &configuration, size_t seed = 0) noexcept;

} // namespace pelmar
