// The one write rule for secret items: update when the item exists, add it when it does not.
// Owns the update / add / update-again-on-duplicate sequence and its mapping to KeychainError.
#include "services/keychain/KeychainItemWriter.h"

#include "services/keychain/KeychainError.h"

namespace pelmar {

namespace {

QCoro::Task<int> statusOf(QCoro::Task<void> operation)
{
    try {
        co_await std::move(operation);
    } catch (const SecretStoreError &error) {
        co_return error.status();
    }
    co_return SecretStatus::success;
}

} // namespace

QCoro::Task<void> KeychainItemWriter::save(QByteArray data, KeychainItemQuery query, Operation update, Operation add)
{
    // Every await goes through a named task: g++ 12 can destroy temporaries of a
    // co_await expression twice.
    QCoro::Task<int> updating = statusOf(update(query.service, query.account, data));
    int status = co_await updating;
    if (status == SecretStatus::itemNotFound) {
        // The keychain's "after first unlock, this device only" accessibility is set at
        // this point there; the Secret Service keeps the item in the login collection,
        // which is just as local, so add() takes no attribute.
        QCoro::Task<int> adding = statusOf(add(query.service, query.account, data));
        status = co_await adding;
        if (status == SecretStatus::duplicateItem) {
            QCoro::Task<int> updatingAgain = statusOf(update(query.service, query.account, data));
            status = co_await updatingAgain;
        }
    }
    if (status != SecretStatus::success)
        throw KeychainError::unexpectedStatus(status);
}

QCoro::Task<void> KeychainItemWriter::save(QByteArray data, KeychainItemQuery query, SecretStore &store)
{
    Operation update = [&store](QString service, QString account, QByteArray bytes) {
        return store.update(std::move(service), std::move(account), std::move(bytes));
    };
    Operation add = [&store](QString service, QString account, QByteArray bytes) {
        return store.add(std::move(service), std::move(account), std::move(bytes));
    };
    QCoro::Task<void> saving = save(std::move(data), std::move(query), std::move(update), std::move(add));
    co_await saving;
}

} // namespace pelmar
