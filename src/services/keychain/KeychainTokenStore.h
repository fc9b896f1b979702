// The OAuth tokens of Google and Microsoft 365 accounts, one secret item per account id.
// Owns the service name "com.example.Pelmar.oauth" and the token's stored JSON form.
#pragma once

#include "models/OAuthToken.h"
#include "platform/SecretStore.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

// Holds no state of its own, so one instance is shared by the store and the providers.
// The secret store must outlive it.
class KeychainTokenStore
{
public:
    static inline const QString service = QStringLiteral("com.example.Pelmar.oauth");

    explicit KeychainTokenStore(SecretStore &secrets);

    // The account's token; nothing when it has no item. A stored value that is not a
    // token throws the JSON decoder's error; other store failures KeychainError.
    QCoro::Task<std::optional<OAuthToken>> load(QString accountID) const;
    // Stores the token, replacing any earlier one of the account.
    QCoro::Task<void> save(OAuthToken token, QString accountID) const;
    // Removes the account's item; an account without one is no error.
    QCoro::Task<void> remove(QString accountID) const;

private:
    SecretStore &m_secrets;
};

} // namespace pelmar
