// The cache's SQL: the connection, its pragmas and schema, the page write with its
// reconciliation and pruning, reads, removals and the transaction rule.
#include "stores/MailCacheStore.h"

#include "platform/AppFolder.h"
#include "platform/JsonCodec.h"
#include "support/files/PersistenceFile.h"

#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace pelmar {

namespace {

const char *const openingStatements[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA foreign_keys=ON",
    "CREATE TABLE IF NOT EXISTS cached_messages (\n"
    "    account_id TEXT NOT NULL,\n"
    "    mailbox TEXT NOT NULL,\n"
    "    message_id TEXT NOT NULL,\n"
    "    received_at REAL NOT NULL,\n"
    "    payload BLOB NOT NULL,\n"
    "    PRIMARY KEY (account_id, mailbox, message_id)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS cached_messages_order\n"
    "ON cached_messages(account_id, mailbox, received_at DESC)",
    "CREATE TABLE IF NOT EXISTS mailbox_state (\n"
    "    account_id TEXT NOT NULL,\n"
    "    mailbox TEXT NOT NULL,\n"
    "    next_page_token TEXT,\n"
    "    reached_end INTEGER NOT NULL DEFAULT 0,\n"
    "    updated_at REAL NOT NULL,\n"
    "    PRIMARY KEY (account_id, mailbox)\n"
    ")",
};

// The message's fields beside its JSON payload, in a table of their own so that a
// start-up read of thousands of messages neither parses JSON nor walks the payloads'
// overflow pages. The payload stays complete: it is what an older program reads. A row
// without fields (written before this table existed, or since by an older program) is
// read from its payload: every insert, payload change and delete of a message row drops
// its fields, through triggers that run for any program writing the file, and our own
// writes add them again right after. The list's columns come first and the bodies last,
// so a read of the list's columns stops before the bodies' overflow pages.
const char *const fieldsTable =
    "CREATE TABLE IF NOT EXISTS cached_message_fields (\n"
    "    account_id TEXT NOT NULL,\n"
    "    mailbox TEXT NOT NULL,\n"
    "    message_id TEXT NOT NULL,\n"
    "    thread_id TEXT NOT NULL,\n"
    "    message_account_id TEXT NOT NULL,\n"
    "    sender TEXT NOT NULL,\n"
    "    sender_email TEXT NOT NULL,\n"
    "    recipients BLOB NOT NULL,\n"
    "    cc_recipients BLOB NOT NULL,\n"
    "    subject TEXT NOT NULL,\n"
    "    preview TEXT NOT NULL,\n"
    "    received_reference REAL NOT NULL,\n"
    "    is_unread INTEGER NOT NULL,\n"
    "    is_starred INTEGER NOT NULL,\n"
    "    label_ids BLOB NOT NULL,\n"
    "    message_id_header TEXT,\n"
    "    attachments BLOB,\n"
    "    body TEXT NOT NULL,\n"
    "    body_html TEXT,\n"
    "    PRIMARY KEY (account_id, mailbox, message_id)\n"
    ")";

// The fields after the key, in the order bindProjection binds them: every write names its
// columns, so it fits any column order the table was created with.
#define PELMAR_PROJECTION_COLUMNS                                                                                   \
    "thread_id, message_account_id, sender, sender_email, recipients, cc_recipients, subject, preview, "          \
    "received_reference, is_unread, is_starred, label_ids, message_id_header, attachments, body, body_html"

const char *const fieldTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS cached_message_fields_insert AFTER INSERT ON cached_messages\n"
    "BEGIN\n"
    "    DELETE FROM cached_message_fields\n"
    "    WHERE account_id = NEW.account_id AND mailbox = NEW.mailbox AND message_id = NEW.message_id;\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS cached_message_fields_update AFTER UPDATE ON cached_messages\n"
    "BEGIN\n"
    "    DELETE FROM cached_message_fields\n"
    "    WHERE account_id = OLD.account_id AND mailbox = OLD.mailbox AND message_id = OLD.message_id;\n"
    "END",
    "CREATE TRIGGER IF NOT EXISTS cached_message_fields_delete AFTER DELETE ON cached_messages\n"
    "BEGIN\n"
    "    DELETE FROM cached_message_fields\n"
    "    WHERE account_id = OLD.account_id AND mailbox = OLD.mailbox AND message_id = OLD.message_id;\n"
    "END",
};

// A fields table of the first layout, with the bodies before the list's columns, is
// rebuilt in the current one with every row it holds; the triggers go first and come back
// with the rest of the schema, so the rename touches nothing that names the table.
const char *const fieldsRelayout[] = {
    "DROP TRIGGER IF EXISTS cached_message_fields_insert",
    "DROP TRIGGER IF EXISTS cached_message_fields_update",
    "DROP TRIGGER IF EXISTS cached_message_fields_delete",
    "ALTER TABLE cached_message_fields RENAME TO cached_message_fields_previous",
    fieldsTable,
    "INSERT INTO cached_message_fields(account_id, mailbox, message_id, " PELMAR_PROJECTION_COLUMNS ")\n"
    "SELECT account_id, mailbox, message_id, " PELMAR_PROJECTION_COLUMNS " FROM cached_message_fields_previous",
    "DROP TABLE cached_message_fields_previous",
};

// String lists are kept in Qt's stream form: reading one is a length check and a copy.
QByteArray streamed(const QList<QString> &values)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << values;
    return bytes;
}

std::optional<QList<QString>> unstreamed(const void *data, int size)
{
    if (!data || size <= 0)
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromRawData(static_cast<const char *>(data), size);
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    QList<QString> values;
    in >> values;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return values;
}

// Texts that recur across the rows of one read - senders, their addresses, the
// recipients and labels - are held once and shared by every row naming them: a mailbox of
// thousands comes from a few hundred correspondents.
class RecurringTexts
{
public:
    QString text(sqlite3_stmt *row, int column)
    {
        // As the row's own text would read: NULL as a null string, "" as an empty one.
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
        if (!bytes)
            return QString();
        const int size = sqlite3_column_bytes(row, column);
        if (size <= 0)
            return QString::fromUtf8(bytes, 0);
        // Looked up without a copy of the bytes; only a first sight keeps them.
        const QByteArray key = QByteArray::fromRawData(bytes, size);
        if (const auto known = m_texts.constFind(key); known != m_texts.cend())
            return known.value();
        const QString value = QString::fromUtf8(key);
        m_texts.insert(QByteArray(bytes, size), value);
        return value;
    }

