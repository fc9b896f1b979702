// The provider's frame: the two stores, the per-account folder map, the connection test,
// the reconnect notices and the label operations an IMAP account refuses.
#include "services/imap/IMAPSMTPServiceCore.h"

#include "platform/Logging.h"

namespace pelmar {

IMAPSMTPService::IMAPSMTPService(IMAPAccountConfigurationStore &configurations, IMAPCredentialStore &credentials,
                                 Options options)
    : m_configurations(configurations)
    , m_credentials(credentials)
    , m_options(std::move(options))
{
}

// Defaulted here and not in the header, which only forward-declares SerialWorker: destroying the
// kept workers needs the complete type.
IMAPSMTPService::~IMAPSMTPService() = default;

namespace {
// Enough for the operations a refresh runs side by side.
constexpr size_t kKeptWorkers = 4;
} // namespace

// Hands the caller sole ownership of a worker, the most recently kept one first. Only a newly made
// worker raises m_workerCount, so reuse leaves the count alone.
std::unique_ptr<SerialWorker> IMAPSMTPService::takeWorker()
{
    if (!m_freeWorkers.empty()) {
        std::unique_ptr<SerialWorker> worker = std::move(m_freeWorkers.back());
        // The move left a null pointer at the back; it has to go, or a later call would hand it
        // out.
        m_freeWorkers.pop_back();
        return worker;
    }
    ++m_workerCount;
    return std::make_unique<SerialWorker>(QStringLiteral("IMAP connection"));
}

void IMAPSMTPService::keepWorker(std::unique_ptr<SerialWorker> worker)
{
    // With four workers already kept, a fifth stays in the parameter and is destroyed with it. A
    // null worker is ignored.
    if (worker && m_freeWorkers.size() < kKeptWorkers)
        m_freeWorkers.push_back(std::move(worker));
}

IMAPFolderMap IMAPSMTPService::Job::folders()
{
    // A map the provider already had wins, and then the server is not asked at all.
    if (cachedFolders)
        return *cachedFolders;
    // Listed at most once per job. If the listing throws, listedFolders stays empty and the next
    // call asks again.
    if (!listedFolders)
        listedFolders = IMAPFolderMap::fromFolders(server->listFolders());
    return *listedFolders;
}

IMAPSelection IMAPSMTPService::Job::selectForListing(const QString &folder)
{
    const IMAPSelection selection = server->select(folder);
    // Recorded only once the SELECT has succeeded; a repeated listing of the same folder replaces
    // the earlier value.
    seenValidity.insert(folder, selection.uidValidity);
    return selection;
}

IMAPSelection IMAPSMTPService::Job::selectToOpen(const IMAPMessageIdentifier &identifier)
{
    const IMAPSelection selection = server->select(identifier.folder);
    // A folder whose UIDVALIDITY changed reuses UIDs for other messages: opening the old
    // number would show another message, acting on it could delete or move the wrong one.
    const auto known = uidValidity.constFind(identifier.folder);
    // A folder with no known value passes, as there is nothing to compare. If 7 is known and the
    // server now reports 9, the identifier is refused.
    if (known != uidValidity.cend() && *known != selection.uidValidity)
        throw IMAPAccountError::invalidMessageIdentifier();
    return selection;
}

IMAPMessageInfo IMAPSMTPService::Job::selectMessage(const IMAPMessageIdentifier &identifier)
{
    // Must come before the fetch: a UID only has meaning within the selected folder.
    selectToOpen(identifier);
    std::optional<IMAPMessageInfo> info = server->fetchUID(identifier.uid, IMAPConnection::Depth::light);
    if (!info)
        throw IMAPAccountError::invalidMessageIdentifier();
    return *info;
}

QCoro::Task<QList<IMAPFolderRole>> IMAPSMTPService::testConnection(IMAPAccountConfiguration configuration,
                                                  IMAPAccountCredentials credentials, StopToken stop)
{
    // Shared by the stop callback and both connections, so one flag cancels whichever stage is
    // running. Each holder owns a share, so none depends on another's lifetime.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    StopCallback onStop = stop.onStop([cancel] { cancel->store(true); });
    auto worker = std::make_unique<SerialWorker>(QStringLiteral("IMAP connection test"));
    // The worker's lambda captures copies and not `this`, so it touches no member from the other
    // thread.
    const Options options = m_options;
    // Counted before connecting, so a failed attempt counts too. The SMTP connection is not
    // included.
    ++m_connectionCount;
    QCoro::Task<QList<IMAPFolderRole>> testing = worker->run([configuration, credentials, options,
                                                              cancel]() -> QList<IMAPFolderRole> {
        QList<IMAPFolderRole> missing;
        {
            IMAPConnection server(configuration.imapHost, configuration.imapPort, configuration.imapSecurity,
                                  options.transport, cancel);
            try {
                server.connect();
                server.login(configuration.imapUsername, credentials.imapPassword);
                missing = IMAPFolderMap::fromFolders(server.listFolders()).missing;
                server.disconnect();
            } catch (...) {
                // Rethrowing leaves the lambda here, which is what keeps the SMTP stage from
                // starting after an IMAP failure.
                server.disconnect();
                throw;
            }
        }
        SMTPConnection smtp(configuration.smtpHost, configuration.smtpPort, configuration.smtpSecurity,
                            options.transport, options.smtp, cancel);
        try {
            smtp.connect();
            smtp.login(configuration.smtpUsername, credentials.smtpPassword);
            smtp.disconnect();
        } catch (...) {
            smtp.disconnect();
            throw;
        }
        return missing;
    });
    // The worker is a local of this coroutine, so it stays alive while the task is awaited.
    QList<IMAPFolderRole> missing = co_await testing;
    co_return missing;
}

QCoro::Task<std::pair<QString, OAuthToken>> IMAPSMTPService::profile(OAuthToken, QString, StopToken)
{
    // IMAP accounts are added through the connection test; nothing signs them in by token.
    throw IMAPAccountError::unsupported(QStringLiteral("IMAP accounts are added with their server settings."));
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // surfaces when that is awaited, not at the call.
    co_return {};
}

QCoro::Task<void> IMAPSMTPService::willReconnect(QString) { co_return; }

QCoro::Task<void> IMAPSMTPService::didReconnect(QString accountID)
{
    // Only the folder map is dropped; the remembered UIDVALIDITY values, moves and flag marks
    // stay.
    m_folderCache.remove(accountID);
    co_return;
}

QCoro::Task<void> IMAPSMTPService::didCancelReconnect(QString) { co_return; }

// This and the other label operations refuse before any connection is opened or worker taken.
QCoro::Task<void> IMAPSMTPService::applyLabel(QString, QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return;
}

QCoro::Task<void> IMAPSMTPService::removeLabel(QString, QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return;
}

QCoro::Task<GmailLabel> IMAPSMTPService::createLabel(QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return {};
}

QCoro::Task<GmailLabel> IMAPSMTPService::renameLabel(QString, QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return {};
}

QCoro::Task<void> IMAPSMTPService::deleteLabel(QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return;
}

QCoro::Task<void> IMAPSMTPService::moveToLabel(QString, QString, QString, StopToken)
{
    throw IMAPAccountError::unsupported(IMAPAccountError::labelsText);
    co_return;
}

} // namespace pelmar
