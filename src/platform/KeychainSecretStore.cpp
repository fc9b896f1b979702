// Secret Service items through QtKeychain jobs, awaited as coroutines. The insecure
// plain-file fallback stays off: without a keyring every operation fails with a status.
#include "platform/KeychainSecretStore.h"

#include <QDBusConnection>
#include <QMetaObject>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace pelmar {

namespace {

int statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return SecretStatus::success;
    case QKeychain::EntryNotFound:
        return SecretStatus::itemNotFound;
    case QKeychain::AccessDeniedByUser:
        return SecretStatus::userCancelled;
    case QKeychain::AccessDenied:
        return SecretStatus::authFailed;
    case QKeychain::NoBackendAvailable:
        return SecretStatus::notAvailable;
    case QKeychain::NotImplemented:
        return SecretStatus::unimplemented;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretStatus::internalComponent;
}

template <typename JobType>
std::unique_ptr<JobType> makeJob(const QString &service, const QString &account)
{
    auto job = std::make_unique<JobType>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Starts the job from the event loop so that even a job that fails inside start()
// reports to an awaiter that is already listening.
QCoro::Task<int> runJob(QKeychain::Job *job)
{
    // The Secret Service lives on the session bus; without one the backend only says
    // "other error", so name the real cause.
    if (!QDBusConnection::sessionBus().isConnected())
        co_return SecretStatus::notAvailable;
    QMetaObject::invokeMethod(job, [job] { job->start(); }, Qt::QueuedConnection);
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return statusOf(job->error());
}

void throwUnlessSuccess(int status)
{
    if (status != SecretStatus::success)
        throw SecretStoreError(status);
}

struct ReadResult
{
    int status = SecretStatus::success;
    QByteArray data;
};

QCoro::Task<ReadResult> readItem(const QString &service, const QString &account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    const int status = co_await runJob(job.get());
    co_return ReadResult{status, status == SecretStatus::success ? job->binaryData() : QByteArray()};
}

QCoro::Task<int> deleteAll(const QString &service, const QString &account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_return co_await runJob(job.get());
}

QCoro::Task<void> writeItem(const QString &service, const QString &account, const QByteArray &data)
{
    // Always written as text: the backend keys items by their text-or-binary kind as
    // well, so mixing kinds would leave two items for one service and account.
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setTextData(QString::fromUtf8(data));
    throwUnlessSuccess(co_await runJob(job.get()));
}

} // namespace

QCoro::Task<QByteArray> KeychainSecretStore::copy(QString service, QString account)
{
    ReadResult read = co_await readItem(service, account);
    throwUnlessSuccess(read.status);
    co_return read.data;
}

QCoro::Task<void> KeychainSecretStore::update(QString service, QString account, QByteArray data)
{
    throwUnlessStorable(data);
    const ReadResult read = co_await readItem(service, account);
    throwUnlessSuccess(read.status);
    co_await writeItem(service, account, data);
}

QCoro::Task<void> KeychainSecretStore::add(QString service, QString account, QByteArray data)
{
    throwUnlessStorable(data);
    const ReadResult read = co_await readItem(service, account);
    if (read.status == SecretStatus::success)
        throw SecretStoreError(SecretStatus::duplicateItem);
    if (read.status != SecretStatus::itemNotFound)
        throw SecretStoreError(read.status);
    co_await writeItem(service, account, data);
}

QCoro::Task<void> KeychainSecretStore::remove(QString service, QString account)
{
    // Deleting a missing item is not reported by every backend, so look first.
    const ReadResult read = co_await readItem(service, account);
    throwUnlessSuccess(read.status);
    throwUnlessSuccess(co_await deleteAll(service, account));
}

} // namespace pelmar
