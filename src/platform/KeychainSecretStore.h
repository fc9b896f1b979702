// The secret store on the desktop's Secret Service (through QtKeychain): items live in
// the user's default (login) collection, never in a plain file.
#pragma once

#include "platform/SecretStore.h"

namespace pelmar {

// QtKeychain offers only read, write and delete, so update and add read first to learn
// whether the item exists. The keychain's "after first unlock, this device only"
// accessibility has no Secret Service counterpart: items are as available as the login
// collection, which is unlocked with the user's session and is not synchronised.
// Operations must be awaited on a thread with an event loop (the GUI thread).
class KeychainSecretStore final : public SecretStore
{
public:
    KeychainSecretStore() = default;

    QCoro::Task<QByteArray> copy(QString service, QString account) override;
    QCoro::Task<void> update(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> add(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> remove(QString service, QString account) override;
};

} // namespace pelmar
