// The user's OpenAI API key: one secret item, read at every request and never cached.
// Owns the trimming and refusal of blank keys and the mapping of store statuses.
#include "services/ai/OpenAIKeyStore.h"

#include "services/keychain/KeychainError.h"
#include "services/keychain/KeychainItemWriter.h"

#include <QStringDecoder>

namespace pelmar {

OpenAIKeyStore::OpenAIKeyStore(SecretStore &secrets, QString service, QString account)
    : m_secrets(secrets)
    , m_service(std::move(service))
    , m_account(std::move(account))
{
}

QCoro::Task<void> OpenAIKeyStore::save(QString key) const
{
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        throw KeychainError::invalidData();
    if (!QStringView(trimmed).isValidUtf16())
        throw KeychainError::invalidData();
    const QByteArray data = trimmed.toUtf8();
    // The secret store keeps text: a key it cannot hold is refused here with the same
    // error as a blank one rather than a bare parameter status.
    try {
        throwUnlessStorable(data);
    } catch (const SecretStoreError &) {
        throw KeychainError::invalidData();
    }
    KeychainItemQuery query{m_service, m_account};
    QCoro::Task<void> saving = KeychainItemWriter::save(data, std::move(query), m_secrets);
    co_await saving;
}

QCoro::Task<std::optional<QString>> OpenAIKeyStore::load() const
{
    QByteArray data;
    try {
        QCoro::Task<QByteArray> copying = m_secrets.copy(m_service, m_account);
        data = co_await copying;
    } catch (const SecretStoreError &error) {
        if (error.status() == SecretStatus::itemNotFound)
            co_return std::nullopt;
        throw KeychainError::unexpectedStatus(error.status());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError())
        throw KeychainError::invalidData();
    co_return std::optional<QString>(text);
}

QCoro::Task<void> OpenAIKeyStore::remove() const
{
    try {
        QCoro::Task<void> removing = m_secrets.remove(m_service, m_account);
        co_await removing;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(error.status());
    }
}

} // namespace pelmar