    std::optional<QList<QString>> list(sqlite3_stmt *row, int column)
    {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(row, column));
        const int size = sqlite3_column_bytes(row, column);
        if (!bytes || size <= 0)
            return unstreamed(bytes, size);
        const QByteArray key = QByteArray::fromRawData(bytes, size);
        if (const auto known = m_lists.constFind(key); known != m_lists.cend())
            return known.value();
        std::optional<QList<QString>> value = unstreamed(bytes, size);
        if (value)
            m_lists.insert(QByteArray(bytes, size), *value);
        return value;
    }

private:
    QHash<QByteArray, QString> m_texts;
    QHash<QByteArray, QList<QString>> m_lists;
};

const char *const companionSuffixes[] = {"-wal", "-shm"};

// Why the write-ahead log or shared-memory index beside the cache is not the cache's own,
// or nothing when it is, or is not there. SQLite would follow a link there, and write the
// log's pages or the index into whatever the link reaches.
std::optional<QString> companionReason(const QString &path, const char *suffix)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path + QLatin1String(suffix)).constData(), &st) != 0)
        return std::nullopt;
    const QString name = QLatin1String(suffix);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("its %1 file is a symbolic link").arg(name);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("its %1 file is not a regular file").arg(name);
    if (st.st_uid != ::getuid())
        return QStringLiteral("its %1 file belongs to another user").arg(name);
    if (st.st_nlink > 1)
        return QStringLiteral("its %1 file has more than one name").arg(name);
    return std::nullopt;
}

