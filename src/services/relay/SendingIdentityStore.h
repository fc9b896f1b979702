// The saved sending identities (a list in the user defaults) and each identity's relay
// key (one secret item per lower-cased address), with validation on saving.
#pragma once

#include "models/SendingIdentity.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelmar {

class SecretStore;
class UserDefaults;

// Holds no state of its own; the user defaults and the secret store must outlive it.
class SendingIdentityStore
{
public:
    static inline const QString listKey = QStringLiteral("resendSendingIdentities");
    static inline const QString keyService = QStringLiteral("com.quillmere.pelmar.resend");
    // Resend's API keys begin with it.
    static inline const QString relayKeyPrefix = QStringLiteral("re_");

    SendingIdentityStore(UserDefaults &defaults, SecretStore &secrets);

    // The saved identities, the most recently saved last. No stored value, or one that
    // does not decode as a whole, gives an empty list. Never fails.
    QList<SendingIdentity> all() const;
    // Validates the address and the key (IdentityError::invalidConfiguration, nothing
    // written), writes the key (KeychainError::unexpectedStatus; the list unchanged), then
    // replaces any identity of the same address in any letter case and appends this one.
    QCoro::Task<void> save(SendingIdentity identity, QString key);
    // The identity's relay key as stored; IdentityError::missingKey when there is none or
    // it cannot be read. Never log or show it.
    QCoro::Task<QString> key(SendingIdentity identity) const;

    static bool isValidAddress(const QString &address);
    static bool isValidKey(const QString &key);
    // The identity's id: its address lower-cased, also the account of its secret item.
    static QString idOf(const SendingIdentity &identity) { return identity.email.toLower(); }

private:
    UserDefaults &m_defaults;
    SecretStore &m_secrets;
};

} // namespace pelmar
