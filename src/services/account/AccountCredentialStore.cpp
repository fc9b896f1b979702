// The one secret item of the Pelmar account credentials (service "com.quillmere.pelmar.account",
// account "pelmar-account"): written through the replacing writer, read and removed here only.
#include "services/account/AccountCredentialStore.h"

#include "services/keychain/KeychainError.h"
#include "services/keychain/KeychainItemWriter.h"

namespace pelmar {

// Stores one credentials record as JSON under a fixed service and account pair, and reads or
// deletes it by the same pair. Each operation awaits the secret store; `load` and `remove` treat a
// missing item as a normal outcome and turn other store statuses into KeychainError.
AccountCredentialStore::AccountCredentialStore(SecretStore &secrets, QString service, QString account)
    : m_secrets(&secrets)
    , m_service(std::move(service))
    , m_account(std::move(account))
{
}

QCoro::Task<void> AccountCredentialStore::save(PelmarCredentials credentials) const
{
    const QByteArray data = json::encode(credentials);
    SecretStore &secrets = *m_secrets;
    // There is no catch here: a failure leaves in the form KeychainItemWriter::save throws it.
    QCoro::Task<void> writing = KeychainItemWriter::save(data, KeychainItemQuery{m_service, m_account}, secrets);
    co_await writing;
}

QCoro::Task<std::optional<PelmarCredentials>> AccountCredentialStore::load() const
{
    SecretStore &secrets = *m_secrets;
    QByteArray data;
    try {
        QCoro::Task<QByteArray> copying = secrets.copy(m_service, m_account);
        data = co_await copying;
    } catch (const SecretStoreError &error) {
        if (error.status() == SecretStatus::itemNotFound)
            co_return std::nullopt;
        // Translated so that callers need not know the store's own error type.
        throw KeychainError::unexpectedStatus(error.status());
    }
    // Decoding stays outside the try, which deals with store statuses only.
    co_return json::decode<PelmarCredentials>(data);
}

QCoro::Task<void> AccountCredentialStore::remove() const
{
    SecretStore &secrets = *m_secrets;
    try {
        QCoro::Task<void> deleting = secrets.remove(m_service, m_account);
        co_await deleting;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(error.status());
    }
}

} // namespace pelmar
