// The mail provider of "imap:" and "yahoo:" accounts: every operation opens its own IMAP
// or SMTP connection on a worker thread it has to itself; only the folder map outlives it.
#pragma once

#include "models/IMAPAccountConfiguration.h"
#include "models/IMAPAccountCredentials.h"
#include "services/provider/MailProviderService.h"
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPFolderMap.h"
#include "services/imap/IMAPMessageIdentifier.h"
#include "services/imap/SMTPConnection.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace pelmar {

class IMAPAccountConfigurationStore;
class IMAPCredentialStore;
class SerialWorker;

class IMAPSMTPService final : public MailProviderService
{
public:
    struct Options
    {
        MailTransportOptions transport;
        SMTPTimeouts smtp;
    };

    // Both stores must outlive the provider.
    IMAPSMTPService(IMAPAccountConfigurationStore &configurations, IMAPCredentialStore &credentials,
                    Options options = {});
    ~IMAPSMTPService() override;

    // An IMAP login with a folder listing, then an SMTP login, with settings not yet
    // stored. An IMAP failure means the SMTP server is never contacted. Answers the roles
    // (archive, sent …) no folder on the server plays.
    QCoro::Task<QList<IMAPFolderRole>> testConnection(IMAPAccountConfiguration configuration, IMAPAccountCredentials credentials,
                                     StopToken stop = {});