// Why the file at `path` cannot be the cache, or nothing when it can. The file is created
// 0600 before SQLite sees it (SQLite gives the -wal and -shm files the mode of the
// database file, so all three stay private), never through a symbolic link, and an
// existing one is made 0600. A second name of the file is refused like a link: writes
// would reach it. A file shorter than its header says was cut off; SQLite would open it
// and fail on the first read of a missing page, start after start.
std::optional<QString> unusableReason(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat found {};
    if (::lstat(native.constData(), &found) == 0) {
        if (S_ISLNK(found.st_mode))
            return QStringLiteral("it is a symbolic link");
        if (!S_ISREG(found.st_mode))
            return QStringLiteral("it is not a regular file");
    }
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            return QStringLiteral("it is a symbolic link");
        if (errno == EISDIR)
            return QStringLiteral("it is not a regular file");
        return std::nullopt; // SQLite's own open reports the problem with its text.
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    if (st.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user");
    if (st.st_nlink > 1)
        return QStringLiteral("it has more than one name");
    for (const char *suffix : companionSuffixes) {
        if (std::optional<QString> reason = companionReason(path, suffix))
            return reason;
    }
    ::fchmod(fd, 0600);
    if (st.st_size == 0)
        return std::nullopt;

    unsigned char header[100];
    qsizetype got = 0;
    while (got < qsizetype(sizeof header)) {
        const ssize_t n = ::pread(fd, header + got, sizeof header - size_t(got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    if (got < qsizetype(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return QStringLiteral("it is not a database");
    const auto be32 = [&header](int at) {
        return quint32(header[at]) << 24 | quint32(header[at + 1]) << 16 | quint32(header[at + 2]) << 8
            | quint32(header[at + 3]);
    };
    const quint32 pageSizeField = quint32(header[16]) << 8 | header[17];
    const qint64 pageSize = pageSizeField == 1 ? 65536 : qint64(pageSizeField);
    // The page count in the header counts only when it was written with the current
    // change counter; older writers leave it stale.
    const qint64 pages = be32(92) == be32(24) ? qint64(be32(28)) : 0;
    // With a log beside it, a checkpoint cut short may have left the header ahead of the
    // pages; the log completes them, so only a file standing alone is judged by its size.
    struct stat log {};
    const bool hasLog = ::lstat(QFile::encodeName(path + QStringLiteral("-wal")).constData(), &log) == 0
        && log.st_size > 0;
    if (!hasLog && pageSize >= 512 && pages > 0 && st.st_size < pages * pageSize)
        return QStringLiteral("it is shorter than its header says");
    return std::nullopt;
}

// Moves an unusable cache aside, with its write-ahead log beside it so the kept copy stays
// whole, and drops its shared-memory index (or moves it aside too when it is not a plain
// file); the next open starts an empty cache. Throws MailCacheError when the file cannot
// be moved: the session then runs without a cache.
void setDatabaseAside(const QString &path, const QString &reason)
{
    QString target;
    try {
        PersistenceFile(path).setAside(reason);
    } catch (const PersistenceFileError &error) {
        if (error.kind() != PersistenceFileError::Kind::setAside)
            throw MailCacheError::database(reason);
        target = error.setAsidePath();
    }
    const QByteArray wal = QFile::encodeName(path + QStringLiteral("-wal"));
    ::rename(wal.constData(), QFile::encodeName(target + QStringLiteral("-wal")).constData());
    const QByteArray shm = QFile::encodeName(path + QStringLiteral("-shm"));
    struct stat st {};
    if (::lstat(shm.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        ::rename(shm.constData(), QFile::encodeName(target + QStringLiteral("-shm")).constData());
    else
        ::unlink(shm.constData());
}

bool isDamageCode(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Each table's columns as this version reads and writes them, the key's in key order.
struct ExpectedTable
{
    const char *name;
    std::initializer_list<const char *> key;
    std::initializer_list<const char *> columns;
};

const ExpectedTable expectedTables[] = {
    {"cached_messages", {"account_id", "mailbox", "message_id"}, {"received_at", "payload"}},
    {"mailbox_state", {"account_id", "mailbox"}, {"next_page_token", "reached_end", "updated_at"}},
    {"cached_message_fields",
     {"account_id", "mailbox", "message_id"},
     {"thread_id", "message_account_id", "sender", "sender_email", "recipients", "cc_recipients", "subject", "preview",
      "received_reference", "is_unread", "is_starred", "label_ids", "message_id_header", "attachments", "body",
      "body_html"}},
};

} // namespace

bool MailCacheError::isDamage() const noexcept { return isDamageCode(m_code); }

namespace {

// An opening that failed on what the file holds, not on the machine.
struct UnusableLayout
{
    MailCacheError failure;
};

} // namespace

class MailCacheStore::Connection
{
public:
    ~Connection() { close(); }

    // The connection's error text and code, or "Unknown SQLite error" without one.
    MailCacheError error() const { return error(m_db ? sqlite3_extended_errcode(m_db) : 0); }
    MailCacheError error(int code) const
    {
        const char *text = m_db ? sqlite3_errmsg(m_db) : nullptr;
        return MailCacheError::database(text ? QString::fromUtf8(text) : QString(), code);
    }

    // A cache that is damaged, or is not a file of ours, is set aside once and an empty
    // one started in its place: left where it is, it would fail every later start too.
    void open(const QString &path)
    {
        m_path = path;
        if (const std::optional<QString> reason = unusableReason(path)) {
            setDatabaseAside(path, *reason);
            if (const std::optional<QString> again = unusableReason(path))
                throw MailCacheError::database(*again);
        }
        try {
            openExisting(path);
        } catch (const UnusableLayout &layout) {
            startOver(layout.failure.detail());
        } catch (const MailCacheError &damaged) {
            if (!damaged.isDamage())
                throw;
            startOver(damaged.detail());
        }
    }

    // Runs one operation; when SQLite finds the file damaged on the way, the file is set
    // aside, an empty cache started, and the operation runs once more on that. Pages
    // damaged in the middle pass every check at open and show only when a statement
    // reaches them; kept, they would fail the same writes and cut the same reads short
    // at every start.
    template <class Operation>
    auto recovering(Operation &&operation) -> decltype(operation())
    {
        try {
            return operation();
        } catch (const MailCacheError &failure) {
            if (!failure.isDamage() || m_path.isEmpty())
                throw;
            startOver(failure.detail());
        }
        return operation();
    }

private:
    // Opens the file and runs the opening statements; throws the first failure.
    void openExisting(const QString &path)
    {
        sqlite3 *handle = nullptr;
        const QByteArray native = path.toUtf8();
        // One serial worker owns the connection and no statement outlives its job, so
        // SQLite's own locking of the connection would only cost time.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
        const int opened = sqlite3_open_v2(native.constData(), &handle, flags, nullptr);
        if (opened != SQLITE_OK) {
            const char *text = handle ? sqlite3_errmsg(handle) : nullptr;
            const MailCacheError failure =
                MailCacheError::database(text ? QString::fromUtf8(text) : QString(), opened);
            if (handle)
                sqlite3_close_v2(handle);
            throw failure;
        }
        m_db = handle;
        const auto runAll = [this](const auto &statements) -> int {
            for (const char *sql : statements) {
                const int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
                if (code != SQLITE_OK)
                    return code;
            }
            return SQLITE_OK;
        };
        int code = runAll(openingStatements);
        if (code == SQLITE_OK && fieldsHaveFirstLayout()) {
            code = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            if (code == SQLITE_OK)
                code = runAll(fieldsRelayout);
            if (code == SQLITE_OK)
                code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            if (code != SQLITE_OK && !sqlite3_get_autocommit(m_db)) {
                const MailCacheError failure = error(code);
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
                close();
                throwOpeningFailure(failure, code);
            }
        }
        if (code == SQLITE_OK)
            code = sqlite3_exec(m_db, fieldsTable, nullptr, nullptr, nullptr);
        if (code == SQLITE_OK)
            code = runAll(fieldTriggers);
        if (code != SQLITE_OK) {
            const MailCacheError failure = error();
            code = sqlite3_extended_errcode(m_db);
            close();
            throwOpeningFailure(failure, code);
        }
        if (const std::optional<QString> problem = layoutProblem()) {
            close();
            throw UnusableLayout{MailCacheError::database(*problem, SQLITE_SCHEMA)};
        }
    }

    // A failure of the opening statements that comes from what the file holds (a table,
    // view or row this version's schema and migration cannot take), not from the machine
    // (a full disk, a lock another process holds, no permission), makes the file one to
    // set aside.
    [[noreturn]] static void throwOpeningFailure(const MailCacheError &failure, int code)
    {
        const int primary = code & 0xff;
        if (primary == SQLITE_ERROR || primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH
            || primary == SQLITE_SCHEMA)
            throw UnusableLayout{failure};
        throw failure;
    }

    // Why the tables, as the file holds them, cannot take this version's statements; nothing
    // when they can. A table created before, by another version, survives "IF NOT EXISTS"
    // whatever its columns: one without a column named here, or with a required one this
    // version never fills, would fail every save or load.
    std::optional<QString> layoutProblem() const
    {
        for (const ExpectedTable &table : expectedTables) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT name, \"notnull\", dflt_value IS NOT NULL, pk FROM pragma_table_info(?)",
                                   -1, &statement, nullptr)
                != SQLITE_OK)
                return QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_bind_text(statement, 1, table.name, -1, SQLITE_STATIC);
            QHash<QByteArray, int> keyPositions;
            QSet<QByteArray> found;
            std::optional<QString> problem;
            while (!problem && sqlite3_step(statement) == SQLITE_ROW) {
                const QByteArray name(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
                const bool required = sqlite3_column_int(statement, 1) != 0 && sqlite3_column_int(statement, 2) == 0;
                const int pk = sqlite3_column_int(statement, 3);
                const bool known = std::any_of(table.key.begin(), table.key.end(), [&](const char *c) { return name == c; })
                    || std::any_of(table.columns.begin(), table.columns.end(), [&](const char *c) { return name == c; });
                if (!known && (required || pk > 0))
                    problem = QStringLiteral("its table %1 has a column %2 this version cannot fill")
                                  .arg(QLatin1String(table.name), QString::fromUtf8(name));
                found.insert(name);
                if (pk > 0)
                    keyPositions.insert(name, pk);
            }
            sqlite3_finalize(statement);
            if (problem)
                return problem;
            int position = 0;
            for (const char *column : table.key) {
                if (keyPositions.value(column) != ++position)
                    return QStringLiteral("its table %1 is not keyed as this version keys it").arg(QLatin1String(table.name));
            }
            for (const char *column : table.columns) {
                if (!found.contains(column))
                    return QStringLiteral("its table %1 has no column %2")
                        .arg(QLatin1String(table.name), QLatin1String(column));
            }
        }
        return std::nullopt;
    }

    // Whether the fields table holds its bodies before the list's columns.
    bool fieldsHaveFirstLayout() const
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT name FROM pragma_table_info('cached_message_fields') ORDER BY cid", -1,
                               &statement, nullptr)
            != SQLITE_OK)
            return false;
        QList<QByteArray> names;
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        const qsizetype body = names.indexOf("body");
        const qsizetype received = names.indexOf("received_reference");
        return body >= 0 && received >= 0 && body < received;
    }

    // `keepingLog`: without folding the log into the file, so that a damaged file is kept
    // as it was found, its log beside it.
    void close(bool keepingLog = false)
    {
        if (!m_db)
            return;
        if (keepingLog)
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    // Sets the damaged file aside and opens an empty cache at its place. Throws when that
    // fails; the connection then stays closed and every later call fails without touching
    // the file.
    void startOver(const QString &reason)
    {
        close(true);
        qWarning("MailCacheStore: the cache file is damaged, or not this version's cache, and is set aside: %s",
                 qPrintable(reason));
        setDatabaseAside(m_path, reason);
        if (const std::optional<QString> again = unusableReason(m_path))
            throw MailCacheError::database(*again);
        try {
            openExisting(m_path);
        } catch (const UnusableLayout &layout) {
            throw layout.failure;
        }
    }

public:
    // A prepared statement that is finalized on every path.
    class Statement
    {
    public:
        Statement(const Connection &connection, const char *sql) : m_connection(connection)
        {
            if (!connection.m_db)
                throw connection.error();
            if (sqlite3_prepare_v2(connection.m_db, sql, -1, &m_statement, nullptr) != SQLITE_OK || !m_statement) {
                const MailCacheError failure = connection.error();
                sqlite3_finalize(m_statement);
                m_statement = nullptr;
                throw failure;
            }
        }
        ~Statement() { sqlite3_finalize(m_statement); }
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        // Texts and blobs are copied by SQLite during the bind (the transient destructor).
        void bind(int index, const QString &text)
        {
            const QByteArray utf8 = text.toUtf8();
            // An empty text is a text, never NULL.
            check(sqlite3_bind_text(m_statement, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()),
                                    SQLITE_TRANSIENT));
        }
        void bind(int index, const std::optional<QString> &text)
        {
            if (text)
                bind(index, *text);
            else
                check(sqlite3_bind_null(m_statement, index));
        }
        void bindNull(int index) { check(sqlite3_bind_null(m_statement, index)); }
        void bindBlob(int index, const QByteArray &bytes)
        {
            check(sqlite3_bind_blob(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT));
        }
        void bind(int index, double value) { check(sqlite3_bind_double(m_statement, index, value)); }
        void bind(int index, bool value) { check(sqlite3_bind_int(m_statement, index, value ? 1 : 0)); }
        void bind(int index, qint64 value) { check(sqlite3_bind_int64(m_statement, index, value)); }
        void bindInt(int index, int value) { check(sqlite3_bind_int(m_statement, index, value)); }

        // Damage found on the way is thrown, so that the operation starts over on an
        // empty cache rather than end early as though the rows had run out.
        int step()
        {
            const int result = sqlite3_step(m_statement);
            if (isDamageCode(result))
                throw m_connection.error(result);
            return result;
        }
        // A write must finish the statement.
        void stepDone()
        {
            if (step() != SQLITE_DONE)
                throw m_connection.error();
        }
        void resetAndClear()
        {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
        sqlite3_stmt *handle() const { return m_statement; }

    private:
        void check(int result)
        {
            if (result != SQLITE_OK)
                throw m_connection.error();
        }
        const Connection &m_connection;
        sqlite3_stmt *m_statement = nullptr;
    };

    void execute(const QByteArray &sql) const { execute(sql.constData()); }
    void execute(const char *sql) const
    {
        if (!m_db)
            throw error();
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw error();
    }

    template <class Body>
    void transaction(Body &&body)
    {
        execute("BEGIN IMMEDIATE");
        try {
            body();
            execute("COMMIT");
        } catch (...) {
            if (m_db)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    QList<MailMessage> loadMessages(const QString &accountID, const QString &cacheKey, qint64 limit,
                                    MailCacheStore::Reading reading)
    {
        const bool listOnly = reading == MailCacheStore::Reading::listFields;
        // The payload is read only for a row without its projection; a list read stops
        // before the bodies.
        Statement statement(*this, listOnly ? "SELECT CASE WHEN f.message_id IS NULL THEN m.payload END, m.message_id, "
                                              "f.thread_id, f.message_account_id, f.sender, f.sender_email, "
                                              "f.recipients, f.cc_recipients, f.subject, f.preview, "
                                              "f.received_reference, f.is_unread, f.is_starred, f.label_ids, "
                                              "f.message_id_header, f.attachments\n"
                                              "FROM cached_messages AS m\n"
                                              "LEFT JOIN cached_message_fields AS f\n"
                                              "    ON f.account_id = m.account_id AND f.mailbox = m.mailbox AND f.message_id = m.message_id\n"
                                              "WHERE m.account_id = ? AND m.mailbox = ?\n"
                                              "ORDER BY m.received_at DESC\n"
                                              "LIMIT ?"
                                            : "SELECT CASE WHEN f.message_id IS NULL THEN m.payload END, m.message_id, "
                                              "f.thread_id, f.message_account_id, f.sender, f.sender_email, "
                                              "f.recipients, f.cc_recipients, f.subject, f.preview, "
                                              "f.received_reference, f.is_unread, f.is_starred, f.label_ids, "
                                              "f.message_id_header, f.attachments, f.body, f.body_html\n"
                                              "FROM cached_messages AS m\n"
                                              "LEFT JOIN cached_message_fields AS f\n"
                                              "    ON f.account_id = m.account_id AND f.mailbox = m.mailbox AND f.message_id = m.message_id\n"
                                              "WHERE m.account_id = ? AND m.mailbox = ?\n"
                                              "ORDER BY m.received_at DESC\n"
                                              "LIMIT ?");
        statement.bind(1, accountID);
        statement.bind(2, cacheKey);
        statement.bind(3, std::max<qint64>(limit, 1));
        // Rows in order: a message read from its fields, or the index of a payload still to decode.
        QList<std::optional<MailMessage>> rows;
        QList<QByteArray> payloads;
        QList<qsizetype> payloadRows;
        RecurringTexts recurring;
        while (statement.step() == SQLITE_ROW) {
            sqlite3_stmt *row = statement.handle();
            if (sqlite3_column_type(row, 0) == SQLITE_NULL) {
                if (std::optional<MailMessage> message = projectedMessage(row, accountID, listOnly, recurring)) {
                    rows.append(std::move(message));
                    continue;
                }
                // A projection that does not read back: the payload decides.
                const QByteArray payload = payloadOf(accountID, cacheKey, row);
                if (payload.isEmpty())
                    continue;
                payloads.append(payload);
            } else {
                const void *bytes = sqlite3_column_blob(row, 0);
                const int size = sqlite3_column_bytes(row, 0);
                if (!bytes || size <= 0)
                    continue;
                payloads.append(QByteArray(static_cast<const char *>(bytes), size));
            }
            payloadRows.append(rows.size());
            rows.append(std::nullopt);
        }
        QList<std::optional<MailMessage>> decoded = decodePayloads(payloads);
        for (qsizetype i = 0; i < payloadRows.size(); ++i) {
            std::optional<MailMessage> &message = decoded[i];
            if (message && listOnly)
                deferBody(*message);
            rows[payloadRows.at(i)] = std::move(message);
        }
        QList<MailMessage> messages;
        messages.reserve(rows.size());
        for (std::optional<MailMessage> &message : rows) {
            if (message)
                messages.append(std::move(*message));
        }
        return messages;
    }

    static void deferBody(MailMessage &message)
    {
        message.body = QString();
        message.bodyHTML.reset();
        message.bodyDeferred = true;
    }

    struct StoredBody
    {
        QString body;
        std::optional<QString> bodyHTML;
        QList<IncomingAttachment> attachments;
    };

    // Whether a stored row holds the message a list copy names. An identifier can come to
    // name another message (an IMAP folder rebuilt under a new UIDVALIDITY numbers its
    // messages afresh): the body of the one before must then not be shown, forwarded or
    // written back as this one's.
    static bool isSameMessage(const MailMessage &listed, const std::optional<QString> &messageIDHeader,
                              const QString &subject, const QString &senderEmail)
    {
        return listed.messageIDHeader == messageIDHeader && listed.subject == subject
               && listed.senderEmail == senderEmail;
    }

    // The body the row of `mailbox` holds for the message, from its fields, else from its
    // payload; nothing when the row is missing or holds another message.
    std::optional<StoredBody> storedBodyIn(const MailMessage &listed, const QString &mailbox)
    {
        Statement fields(*this, "SELECT body, body_html, attachments, message_id_header, subject, sender_email\n"
                                "FROM cached_message_fields WHERE account_id = ? AND mailbox = ? AND message_id = ?");
        fields.bind(1, listed.accountID);
        fields.bind(2, mailbox);
        fields.bind(3, listed.id);
        if (fields.step() == SQLITE_ROW) {
            sqlite3_stmt *row = fields.handle();
            if (!isSameMessage(listed, optionalText(row, 3), text(row, 4), text(row, 5)))
                return std::nullopt;
            std::optional<QList<IncomingAttachment>> attachments = attachmentsColumn(row, 2);
            if (!attachments)
                return std::nullopt;
            return StoredBody{text(row, 0), optionalText(row, 1), std::move(*attachments)};
        }
        const QByteArray payload = payloadOf(listed.accountID, mailbox, listed.id);
        if (payload.isEmpty())
            return std::nullopt;
        try {
            MailMessage decoded = json::decode<MailMessage>(payload);
            if (isSameMessage(listed, decoded.messageIDHeader, decoded.subject, decoded.senderEmail))
                return StoredBody{std::move(decoded.body), std::move(decoded.bodyHTML), std::move(decoded.attachments)};
        } catch (const json::DecodeError &) {
        }
        return std::nullopt;
    }

    // The body a row of the account holds for the message, in whichever mailbox, `first`
    // tried before the others; only a row that holds the same message counts. The other
    // mailboxes come from the key's own index and each row by its key: a search by account
    // and id alone would read every row of the account, for every message of a page.
    std::optional<StoredBody> storedBody(const MailMessage &listed, const std::optional<QString> &first = std::nullopt)
    {
        if (first) {
            if (std::optional<StoredBody> stored = storedBodyIn(listed, *first))
                return stored;
        }
        QList<QString> mailboxes;
        {
            Statement select(*this, "SELECT mailbox FROM cached_messages WHERE account_id = ? AND message_id = ?");
            select.bind(1, listed.accountID);
            select.bind(2, listed.id);
            while (select.step() == SQLITE_ROW)
                mailboxes.append(text(select.handle(), 0));
        }
        for (const QString &mailbox : std::as_const(mailboxes)) {
            if (mailbox == first)
                continue;
            if (std::optional<StoredBody> stored = storedBodyIn(listed, mailbox))
                return stored;
        }
        return std::nullopt;
    }

    // Fills the body of `message` from the cache when a list read left it out; one the
    // cache no longer holds stays deferred. A copy listed without its parts (a provider's
    // list copy) takes the stored attachments with the body, which its HTML may show inline.
    void completeBody(MailMessage &message, const std::optional<QString> &mailbox = std::nullopt)
    {
        if (!message.bodyDeferred)
            return;
        if (std::optional<StoredBody> stored = storedBody(message, mailbox)) {
            message.body = std::move(stored->body);
            message.bodyHTML = std::move(stored->bodyHTML);
            if (message.attachments.isEmpty())
                message.attachments = std::move(stored->attachments);
            message.bodyDeferred = false;
        }
    }

    QList<MailMessage> completingBodies(QList<MailMessage> messages)
    {
        for (MailMessage &message : messages)
            completeBody(message);
        return messages;
    }

    // What is written for `message`: with a deferred body, the stored one, so that a list
    // copy written back never empties the body the cache holds. `mailbox`: where the
    // message is written, and so most likely held already.
    MailMessage written(const MailMessage &message, const std::optional<QString> &mailbox = std::nullopt)
    {
        MailMessage complete = message;
        completeBody(complete, mailbox);
        complete.bodyDeferred = false;
        return complete;
    }

    QByteArray payloadOf(const QString &accountID, const QString &cacheKey, sqlite3_stmt *row)
    {
        return payloadOf(accountID, cacheKey, text(row, 1));
    }

    QByteArray payloadOf(const QString &accountID, const QString &cacheKey, const QString &messageID)
    {
        Statement select(*this, "SELECT payload FROM cached_messages WHERE account_id = ? AND mailbox = ? AND message_id = ?");
        select.bind(1, accountID);
        select.bind(2, cacheKey);
        select.bind(3, messageID);
        if (select.step() != SQLITE_ROW)
            return {};
        const void *bytes = sqlite3_column_blob(select.handle(), 0);
        const int size = sqlite3_column_bytes(select.handle(), 0);
        return bytes && size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray();
    }

    // The attachments a row's column holds: none for an empty column, nothing when the
    // column does not read back.
    static std::optional<QList<IncomingAttachment>> attachmentsColumn(sqlite3_stmt *row, int column)
    {
        const void *bytes = sqlite3_column_blob(row, column);
        const int size = sqlite3_column_bytes(row, column);
        if (!bytes || size <= 0)
            return QList<IncomingAttachment>();
        try {
            return json::decode<QList<IncomingAttachment>>(QByteArray(static_cast<const char *>(bytes), size));
        } catch (const json::DecodeError &) {
            return std::nullopt;
        }
    }

    static QString text(sqlite3_stmt *row, int column)
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(row, column)) : QString();
    }
    static std::optional<QString> optionalText(sqlite3_stmt *row, int column)
    {
        if (sqlite3_column_type(row, column) == SQLITE_NULL)
            return std::nullopt;
        return text(row, column);
    }

    // The message from its fields (in the order of the read above), or nothing
    // when a column does not hold what this program writes. `listOnly`: the read stopped
    // before the bodies.
    static std::optional<MailMessage> projectedMessage(sqlite3_stmt *row, const QString &accountID, bool listOnly,
                                                       RecurringTexts &recurring)
    {
        const auto list = [row, &recurring](int column) { return recurring.list(row, column); };
        std::optional<QList<QString>> recipients = list(6);
        std::optional<QList<QString>> ccRecipients = list(7);
        std::optional<QList<QString>> labelIDs = list(13);
        if (!recipients || !ccRecipients || !labelIDs || sqlite3_column_type(row, 10) == SQLITE_NULL)
            return std::nullopt;
        MailMessage message;
        message.id = text(row, 1);
        message.threadID = text(row, 2);
        message.accountID = text(row, 3);
        // Nearly always the row's own account: one shared string for the whole read.
        if (message.accountID == accountID)
            message.accountID = accountID;
        message.sender = recurring.text(row, 4);
        message.senderEmail = recurring.text(row, 5);
        message.recipients = std::move(*recipients);
        message.ccRecipients = std::move(*ccRecipients);
        message.subject = text(row, 8);
        message.preview = text(row, 9);
        message.receivedAt = Date::fromSecondsSinceReferenceDate(sqlite3_column_double(row, 10));
        message.isUnread = sqlite3_column_int(row, 11) != 0;
        message.isStarred = sqlite3_column_int(row, 12) != 0;
        message.labelIDs = std::move(*labelIDs);
        message.messageIDHeader = optionalText(row, 14);
        std::optional<QList<IncomingAttachment>> attachments = attachmentsColumn(row, 15);
        if (!attachments)
            return std::nullopt;
        message.attachments = std::move(*attachments);
        if (listOnly) {
            message.bodyDeferred = true;
        } else {
            message.body = text(row, 16);
            message.bodyHTML = optionalText(row, 17);
        }
        return message;
    }

    // Binds the fields of `message` at `first`, `first` + 1 … in the order of
    // PELMAR_PROJECTION_COLUMNS.
    static void bindProjection(Statement &statement, int first, const MailMessage &message)
    {
        statement.bind(first, message.threadID);
        statement.bind(first + 1, message.accountID);
        statement.bind(first + 2, message.sender);
        statement.bind(first + 3, message.senderEmail);
        statement.bindBlob(first + 4, streamed(message.recipients));
        statement.bindBlob(first + 5, streamed(message.ccRecipients));
        statement.bind(first + 6, message.subject);
        statement.bind(first + 7, message.preview);
        statement.bind(first + 8, message.receivedAt.secondsSinceReferenceDate);
        statement.bind(first + 9, message.isUnread);
        statement.bind(first + 10, message.isStarred);
        statement.bindBlob(first + 11, streamed(message.labelIDs));
        statement.bind(first + 12, message.messageIDHeader);
        if (message.attachments.isEmpty())
            statement.bindNull(first + 13);
        else
            statement.bindBlob(first + 13, json::encode(message.attachments));
        statement.bind(first + 14, message.body);
        statement.bind(first + 15, message.bodyHTML);
    }

    // A payload of an older coding gives no message; it leaves with pruning or
    // reconciliation.
    static QList<std::optional<MailMessage>> decodePayloads(const QList<QByteArray> &payloads)
    {
        const auto decodeOne = [](const QByteArray &payload) -> std::optional<MailMessage> {
            try {
                return json::decode<MailMessage>(payload);
            } catch (const json::DecodeError &) {
                return std::nullopt;
            }
        };
        // Decoding dominates a large read; it is spread over the pool's threads.
        if (payloads.size() >= 64)
            return QtConcurrent::blockingMapped(payloads, decodeOne);
        QList<std::optional<MailMessage>> serial;
        serial.reserve(payloads.size());
        for (const QByteArray &payload : payloads)
            serial.append(decodeOne(payload));
        return serial;
    }

    void releaseMemory()
    {
        if (m_db)
            sqlite3_db_release_memory(m_db);
    }

    QList<CachedMailbox> loadMailboxes(const QList<std::pair<QString, QString>> &keys, qint64 limit,
                                       MailCacheStore::Reading reading)
    {
        QList<CachedMailbox> result;
        for (const auto &[accountID, cacheKey] : keys) {
            CachedMailbox mailbox{accountID, cacheKey, std::nullopt, std::nullopt, std::nullopt};
            // A failure leaves its member absent; damage starts the whole read over.
            try {
                mailbox.messages = loadMessages(accountID, cacheKey, limit, reading);
            } catch (const MailCacheError &failure) {
                if (failure.isDamage())
                    throw;
            }
            try {
                mailbox.hasState = hasState(accountID, cacheKey);
            } catch (const MailCacheError &failure) {
                if (failure.isDamage())
                    throw;
            }
            if (mailbox.hasState.value_or(false)) {
                try {
                    mailbox.nextPageToken = nextPageToken(accountID, cacheKey);
                } catch (const MailCacheError &failure) {
                    if (failure.isDamage())
                        throw;
                }
            }
            result.append(std::move(mailbox));
        }
        return result;
    }

    void savePage(const QList<MailMessage> &messages, const QString &accountID, const QString &cacheKey,
                  bool replacingRecentPage, const std::optional<QString> &nextPageToken, MailboxPageOrder order)
    {
        transaction([&] {
            bool keepsPaging = false;
            if (replacingRecentPage)
                keepsPaging = reconcileRecentPage(messages, accountID, cacheKey, order) && nextPageToken
                              && hasState(accountID, cacheKey);
            if (!messages.isEmpty()) {
                Statement insert(*this, "INSERT INTO cached_messages(account_id, mailbox, message_id, received_at, payload)\n"
                                        "VALUES(?, ?, ?, ?, ?)\n"
                                        "ON CONFLICT(account_id, mailbox, message_id) DO UPDATE SET\n"
                                        "    received_at = excluded.received_at,\n"
                                        "    payload = excluded.payload");
                Statement fields(*this, "INSERT OR REPLACE INTO cached_message_fields(account_id, mailbox, message_id, "
                                        PELMAR_PROJECTION_COLUMNS ")\n"
                                        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                for (const MailMessage &listed : messages) {
                    const MailMessage message = listed.bodyDeferred ? written(listed, cacheKey) : listed;
                    insert.resetAndClear();
                    const QByteArray payload = json::encode(message);
                    insert.bind(1, accountID);
                    insert.bind(2, cacheKey);
                    insert.bind(3, message.id);
                    insert.bind(4, message.receivedAt.unixSeconds());
                    insert.bindBlob(5, payload);
                    insert.stepDone();
                    fields.resetAndClear();
                    fields.bind(1, accountID);
                    fields.bind(2, cacheKey);
                    fields.bind(3, message.id);
                    bindProjection(fields, 4, message);
                    fields.stepDone();
                }
            }
            if (keepsPaging) {
                // Older pages stay, and so does the token of the page after them.
                Statement touch(*this, "UPDATE mailbox_state SET updated_at = ? WHERE account_id = ? AND mailbox = ?");
                touch.bind(1, Date::currentDate().unixSeconds());
                touch.bind(2, accountID);
                touch.bind(3, cacheKey);
                touch.stepDone();
                pruneMailbox(accountID, cacheKey);
                return;
            }
            Statement state(*this, "INSERT INTO mailbox_state(account_id, mailbox, next_page_token, reached_end, updated_at)\n"
                                   "VALUES(?, ?, ?, ?, ?)\n"
                                   "ON CONFLICT(account_id, mailbox) DO UPDATE SET\n"
                                   "    next_page_token = excluded.next_page_token,\n"
                                   "    reached_end = excluded.reached_end,\n"
                                   "    updated_at = excluded.updated_at");
            state.bind(1, accountID);
            state.bind(2, cacheKey);
            state.bind(3, nextPageToken);
            state.bindInt(4, nextPageToken ? 0 : 1);
            state.bind(5, Date::currentDate().unixSeconds());
            state.stepDone();
            pruneMailbox(accountID, cacheKey);
        });
    }

    // Removes the rows the page proves gone; answers whether the older pages held before
    // it still follow on from it.
    bool reconcileRecentPage(const QList<MailMessage> &messages, const QString &accountID, const QString &cacheKey,
                             MailboxPageOrder order)
    {
        const RecentPageReconciler recent(messages, order);
        QList<RecentPageReconciler::Held> held;
        {
            Statement select(*this,
                             "SELECT message_id, received_at FROM cached_messages WHERE account_id = ? AND mailbox = ?");
            select.bind(1, accountID);
            select.bind(2, cacheKey);
            while (select.step() == SQLITE_ROW) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select.handle(), 0));
                const int size = sqlite3_column_bytes(select.handle(), 0);
                held.append({QString::fromUtf8(text, size), sqlite3_column_double(select.handle(), 1)});
            }
        }
        Statement remove(*this, "DELETE FROM cached_messages WHERE account_id = ? AND mailbox = ? AND message_id = ?");
        for (const RecentPageReconciler::Held &row : std::as_const(held)) {
            if (!recent.provesGone(row))
                continue;
            remove.resetAndClear();
            remove.bind(1, accountID);
            remove.bind(2, cacheKey);
            remove.bind(3, row.id);
            remove.stepDone();
        }
        return recent.continuesOlderPages(held);
    }

    void pruneMailbox(const QString &accountID, const QString &cacheKey)
    {
        Statement prune(*this, "DELETE FROM cached_messages\n"
                               "WHERE account_id = ? AND mailbox = ? AND message_id IN (\n"
                               "    SELECT message_id FROM cached_messages\n"
                               "    WHERE account_id = ? AND mailbox = ?\n"
                               "    ORDER BY received_at DESC\n"
                               "    LIMIT -1 OFFSET ?\n"
                               ")");
        prune.bind(1, accountID);
        prune.bind(2, cacheKey);
        prune.bind(3, accountID);
        prune.bind(4, cacheKey);
        prune.bind(5, MailCacheStore::rowLimit);
        prune.stepDone();
    }

    std::optional<QString> nextPageToken(const QString &accountID, const QString &cacheKey)
    {
        Statement select(*this, "SELECT next_page_token FROM mailbox_state\n"
                                "WHERE account_id = ? AND mailbox = ? AND reached_end = 0");
        select.bind(1, accountID);
        select.bind(2, cacheKey);
        if (select.step() != SQLITE_ROW || sqlite3_column_type(select.handle(), 0) == SQLITE_NULL)
            return std::nullopt;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select.handle(), 0));
        const int size = sqlite3_column_bytes(select.handle(), 0);
        return QString::fromUtf8(text, size);
    }

    bool hasState(const QString &accountID, const QString &cacheKey)
    {
        Statement select(*this, "SELECT 1 FROM mailbox_state WHERE account_id = ? AND mailbox = ? LIMIT 1");
        select.bind(1, accountID);
        select.bind(2, cacheKey);
        return select.step() == SQLITE_ROW;
    }

    void remove(const QString &messageID, const QString &accountID, const QString &cacheKey)
    {
        Statement remove(*this, "DELETE FROM cached_messages WHERE account_id = ? AND mailbox = ? AND message_id = ?");
        remove.bind(1, accountID);
        remove.bind(2, cacheKey);
        remove.bind(3, messageID);
        remove.stepDone();
    }

    void removeMailbox(const QString &accountID, const QString &cacheKey)
    {
        transaction([&] {
            for (const char *sql : {"DELETE FROM cached_messages WHERE account_id = ? AND mailbox = ?",
                                    "DELETE FROM mailbox_state WHERE account_id = ? AND mailbox = ?"}) {
                Statement remove(*this, sql);
                remove.bind(1, accountID);
                remove.bind(2, cacheKey);
                remove.stepDone();
            }
        });
    }

    void updateEverywhere(const MailMessage &changed)
    {
        const MailMessage message = written(changed);
        const QByteArray payload = json::encode(message);
        Statement update(*this, "UPDATE cached_messages SET received_at = ?, payload = ?\n"
                                "WHERE account_id = ? AND message_id = ?");
        update.bind(1, message.receivedAt.unixSeconds());
        update.bindBlob(2, payload);
        update.bind(3, message.accountID);
        update.bind(4, message.id);
        update.stepDone();
        // The trigger dropped the rows' fields; without this second step they read from
        // their new payloads, which is slower but as correct.
        Statement fields(*this, "INSERT OR REPLACE INTO cached_message_fields(account_id, mailbox, message_id, "
                                PELMAR_PROJECTION_COLUMNS ")\n"
                                "SELECT account_id, mailbox, message_id, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?\n"
                                "FROM cached_messages WHERE account_id = ? AND message_id = ?");
        bindProjection(fields, 1, message);
        fields.bind(17, message.accountID);
        fields.bind(18, message.id);
        fields.stepDone();
    }

    void applyReconciliation(const QString &accountID, const QList<QString> &removedIDs,
                             const QList<MailMessage> &changed)
    {
        transaction([&] {
            if (!removedIDs.isEmpty()) {
                Statement remove(*this, "DELETE FROM cached_messages WHERE account_id = ? AND message_id = ?");
                for (const QString &id : removedIDs) {
                    remove.resetAndClear();
                    remove.bind(1, accountID);
                    remove.bind(2, id);
                    remove.stepDone();
                }
            }
            for (const MailMessage &message : changed) {
                if (message.accountID == accountID)
                    updateEverywhere(message);
            }
        });
    }

    void removeAccount(const QString &accountID)
    {
        transaction([&] {
            for (const char *sql : {"DELETE FROM cached_messages WHERE account_id = ?",
                                    "DELETE FROM mailbox_state WHERE account_id = ?"}) {
                Statement remove(*this, sql);
                remove.bind(1, accountID);
                remove.stepDone();
            }
        });
    }

    QString pragmaValue(const QString &name)
    {
        static const QStringList known = {QStringLiteral("journal_mode"), QStringLiteral("synchronous"),
                                          QStringLiteral("foreign_keys")};
        if (!known.contains(name))
            throw MailCacheError::database(QStringLiteral("Unknown setting"));
        Statement select(*this, QByteArray("PRAGMA " + name.toLatin1()).constData());
        if (select.step() != SQLITE_ROW)
            throw error();
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(select.handle(), 0)));
    }

