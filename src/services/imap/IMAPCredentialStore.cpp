// The two passwords of every IMAP/SMTP account, one secret item per account id.
// Owns the service name "com.quillmere.pelmar.imap-credentials" and the item's JSON form.
#include "services/imap/IMAPCredentialStore.h"

#include "platform/Logging.h"
#include "services/keychain/KeychainError.h"
#include "services/keychain/KeychainItemWriter.h"

namespace pelmar {

// Keeps each account's two passwords as one JSON-encoded secret item, keyed by a fixed service
// name and the account id. Saving goes through a writer that updates the item, while loading and
// removing call the secret store directly. A missing item counts as an ordinary result; other
// store failures are logged under a digest of the account, then thrown on by save and load but
// swallowed by remove.
IMAPCredentialStore::IMAPCredentialStore(SecretStore &secrets)
    : m_secrets(secrets)
{
}

// Takes its arguments by value: the coroutine's own copy of accountID is still there for the
// warning after the await, when a caller's reference might be gone.
QCoro::Task<void> IMAPCredentialStore::save(IMAPAccountCredentials credentials, QString accountID) const
{
    const QByteArray data = json::encode(credentials);
    KeychainItemQuery query{service, accountID};
    try {
        QCoro::Task<void> saving = KeychainItemWriter::save(data, std::move(query), m_secrets);
        co_await saving;
    } catch (const KeychainError &error) {
        // The account is named only by a salted digest: never its address.
        qCWarning(lcIMAPSMTP).noquote() << "Saving the passwords of" << privateAccountName(accountID)
                                        << "failed with status" << error.status();
        throw;
    }
}

QCoro::Task<std::optional<IMAPAccountCredentials>> IMAPCredentialStore::load(QString accountID) const
{
    QByteArray data;
    try {
        QCoro::Task<QByteArray> copying = m_secrets.copy(service, accountID);
        data = co_await copying;
    } catch (const SecretStoreError &error) {
        // An account without an item is a normal answer, so it yields nullopt without a warning.
        if (error.status() == SecretStatus::itemNotFound)
            co_return std::nullopt;
        qCWarning(lcIMAPSMTP).noquote() << "Reading the passwords of" << privateAccountName(accountID)
                                        << "failed with status" << error.status();
        throw KeychainError::unexpectedStatus(error.status());
    }
    // Decoding sits outside the try, so its errors reach the caller untranslated.
    co_return json::decode<IMAPAccountCredentials>(data);
}

QCoro::Task<void> IMAPCredentialStore::remove(QString accountID) const
{
    try {
        QCoro::Task<void> removing = m_secrets.remove(service, accountID);
        co_await removing;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            qCWarning(lcIMAPSMTP).noquote() << "Removing the passwords of" << privateAccountName(accountID)
                                            << "failed with status" << error.status();
    }
}

} // namespace pelmar
