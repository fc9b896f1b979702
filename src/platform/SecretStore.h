// Generic-password secrets by service and account: the interface every secret-keeping
// store is written against, its error and the numeric statuses it reports.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelmar {

// The statuses keep the numbers of the system keychain the program was designed
// around, so stores that report "Keychain error (N)." mean the same N everywhere.
namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int unimplemented = -4;
inline constexpr int parameterError = -50;
inline constexpr int userCancelled = -128;
inline constexpr int notAvailable = -25291;
inline constexpr int authFailed = -25293;
inline constexpr int duplicateItem = -25299;
inline constexpr int itemNotFound = -25300;
inline constexpr int interactionNotAllowed = -25308;
inline constexpr int internalComponent = -2070;
} // namespace SecretStatus

class SecretStoreError : public Error
{
public:
    explicit SecretStoreError(int status);
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// Secrets are text: update and add take UTF-8 without NUL characters (every secret
// the program keeps is JSON or a key) and refuse anything else with
// SecretStatus::parameterError, since the Secret Service keeps a password as a string.
void throwUnlessStorable(const QByteArray &data);

// Each operation names one item by service and account. Failures throw
// SecretStoreError with a status; the four operations mirror the keychain's copy,
// update, add and delete, so a writer is built as: update; when the item is missing,
// add; when that add finds a duplicate (another writer came first), update again.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The stored bytes. Missing item: SecretStatus::itemNotFound.
    virtual QCoro::Task<QByteArray> copy(QString service, QString account) = 0;
    // Replaces an existing item's bytes. Missing item: SecretStatus::itemNotFound.
    // Data that is not storable text: SecretStatus::parameterError.
    virtual QCoro::Task<void> update(QString service, QString account, QByteArray data) = 0;
    // Creates the item. Existing item: SecretStatus::duplicateItem.
    virtual QCoro::Task<void> add(QString service, QString account, QByteArray data) = 0;
    // Deletes the item. Missing item: SecretStatus::itemNotFound.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;
};

} // namespace pelmar
