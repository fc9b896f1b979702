// The form state of the IMAP account set-up sheet without widgets: starting values, the
// address rule that fills user names, validity, the missing-requirements line and the values
// handed to the store.
#pragma once

#include "models/IMAPAccountConfiguration.h"
#include "models/IMAPAccountCredentials.h"
#include "models/MailProvider.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelmar {

class IMAPAccountSetupModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int genericIMAPPort = 993;
    static constexpr int genericSMTPPort = 587;
    static constexpr auto yahooAppPasswordPage = "https://help.yahoo.com/kb/SLN15241.html";

    // `stored` fills the form for a reconnect; without it the form starts from the Yahoo
    // preset or the generic defaults. Passwords always start empty.
    IMAPAccountSetupModel(MailProvider provider, std::optional<QString> existingAccountID,
                          std::optional<IMAPAccountConfiguration> stored, QObject *parent = nullptr);
    ~IMAPAccountSetupModel() override;

    MailProvider provider() const { return m_provider; }
    bool isYahoo() const { return m_provider == MailProvider::yahoo; }
    const std::optional<QString> &existingAccountID() const { return m_existingAccountID; }

    QString title() const;
    QString subtitle() const;
    QStringList checklist() const;
    QString passwordLabel() const;

    QString displayName() const { return m_displayName; }
    QString email() const { return m_email; }
    QString imapHost() const { return m_imapHost; }
    int imapPort() const { return m_imapPort; }
    QString imapUsername() const { return m_imapUsername; }
    MailServerSecurity imapSecurity() const { return m_imapSecurity; }
    QString imapPassword() const { return m_imapPassword; }
    QString smtpHost() const { return m_smtpHost; }
    int smtpPort() const { return m_smtpPort; }
    QString smtpUsername() const { return m_smtpUsername; }
    MailServerSecurity smtpSecurity() const { return m_smtpSecurity; }
    QString smtpPassword() const { return m_smtpPassword; }
    bool usesSamePassword() const { return m_usesSamePassword; }

    void setDisplayName(const QString &value);
    // Runs the address rule: user names that followed the address (all of them for Yahoo)
    // and an empty display name follow the new one. Nothing follows when reconnecting.
    void setEmail(const QString &value);
    // The form starts from the account's address when reconnecting an account whose server
    // settings are not stored; the address rule does not run.
    void setInitialEmail(const QString &value);
    void setImapHost(const QString &value);
    void setImapPort(int value);
    void setImapUsername(const QString &value);
    void setImapSecurity(MailServerSecurity value);
    void setImapPassword(const QString &value);
    void setSmtpHost(const QString &value);
    void setSmtpPort(int value);
    void setSmtpUsername(const QString &value);
    void setSmtpSecurity(MailServerSecurity value);
    void setSmtpPassword(const QString &value);
    void setUsesSamePassword(bool value);

    bool isValid() const { return missingRequirements().isEmpty(); }
    QStringList missingRequirements() const;
    QString missingRequirementsDescription() const;

    // The cleaned-up settings and the passwords as typed, for the store.
    IMAPAccountConfiguration configuration() const;
    IMAPAccountCredentials credentials() const;

    // Empties both passwords; the form keeps no secret once it closes.
    void clearPasswords();

signals:
    void changed();
    // Values changed by the form itself (the address rule), for the fields to redraw.
    void fieldsFilled();

private:
    template <typename T>
    void assign(T &field, const T &value);

    MailProvider m_provider;
    std::optional<QString> m_existingAccountID;
    QString m_displayName;
    QString m_email;
    QString m_imapHost;
    int m_imapPort = genericIMAPPort;
    QString m_imapUsername;
    MailServerSecurity m_imapSecurity = MailServerSecurity::implicitTLS;
    QString m_imapPassword;
    QString m_smtpHost;
    int m_smtpPort = genericSMTPPort;
    QString m_smtpUsername;
    MailServerSecurity m_smtpSecurity = MailServerSecurity::startTLS;
    QString m_smtpPassword;
    bool m_usesSamePassword = true;
};

// The label of a security choice in the two pickers.
QString securityTitle(MailServerSecurity security);

} // namespace pelmar
