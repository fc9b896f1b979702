// The OAuth tokens of Google and Microsoft 365 accounts, one secret item per account id.
// Owns the service name "com.example.Pelmar.oauth" and the token's stored JSON form.
#include "services/keychain/KeychainTokenStore.h"

#include "services/keychain/KeychainError.h"
#include "services/keychain/KeychainItemWriter.h"

namespace pelmar {

KeychainTokenStore::KeychainTokenStore(SecretStore &secrets)
    : m_secrets(secrets)
{
}

QCoro::Task<std::optional<OAuthToken>> KeychainTokenStore::load(QString accountID) const
{
    // Every await goes through a named task: g++ 12 can destroy temporaries of a
    // co_await expression twice.
    QByteArray data;
    try {
        QCoro::Task<QByteArray> copying = m_secrets.copy(service, accountID);
        data = co_await copying;
    } catch (const SecretStoreError &error) {
        if (error.status() == SecretStatus::itemNotFound)
            co_return std::nullopt;
        throw KeychainError::unexpectedStatus(error.status());
    }
    co_return json::decode<OAuthToken>(data);
}

QCoro::Task<void> KeychainTokenStore::save(OAuthToken token, QString accountID) const
{
    const QByteArray data = json::encode(token);
    KeychainItemQuery query{service, std::move(accountID)};
    QCoro::Task<void> saving = KeychainItemWriter::save(data, std::move(query), m_secrets);
    co_await saving;
}

QCoro::Task<void> KeychainTokenStore::remove(QString accountID) const
{
    try {
        QCoro::Task<void> removing = m_secrets.remove(service, accountID);
        co_await removing;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(error.status());
    }
}

} // namespace pelmar
