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

QCoro::Task<void> writeItem(const QString &service, const QString &account, const QByteArray &data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    // Text stays readable as text to other Secret Service tools; anything that is not
    // UTF-8 is stored as binary, which the backend keeps base64-encoded.
    if (const QString text = QString::fromUtf8(data); text.toUtf8() == data)
        job->setTextData(text);
    else
        job->setBinaryData(data);
    const int status = co_await runJob(job.get());
    if (status != SecretStatus::success)
        throw SecretStoreError(status);
}

void throwUnlessSuccess(int status)
{
    if (status != SecretStatus::success)
        throw SecretStoreError(status);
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
    const ReadResult read = co_await readItem(service, account);
    throwUnlessSuccess(read.status);
    co_await writeItem(service, account, data);
}

QCoro::Task<void> KeychainSecretStore::add(QString service, QString account, QByteArray data)
{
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
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    throwUnlessSuccess(co_await runJob(job.get()));
}

} // namespace pelmar
