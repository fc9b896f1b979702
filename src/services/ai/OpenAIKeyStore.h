// The user's OpenAI API key: one secret item, read at every request and never cached.
// Owns the trimming and refusal of blank keys and the mapping of store statuses.
#pragma once

#include "platform/SecretStore.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pelmar {

// The key source the Responses client reads before every request.
class OpenAIKeyProviding
{
public:
    virtual ~OpenAIKeyProviding() = default;
    // The key as stored, or nothing when there is none; store failures throw KeychainError.
    virtual QCoro::Task<std::optional<QString>> load() const = 0;
};

// Holds no state besides its item's name; the secret store must outlive it.
class OpenAIKeyStore final : public OpenAIKeyProviding
{
public:
    static inline const QString defaultService = QStringLiteral("com.example.Pelmar.openai");
    static inline const QString defaultAccount = QStringLiteral("api-key");

    OpenAIKeyStore(SecretStore &secrets, QString service = defaultService, QString account = defaultAccount);

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // Stores the trimmed key. The item is replaced by an update (added only when
    // missing), so a failed write never leaves the user without the earlier key; a
    // key that is blank after trimming throws KeychainError::invalidData and changes nothing.
    QCoro::Task<void> save(QString key) const;
    // The key exactly as stored, untrimmed; nothing when no item exists. Bytes that are
    // not UTF-8 throw KeychainError::invalidData, other failures unexpectedStatus.
    QCoro::Task<std::optional<QString>> load() const override;
    // Removes the item; no item is no error.
    QCoro::Task<void> remove() const;

private:
    SecretStore &m_secrets;
    QString m_service;
    QString m_account;
};

} // namespace pelmar