private:
    sqlite3 *m_db = nullptr;
    // The file, once open() was called: where a damaged cache is set aside and begun anew.
    QString m_path;
};

QString MailCacheStore::defaultDatabasePath(const AppFolder &folder)
{
    return folder.ensureExists() + QLatin1Char('/') + QLatin1String(fileName);
}

MailCacheStore::MailCacheStore(std::optional<QString> databasePath, AppFolder folder)
    : m_databasePath(std::move(databasePath))
    , m_folder(std::move(folder))
    , m_connection(std::make_shared<Connection>())
    , m_worker(QStringLiteral("MailCacheStore"))
{
}

MailCacheStore::~MailCacheStore() = default;

QCoro::Task<void> MailCacheStore::open()
{
    auto job = m_worker.run([connection = m_connection, path = m_databasePath, folder = m_folder] {
        connection->open(path ? *path : defaultDatabasePath(folder));
    });
    co_await job;
}

QCoro::Task<QList<MailMessage>> MailCacheStore::loadMessages(QString accountID, MailboxKind mailbox, Reading reading)
{
    return loadMessages(std::move(accountID), rawValue(mailbox), rowLimit, reading);
}

QCoro::Task<QList<MailMessage>> MailCacheStore::loadMessages(QString accountID, QString cacheKey, qint64 limit,
                                                             Reading reading)
{
    return m_worker.run([connection = m_connection, accountID, cacheKey, limit, reading] {
        return connection->recovering([&] { return connection->loadMessages(accountID, cacheKey, limit, reading); });
    });
}

