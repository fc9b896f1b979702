// The two passwords of every IMAP/SMTP account, one secret item per account id.
// Owns the service name "com.quillmere.pelmar.imap-credentials" and the item's JSON form.
#pragma once

#include "models/IMAPAccountCredentials.h"
#include "platform/SecretStore.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

// Holds no state of its own; the secret store must outlive it. The item's account
// attribute is the id exactly as passed (letter case kept).
class IMAPCredentialStore final
{
public:
    static inline const QString service = QStringLiteral("com.quillmere.pelmar.imap-credentials");

    explicit IMAPCredentialStore(SecretStore &secrets);

    // Replaces the account's item by updating it in place (adding it when missing), so a
    // failed write never leaves the account without its earlier passwords. Throws the
    // JSON encoder's error before the store is touched, or KeychainError::unexpectedStatus.
    QCoro::Task<void> save(IMAPAccountCredentials credentials, QString accountID) const;
    // Nothing when the account has no item. Throws KeychainError::unexpectedStatus, or the
    // JSON decoder's error for an item that is not credentials.
    QCoro::Task<std::optional<IMAPAccountCredentials>> load(QString accountID) const;
    // Removes the account's item; reports nothing, whatever happens.
    QCoro::Task<void> remove(QString accountID) const;

private:
    SecretStore &m_secrets;
};

} // namespace pelmar
