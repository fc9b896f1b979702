// The one write rule for secret items: update when the item exists, add it when it does not.
// Owns the update / add / update-again-on-duplicate sequence and its mapping to KeychainError.
#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace pelmar {

// Names exactly one item.
struct KeychainItemQuery
{
    QString service;
    QString account;
};

class KeychainItemWriter
{
public:
    KeychainItemWriter() = delete;

    // Both operations report a status by throwing SecretStoreError; returning is status 0.
    using Operation = std::function<QCoro::Task<void>(QString service, QString account, QByteArray data)>;

    // Update; when the item is missing, add; when that add finds a duplicate (another
    // writer came in between), update once more. At most three calls, never a loop.
    // A final status other than 0 throws KeychainError::unexpectedStatus. Exceptions that
    // are not store statuses (a cancellation) pass through unchanged.
    static QCoro::Task<void> save(QByteArray data, KeychainItemQuery query, Operation update, Operation add);
    // The same with the store's own update and add.
    static QCoro::Task<void> save(QByteArray data, KeychainItemQuery query, SecretStore &store);
};

} // namespace pelmar