QCoro::Task<void> MailCacheStore::releaseMemory()
{
    auto job = m_worker.run([connection = m_connection] { connection->releaseMemory(); });
    co_await job;
}

QCoro::Task<QList<CachedMailbox>> MailCacheStore::loadMailboxes(QList<std::pair<QString, QString>> accountAndCacheKeys,
                                                                qint64 limit, Reading reading)
{
    return m_worker.run([connection = m_connection, accountAndCacheKeys, limit, reading] {
        return connection->recovering(
            [&] { return connection->loadMailboxes(accountAndCacheKeys, limit, reading); });
    });
}

QCoro::Task<QList<MailMessage>> MailCacheStore::completingBodies(QList<MailMessage> messages)
{
    return m_worker.run([connection = m_connection, messages = std::move(messages)]() mutable {
        return connection->recovering([&] { return connection->completingBodies(messages); });
    });
}

QCoro::Task<void> MailCacheStore::savePage(QList<MailMessage> messages, QString accountID, MailboxKind mailbox,
                                           bool replacingRecentPage, std::optional<QString> nextPageToken,
                                           MailboxPageOrder order)
{
    return savePage(std::move(messages), std::move(accountID), rawValue(mailbox), replacingRecentPage,
                    std::move(nextPageToken), order);
}

