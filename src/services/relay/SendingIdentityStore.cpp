// The saved sending identities (a list in the user defaults) and each identity's relay
// key (one secret item per lower-cased address), with validation on saving.
#include "services/relay/SendingIdentityStore.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"
#include "services/relay/IdentityError.h"
#include "services/keychain/KeychainError.h"
#include "support/mime/Charset.h"

#include <QRegularExpression>

namespace pelmar {

SendingIdentityStore::SendingIdentityStore(UserDefaults &defaults, SecretStore &secrets)
    : m_defaults(defaults), m_secrets(secrets)
{
}

bool SendingIdentityStore::isValidAddress(const QString &address)
{
    // \A and \z: "$" would also match before a final line break.
    static const QRegularExpression expression(
        QStringLiteral("\\A[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}\\z"));
    // An engine that gives up reports no match, which refuses the address.
    return expression.match(address).hasMatch();
}

bool SendingIdentityStore::isValidKey(const QString &key)
{
    if (!key.startsWith(relayKeyPrefix))
        return false;
    for (const QChar c : key) {
        if (c.isSpace())
            return false;
    }
    return true;
}

QList<SendingIdentity> SendingIdentityStore::all() const
{
    const std::optional<QByteArray> stored = m_defaults.data(listKey);
    if (!stored)
        return {};
    try {
        return json::decode<QList<SendingIdentity>>(*stored);
    } catch (const json::DecodeError &) {
        return {};
    }
}

QCoro::Task<void> SendingIdentityStore::save(SendingIdentity identity, QString key)
{
    if (!isValidAddress(identity.email) || !isValidKey(key))
        throw IdentityError::invalidConfiguration();

    // Replaced in place by an update; added only when there is none, so no moment passes
    // without the key.
    const QString account = idOf(identity);
    const QByteArray data = key.toUtf8();
    bool missing = false;
    try {
        QCoro::Task<void> updating = m_secrets.update(keyService, account, data);
        co_await updating;
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStatus::itemNotFound)
            throw KeychainError::unexpectedStatus(error.status());
        missing = true;
    }
    if (missing) {
        try {
            QCoro::Task<void> adding = m_secrets.add(keyService, account, data);
            co_await adding;
        } catch (const SecretStoreError &error) {
            throw KeychainError::unexpectedStatus(error.status());
        }
    }

    QList<SendingIdentity> identities;
    for (const SendingIdentity &existing : all()) {
        if (idOf(existing) != account)
            identities.append(existing);
    }
    identities.append(identity);
    m_defaults.setData(listKey, json::encode(identities));
}

QCoro::Task<QString> SendingIdentityStore::key(SendingIdentity identity) const
{
    QByteArray data;
    try {
        QCoro::Task<QByteArray> copying = m_secrets.copy(keyService, idOf(identity));
        data = co_await copying;
    } catch (const SecretStoreError &) {
        throw IdentityError::missingKey();
    }
    const std::optional<QString> text = Charset::decodeUTF8(data);
    if (!text)
        throw IdentityError::missingKey();
    co_return *text;
}

} // namespace pelmar
