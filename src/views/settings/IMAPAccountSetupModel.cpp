// The IMAP account set-up sheet's form state: starting values per opener, the address rule,
// validity and its sentence, and the values handed to the store.
#include "views/settings/IMAPAccountSetupModel.h"

namespace pelmar {

namespace {

// Holds what the user has entered for an IMAP account and turns it into a configuration and
// credentials. The constructor fills the fields from a stored configuration or the Yahoo preset;
// after that the setters change them and emit changed() only when a value differs.
// missingRequirements judges the raw fields, and an empty list means the form is complete.
// configuration() and credentials() build fresh values on request and check nothing themselves, so
// the list should be consulted first.
bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

// Both ends are included: 1 and 65535 pass, 0 and 65536 do not.
bool isPort(int port) { return port >= 1 && port <= 65535; }

// Leaves a null string, for which isEmpty() holds, so the password counts as missing again.
void wipe(QString &secret) { secret = QString(); }

} // namespace

QString securityTitle(MailServerSecurity security)
{
    // Only implicitTLS is tested for; every other value gets the STARTTLS title.
    return security == MailServerSecurity::implicitTLS ? QStringLiteral("TLS / SSL") : QStringLiteral("STARTTLS");
}

IMAPAccountSetupModel::IMAPAccountSetupModel(MailProvider provider, std::optional<QString> existingAccountID,
                                             std::optional<IMAPAccountConfiguration> stored, QObject *parent)
    : QObject(parent)
    , m_provider(provider)
    , m_existingAccountID(std::move(existingAccountID))
{
    std::optional<IMAPAccountConfiguration> start = std::move(stored);
    // The preset is used only when nothing was stored, so a stored Yahoo configuration keeps its
    // own values.
    if (!start && isYahoo())
        start = IMAPAccountConfiguration::yahoo(QString(), std::nullopt);
    if (!start)
        return;
    // Assigned directly and not through the setters, as nobody can be connected yet. No password
    // is filled in, so one must be entered even when reconnecting.
    m_displayName = start->displayName;
    m_email = start->email;
    m_imapHost = start->imapHost;
    m_imapPort = start->imapPort;
    m_imapUsername = start->imapUsername;
    m_imapSecurity = start->imapSecurity;
    m_smtpHost = start->smtpHost;
    m_smtpPort = start->smtpPort;
    m_smtpUsername = start->smtpUsername;
    m_smtpSecurity = start->smtpSecurity;
}

IMAPAccountSetupModel::~IMAPAccountSetupModel()
{
    // No signal from here: the form's listeners may already be half destroyed.
    wipe(m_imapPassword);
    wipe(m_smtpPassword);
}

// The wording depends on the account ID and not on whether a configuration was stored: a Yahoo
// account with an ID gives "Reconnect Yahoo Mail".
QString IMAPAccountSetupModel::title() const
{
    return (m_existingAccountID ? QStringLiteral("Reconnect ") : QStringLiteral("Add "))
           + (isYahoo() ? QStringLiteral("Yahoo Mail") : QStringLiteral("IMAP / SMTP"));
}

QString IMAPAccountSetupModel::subtitle() const
{
    return isYahoo() ? QStringLiteral("Use a Yahoo-generated app password. Your regular Yahoo password will not work here.")
                     : QStringLiteral("Connect any standards-based mail provider using secure IMAP and SMTP.");
}

QStringList IMAPAccountSetupModel::checklist() const
{
    if (isYahoo())
        return {QStringLiteral("Open Yahoo\u2019s app-password page and generate a password for Pelmar."),
                QStringLiteral("Enter your Yahoo address; Pelmar fills Yahoo\u2019s secure servers and usernames."),
                QStringLiteral("Paste the generated password under Incoming Mail, then choose Test & Add.")};
    return {QStringLiteral("Find the IMAP and SMTP settings from your provider or mail administrator."),
            QStringLiteral("Enter both server names, ports, usernames, security methods, and password or app password."),
            QStringLiteral("Choose Test & Add. Pelmar verifies incoming and outgoing access before saving.")};
}

QString IMAPAccountSetupModel::passwordLabel() const
{
    return isYahoo() ? QStringLiteral("Yahoo app password") : QStringLiteral("Password or app password");
}

template <typename T>
void IMAPAccountSetupModel::assign(T &field, const T &value)
{
    // This check ends the echo between form and model: a widget that writes the same value back
    // after changed() causes no further signal.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void IMAPAccountSetupModel::setDisplayName(const QString &value) { assign(m_displayName, value); }
void IMAPAccountSetupModel::setImapHost(const QString &value) { assign(m_imapHost, value); }
void IMAPAccountSetupModel::setImapPort(int value) { assign(m_imapPort, value); }
void IMAPAccountSetupModel::setImapUsername(const QString &value) { assign(m_imapUsername, value); }
void IMAPAccountSetupModel::setImapSecurity(MailServerSecurity value) { assign(m_imapSecurity, value); }
void IMAPAccountSetupModel::setImapPassword(const QString &value) { assign(m_imapPassword, value); }
void IMAPAccountSetupModel::setSmtpHost(const QString &value) { assign(m_smtpHost, value); }
void IMAPAccountSetupModel::setSmtpPort(int value) { assign(m_smtpPort, value); }
void IMAPAccountSetupModel::setSmtpUsername(const QString &value) { assign(m_smtpUsername, value); }
void IMAPAccountSetupModel::setSmtpSecurity(MailServerSecurity value) { assign(m_smtpSecurity, value); }
void IMAPAccountSetupModel::setSmtpPassword(const QString &value) { assign(m_smtpPassword, value); }
// The separate SMTP password is kept when this is switched on; credentials() merely passes over
// it, so switching back brings it into use again.
void IMAPAccountSetupModel::setUsesSamePassword(bool value) { assign(m_usesSamePassword, value); }

// Sets the address alone; unlike setEmail it leaves usernames and display name untouched.
void IMAPAccountSetupModel::setInitialEmail(const QString &value) { assign(m_email, value); }

void IMAPAccountSetupModel::setEmail(const QString &value)
{
    if (m_email == value)
        return;
    // The old address is kept because it shows which fields still follow: one that equals it was
    // not given a value of its own.
    const QString previous = std::exchange(m_email, value);
    // With an existing account the address changes alone, and its usernames and name stay as they
    // were.
    if (!m_existingAccountID) {
        bool filled = false;
        const auto follow = [&](QString &username) {
            // Going from "a" to "ab", a username of "a" matches the old address and becomes "ab",
            // while "bob" stays. Yahoo usernames are always overwritten.
            if (isYahoo() || username.isEmpty() || username == previous) {
                // Compared before the assignment, since afterwards the two would always be equal.
                filled = filled || username != value;
                username = value;
            }
        };
        follow(m_imapUsername);
        follow(m_smtpUsername);
        // The display name follows the address while it is empty or still the name the
        // previous address gave; otherwise typing an address key by key would leave its
        // first letter as the name. A name the user wrote is never changed.
        const auto localPart = [](const QString &address) {
            const qsizetype at = address.indexOf(u'@');
            return at < 0 ? address : address.left(at);
        };
        if (m_displayName.isEmpty() || m_displayName == localPart(previous)) {
            const QString derived = localPart(value);
            filled = filled || m_displayName != derived;
            m_displayName = derived;
        }
        // Sent at most once per edit, ahead of changed(), and after all fields are set, so a
        // listener reading the model sees the final values.
        if (filled)
            emit fieldsFilled();
    }
    emit changed();
}

QStringList IMAPAccountSetupModel::missingRequirements() const
{
    QStringList phrases;
    // Phrases are collected in the order in which the sentence lists them.
    if (!m_email.contains(u'@'))
        phrases << QStringLiteral("a valid email address");
    if (isBlank(m_displayName))
        phrases << QStringLiteral("a display name");
    if (isBlank(m_imapHost))
        phrases << QStringLiteral("an IMAP server");
    if (isBlank(m_smtpHost))
        phrases << QStringLiteral("an SMTP server");
    if (isBlank(m_imapUsername))
        phrases << QStringLiteral("an IMAP username");
    if (isBlank(m_smtpUsername))
        phrases << QStringLiteral("an SMTP username");
    // One phrase covers both ports, even if both are out of range.
    if (!isPort(m_imapPort) || !isPort(m_smtpPort))
        phrases << QStringLiteral("valid server ports");
    // Passwords are tested for emptiness and not blankness: spaces may belong to one, and
    // credentials() passes them on untrimmed.
    if (m_imapPassword.isEmpty())
        phrases << (isYahoo() ? QStringLiteral("a Yahoo app password") : QStringLiteral("an incoming-mail password"));
    if (!m_usesSamePassword && m_smtpPassword.isEmpty())
        phrases << QStringLiteral("an outgoing-mail password");
    return phrases;
}

QString IMAPAccountSetupModel::missingRequirementsDescription() const
{
    // Reads as a sentence only while something is missing, for example "To continue, enter a
    // display name, an SMTP server."
    return QStringLiteral("To continue, enter ") + missingRequirements().join(QStringLiteral(", ")) + u'.';
}

IMAPAccountConfiguration IMAPAccountSetupModel::configuration() const
{
    IMAPAccountConfiguration c;
    c.email = m_email.trimmed().toLower();
    c.displayName = m_displayName.trimmed();
    c.imapHost = m_imapHost.trimmed();
    c.imapPort = m_imapPort;
    c.imapUsername = m_imapUsername.trimmed();
    c.imapSecurity = m_imapSecurity;
    c.smtpHost = m_smtpHost.trimmed();
    c.smtpPort = m_smtpPort;
    c.smtpUsername = m_smtpUsername.trimmed();
    c.smtpSecurity = m_smtpSecurity;
    return c;
}

IMAPAccountCredentials IMAPAccountSetupModel::credentials() const
{
    return {m_imapPassword, m_usesSamePassword ? m_imapPassword : m_smtpPassword};
}

void IMAPAccountSetupModel::clearPasswords()
{
    // Must be noted before the wiping, which empties both strings; two cleared passwords then give
    // a single signal, and none if both were empty.
    const bool had = !m_imapPassword.isEmpty() || !m_smtpPassword.isEmpty();
    wipe(m_imapPassword);
    wipe(m_smtpPassword);
    if (had)
        emit changed();
}

} // namespace pelmar
