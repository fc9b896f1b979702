// Server settings of one IMAP/SMTP account, and the Yahoo Mail preset that fills
// them from an address.
#include "models/IMAPAccountConfiguration.h"

namespace pelmar {

IMAPAccountConfiguration IMAPAccountConfiguration::yahoo(const QString &email,
                                                         const std::optional<QString> &displayName)
{
    const QString address = email.trimmed().toLower();
    // A missing name and one of only spaces both end up empty here, so they share the fallback
    // below.
    QString name = displayName ? displayName->trimmed() : QString();
    if (name.isEmpty()) {
        const qsizetype at = address.indexOf(QLatin1Char('@'));
        name = at < 0 ? address : address.left(at);
    }

    IMAPAccountConfiguration configuration;
    configuration.email = address;
    configuration.displayName = name;
    configuration.imapHost = QString::fromLatin1(yahooIMAPHost);
    // Port and security mode belong together: 993 expects TLS from the first byte, as 465 does for
    // SMTP below. Changing one without the other would break the connection.
    configuration.imapPort = 993;
    configuration.imapUsername = address;
    configuration.imapSecurity = MailServerSecurity::implicitTLS;
    configuration.smtpHost = QString::fromLatin1(yahooSMTPHost);
    configuration.smtpPort = 465;
    configuration.smtpUsername = address;
    configuration.smtpSecurity = MailServerSecurity::implicitTLS;
    return configuration;
}

// Values are taken as stored, without the trimming and lower-casing that yahoo() does. All ten
// keys are required, so the port default of 0 never stands in for a missing key.
IMAPAccountConfiguration IMAPAccountConfiguration::fromJson(const json::ObjectReader &reader)
{
    IMAPAccountConfiguration configuration;
    configuration.email = reader.required<QString>(u"email");
    configuration.displayName = reader.required<QString>(u"displayName");
    configuration.imapHost = reader.required<QString>(u"imapHost");
    configuration.imapPort = reader.required<int>(u"imapPort");
    configuration.imapUsername = reader.required<QString>(u"imapUsername");
    configuration.imapSecurity = reader.required<MailServerSecurity>(u"imapSecurity");
    configuration.smtpHost = reader.required<QString>(u"smtpHost");
    configuration.smtpPort = reader.required<int>(u"smtpPort");
    configuration.smtpUsername = reader.required<QString>(u"smtpUsername");
    configuration.smtpSecurity = reader.required<MailServerSecurity>(u"smtpSecurity");
    return configuration;
}

// The keys must stay the same as those fromJson() requires, or saved settings could not be read
// back. Passwords are not among them; IMAPAccountCredentials carries those.
QJsonObject IMAPAccountConfiguration::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("email"), email)
        .set(QStringLiteral("displayName"), displayName)
        .set(QStringLiteral("imapHost"), imapHost)
        .set(QStringLiteral("imapPort"), imapPort)
        .set(QStringLiteral("imapUsername"), imapUsername)
        .set(QStringLiteral("imapSecurity"), imapSecurity)
        .set(QStringLiteral("smtpHost"), smtpHost)
        .set(QStringLiteral("smtpPort"), smtpPort)
        .set(QStringLiteral("smtpUsername"), smtpUsername)
        .set(QStringLiteral("smtpSecurity"), smtpSecurity)
        .object();
}

size_t qHash(const IMAPAccountConfiguration &c, size_t seed) noexcept
{
    // The hash covers the same ten fields as the defaulted equality, so equal configurations hash
    // alike. A field left out of equality must be left out here too.
    return qHashMulti(seed, c.email, c.displayName, c.imapHost, c.imapPort, c.imapUsername, int(c.imapSecurity),
                      c.smtpHost, c.smtpPort, c.smtpUsername, int(c.smtpSecurity));
}

} // namespace pelmar
