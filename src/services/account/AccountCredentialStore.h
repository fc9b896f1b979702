// The one secret item of the Pelmar account credentials (service "com.quillmere.pelmar.account",
// account "pelmar-account"): written through the replacing writer, read and removed here only.
#pragma once

#include "models/account/PelmarCredentials.h"
#include "platform/SecretStore.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

// Keeps no copy of the record: every load reads the secret store again. The secret store
// must outlive it.
class AccountCredentialStore
{
public:
    static inline const QString defaultService = QStringLiteral("com.quillmere.pelmar.account");
    static inline const QString defaultAccount = QStringLiteral("pelmar-account");

    explicit AccountCredentialStore(SecretStore &secrets, QString service = defaultService,
                                    QString account = defaultAccount);

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // Replaces the item's data, adding the item when there is none. A failing status throws
    // KeychainError::unexpectedStatus; the previous item then stays as it was.
    QCoro::Task<void> save(PelmarCredentials credentials) const;
    // None when there is no item. Another status throws KeychainError::unexpectedStatus; data
    // that is not a record throws the JSON decoder's error and the item is left in place.
    QCoro::Task<std::optional<PelmarCredentials>> load() const;
    // A missing item is no error; any other failing status throws KeychainError.
    QCoro::Task<void> remove() const;

private:
    SecretStore *m_secrets;
    QString m_service;
    QString m_account;
};

} // namespace pelmar
