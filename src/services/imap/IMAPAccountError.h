// The IMAP/SMTP provider's own failures and their sentences. The two missing cases send
// the user to the account's IMAP settings instead of an alert.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class IMAPAccountError : public Error
{
public:
    enum class Kind { unsupported, missingConfiguration, missingCredentials, invalidMessageIdentifier };

    // The text is shown as it is.
    static IMAPAccountError unsupported(const QString &text) { return IMAPAccountError(Kind::unsupported, text); }
    static IMAPAccountError missingConfiguration()
    {
        return IMAPAccountError(
            Kind::missingConfiguration,
            QStringLiteral("This account's IMAP/SMTP server settings are missing. Remove it and add it again."));
    }
    static IMAPAccountError missingCredentials()
    {
        return IMAPAccountError(Kind::missingCredentials,
                                QStringLiteral("The password for this mail account is missing. Reconnect the "
                                               "account and enter its app password."));
    }
    static IMAPAccountError invalidMessageIdentifier()
    {
        return IMAPAccountError(
            Kind::invalidMessageIdentifier,
            QStringLiteral("Pelmar could not identify this IMAP message. Refresh the mailbox and try again."));
    }

    static inline const QString labelsText =
        QStringLiteral("This IMAP provider does not expose Gmail labels. Use its standard folders instead.");
    static inline const QString uidplusText =
        QStringLiteral("This mail server cannot safely delete only the selected message. Move it to Trash instead, "
                       "or permanently delete it using the provider's website.");
    static inline const QString attachmentText =
        QStringLiteral("The attachment could not be downloaded from the IMAP server.");
    // Pelmar's own bound (IMAPConnection::largestPartBytes), not the Part's.
    static inline const QString partTooLargeText =
        QStringLiteral("This message part is larger than 100 MB, more than Pelmar downloads from an IMAP server.");

    // A listing whose every record came without a UID: none can be named again later.
    static inline const QString missingUIDsText =
        QStringLiteral("The IMAP server listed the messages of this folder without their UIDs, so Pelmar cannot "
                       "show them.");

    Kind kind() const noexcept { return m_kind; }

private:
    IMAPAccountError(Kind kind, const QString &message)
        : Error(message)
        , m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace pelmar