    QCoro::Task<std::pair<QString, OAuthToken>> profile(OAuthToken token, QString temporaryAccountID,
                                                        StopToken stop = {}) override;
    QCoro::Task<MailPage> mailboxPage(QString accountID, MailboxKind mailbox, std::optional<QString> pageToken,
                                      int maxResults, StopToken stop = {}) override;
    QCoro::Task<MailPage> labelPage(QString accountID, QString labelID, std::optional<QString> pageToken,
                                    int maxResults, StopToken stop = {}) override;
    // Per folder named by the ids: which UIDs are gone or marked \Deleted, and the flags
    // of the others (only those changed since the last time, where the server keeps
    // mod-sequences). At most `reconciledUIDLimit` UIDs per folder, the highest.
    QCoro::Task<MailboxReconciliation> reconcileMailbox(QString accountID, MailboxKind mailbox,
                                                        QList<QString> heldIDs, StopToken stop = {}) override;
    QCoro::Task<QList<GmailLabel>> labels(QString accountID, bool includeCounts, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> search(QString accountID, std::optional<QString> labelID, QString query,
                                           int maxResults, StopToken stop = {}) override;
    QCoro::Task<QList<MailMessage>> thread(QString accountID, QString threadID, StopToken stop = {}) override;
    QCoro::Task<DeliveryReport> send(OutgoingMessage message, MailAccount from, StopToken stop = {}) override;
    QCoro::Task<void> moveToTrash(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromTrash(QString messageID, QString accountID,
                                          std::optional<MessageOrigin> origin = std::nullopt,
                                          StopToken stop = {}) override;
    QCoro::Task<void> permanentlyDelete(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsRead(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> markAsUnread(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> archive(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreToInbox(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> setStarred(bool starred, QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> applyLabel(QString labelID, QString messageID, QString accountID,
                                 StopToken stop = {}) override;
    QCoro::Task<void> removeLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;
    QCoro::Task<GmailLabel> createLabel(QString name, QString accountID, StopToken stop = {}) override;
    QCoro::Task<GmailLabel> renameLabel(QString labelID, QString newName, QString accountID,
                                        StopToken stop = {}) override;
    QCoro::Task<void> deleteLabel(QString labelID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<void> moveToLabel(QString labelID, QString messageID, QString accountID,
                                  StopToken stop = {}) override;
    QCoro::Task<void> reportSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QString> restoreFromSpam(QString messageID, QString accountID, StopToken stop = {}) override;
    QCoro::Task<QByteArray> attachmentData(QString messageID, IncomingAttachment attachment, QString accountID,
                                           StopToken stop = {}) override;
    QCoro::Task<void> willReconnect(QString accountID) override;
    QCoro::Task<void> didReconnect(QString accountID) override;
    QCoro::Task<void> didCancelReconnect(QString accountID) override;

    // ---- Exposed for tests ----
    bool hasCachedFolders(const QString &accountID) const { return m_folderCache.contains(accountID); }
    // How many IMAP connections were opened (logged in or not) since creation.
    int connectionCount() const { return m_connectionCount; }
    // How many threads the IMAP operations have started since creation.
    int workerCount() const { return m_workerCount; }
    // "a, b" → the checked bare addresses; an entry that is no address throws.
    static QList<QString> addresses(const QString &recipients);

    static constexpr qsizetype reconciledUIDLimit = 5000;

    // What the last reconciliation of one mailbox's folder learned: the flags of `uids`
    // as of mod-sequence `modSeq`, so that the next asks only for what changed since.
    struct FlagMark
    {
        std::uint32_t uidValidity = 0;
        std::uint64_t modSeq = 0;
        QSet<std::uint32_t> uids;
    };

    // Where a moved message went, so that undoing the move can find it again, and where it
    // came from, so that the undo puts it back there. A record without a source means the
    // inbox, as records did before they named one.
    struct MoveRecord
    {
        QString folder;
        std::optional<std::uint32_t> uid;
        std::optional<QString> messageID;
        QString source;
    };

    // What one connection's work reads of the provider's state, and what it hands back.
    // Filled on the GUI thread, used on the worker, read back on the GUI thread.
    struct Job
    {
        IMAPConnection *server = nullptr;
        IMAPAccountConfiguration configuration;
        std::optional<IMAPFolderMap> cachedFolders;
        std::optional<IMAPFolderMap> listedFolders;
        QHash<QString, std::uint32_t> uidValidity;    // folder → UIDVALIDITY identifiers were made under
        QHash<QString, MoveRecord> moves;             // identifier text → where it went
        QHash<QString, std::uint32_t> seenValidity;   // what this job saw
        QHash<QString, MoveRecord> newMoves;
        QHash<QString, FlagMark> flagMarks;           // mailbox and folder → mark
        QHash<QString, FlagMark> newFlagMarks;
        QList<QString> finishedMoves;

        IMAPFolderMap folders();
        // SELECT, remembering the folder's UIDVALIDITY for identifiers handed out.
        IMAPSelection selectForListing(const QString &folder);
        // SELECT of an identifier's folder to open the message: refuses when the folder's
        // UIDVALIDITY changed since the identifier was made (the UID may now name another
        // message). Learns nothing: only a listing hands out identifiers.
        IMAPSelection selectToOpen(const IMAPMessageIdentifier &identifier);
        // The same for an action, which also refuses when the UID is gone.
        IMAPMessageInfo selectMessage(const IMAPMessageIdentifier &identifier);
    };

private:
    template <typename R>
    QCoro::Task<R> withIMAP(QString accountID, StopToken stop, std::function<R(Job &)> operation);
    QCoro::Task<void> move(QString messageID, QString accountID, IMAPFolderRole destination, StopToken stop);
    QCoro::Task<QString> restore(QString messageID, QString accountID, StopToken stop);
    QCoro::Task<void> storeFlag(QString messageID, QString accountID, QString flag, bool add, StopToken stop);
    // Starting a thread costs milliseconds on every operation: a finished operation's
    // thread waits for the next one (a few are kept), and an operation that finds none
    // free starts its own, so overlapping operations never wait for each other.
    std::unique_ptr<SerialWorker> takeWorker();
    void keepWorker(std::unique_ptr<SerialWorker> worker);

    IMAPAccountConfigurationStore &m_configurations;
    IMAPCredentialStore &m_credentials;
    Options m_options;
    QHash<QString, IMAPFolderMap> m_folderCache;
    QHash<QString, QHash<QString, std::uint32_t>> m_uidValidity; // account → folder → value
    QHash<QString, QHash<QString, MoveRecord>> m_moves;           // account → identifier → record
    QHash<QString, QHash<QString, FlagMark>> m_flagMarks;         // account → mailbox and folder → mark
    int m_connectionCount = 0;
    std::vector<std::unique_ptr<SerialWorker>> m_freeWorkers;
    int m_workerCount = 0;
    // Expires with the service: an operation resuming after its owner went (an app closed
    // while a refresh was on the server) touches none of the members.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace pelmar
