// The SQLite message cache: the newest 500 messages of every mailbox and user label of
// every account, with each mailbox's paging state, on one connection of its own thread.
#pragma once

#include "models/MailMessage.h"
#include "models/MailboxKind.h"
#include "platform/AppFolder.h"
#include "platform/Error.h"
#include "platform/SerialWorker.h"
#include "stores/RecentPageReconciler.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace pelmar {

class MailCacheError : public Error
{
public:
    static inline const QString prefix = QStringLiteral("Pelmar could not access its local mail database: ");
    static inline const QString unknown = QStringLiteral("Unknown SQLite error");

    // `sqliteCode` is SQLite's result code of the failure, 0 when it has none.
    static MailCacheError database(const QString &sqliteText, int sqliteCode = 0)
    {
        return MailCacheError(sqliteText.isEmpty() ? unknown : sqliteText, sqliteCode);
    }
    // SQLite's own text, without the sentence around it.
    const QString &detail() const noexcept { return m_detail; }
    // SQLite found the file damaged, or not a database at all.
    bool isDamage() const noexcept;

private:
    MailCacheError(const QString &detail, int code) : Error(prefix + detail), m_detail(detail), m_code(code) {}
    QString m_detail;
    int m_code = 0;
};

// What the cache holds for one cache key: its newest messages and its paging state. An
// absent member means that step failed.
struct CachedMailbox
{
    QString accountID;
    QString cacheKey;
    std::optional<QList<MailMessage>> messages;
    std::optional<bool> hasState;
    std::optional<std::optional<QString>> nextPageToken;
};

// Every operation is one job on the cache's SerialWorker: the SQL of one call, a whole
// transaction included, runs back to back on that thread, so no other call interleaves
// and no statement is ever held across an await. Every value is bound, never spliced.
class MailCacheStore
{
public:
    static constexpr const char *fileName = "MailCache.sqlite3";
    // Rows kept per cache key after every page write.
    static constexpr qint64 rowLimit = 500;

    // "MailCache.sqlite3" in the app folder, which is created (0700) when missing. Throws
    // AppFolderError.
    static QString defaultDatabasePath(const AppFolder &folder = AppFolder());

    // Nothing is opened yet: open() does the I/O off the caller's thread. No path means
    // the default location in `folder`.
    explicit MailCacheStore(std::optional<QString> databasePath = std::nullopt, AppFolder folder = AppFolder());
    ~MailCacheStore();
    MailCacheStore(const MailCacheStore &) = delete;
    MailCacheStore &operator=(const MailCacheStore &) = delete;

    // Opens the connection and runs the three pragmas and the schema. Throws
    // MailCacheError, or AppFolderError for the default location's folder. Operations
    // called before a successful open throw MailCacheError("Unknown SQLite error").
    // Whenever SQLite later finds the file damaged, the operation that met the damage
    // sets the file aside, starts an empty cache in its place and runs once more on it:
    // the cache holds nothing the providers cannot give again.
    QCoro::Task<void> open();
    // Drops the pages the connection keeps cached (reads and writes pass over much of the
    // file; the system's file cache holds it anyway). For quiet moments.
    QCoro::Task<void> releaseMemory();

    // What a read gives of each message: all of it, or what a list shows, the body and its
    // HTML left out (`bodyDeferred` set); a list of thousands then neither reads the
    // bodies' pages nor holds their text.
    enum class Reading { wholeMessages, listFields };

    QCoro::Task<QList<MailMessage>> loadMessages(QString accountID, MailboxKind mailbox,
                                                 Reading reading = Reading::wholeMessages);
    QCoro::Task<QList<MailMessage>> loadMessages(QString accountID, QString cacheKey, qint64 limit,
                                                 Reading reading = Reading::wholeMessages);
    // loadMessages (limit `limit`, 500 unless told), hasState and, when there is a state
    // row, nextPageToken of every key, in one job: a start-up fill costs one round trip
    // instead of three per key.
    QCoro::Task<QList<CachedMailbox>> loadMailboxes(QList<std::pair<QString, QString>> accountAndCacheKeys,
                                                    qint64 limit = rowLimit, Reading reading = Reading::wholeMessages);
    // The messages with every deferred body filled from any cached row of the message (its
    // account and id, and the same Message-ID, subject and sender, so that a reused
    // identifier never lends another message's body); a copy without attachments takes the
    // row's with the body. A message the cache no longer holds comes back still deferred.
    QCoro::Task<QList<MailMessage>> completingBodies(QList<MailMessage> messages);
    // A page that replaces the recent page is a fresh first page: it removes the rows it
    // proves gone in the provider's `order` and leaves older ones, and where older pages
    // stay and follow on from it, their paging state stays too.
    QCoro::Task<void> savePage(QList<MailMessage> messages, QString accountID, MailboxKind mailbox,
                               bool replacingRecentPage, std::optional<QString> nextPageToken,
                               MailboxPageOrder order = MailboxPageOrder::receivedDate);
    QCoro::Task<void> savePage(QList<MailMessage> messages, QString accountID, QString cacheKey,
                               bool replacingRecentPage, std::optional<QString> nextPageToken,
                               MailboxPageOrder order = MailboxPageOrder::receivedDate);
    QCoro::Task<std::optional<QString>> nextPageToken(QString accountID, MailboxKind mailbox);
    QCoro::Task<std::optional<QString>> nextPageToken(QString accountID, QString cacheKey);
    QCoro::Task<bool> hasState(QString accountID, MailboxKind mailbox);
    QCoro::Task<bool> hasState(QString accountID, QString cacheKey);
    QCoro::Task<void> remove(QString messageID, QString accountID, MailboxKind mailbox);
    QCoro::Task<void> remove(QString messageID, QString accountID, QString cacheKey);
    QCoro::Task<void> removeMailbox(QString accountID, QString cacheKey);
    // A message whose body is deferred keeps the stored body, here and in savePage.
    QCoro::Task<void> updateEverywhere(MailMessage message);
    QCoro::Task<void> removeAccount(QString accountID);
    // What the provider now says of messages listed earlier, in one transaction: the
    // removed ids go from every mailbox of that account (an id names one message of its
    // account), and each changed message is stored as updateEverywhere stores it.
    QCoro::Task<void> applyReconciliation(QString accountID, QList<QString> removedIDs, QList<MailMessage> changed);

    // The connection's value of "journal_mode", "synchronous" or "foreign_keys", as
    // text; any other name throws MailCacheError. For diagnostics and tests.
    QCoro::Task<QString> pragmaValue(QString name);

    const std::optional<QString> &databasePath() const { return m_databasePath; }

    class Connection;

private:
    std::optional<QString> m_databasePath;
    AppFolder m_folder;
    // Touched only on the worker's thread. Declared before the worker so that the worker,
    // destroyed first, finishes every queued job before the connection closes.
    std::shared_ptr<Connection> m_connection;
    SerialWorker m_worker;
};

} // namespace pelmar