QCoro::Task<void> MailCacheStore::savePage(QList<MailMessage> messages, QString accountID, QString cacheKey,
                                           bool replacingRecentPage, std::optional<QString> nextPageToken,
                                           MailboxPageOrder order)
{
    return m_worker.run([connection = m_connection, messages, accountID, cacheKey, replacingRecentPage,
                         nextPageToken, order] {
        connection->recovering([&] {
            connection->savePage(messages, accountID, cacheKey, replacingRecentPage, nextPageToken, order);
        });
    });
}

QCoro::Task<std::optional<QString>> MailCacheStore::nextPageToken(QString accountID, MailboxKind mailbox)
{
    return nextPageToken(std::move(accountID), rawValue(mailbox));
}

QCoro::Task<std::optional<QString>> MailCacheStore::nextPageToken(QString accountID, QString cacheKey)
{
    return m_worker.run([connection = m_connection, accountID, cacheKey] {
        return connection->recovering([&] { return connection->nextPageToken(accountID, cacheKey); });
    });
}

QCoro::Task<bool> MailCacheStore::hasState(QString accountID, MailboxKind mailbox)
{
    return hasState(std::move(accountID), rawValue(mailbox));
}

QCoro::Task<bool> MailCacheStore::hasState(QString accountID, QString cacheKey)
{
    return m_worker.run([connection = m_connection, accountID, cacheKey] {
        return connection->recovering([&] { return connection->hasState(accountID, cacheKey); });
    });
}

