// The OAuth tokens of Google and Microsoft 365 accounts, one secret item per account id.
// Owns the service name "com.example.Pelmar.oauth" and the token's stored JSON form.
#include "services/KeychainTokenStore.h"

#include "services/KeychainError.h"
#include "services/KeychainItemWriter.h"

namespace pelmar {

KeychainTokenStore::KeychainTokenStore(SecretStore &secrets)
    : m_secrets(secrets)
{
}

QCoro::Task<std::optional<OAuthToken>> KeychainTokenStore::load(QString accountID) const
{
    QByteArray data;
    try {
        data = co_await m_secrets.copy(service, accountID);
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
    co_await KeychainItemWriter::save(data, std::move(query), m_secrets);
}

QCoro::Task<void> KeychainTokenStore::remove(QString accountID) const
{
    try {
        co_await m_secrets.remove(service, accountID);
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(error.status());
    }
}

} // namespace pelmar
