// The frame of every IMAP operation of the provider: settings and password, one new
// connection on a worker it has to itself, the operation, and the state it hands back.
#pragma once

#include "platform/SerialWorker.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPAccountError.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"

namespace pelmar {

namespace imapservice {

// Connect, log in, run, disconnect; the disconnect never replaces a result or an error.
template <typename R>
R runOnConnection(const IMAPAccountConfiguration &configuration, const QString &password,
                  const MailTransportOptions &options, const CancelFlag &cancel, IMAPSMTPService::Job &job,
                  const std::function<R(IMAPSMTPService::Job &)> &operation)
{
    auto server = std::make_shared<IMAPConnection>(configuration.imapHost, configuration.imapPort,
                                                   configuration.imapSecurity, options, cancel);
    job.server = server.get();
    try {
        server->connect();
        server->login(configuration.imapUsername, password);
        R result = operation(job);
        // The server hears LOGOUT before the caller sees the result; closing the stream and
        // freeing its buffers need not hold the result back.
        server->sayLogout();
        job.server = nullptr;
        SerialWorker::afterResult([server] { server->disconnect(); });
        return result;
    } catch (...) {
        job.server = nullptr;
        server->disconnect();
        throw;
    }
}

} // namespace imapservice

template <typename R>
QCoro::Task<R> IMAPSMTPService::withIMAP(QString accountID, StopToken stop, std::function<R(Job &)> operation)
{
    const std::optional<IMAPAccountConfiguration> configuration = m_configurations.configuration(accountID);
    if (!configuration)
        throw IMAPAccountError::missingConfiguration();
    const std::weak_ptr<int> alive = m_alive;
    QCoro::Task<std::optional<IMAPAccountCredentials>> loading = m_credentials.load(accountID);
    const std::optional<IMAPAccountCredentials> credentials = co_await loading;
    if (alive.expired())
        throw CancelledError();
    if (!credentials)
        throw IMAPAccountError::missingCredentials();
    stop.throwIfStopped();

    auto job = std::make_shared<Job>();
    job->configuration = *configuration;
    if (auto cached = m_folderCache.constFind(accountID); cached != m_folderCache.cend())
        job->cachedFolders = *cached;
    job->uidValidity = m_uidValidity.value(accountID);
    job->moves = m_moves.value(accountID);
    job->flagMarks = m_flagMarks.value(accountID);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    StopCallback onStop = stop.onStop([cancel] { cancel->store(true); });
    ++m_connectionCount;
    // Free again once `running` has ended, whether the operation failed or not.
    std::unique_ptr<SerialWorker> worker = takeWorker();
    const QString password = credentials->imapPassword;
    const MailTransportOptions options = m_options.transport;
    QCoro::Task<R> running = worker->run([job, password, options, cancel, operation]() -> R {
        return imapservice::runOnConnection<R>(job->configuration, password, options, cancel, *job, operation);
    });

    std::exception_ptr failure;
    std::optional<R> result;
    try {
        result.emplace(co_await running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired())
        throw CancelledError();
    keepWorker(std::move(worker));
    // What the connection learned counts even when the operation then failed.
    if (job->listedFolders)
        m_folderCache.insert(accountID, *job->listedFolders);
    auto &validity = m_uidValidity[accountID];
    for (auto it = job->seenValidity.cbegin(); it != job->seenValidity.cend(); ++it)
        validity.insert(it.key(), it.value());
    auto &moves = m_moves[accountID];
    for (const QString &finished : std::as_const(job->finishedMoves))
        moves.remove(finished);
    for (auto it = job->newMoves.cbegin(); it != job->newMoves.cend(); ++it)
        moves.insert(it.key(), it.value());
    if (!failure) {
        auto &marks = m_flagMarks[accountID];
        for (auto it = job->newFlagMarks.cbegin(); it != job->newFlagMarks.cend(); ++it)
            marks.insert(it.key(), it.value());
    }
    if (failure)
        std::rethrow_exception(failure);
    // A stop that came after the server finished changes nothing: the result stands.
    R value = std::move(*result);
    co_return value;
}

} // namespace pelmar