QCoro::Task<void> MailCacheStore::remove(QString messageID, QString accountID, MailboxKind mailbox)
{
    return remove(std::move(messageID), std::move(accountID), rawValue(mailbox));
}

QCoro::Task<void> MailCacheStore::remove(QString messageID, QString accountID, QString cacheKey)
{
    return m_worker.run([connection = m_connection, messageID, accountID, cacheKey] {
        connection->recovering([&] { connection->remove(messageID, accountID, cacheKey); });
    });
}

QCoro::Task<void> MailCacheStore::removeMailbox(QString accountID, QString cacheKey)
{
    return m_worker.run([connection = m_connection, accountID, cacheKey] {
        connection->recovering([&] { connection->removeMailbox(accountID, cacheKey); });
    });
}

QCoro::Task<void> MailCacheStore::updateEverywhere(MailMessage message)
{
    return m_worker.run([connection = m_connection, message] {
        connection->recovering([&] { connection->updateEverywhere(message); });
    });
}

QCoro::Task<QString> MailCacheStore::pragmaValue(QString name)
{
    return m_worker.run([connection = m_connection, name] { return connection->pragmaValue(name); });
}

QCoro::Task<void> MailCacheStore::removeAccount(QString accountID)
{
    return m_worker.run([connection = m_connection, accountID] {
        connection->recovering([&] { connection->removeAccount(accountID); });
    });
}

QCoro::Task<void> MailCacheStore::applyReconciliation(QString accountID, QList<QString> removedIDs,
                                                      QList<MailMessage> changed)
{
    return m_worker.run([connection = m_connection, accountID, removedIDs, changed] {
        connection->recovering([&] { connection->applyReconciliation(accountID, removedIDs, changed); });
    });
}

} // namespace pelmar
