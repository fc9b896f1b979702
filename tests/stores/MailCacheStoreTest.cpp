// The SQLite message cache on a real file: pragmas, schema, page writes with
// reconciliation and pruning, paging state, removals, failures and a killed writer.
#include "StoreTestSupport.h"

#include "services/imap/IMAPMessageIdentifier.h"
#include "stores/MailCacheStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sqlite3.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar::test {
namespace {

// Drives the message cache through its asynchronous calls, waits for their results, and checks
// them both through the cache's own reads and through a second SQLite connection on the same file.
// Two tables matter throughout: cached_messages holds each message as a JSON payload, and
// cached_message_fields holds the same message as columns, which may be missing for a row another
// program wrote. The fixture tests share one cache on a file in a temporary folder and may close
// and reopen it. The later tests make their own folders, because they damage, link or replace the
// file between two opens. The last pair runs this same executable as a child process and kills it
// during its writes.
const QString A = QStringLiteral("a@example.com");
const QString B = QStringLiteral("b@example.com");

// A second, independent connection for looking at (or tampering with) the file.
class RawDatabase
{
public:
    // The constructor uses EXPECT because a fatal ASSERT returns from the function, which
    // googletest does not allow in a constructor. sqlite3_open creates a missing file, and the
    // older-schema test relies on that to build its file from nothing.
    explicit RawDatabase(const QString &path)
    {
        EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &m_db), SQLITE_OK);
    }
    // sqlite3_close refuses to close while a statement is still alive, so the helpers finalize
    // theirs before they return.
    ~RawDatabase() { sqlite3_close(m_db); }

    // Gives the first column of every row as text, in the order the query returns them. A caller
    // that compares lists needs an ORDER BY unless one row is expected. When the SQL does not
    // prepare, the expectation fails, the statement stays null, stepping it yields no row and the
    // result is empty.
    QStringList column(const QString &sql)
    {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
            // SQL NULL gets a visible marker, so an absent value cannot be mistaken for an empty
            // text.
            values.append(text ? QString::fromUtf8(text) : QStringLiteral("<null>"));
        }
        sqlite3_finalize(statement);
        return values;
    }
    // The row's payload blob, as stored.
    QByteArray payload(const QString &account, const QString &key, const QString &messageID)
    {
        // Stays null when no row matches, so a comparison with an encoded message fails instead of
        // reading a missing row.
        QByteArray bytes;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db,
                                     "SELECT payload FROM cached_messages WHERE account_id = ? AND mailbox = ? AND message_id = ?",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        // The order follows the placeholders: account, mailbox, message. SQLite numbers parameters
        // from 1, hence i + 1 in the loop, and SQLITE_TRANSIENT makes it take its own copy of the
        // bytes.
        const QByteArray values[] = {account.toUtf8(), key.toUtf8(), messageID.toUtf8()};
        for (int i = 0; i < 3; ++i)
            sqlite3_bind_text(statement, i + 1, values[i].constData(), int(values[i].size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW)
            bytes = QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
        // The blob pointer belongs to the statement, so the bytes have to be copied into the
        // QByteArray before this call.
        sqlite3_finalize(statement);
        return bytes;
    }
    // One row as an older program writes it: the JSON payload and nothing else of ours.
    void writeLikeAnOlderProgram(const QString &account, const QString &key, const MailMessage &message)
    {
        // Writes only the payload table, so any row of fields for the message is left for the
        // file's triggers to deal with. The ON CONFLICT form matters: on an existing row it runs
        // as an UPDATE and so fires the update trigger, where a plain INSERT would fail on the
        // primary key.
        sqlite3_stmt *statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db,
                                     "INSERT INTO cached_messages(account_id, mailbox, message_id, received_at, payload)\n"
                                     "VALUES(?, ?, ?, ?, ?)\n"
                                     "ON CONFLICT(account_id, mailbox, message_id) DO UPDATE SET\n"
                                     "    received_at = excluded.received_at,\n"
                                     "    payload = excluded.payload",
                                     -1, &statement, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(m_db);
        const QByteArray values[] = {account.toUtf8(), key.toUtf8(), message.id.toUtf8()};
        for (int i = 0; i < 3; ++i)
            sqlite3_bind_text(statement, i + 1, values[i].constData(), int(values[i].size()), SQLITE_TRANSIENT);
        // Parameters 4 and 5 are not text, so they are bound outside the loop: the date as a
        // double in Unix seconds, the payload as a blob.
        sqlite3_bind_double(statement, 4, message.receivedAt.unixSeconds());
        const QByteArray payload = json::encode(message);
        sqlite3_bind_blob(statement, 5, payload.constData(), int(payload.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    void execute(const QString &sql)
    {
        ASSERT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
    }

private:
    sqlite3 *m_db = nullptr;
};

// Builds messages one step of time apart, already in the newest-first order the cache returns. For
// example, page(A, 0, 3, 100) gives m0 at 100, m1 at 99 and m2 at 98. Tests use this arithmetic to
// say which rows a page covers or pruning removes.
QList<MailMessage> page(const QString &account, int first, int count, double newest)
{
    QList<MailMessage> messages;
    for (int i = 0; i < count; ++i)
        messages.append(sampleMessage(account, QStringLiteral("m%1").arg(first + i), newest - i));
    return messages;
}

// `count` messages whose bodies fill a few pages each.
QList<MailMessage> generationPageOf(int count)
{
    // The identifiers start at m100, so they never meet the m0 and m1 that expectUsableCache
    // writes. With a count of 40 they run from m100 to m139, dated 500 down to 461.
    QList<MailMessage> messages = page(A, 100, count, 500);
    for (MailMessage &message : messages)
        message.body = QString(3000, QLatin1Char('b'));
    return messages;
}

// Keeps the order of the list, so comparing identifiers checks the sorting as well as the
// membership.
QStringList ids(const QList<MailMessage> &messages)
{
    QStringList result;
    for (const MailMessage &message : messages)
        result.append(message.id);
    return result;
}

// Gives each test its own folder and an opened cache. A test that needs the file to itself resets
// the cache first and calls openCache again later.
class MailCacheStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { cache = openCache(); }

    // Returns the store only after its open has finished. A failed open is thrown out of waitFor,
    // so no test body starts on a cache that did not open.
    std::unique_ptr<MailCacheStore> openCache()
    {
        auto opened = std::make_unique<MailCacheStore>(path());
        pelmar::test::waitFor(opened->open());
        return opened;
    }
    QString path() const { return dir.filePath(QStringLiteral("MailCache.sqlite3")); }

    // Replacing marks a fresh first page, which may delete held rows it no longer lists; without
    // it the page is only added. No token means the provider has no further page, and the state
    // row then records that the end was reached. The order says whether dates or arrival (IMAP
    // UIDs) decide what a fresh page covers.
    void save(const QList<MailMessage> &messages, const QString &account, const QString &key, bool replacing,
              std::optional<QString> token = std::nullopt, MailboxPageOrder order = MailboxPageOrder::receivedDate)
    {
        pelmar::test::waitFor(cache->savePage(messages, account, key, replacing, std::move(token), order));
    }
    // The default limit of 500 equals the number of rows the cache keeps for a key, so a plain
    // load returns all that can be read.
    QList<MailMessage> load(const QString &account, const QString &key, qint64 limit = 500)
    {
        return pelmar::test::waitFor(cache->loadMessages(account, key, limit));
    }

    // Members are destroyed in reverse order, so the cache below closes its database before this
    // folder is deleted. Swapping the two would remove the files under an open connection.
    QTemporaryDir dir;
    std::unique_ptr<MailCacheStore> cache;
};

TEST_F(MailCacheStoreTest, OpeningSetsThePragmasAndCreatesTheSchemaOnceOnly)
{
    // WAL mode is stored in the file, so a second connection can see it. Synchronous and
    // foreign_keys belong to a single connection, which is why those are asked of the cache itself
    // further down.
    RawDatabase raw(path());
    EXPECT_EQ(raw.column(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
    // The sqlite_autoindex entries are the indexes SQLite makes for the primary keys. Comparing
    // the full list of names also catches an object that is left over or created twice.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM sqlite_master ORDER BY name")),
              (QStringList{QStringLiteral("cached_message_fields"), QStringLiteral("cached_message_fields_delete"),
                           QStringLiteral("cached_message_fields_insert"), QStringLiteral("cached_message_fields_update"),
                           QStringLiteral("cached_messages"), QStringLiteral("cached_messages_order"),
                           QStringLiteral("mailbox_state"), QStringLiteral("sqlite_autoindex_cached_message_fields_1"), QStringLiteral("sqlite_autoindex_cached_messages_1"),
                           QStringLiteral("sqlite_autoindex_mailbox_state_1")}));
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('mailbox_state')")),
              (QStringList{QStringLiteral("account_id"), QStringLiteral("mailbox"), QStringLiteral("next_page_token"),
                           QStringLiteral("reached_end"), QStringLiteral("updated_at")}));

    // The connection's own settings: WAL, synchronous NORMAL (1), foreign keys on.
    EXPECT_EQ(pelmar::test::waitFor(cache->pragmaValue(QStringLiteral("journal_mode"))), QStringLiteral("wal"));
    EXPECT_EQ(pelmar::test::waitFor(cache->pragmaValue(QStringLiteral("synchronous"))), QStringLiteral("1"));
    EXPECT_EQ(pelmar::test::waitFor(cache->pragmaValue(QStringLiteral("foreign_keys"))), QStringLiteral("1"));
    EXPECT_THROW(pelmar::test::waitFor(cache->pragmaValue(QStringLiteral("user_version; DROP TABLE x"))), MailCacheError);
    save(page(A, 0, 3, 100), A, QStringLiteral("inbox"), true, QStringLiteral("t1"));
    // The old store must be gone before the new one opens. The assignment alone would open the
    // second connection while the first is still alive, and the test would not show what a restart
    // reads back.
    cache.reset();
    cache = openCache();
    EXPECT_EQ(ids(load(A, QStringLiteral("inbox"))), (QStringList{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), QStringLiteral("t1"));
}

TEST_F(MailCacheStoreTest, AnEmptyFirstPageLeavesAStateRowAtTheEnd)
{
    save(page(A, 0, 5, 100), A, QStringLiteral("inbox"), true, QStringLiteral("t1"));
    // An empty replacing page says the mailbox holds nothing, so all five rows go although the
    // page offers no date to compare them with.
    save({}, A, QStringLiteral("inbox"), true);
    EXPECT_TRUE(load(A, QStringLiteral("inbox")).isEmpty());
    // A missing token can mean the end of the list or a mailbox never loaded. hasState tells the
    // two apart: inbox has a row without a token, sent has no row.
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), std::nullopt);
    EXPECT_TRUE(pelmar::test::waitFor(cache->hasState(A, QStringLiteral("inbox"))));
    EXPECT_FALSE(pelmar::test::waitFor(cache->hasState(A, QStringLiteral("sent"))));
    RawDatabase raw(path());
    EXPECT_EQ(raw.column(QStringLiteral("SELECT reached_end || '/' || ifnull(next_page_token, 'NULL') FROM mailbox_state")),
              QStringList{QStringLiteral("1/NULL")});
}

TEST_F(MailCacheStoreTest, AFreshFirstPageRemovesOnlyNewerRowsItNoLongerLists)
{
    // Cached: m0..m9 received at 100..91.
    save(page(A, 0, 10, 100), A, QStringLiteral("inbox"), false);
    // Fresh first page: m0, m2, m4 (earliest 96) plus a new message.
    QList<MailMessage> fresh = {sampleMessage(A, QStringLiteral("new"), 101), sampleMessage(A, QStringLiteral("m0"), 100),
                                sampleMessage(A, QStringLiteral("m2"), 98), sampleMessage(A, QStringLiteral("m4"), 96)};
    // The page reaches back to 96. Cached m1 (99) and m3 (97) fall inside that span and are not
    // listed, so they go. Rows m5 to m9 (95 to 91) are older than the page, which says nothing
    // about them, so they stay: 4 listed and 5 older make 9.
    save(fresh, A, QStringLiteral("inbox"), true, QStringLiteral("next"));
    EXPECT_EQ(ids(load(A, QStringLiteral("inbox"))),
              (QStringList{QStringLiteral("new"), QStringLiteral("m0"), QStringLiteral("m2"), QStringLiteral("m4"),
                           QStringLiteral("m5"), QStringLiteral("m6"), QStringLiteral("m7"), QStringLiteral("m8"),
                           QStringLiteral("m9")}));
    // Without replacing, nothing but pruning deletes.
    save({sampleMessage(A, QStringLiteral("late"), 50)}, A, QStringLiteral("inbox"), false);
    EXPECT_EQ(load(A, QStringLiteral("inbox")).size(), 10);
}

// An IMAP inbox message: UID `uid` of INBOX, its Date `received`.
MailMessage arrival(std::uint32_t uid, double received)
{
    // The identifier carries folder and UID, so the cache can read arrival order from it without
    // using the date.
    return sampleMessage(A, IMAPMessageIdentifier{QStringLiteral("INBOX"), uid}.text(), received);
}

// UIDs `highest` down to `lowest`, each dated by its UID, as an IMAP page lists them.
QList<MailMessage> arrivals(std::uint32_t highest, std::uint32_t lowest)
{
    // Dates rise with the UID (10'000 + uid), so both orders agree except where a test sets a date
    // by hand. Here lowest must be at least 1: the counter is unsigned and would wrap past zero,
    // and the loop would not end.
    QList<MailMessage> messages;
    for (std::uint32_t uid = highest; uid >= lowest; --uid)
        messages.append(arrival(uid, 10'000 + uid));
    return messages;
}

TEST_F(MailCacheStoreTest, AFreshIMAPFirstPageRemovesWhatItsUIDsProveGoneAndKeepsTheOlderPages)
{
    // The row count checks the whole list, while kept and gone name the single identifiers that a
    // wrong boundary would lose or leave. The token shows whether paging goes on from the deep
    // pages already held or starts again from the fresh page.
    struct Case
    {
        const char *name;
        QList<MailMessage> fresh;
        qsizetype rows;
        QStringList kept;
        QStringList gone;
        QString token;
    };
    // Only the identifiers are taken from these messages, so the date of 0 has no meaning.
    const QString uid51 = arrival(51, 0).id, uid150 = arrival(150, 0).id, uid151 = arrival(151, 0).id,
                  uid180 = arrival(180, 0).id, uid201 = arrival(201, 0).id;
    // One late arrival with a Date older than any held message; UID 180 deleted at the
    // server, so UID 151 is still on the page.
    QList<MailMessage> lateArrival = {arrival(201, 5)};
    // The page has 50 messages: UID 201, then 200 to 181 (20), then 179 to 151 (29). Its oldest
    // date is 5, older than every held row. Judged by date, the page would cover the whole list
    // and wipe out UIDs 150 to 51; judged by UID it ends at 151, and only 180 is proved gone. 150
    // held, less one, plus one makes 150, and the token of the deepest page stays.
    lateArrival += arrivals(200, 181);
    lateArrival += arrivals(179, 151);
    // In the second case the page ends at UID 301 while the held list starts at 200, so 201 to 300
    // are unknown. Nothing can be called deleted: 150 held and 50 new rows make 200, and the token
    // becomes the fresh page's offset:50 so that paging can fill the gap.
    const Case cases[] = {
        {"a late arrival with an old Date", lateArrival, 150, {uid201, uid151, uid150, uid51}, {uid180}, "offset:150"},
        // More than a page arrived: the page does not meet the held list, so what lies
        // between is unknown and paging goes on from the page.
        {"a page that does not meet the held list", arrivals(350, 301), 200, {uid150, uid151, uid180}, {},
         "offset:50"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty replacing page clears what the previous case left, since both cases use the
        // same cache.
        save({}, A, QStringLiteral("inbox"), true);
        // Three pages, newest arrivals first.
        save(arrivals(200, 151), A, QStringLiteral("inbox"), true, QStringLiteral("offset:50"),
             MailboxPageOrder::arrival);
        // The older pages are added without replacing and move the token on, from offset:50 to
        // offset:150 after the third page. That last token is what the first case expects to
        // survive.
        save(arrivals(150, 101), A, QStringLiteral("inbox"), false, QStringLiteral("offset:100"));
        save(arrivals(100, 51), A, QStringLiteral("inbox"), false, QStringLiteral("offset:150"));

        save(c.fresh, A, QStringLiteral("inbox"), true, QStringLiteral("offset:50"), MailboxPageOrder::arrival);
        const QStringList held = ids(load(A, QStringLiteral("inbox")));
        EXPECT_EQ(held.size(), c.rows);
        for (const QString &id : c.kept)
            EXPECT_TRUE(held.contains(id)) << id.toStdString();
        for (const QString &id : c.gone)
            EXPECT_FALSE(held.contains(id)) << id.toStdString();
        EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), c.token);
    }
}

TEST_F(MailCacheStoreTest, EachKeyKeepsItsFiveHundredNewestRows)
{
    // Dates run from 10'000 for m0 down to 9'521 for m479. The second page's 60 messages are all
    // newer, so 540 rows must shrink to 500: the 60 new ones and the 440 newest old ones, m0 to
    // m439.
    save(page(A, 0, 480, 10'000), A, QStringLiteral("inbox"), false);
    save(page(A, 1000, 60, 20'000), A, QStringLiteral("inbox"), false);
    const QList<MailMessage> kept = load(A, QStringLiteral("inbox"));
    ASSERT_EQ(kept.size(), 500);
    EXPECT_EQ(kept.first().id, QStringLiteral("m1000"));
    EXPECT_EQ(kept.last().id, QStringLiteral("m439"));
    // Another key of the same account is not pruned with it.
    save(page(A, 0, 3, 5), A, QStringLiteral("sent"), false);
    EXPECT_EQ(load(A, QStringLiteral("sent")).size(), 3);
}

TEST_F(MailCacheStoreTest, ReadLimitsBelowOneReturnOneMessage)
{
    // SQLite reads a negative LIMIT as no limit and 0 as no rows, so neither value can reach the
    // query as given. Both are raised to one row, while a limit of 2 passes unchanged.
    save(page(A, 0, 5, 100), A, QStringLiteral("inbox"), false);
    for (qint64 limit : {0, -3})
        EXPECT_EQ(load(A, QStringLiteral("inbox"), limit).size(), 1);
    EXPECT_EQ(load(A, QStringLiteral("inbox"), 2).size(), 2);
}

TEST_F(MailCacheStoreTest, TheLaterOfTwoCopiesInOnePageWins)
{
    MailMessage first = sampleMessage(A, QStringLiteral("dup"), 10);
    MailMessage second = first;
    second.subject = QStringLiteral("second");
    second.receivedAt = Date::fromSecondsSinceReferenceDate(20);
    // Both copies share account, mailbox and identifier, which is the primary key, so one row
    // remains. It must carry the second copy's date as well as its subject, or the list would be
    // sorted by a date the message no longer has.
    save({first, second}, A, QStringLiteral("inbox"), true);
    EXPECT_EQ(load(A, QStringLiteral("inbox")), QList<MailMessage>{second});
}

TEST_F(MailCacheStoreTest, PayloadsRoundTripEveryFieldExactly)
{
    // The sum has no short decimal form, so the date survives only if it is written with full
    // double precision.
    MailMessage message = sampleMessage(A, QStringLiteral("exact"), 0.1 + 0.2 + 123'456'789.000001);
    message.bodyHTML = QStringLiteral("<p>x</p>");
    message.messageIDHeader = QStringLiteral("<id@example.com>");
    message.labelIDs = {QStringLiteral("INBOX"), QStringLiteral("Label_1")};
    IncomingAttachment attachment;
    attachment.id = QStringLiteral("1");
    attachment.fileName = QStringLiteral("a.pdf");
    attachment.mimeType = QStringLiteral("application/pdf");
    attachment.size = 42;
    // The length is given because the first byte is zero: a constructor that looks for the end of
    // a C string would produce an empty array.
    attachment.embeddedData = QByteArray("\x00\x01", 2);
    message.attachments = {attachment};
    save({message}, A, QStringLiteral("inbox"), true);
    EXPECT_EQ(load(A, QStringLiteral("inbox")), QList<MailMessage>{message});
}

// Message rows that have no row of fields.
const QString withoutFields = QStringLiteral(
    "SELECT count(*) FROM cached_messages AS m WHERE NOT EXISTS (SELECT 1 FROM cached_message_fields AS f "
    "WHERE f.account_id = m.account_id AND f.mailbox = m.mailbox AND f.message_id = m.message_id)");

// Messages that exercise every field's edge: absent and empty optionals, empty and
// non-ASCII texts, several list entries, attachments with and without bytes.
QList<MailMessage> variedMessages(const QString &account)
{
    // The list order is plain (300.25), full (about 123 million) and empties (-5). Newest first is
    // therefore index 1, 0, 2, and the tests write their expectations in that order.
    QList<MailMessage> messages;
    MailMessage plain = sampleMessage(account, QStringLiteral("plain"), 300.25);
    messages.append(plain);

    MailMessage full = sampleMessage(account, QStringLiteral("full"), 0.1 + 0.2 + 123'456'789.000001, QStringLiteral("t1"), true);
    full.sender = QStringLiteral("Zoë Ärger 🙂");
    // The empty last recipient checks that the list's stored form keeps empty entries and does not
    // drop or merge them.
    full.recipients = {account, QStringLiteral("x@example.org"), QString()};
    full.ccRecipients = {QStringLiteral("cc \"quoted\" <cc@example.org>")};
    full.subject = QStringLiteral("Re: \u65e5\u672c\u8a9e\n\ttabbed\\ and \"quoted\"");
    full.body = QStringLiteral("line 1\r\nline 2") + QChar(0) + QStringLiteral(" after a NUL");
    full.bodyHTML = QStringLiteral("<p>x</p>");
    full.isStarred = true;
    full.labelIDs = {QStringLiteral("INBOX"), QStringLiteral("Label_1"), QStringLiteral("UNREAD")};
    full.messageIDHeader = QStringLiteral("<id@example.com>");
    IncomingAttachment withBytes;
    withBytes.id = QStringLiteral("1");
    withBytes.fileName = QStringLiteral("a.pdf");
    withBytes.mimeType = QStringLiteral("application/pdf");
    withBytes.size = 42;
    // This attachment carries its bytes and a content ID, the next one has neither and names a
    // remote attachment instead, so both forms pass through a single message.
    withBytes.embeddedData = QByteArray("\x00\x01", 2);
    withBytes.contentID = QStringLiteral("cid1");
    IncomingAttachment remote;
    remote.id = QStringLiteral("2");
    remote.attachmentID = QStringLiteral("att-2");
    remote.fileName = QStringLiteral("b.png");
    remote.mimeType = QStringLiteral("image/png");
    remote.size = 7;
    full.attachments = {withBytes, remote};
    messages.append(full);

    MailMessage empties = sampleMessage(account, QStringLiteral("empties"), -5);
    empties.threadID.clear();
    empties.sender.clear();
    empties.subject.clear();
    empties.preview.clear();
    empties.body.clear();
    // Assigning an empty QString sets the optional to an empty text, which differs from leaving it
    // unset. The tests check that the difference survives storage.
    empties.bodyHTML = QString();
    empties.messageIDHeader = QString();
    empties.recipients.clear();
    messages.append(empties);
    return messages;
}

TEST_F(MailCacheStoreTest, ProjectedColumnsAgreeWithTheStoredPayload)
{
    const QList<MailMessage> messages = variedMessages(A);
    save(messages, A, QStringLiteral("inbox"), true);
    // The full message now stands in two mailboxes, so the update below has two rows to rewrite,
    // each with its payload and its fields.
    save({messages.at(1)}, A, QStringLiteral("label:L1"), false);
    MailMessage changed = messages.at(1);
    changed.isUnread = false;
    // This drops UNREAD, the last label, in step with the flag above. Resetting bodyHTML checks
    // that a value stored before can become absent again.
    changed.labelIDs.removeLast();
    changed.bodyHTML.reset();
    pelmar::test::waitFor(cache->updateEverywhere(changed));
    const QList<MailMessage> expected = {changed, messages.at(0), messages.at(2)};

    const QList<MailMessage> loaded = load(A, QStringLiteral("inbox"));
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(load(A, QStringLiteral("label:L1")), QList<MailMessage>{changed});
    RawDatabase raw(path());
    // Zero means that every message row has a row of fields, including the ones updateEverywhere
    // rewrote.
    EXPECT_EQ(raw.column(withoutFields),
              QStringList{QStringLiteral("0")});
    for (const MailMessage &message : expected) {
        // The payload stays the whole message: an older program reads the same values.
        EXPECT_EQ(json::decode<MailMessage>(raw.payload(A, QStringLiteral("inbox"), message.id)), message) << message.id.toStdString();
        // Decoding above shows equal values; this shows equal bytes, so the stored payload is
        // exactly what the shared encoder produces.
        EXPECT_EQ(raw.payload(A, QStringLiteral("inbox"), message.id), json::encode(message));
    }
    // Absent optionals stay absent, empty ones empty.
    ASSERT_EQ(loaded.size(), 3);
    // Index 0 is the changed message, whose HTML body was reset. Index 1 is plain, which never had
    // these optionals, and index 2 is empties, where both are set but empty.
    EXPECT_FALSE(loaded.at(0).bodyHTML.has_value());
    EXPECT_FALSE(loaded.at(1).messageIDHeader.has_value());
    EXPECT_TRUE(loaded.at(2).bodyHTML.has_value());
    EXPECT_TRUE(loaded.at(2).messageIDHeader.has_value());
}

TEST_F(MailCacheStoreTest, AFileOfTheOlderSchemaIsReadAndTakesTheNewColumns)
{
    // The store has to let go of the file before it is removed; otherwise it would keep its
    // connection to the deleted file while the test builds another one under the same name.
    cache.reset();
    QFile::remove(path());
    const QList<MailMessage> messages = variedMessages(A);
    {
        // The file as the program wrote it before the fields table.
        RawDatabase raw(path());
        // The file gets the two tables and the index but neither a fields table nor triggers, so
        // opening it has to add them while keeping the rows and the paging state.
        raw.execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        raw.execute(QStringLiteral("CREATE TABLE cached_messages (\n    account_id TEXT NOT NULL,\n    mailbox TEXT NOT NULL,\n"
                                   "    message_id TEXT NOT NULL,\n    received_at REAL NOT NULL,\n    payload BLOB NOT NULL,\n"
                                   "    PRIMARY KEY (account_id, mailbox, message_id)\n)"));
        raw.execute(QStringLiteral("CREATE INDEX cached_messages_order\nON cached_messages(account_id, mailbox, received_at DESC)"));
        raw.execute(QStringLiteral("CREATE TABLE mailbox_state (\n    account_id TEXT NOT NULL,\n    mailbox TEXT NOT NULL,\n"
                                   "    next_page_token TEXT,\n    reached_end INTEGER NOT NULL DEFAULT 0,\n"
                                   "    updated_at REAL NOT NULL,\n    PRIMARY KEY (account_id, mailbox)\n)"));
        raw.execute(QStringLiteral("INSERT INTO mailbox_state VALUES('a@example.com', 'inbox', 'older', 0, 1)"));
        for (const MailMessage &message : messages)
            raw.writeLikeAnOlderProgram(A, QStringLiteral("inbox"), message);
        // This payload cannot be decoded, and its date of 1e12 sorts it before all others. A load
        // must skip it and still return the three good messages.
        raw.execute(QStringLiteral("INSERT INTO cached_messages VALUES('a@example.com', 'inbox', 'broken', 1e12, 'not json')"));
    }
    cache = openCache();
    const QList<MailMessage> expected = {messages.at(1), messages.at(0), messages.at(2)};
    EXPECT_EQ(load(A, QStringLiteral("inbox")), expected);
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), QStringLiteral("older"));

    // A page write gives the rows it writes their fields; the others still read from
    // their payloads, in one newest-first list.
    MailMessage fresh = messages.at(0);
    // Identifier and date stay those of plain, so the write replaces that row in place and the
    // position in the list does not change. Only this row gets fields; the other two have only
    // their payloads.
    fresh.subject = QStringLiteral("rewritten");
    save({fresh}, A, QStringLiteral("inbox"), false);
    RawDatabase raw(path());
    EXPECT_EQ(raw.column(QStringLiteral("SELECT message_id FROM cached_message_fields")),
              QStringList{QStringLiteral("plain")});
    EXPECT_EQ(load(A, QStringLiteral("inbox")), (QList<MailMessage>{messages.at(1), fresh, messages.at(2)}));
    // Opening again changes nothing more.
    cache.reset();
    cache = openCache();
    EXPECT_EQ(load(A, QStringLiteral("inbox")), (QList<MailMessage>{messages.at(1), fresh, messages.at(2)}));
    // Pruning takes the fields of the rows it removes: the 499 newest of the page stay with
    // theirs, beside the undecodable row, which is newer still and never had any.
    save(page(A, 100, 500, 1e9), A, QStringLiteral("inbox"), false);
    EXPECT_EQ(raw.column(QStringLiteral("SELECT count(*) FROM cached_message_fields")), QStringList{QStringLiteral("499")});
    // The one row without fields is the broken one; its place among the 500 is why m599, the
    // oldest of the page, had to go.
    EXPECT_EQ(raw.column(withoutFields), QStringList{QStringLiteral("1")});
}

TEST_F(MailCacheStoreTest, APayloadAnOlderProgramRewroteWinsOverStaleColumns)
{
    const QList<MailMessage> messages = variedMessages(A);
    save(messages, A, QStringLiteral("inbox"), true);
    MailMessage older = messages.at(1);
    older.isUnread = false;
    older.subject = QStringLiteral("changed by the older program");
    RawDatabase raw(path());
    // The payload now differs from the columns our own write stored. The update trigger has to
    // invalidate that row of fields, or the next load would show the old subject and the unread
    // flag.
    raw.writeLikeAnOlderProgram(A, QStringLiteral("inbox"), older);
    // The date did not change, so the message keeps its first place although it is now read from
    // its payload.
    EXPECT_EQ(load(A, QStringLiteral("inbox")), (QList<MailMessage>{older, messages.at(0), messages.at(2)}));
    // Our next write of the row projects it again.
    save({messages.at(1)}, A, QStringLiteral("inbox"), false);
    EXPECT_EQ(raw.column(withoutFields),
              QStringList{QStringLiteral("0")});
    // The pieces are put together as index 1, 0, 2, the newest-first order of the varied messages.
    EXPECT_EQ(load(A, QStringLiteral("inbox")), messages.mid(1, 1) + messages.mid(0, 1) + messages.mid(2, 1));
    // An older program's removal takes the fields with the row.
    raw.execute(QStringLiteral("DELETE FROM cached_messages WHERE message_id = 'plain'"));
    // The delete ran on a connection that knows nothing of the fields table, so only the file's
    // own trigger can have removed the matching row.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT message_id FROM cached_message_fields ORDER BY message_id")),
              (QStringList{QStringLiteral("empties"), QStringLiteral("full")}));
    EXPECT_EQ(load(A, QStringLiteral("inbox")), messages.mid(1, 1) + messages.mid(2, 1));
}

// A list read leaves every body out, from fields and from payloads alike; completing them
// reads each body back exactly, from whichever mailbox still holds the message.
TEST_F(MailCacheStoreTest, ListReadsLeaveBodiesOutAndCompletingReadsThemBackExactly)
{
    // The rows come from both sources: three messages have fields, and the older program's message
    // has only its payload. Its date of 1e9 puts it first.
    const QList<MailMessage> messages = variedMessages(A);
    save(messages, A, QStringLiteral("inbox"), true);
    MailMessage older = sampleMessage(A, QStringLiteral("older"), 1e9);
    older.body = QStringLiteral("written by an older program");
    older.bodyHTML = QStringLiteral("<p>older</p>");
    RawDatabase(path()).writeLikeAnOlderProgram(A, QStringLiteral("inbox"), older);
    const QList<MailMessage> whole = {older, messages.at(1), messages.at(0), messages.at(2)};

    const QList<MailMessage> rows =
        pelmar::test::waitFor(cache->loadMessages(A, QStringLiteral("inbox"), 500, MailCacheStore::Reading::listFields));
    // The list read must equal the whole messages passed through listed, so apart from what that
    // helper leaves out, nothing may differ.
    EXPECT_EQ(rows, listed(whole));
    const QList<CachedMailbox> mailboxes = pelmar::test::waitFor(
        cache->loadMailboxes({{A, QStringLiteral("inbox")}}, 500, MailCacheStore::Reading::listFields));
    ASSERT_EQ(mailboxes.size(), 1);
    EXPECT_EQ(mailboxes.at(0).messages, listed(whole));
    // The whole read is unchanged.
    EXPECT_EQ(load(A, QStringLiteral("inbox")), whole);

    // With inbox gone, the bodies can only come from other mailboxes: full from label:L1 and older
    // from archive. The message plain is no longer cached anywhere.
    pelmar::test::waitFor(cache->removeMailbox(A, QStringLiteral("inbox")));
    save({messages.at(1)}, A, QStringLiteral("label:L1"), false);
    save({older}, A, QStringLiteral("archive"), false);
    MailMessage gone = listed(sampleMessage(A, QStringLiteral("gone"), 5));
    // The same identifier under account B must not be completed from a row of account A, so this
    // copy has to come back as it went in.
    MailMessage ofB = listed(messages.at(0));
    ofB.accountID = B;
    // The result keeps the order and number of the input. Copies without a cached row return
    // unchanged instead of failing the call, and the last message already has its body, so it
    // returns whole although its row was removed.
    const QList<MailMessage> completed = pelmar::test::waitFor(
        cache->completingBodies({rows.at(0), rows.at(1), gone, ofB, messages.at(2)}));
    EXPECT_EQ(completed, (QList<MailMessage>{older, messages.at(1), gone, ofB, messages.at(2)}));
}

// A list copy written back (a flag change everywhere, a page with the copy in it) keeps the
// body the cache holds, in the payload and in the fields.
TEST_F(MailCacheStoreTest, AListCopyWrittenBackKeepsTheStoredBody)
{
    const QList<MailMessage> messages = variedMessages(A);
    save(messages, A, QStringLiteral("inbox"), true);
    save({messages.at(1)}, A, QStringLiteral("label:L1"), false);
    const QList<MailMessage> rows =
        pelmar::test::waitFor(cache->loadMessages(A, QStringLiteral("inbox"), 500, MailCacheStore::Reading::listFields));
    ASSERT_EQ(rows.size(), 3);

    // Row 0 is the full message, the newest of the three. The copy has no body, so a write that
    // took it literally would erase the body in both of its mailboxes.
    MailMessage starred = rows.at(0);
    starred.isStarred = false;
    starred.isUnread = false;
    pelmar::test::waitFor(cache->updateEverywhere(starred));
    MailMessage expected = messages.at(1);
    expected.isStarred = false;
    expected.isUnread = false;
    // The archive has no row of plain yet, so the body cannot come from the row being written. It
    // has to be found in inbox, under the same account and identifier.
    save({rows.at(1)}, A, QStringLiteral("archive"), false);

    EXPECT_EQ(load(A, QStringLiteral("inbox")), (QList<MailMessage>{expected, messages.at(0), messages.at(2)}));
    EXPECT_EQ(load(A, QStringLiteral("label:L1")), QList<MailMessage>{expected});
    EXPECT_EQ(load(A, QStringLiteral("archive")), QList<MailMessage>{messages.at(0)});
    RawDatabase raw(path());
    // Reading the payload directly matters because a load can be served from the fields. A body
    // lost only in the payload would otherwise stay hidden until another program read the file.
    EXPECT_EQ(json::decode<MailMessage>(raw.payload(A, QStringLiteral("inbox"), expected.id)), expected);
    EXPECT_EQ(json::decode<MailMessage>(raw.payload(A, QStringLiteral("archive"), messages.at(0).id)), messages.at(0));
    EXPECT_EQ(raw.column(withoutFields), QStringList{QStringLiteral("0")});
}

// A provider's list copy (envelope only: no body, no parts) takes the stored body and
// attachments of the message it names, from fields and from payloads alike; a copy of
// another message under the same identifier (an IMAP folder numbered afresh) takes
// nothing, and writing it leaves no trace of the body before.
TEST_F(MailCacheStoreTest, AnEnvelopeTakesTheStoredBodyOnlyOfTheSameMessage)
{
    const MailMessage whole = variedMessages(A).at(1);
    // The test shows something about attachments only if the stored message has some.
    ASSERT_FALSE(whole.attachments.isEmpty());
    MailMessage envelope = listed(whole);
    envelope.attachments.clear();
    // The stranger shares account and identifier with the stored message but differs in date,
    // subject and message ID header. The identifier alone is therefore not enough to hand over a
    // body.
    MailMessage stranger = sampleMessage(A, whole.id, 2e9);
    stranger.subject = QStringLiteral("Another message under a reused number");
    stranger.messageIDHeader = QStringLiteral("<other@example.com>");
    MailMessage strangerEnvelope = listed(stranger);
    // Once written, the stranger's row is expected with an empty body and the deferred flag
    // cleared, because it is now stored as it stands.
    MailMessage strangerWritten = strangerEnvelope;
    strangerWritten.bodyDeferred = false;

    // The second pass leaves only a payload in the table, so the stored body and the comparison of
    // the two messages must work without the fields as well.
    for (const bool olderProgram : {false, true}) {
        SCOPED_TRACE(olderProgram ? "payload only" : "fields");
        // The first pass ends with the stranger stored under the shared identifier, so the mailbox
        // is emptied before the next one.
        pelmar::test::waitFor(cache->removeMailbox(A, QStringLiteral("inbox")));
        if (olderProgram)
            RawDatabase(path()).writeLikeAnOlderProgram(A, QStringLiteral("inbox"), whole);
        else
            save({whole}, A, QStringLiteral("inbox"), false);

        // Completing reads without writing: the envelope gets body and attachments back, while the
        // stranger returns exactly as given, its deferred flag still set.
        EXPECT_EQ(pelmar::test::waitFor(cache->completingBodies({envelope, strangerEnvelope})),
                  (QList<MailMessage>{whole, strangerEnvelope}));
        // The envelope has no attachments, yet the load afterwards must still show them. A list
        // copy is not allowed to erase what it never carried.
        save({envelope}, A, QStringLiteral("inbox"), false);
        EXPECT_EQ(load(A, QStringLiteral("inbox")), QList<MailMessage>{whole});

        // This write replaces the other message under the same key. The payload is checked too,
        // since an old body left there would reappear in a reader that uses only payloads.
        save({strangerEnvelope}, A, QStringLiteral("inbox"), false);
        EXPECT_EQ(load(A, QStringLiteral("inbox")), QList<MailMessage>{strangerWritten});
        EXPECT_EQ(json::decode<MailMessage>(RawDatabase(path()).payload(A, QStringLiteral("inbox"), whole.id)),
                  strangerWritten);
    }
}

// A file whose fields table has the first layout (bodies before the list's columns) opens,
// is rebuilt in the current layout and loses no message, no field and no trigger.
TEST_F(MailCacheStoreTest, AFieldsTableOfTheFirstLayoutIsRebuiltWithEveryRow)
{
    // The varied messages bring the difficult values, and the 40 generated ones make the rebuild
    // copy bodies of 3000 characters. With the copy in label:L1 the fields table has 3 + 40 + 1 =
    // 44 rows.
    QList<MailMessage> messages = variedMessages(A);
    messages.append(generationPageOf(40));
    save(messages, A, QStringLiteral("inbox"), true, QStringLiteral("next"));
    save({messages.at(1)}, A, QStringLiteral("label:L1"), false);
    MailMessage older = sampleMessage(A, QStringLiteral("older"), 1e9);
    older.body = QStringLiteral("payload only");
    const QString firstLayout = QStringLiteral(
        "CREATE TABLE cached_message_fields (\n    account_id TEXT NOT NULL,\n    mailbox TEXT NOT NULL,\n"
        "    message_id TEXT NOT NULL,\n    thread_id TEXT NOT NULL,\n    message_account_id TEXT NOT NULL,\n"
        "    sender TEXT NOT NULL,\n    sender_email TEXT NOT NULL,\n    recipients BLOB NOT NULL,\n"
        "    cc_recipients BLOB NOT NULL,\n    subject TEXT NOT NULL,\n    preview TEXT NOT NULL,\n"
        "    body TEXT NOT NULL,\n    body_html TEXT,\n    received_reference REAL NOT NULL,\n"
        "    is_unread INTEGER NOT NULL,\n    is_starred INTEGER NOT NULL,\n    label_ids BLOB NOT NULL,\n"
        "    message_id_header TEXT,\n    attachments BLOB,\n    PRIMARY KEY (account_id, mailbox, message_id)\n)");
    // Both sides of the copy name their columns. The two layouts hold the same columns in a
    // different order, so a SELECT * would put values into the wrong ones.
    const QString columns = QStringLiteral(
        "account_id, mailbox, message_id, thread_id, message_account_id, sender, sender_email, recipients, "
        "cc_recipients, subject, preview, body, body_html, received_reference, is_unread, is_starred, label_ids, "
        "message_id_header, attachments");
    cache.reset();
    {
        // The file as the program wrote it with the first layout, triggers and all.
        RawDatabase raw(path());
        // The triggers' SQL is kept and run again at the end. If they stayed in place, renaming
        // the fields table would make SQLite rewrite their references to the new name, and they
        // would no longer name the table the store uses.
        const QStringList triggers =
            raw.column(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"));
        raw.execute(QStringLiteral("BEGIN"));
        // column returns a finished list and has finalized its statement, so dropping triggers
        // inside the loop does not disturb a running query.
        for (const QString &name : raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'")))
            raw.execute(QStringLiteral("DROP TRIGGER ") + name);
        raw.execute(QStringLiteral("ALTER TABLE cached_message_fields RENAME TO kept"));
        raw.execute(firstLayout);
        raw.execute(QStringLiteral("INSERT INTO cached_message_fields(%1) SELECT %1 FROM kept").arg(columns));
        raw.execute(QStringLiteral("DROP TABLE kept"));
        for (const QString &trigger : triggers)
            raw.execute(trigger);
        raw.execute(QStringLiteral("COMMIT"));
        ASSERT_EQ(raw.column(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'")),
                  QStringList{QStringLiteral("3")});
        ASSERT_EQ(raw.column(QStringLiteral("SELECT count(*) FROM cached_message_fields")),
                  QStringList{QString::number(messages.size() + 1)});
        // Written last, with the triggers back in place. The row has a payload but no fields, and
        // the rebuild must leave it readable.
        raw.writeLikeAnOlderProgram(A, QStringLiteral("inbox"), older);
    }
    // quote keeps NULL and an empty text apart and turns blobs into readable hex. It also keeps
    // the joined line usable: a bare NULL would make the whole concatenation NULL.
    const QStringList before = RawDatabase(path()).column(
        QStringLiteral("SELECT quote(account_id) || mailbox || message_id || quote(body) || quote(body_html) || "
                       "received_reference || quote(attachments) FROM cached_message_fields ORDER BY 1"));

    cache = openCache();
    RawDatabase raw(path());
    // The first layout has the two bodies in the middle and the current one has them last. The
    // column count of 19 is the same in both, so the rebuild only moves columns.
    const QStringList layout = raw.column(QStringLiteral("SELECT name FROM pragma_table_info('cached_message_fields')"));
    EXPECT_EQ(layout.mid(layout.size() - 2), (QStringList{QStringLiteral("body"), QStringLiteral("body_html")}));
    EXPECT_EQ(layout.size(), 19);
    EXPECT_EQ(raw.column(QStringLiteral(
                  "SELECT quote(account_id) || mailbox || message_id || quote(body) || quote(body_html) || "
                  "received_reference || quote(attachments) FROM cached_message_fields ORDER BY 1")),
              before);
    // The exact list shows that the rebuild left no helper table behind and that all three
    // triggers exist again.
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger') ORDER BY name")),
              (QStringList{QStringLiteral("cached_message_fields"), QStringLiteral("cached_message_fields_delete"),
                           QStringLiteral("cached_message_fields_insert"), QStringLiteral("cached_message_fields_update"),
                           QStringLiteral("cached_messages"), QStringLiteral("mailbox_state")}));
    QList<MailMessage> newestFirst = messages;
    // The input is not sorted: the generated messages (500 to 461) belong between full and plain
    // (300.25), and empties (-5) comes last. The older message, dated 1e9, goes in front
    // afterwards.
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt > b.receivedAt; });
    newestFirst.prepend(older);
    EXPECT_EQ(load(A, QStringLiteral("inbox")), newestFirst);
    // A list read takes its columns from the rebuilt table, so a value copied into the wrong
    // column would show here too.
    EXPECT_EQ(pelmar::test::waitFor(cache->loadMessages(A, QStringLiteral("inbox"), 500,
                                                        MailCacheStore::Reading::listFields)),
              listed(newestFirst));
    EXPECT_EQ(load(A, QStringLiteral("label:L1")), QList<MailMessage>{messages.at(1)});
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), QStringLiteral("next"));
    // The triggers work on the new table, and a second open leaves it as it is.
    raw.execute(QStringLiteral("DELETE FROM cached_messages WHERE message_id = 'plain'"));
    EXPECT_EQ(raw.column(QStringLiteral("SELECT count(*) FROM cached_message_fields WHERE message_id = 'plain'")),
              QStringList{QStringLiteral("0")});
    cache.reset();
    cache = openCache();
    // Only plain was deleted, and it stood in inbox alone, so one message is missing; a second
    // rebuild that lost rows would show as a larger difference.
    EXPECT_EQ(load(A, QStringLiteral("inbox")).size(), newestFirst.size() - 1);
}

TEST_F(MailCacheStoreTest, UpdateEverywhereChangesEveryRowOfTheAccountOnly)
{
    const MailMessage message = sampleMessage(A, QStringLiteral("m"), 10);
    save({message}, A, QStringLiteral("inbox"), false);
    save({message}, A, QStringLiteral("label:L1"), false);
    // Same identifier, other account: the update may find rows by identifier across mailboxes but
    // must also match the account.
    MailMessage other = message;
    other.accountID = B;
    save({other}, B, QStringLiteral("inbox"), false);

    MailMessage changed = message;
    changed.isStarred = true;
    pelmar::test::waitFor(cache->updateEverywhere(changed));
    EXPECT_EQ(load(A, QStringLiteral("inbox")), QList<MailMessage>{changed});
    EXPECT_EQ(load(A, QStringLiteral("label:L1")), QList<MailMessage>{changed});
    EXPECT_EQ(load(B, QStringLiteral("inbox")), QList<MailMessage>{other});
}

TEST_F(MailCacheStoreTest, AReconciliationChangesOnlyItsAccountsRowsWhoseIDsOtherAccountsShare)
{
    // Two IMAP accounts hand out the same ids (folder and UID).
    for (const QString &account : {A, B}) {
        // Each account holds m0 to m3 in inbox, dated 100 to 97, and m1 and m2 (99 and 98) in
        // starred, so every identifier used below exists under both.
        save(page(account, 0, 4, 100), account, QStringLiteral("inbox"), true, QStringLiteral("uid:97"));
        save(page(account, 1, 2, 99), account, QStringLiteral("starred"), true);
    }
    // Index 3 is m3, which stands in inbox but not in starred. The assertion on the next line
    // guards that position.
    MailMessage read = load(A, QStringLiteral("inbox")).at(3);
    ASSERT_EQ(read.id, QStringLiteral("m3"));
    read.isUnread = !read.isUnread;
    MailMessage elsewhere = read;
    elsewhere.accountID = B; // never written to A's rows, nor to B's by a reconciliation of A
    // The first list names messages that are gone, the second messages with new values. m9 is
    // cached nowhere and must simply have no effect.
    pelmar::test::waitFor(cache->applyReconciliation(A, {QStringLiteral("m1"), QStringLiteral("m9")}, {read, elsewhere}));

    EXPECT_EQ(ids(load(A, QStringLiteral("inbox"))), (QStringList{"m0", "m2", "m3"}));
    // m1 left both mailboxes of A. m3 was not added here, so a reconciliation changes rows that
    // exist and does not create new ones.
    EXPECT_EQ(ids(load(A, QStringLiteral("starred"))), QStringList{"m2"});
    EXPECT_EQ(load(A, QStringLiteral("inbox")).at(2).isUnread, read.isUnread);
    EXPECT_EQ(load(B, QStringLiteral("inbox")), page(B, 0, 4, 100));
    EXPECT_EQ(load(B, QStringLiteral("starred")), page(B, 1, 2, 99));
    // The paging state stays.
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), QStringLiteral("uid:97"));
}

TEST_F(MailCacheStoreTest, RemovalsOfAMessageAMailboxAndAnAccount)
{
    save(page(A, 0, 3, 100), A, QStringLiteral("inbox"), true, QStringLiteral("t"));
    save(page(A, 0, 3, 100), A, QStringLiteral("sent"), true);
    save(page(B, 0, 3, 100), B, QStringLiteral("inbox"), true);

    // Removing one message names its mailbox, and the neighbours m0 and m2 keep their places.
    pelmar::test::waitFor(cache->remove(QStringLiteral("m1"), A, QStringLiteral("inbox")));
    EXPECT_EQ(ids(load(A, QStringLiteral("inbox"))), (QStringList{QStringLiteral("m0"), QStringLiteral("m2")}));

    pelmar::test::waitFor(cache->removeMailbox(A, QStringLiteral("sent")));
    EXPECT_TRUE(load(A, QStringLiteral("sent")).isEmpty());
    // The state row goes with the rows. If it stayed, the mailbox would count as loaded and empty,
    // not as never loaded.
    EXPECT_FALSE(pelmar::test::waitFor(cache->hasState(A, QStringLiteral("sent"))));

    pelmar::test::waitFor(cache->removeAccount(A));
    EXPECT_TRUE(load(A, QStringLiteral("inbox")).isEmpty());
    EXPECT_FALSE(pelmar::test::waitFor(cache->hasState(A, QStringLiteral("inbox"))));
    // Account B uses the same mailbox name and identifiers as A, so its three rows show that the
    // removal matched the account.
    EXPECT_EQ(load(B, QStringLiteral("inbox")).size(), 3);
    EXPECT_TRUE(pelmar::test::waitFor(cache->hasState(B, QStringLiteral("inbox"))));
}

TEST_F(MailCacheStoreTest, AFailingSecondDeleteRollsTheAccountRemovalBack)
{
    save(page(A, 0, 3, 100), A, QStringLiteral("inbox"), true);
    RawDatabase raw(path());
    // The trigger is created on a second connection; SQLite notices the changed schema and the
    // store's own delete runs into it. The text given to RAISE becomes the SQLite error that the
    // exception quotes below.
    raw.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON mailbox_state "
                               "BEGIN SELECT RAISE(ABORT, 'state rows are locked'); END"));
    try {
        pelmar::test::waitFor(cache->removeAccount(A));
        // Reached only if nothing was thrown. FAIL does not throw a MailCacheError, so the handler
        // below cannot swallow it.
        FAIL() << "removeAccount succeeded";
    } catch (const MailCacheError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Pelmar could not access its local mail database: state rows are locked"));
    }
    // The messages are still there although only the delete on mailbox_state was refused, so both
    // deletes run in one transaction.
    EXPECT_EQ(load(A, QStringLiteral("inbox")).size(), 3);
    EXPECT_TRUE(pelmar::test::waitFor(cache->hasState(A, QStringLiteral("inbox"))));
}

TEST_F(MailCacheStoreTest, AFailedPageWriteLeavesNothingOfThePage)
{
    // This first save creates the state row. The next write to the same mailbox therefore updates
    // it and meets the trigger, which watches updates only.
    save(page(A, 0, 3, 100), A, QStringLiteral("inbox"), true, QStringLiteral("old"));
    RawDatabase raw(path());
    raw.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON mailbox_state "
                               "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_THROW(save(page(A, 10, 2, 200), A, QStringLiteral("inbox"), true, QStringLiteral("new")), MailCacheError);
    // m10 and m11 must not remain: rows without their token would leave the list and the paging
    // position out of step. The old token below belongs to exactly these three rows.
    EXPECT_EQ(ids(load(A, QStringLiteral("inbox"))), (QStringList{QStringLiteral("m0"), QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(A, QStringLiteral("inbox"))), QStringLiteral("old"));
}

TEST_F(MailCacheStoreTest, ValuesThatLookLikeSqlAreStoredAsText)
{
    // The quote would end a text literal and the rest would run as SQL if values were pasted into
    // statements. The same text serves as account, identifier, mailbox and token, so each of these
    // paths is covered.
    const QString hostile = QStringLiteral("x' OR '1'='1); DROP TABLE cached_messages; --");
    save({sampleMessage(hostile, hostile, 10)}, hostile, hostile, true, hostile);
    EXPECT_EQ(ids(load(hostile, hostile)), QStringList{hostile});
    EXPECT_EQ(pelmar::test::waitFor(cache->nextPageToken(hostile, hostile)), hostile);
    // The OR in the text must not widen the condition: another account with the same mailbox name
    // sees nothing.
    EXPECT_TRUE(load(A, hostile).isEmpty());
}

TEST(MailCacheStoreFailures, OperationsBeforeAnOpenFailWithTheUnknownErrorSentence)
{
    // The folder does not exist, so SQLite cannot create the file and the open fails. The load
    // afterwards has no connection to take an error text from, which is why the general sentence
    // is expected.
    MailCacheStore unopened(QStringLiteral("/nonexistent-folder/MailCache.sqlite3"));
    EXPECT_THROW(pelmar::test::waitFor(unopened.open()), MailCacheError);
    try {
        pelmar::test::waitFor(unopened.loadMessages(A, QStringLiteral("inbox"), 5));
        FAIL();
    } catch (const MailCacheError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Pelmar could not access its local mail database: Unknown SQLite error"));
    }
}

// ---- The file at the cache's path -------------------------------------------------------

QStringList setAsideNames(const QTemporaryDir &dir)
{
    // System and Hidden widen the search so that links and unusual entries are listed too. Folders
    // are not matched by these filters; the test with a folder in the file's place does its own
    // listing.
    return QDir(dir.path()).entryList({QStringLiteral("MailCache.sqlite3.unreadable-*")},
                                      QDir::Files | QDir::System | QDir::Hidden);
}

// Opens a cache at `path`, and checks it takes and gives back a page.
void expectUsableCache(const QString &path)
{
    // The store lives only inside this function, so its connection is closed on return and the
    // caller can inspect or damage the file. The page is written with replacing: in a cache that
    // was kept, newer rows such as those of generationPageOf are removed as well. Success here
    // does not tell a kept cache from a fresh one, so callers also check what was set aside.
    MailCacheStore cache(path);
    pelmar::test::waitFor(cache.open());
    pelmar::test::waitFor(cache.savePage(page(A, 0, 2, 50), A, QStringLiteral("inbox"), true, std::nullopt));
    EXPECT_EQ(ids(pelmar::test::waitFor(cache.loadMessages(A, QStringLiteral("inbox"), 500))),
              (QStringList{QStringLiteral("m0"), QStringLiteral("m1")}));
}

TEST(MailCacheStoreFile, ASymbolicLinkAtThePathIsSetAsideNotFollowed)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not for the cache");
    }
    // The mode is set to a known value other than 0600, so a store that made the link's target
    // private would be noticed below.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(target, path));

    expectUsableCache(path);

    QFile original(target);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), "not for the cache");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // lstat looks at the entry itself where stat would follow a link. A regular file here means
    // that the link was replaced by a real database with mode 0600.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QStringList aside = setAsideNames(dir);
    ASSERT_EQ(aside.size(), 1);
    // The link was renamed, not resolved or copied, so it still points to the same target.
    EXPECT_EQ(QFileInfo(dir.filePath(aside.first())).symLinkTarget(), target);
}

TEST(MailCacheStoreFile, AnExistingCacheIsMadePrivate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
    expectUsableCache(path);
    // The first call left a sound cache; opening its file up to others must be corrected by the
    // next open without treating the file as damaged.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    expectUsableCache(path);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(setAsideNames(dir).isEmpty());
}

TEST(MailCacheStoreFile, ADamagedCacheIsSetAsideAndAFreshOneStarted)
{
    struct Case {
        const char *name;
        std::function<void(const QString &path)> damage;
    };
    // The ASSERT returns only from the lambda, so a failed open is reported but the case goes on.
    const auto rewrite = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const Case cases[] = {
        {"garbage", [&](const QString &path) { rewrite(path, QByteArray(8192, 'x')); }},
        {"a header alone", [&](const QString &path) {
             // An SQLite header is 100 bytes long, so what remains still looks like a database but
             // has no complete first page. The bytes are read before rewrite is called and
             // truncates the file, since arguments are evaluated first.
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             rewrite(path, file.read(100));
         }},
        {"cut in half", [](const QString &path) {
             QFile file(path);
             // The header still gives the full number of pages while the file has only half of
             // them.
             ASSERT_TRUE(file.resize(file.size() / 2));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
        {
            // Enough rows for the file to span many pages.
            MailCacheStore cache(path);
            pelmar::test::waitFor(cache.open());
            pelmar::test::waitFor(cache.savePage(generationPageOf(200), A, QStringLiteral("inbox"), true, std::nullopt));
        }
        // Closing the last connection moves the write-ahead log into the main file and removes it.
        // With a log still there, the damage below might be covered by pages read from the log.
        ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        c.damage(path);
        QFile damaged(path);
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        // The bytes are taken after the damage and before the next open, so the comparison below
        // shows whether the store wrote to the file before moving it away.
        const QByteArray damagedBytes = damaged.readAll();

        expectUsableCache(path);

        const QStringList aside = setAsideNames(dir);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damagedBytes);
        // The next start finds a sound cache and leaves it be.
        expectUsableCache(path);
        EXPECT_EQ(setAsideNames(dir).size(), 1);
    }
}

// A file whose layout this version cannot migrate, or that lacks what its statements name,
// is set aside like a damaged one: kept, it would leave every start without a cache, or
// fail every save and load.
TEST(MailCacheStoreFile, ACacheThatCannotBeThisVersionsCacheIsSetAsideAndAFreshOneStarted)
{
    // The fields table of the first layout (bodies before the list's columns); `threadColumn`
    // is how it declares thread_id.
    const auto firstLayout = [](const char *threadColumn) {
        // Declaring thread_id as plain TEXT lets the first case store a NULL that the current
        // layout forbids; the other users of this table pass TEXT NOT NULL.
        return QStringLiteral(
                   "CREATE TABLE cached_message_fields (\n account_id TEXT NOT NULL, mailbox TEXT NOT NULL,\n"
                   " message_id TEXT NOT NULL, thread_id %1, message_account_id TEXT NOT NULL,\n"
                   " sender TEXT NOT NULL, sender_email TEXT NOT NULL, recipients BLOB NOT NULL,\n"
                   " cc_recipients BLOB NOT NULL, subject TEXT NOT NULL, preview TEXT NOT NULL,\n"
                   " body TEXT NOT NULL, body_html TEXT, received_reference REAL NOT NULL,\n"
                   " is_unread INTEGER NOT NULL, is_starred INTEGER NOT NULL, label_ids BLOB NOT NULL,\n"
                   " message_id_header TEXT, attachments BLOB, PRIMARY KEY (account_id, mailbox, message_id))")
            .arg(QLatin1String(threadColumn));
    };
    const auto messagesTable = [](const char *columns) {
        // The key columns are fixed, and each case gives only the columns after them, so it
        // differs from a usable table in just that part.
        return QStringLiteral("CREATE TABLE cached_messages (account_id TEXT NOT NULL, mailbox TEXT NOT NULL, "
                              "message_id TEXT NOT NULL, %1, PRIMARY KEY (account_id, mailbox, message_id))")
            .arg(QLatin1String(columns));
    };
    struct Case {
        const char *name;
        // Receives a file that this version has just created, with the triggers already removed,
        // and changes it into one the cache cannot work with.
        std::function<void(RawDatabase &raw)> make;
    };
    const Case cases[] = {
        {"an old fields table with a NULL where a value is now required",
         [&](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE cached_message_fields"));
             raw.execute(firstLayout("TEXT"));
             // The 19 values follow the first layout's column order; the first NULL is thread_id.
             // Rebuilding the table has to copy this row into a column that requires a value, so
             // the migration cannot finish.
             raw.execute(QStringLiteral(
                 "INSERT INTO cached_message_fields VALUES('a', 'inbox', 'm', NULL, 'a', 's', 'e', x'', x'', "
                 "'subject', 'preview', 'body', NULL, 1.0, 0, 0, x'', NULL, NULL)"));
         }},
        {"a table left over from a migration cut short",
         [&](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE cached_message_fields"));
             raw.execute(firstLayout("TEXT NOT NULL"));
             // The fields table alone could be rebuilt, as the first-layout test shows. The
             // additional table is what makes this file one that cannot be migrated.
             raw.execute(QStringLiteral("CREATE TABLE cached_message_fields_previous (x)"));
         }},
        {"a view naming a column that is gone",
         [&](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE cached_message_fields"));
             raw.execute(firstLayout("TEXT NOT NULL"));
             raw.execute(QStringLiteral("CREATE TABLE gone (x)"));
             // The view is made while gone still has x and stays in the schema when the table is
             // replaced by one with only y. SQLite does not check views on opening, but ALTER
             // TABLE goes through the whole schema and fails on this one.
             raw.execute(QStringLiteral("CREATE VIEW recent AS SELECT x FROM gone"));
             raw.execute(QStringLiteral("DROP TABLE gone"));
             raw.execute(QStringLiteral("CREATE TABLE gone (y)"));
         }},
        {"a current fields table without a column",
         [](RawDatabase &raw) { raw.execute(QStringLiteral("ALTER TABLE cached_message_fields DROP COLUMN preview")); }},
        {"a message table without a column",
         [&](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE cached_messages"));
             // received_at is missing, the column by which lists are sorted and old rows pruned.
             raw.execute(messagesTable("payload BLOB NOT NULL"));
         }},
        {"a message table with a column that must hold a value this version never gives",
         [&](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE cached_messages"));
             // The added origin column is NOT NULL without a default, so an insert that does not
             // name it fails. Reading would still work, which means checking only that the known
             // columns exist would not find this.
             raw.execute(messagesTable("received_at REAL NOT NULL, payload BLOB NOT NULL, origin TEXT NOT NULL"));
         }},
        {"a state table without its key",
         [](RawDatabase &raw) {
             raw.execute(QStringLiteral("DROP TABLE mailbox_state"));
             // Without a primary key nothing keeps a mailbox to one state row, and an ON CONFLICT
             // clause on account and mailbox would have no constraint to match. The columns
             // themselves are all present.
             raw.execute(QStringLiteral("CREATE TABLE mailbox_state (account_id TEXT NOT NULL, mailbox TEXT NOT NULL, "
                                        "next_page_token TEXT, reached_end INTEGER NOT NULL DEFAULT 0, "
                                        "updated_at REAL NOT NULL)"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
        {
            MailCacheStore cache(path);
            pelmar::test::waitFor(cache.open());
        }
        {
            RawDatabase raw(path);
            // Triggers on cached_messages name the fields table and would outlive it when a case
            // drops it. SQLite checks such references when it alters a table, so a leftover
            // trigger could make a case fail for another reason than its own.
            for (const QString &trigger :
                 raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger'")))
                raw.execute(QStringLiteral("DROP TRIGGER ") + trigger);
            c.make(raw);
        }

        expectUsableCache(path);

        // A cache that was repaired in place would also pass the check above, so the count proves
        // that the file was moved. The same count after another open shows that the fresh cache is
        // accepted.
        EXPECT_EQ(setAsideNames(dir).size(), 1);
        // The next start finds a sound cache and leaves it be.
        expectUsableCache(path);
        EXPECT_EQ(setAsideNames(dir).size(), 1);
    }
}

// Pages damaged in the middle pass every check at open: SQLite finds them only when a call
// reaches them. Whichever call that is, the damaged file is set aside as it stands and the
// call, and every later one, works on a fresh cache.
TEST(MailCacheStoreFile, PagesDamagedInTheMiddleAreSetAsideByTheFirstCallThatMeetsThem)
{
    struct Case {
        const char *name;
        // The operation that is the first to reach the damaged pages. It runs on a store whose
        // open has already succeeded.
        std::function<void(MailCacheStore &cache)> firstCall;
    };
    const QString inbox = QStringLiteral("inbox");
    const Case cases[] = {
        {"a page write",
         [&](MailCacheStore &cache) {
             // A fresh first page touches the held rows as well as its own, and the caller should
             // not notice that the file was exchanged during the call.
             EXPECT_NO_THROW(pelmar::test::waitFor(cache.savePage(page(A, 900, 3, 90'000), A, inbox, true, std::nullopt)));
         }},
        {"a read",
         [&](MailCacheStore &cache) {
             // Not the rows before the damage: a list cut short would stay on screen.
             EXPECT_TRUE(pelmar::test::waitFor(cache.loadMessages(A, inbox, 500)).isEmpty());
         }},
        {"the start-up read",
         [&](MailCacheStore &cache) {
             // One entry per requested mailbox is still expected, but empty and without state, so
             // the mailbox looks as if it had never been loaded.
             const QList<CachedMailbox> mailboxes =
                 pelmar::test::waitFor(cache.loadMailboxes({{A, inbox}}, MailCacheStore::rowLimit));
             ASSERT_EQ(mailboxes.size(), 1);
             EXPECT_EQ(mailboxes.first().messages, QList<MailMessage>());
             EXPECT_EQ(mailboxes.first().hasState, false);
         }},
        {"a removal",
         [&](MailCacheStore &cache) {
             // A removal has nothing to return, so the only sign for the caller would be an
             // exception; the removal counts as done on the fresh cache.
             EXPECT_NO_THROW(pelmar::test::waitFor(cache.removeMailbox(A, inbox)));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
        {
            MailCacheStore cache(path);
            pelmar::test::waitFor(cache.open());
            // 400 messages with short repeated bodies spread over many pages, so the middle of the
            // file is likely to hold rows or index entries that the calls need.
            QList<MailMessage> messages = page(A, 0, 400, 50'000);
            for (MailMessage &message : messages)
                message.body = QStringLiteral("Body of %1 ").arg(message.id).repeated(8);
            pelmar::test::waitFor(cache.savePage(messages, A, inbox, true, QStringLiteral("older")));
        }
        ASSERT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
        QByteArray damaged;
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // 4096 bytes is SQLite's default page size. Division and multiplication by it make the
            // damage start on a page boundary: with 40 pages it begins at 20 * 4096 = 81'920 and
            // covers 12'288 bytes.
            const qint64 pageSize = 4096;
            const qint64 pages = file.size() / pageSize;
            ASSERT_GE(pages, 40) << "the cache should span many pages";
            // Three pages in the middle, nowhere near the header or the schema.
            ASSERT_TRUE(file.seek(pages / 2 * pageSize));
            file.write(QByteArray(3 * pageSize, char(0xa5)));
            file.close();
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Kept for the comparison at the end, which shows that the set-aside file has not been
            // changed by the call that failed on it.
            damaged = file.readAll();
        }

        MailCacheStore cache(path);
        // The open has to succeed, or the test would only repeat the cases in which damage is
        // found at the start.
        ASSERT_NO_THROW(pelmar::test::waitFor(cache.open()));
        // Exceptions are turned into a failure of this case, so the remaining cases still run.
        try {
            c.firstCall(cache);
            // Later writes and reads work on the fresh cache.
            pelmar::test::waitFor(cache.savePage(page(A, 0, 2, 50), A, inbox, true, std::nullopt));
            // After the page-write case the fresh cache also held m900 to m902, dated about
            // 90'000. The replacing page just written does not list them and ends at 49, so they
            // are removed and the same two rows remain in all cases.
            EXPECT_EQ(ids(pelmar::test::waitFor(cache.loadMessages(A, inbox, 500))),
                      (QStringList{QStringLiteral("m0"), QStringLiteral("m1")}));
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
        }
        {
            RawDatabase raw(path);
            // The file now at the path must itself be sound; working calls alone could miss pages
            // they never touch.
            EXPECT_EQ(raw.column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        }
        // The damaged file is kept as it was found, with its log beside it.
        const QStringList aside = setAsideNames(dir).filter(QRegularExpression(QStringLiteral("[0-9]Z$")));
        EXPECT_EQ(aside.size(), 1);
        if (!aside.isEmpty()) {
            QFile kept(dir.filePath(aside.first()));
            EXPECT_TRUE(kept.open(QIODevice::ReadOnly) && kept.readAll() == damaged);
        }
    }
}

// What stands at the cache's place, or beside it, that is not a file of the cache's own.
TEST(MailCacheStoreFile, WhatIsNotAFileOfItsOwnIsSetAsideWithTheCache)
{
    struct Case {
        const char *name;
        // Prepares the place; `elsewhere` holds whatever a link points to.
        std::function<void(const QString &path, const QString &elsewhere)> prepare;
    };
    const auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Opens, fills and closes a real cache. Closing removes the log and the shared-memory file,
    // which leaves their names free for the links the cases create.
    const auto soundCache = [](const QString &path) {
        MailCacheStore cache(path);
        pelmar::test::waitFor(cache.open());
        pelmar::test::waitFor(cache.savePage(generationPageOf(20), A, QStringLiteral("inbox"), true, std::nullopt));
    };
    const Case cases[] = {
        {"a folder",
         [&](const QString &path, const QString &) {
             ASSERT_TRUE(QDir().mkpath(path));
             writeFile(path + QStringLiteral("/inside"), "kept");
         }},
        {"a write-ahead log that is a link",
         [&](const QString &path, const QString &elsewhere) {
             soundCache(path);
             writeFile(elsewhere + QStringLiteral("/target"), "not for the cache");
             // The database itself is sound here; only the name SQLite would use for its log leads
             // elsewhere. Opening it unchecked would read and write through the link.
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/target"), path + QStringLiteral("-wal")));
         }},
        {"a shared-memory index that is a link",
         [&](const QString &path, const QString &elsewhere) {
             soundCache(path);
             writeFile(elsewhere + QStringLiteral("/target"), "not for the cache");
             ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/target"), path + QStringLiteral("-shm")));
         }},
        {"a file with a second name",
         [&](const QString &path, const QString &elsewhere) {
             soundCache(path);
             // A hard link gives the same file a second name, so the entry looks like a regular
             // file and only its link count of 2 gives it away. Hard links need both temporary
             // folders on one file system.
             ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                              QFile::encodeName(elsewhere + QStringLiteral("/target")).constData()),
                       0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
        const QString target = elsewhere.filePath(QStringLiteral("target"));
        c.prepare(path, elsewhere.path());
        // Stays null in the folder case, which makes no target; the comparison further down is
        // skipped then.
        QByteArray targetBytes;
        if (QFile::exists(target)) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            targetBytes = file.readAll();
        }

        try {
            expectUsableCache(path);
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
        }

        // AllEntries is used because one of the cases leaves a folder behind, which setAsideNames
        // would not list.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("MailCache.sqlite3.unreadable-*")},
                                                             QDir::AllEntries | QDir::System | QDir::Hidden);
        // The pattern accepts only digits, T and Z after the prefix, the form of the database's
        // own name without a suffix. So the cache must move even when only its log or index was
        // the problem.
        EXPECT_FALSE(aside.filter(QRegularExpression(QStringLiteral("unreadable-[0-9TZ]+$"))).isEmpty())
            << qPrintable(aside.join(QLatin1Char(' ')));
        // Log and index may be absent after closing, which is fine. Whatever does exist must be a
        // regular file with exactly one name, so no link has been left or taken over.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            struct stat st {};
            if (::lstat(QFile::encodeName(path + suffix).constData(), &st) != 0)
                continue;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << qPrintable(suffix);
            EXPECT_EQ(st.st_nlink, 1u) << qPrintable(suffix);
        }
        // Nothing was written through to what a link or a second name reaches.
        if (!targetBytes.isNull()) {
            QFile file(target);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == targetBytes);
        }
        // A folder is moved aside whole.
        if (QByteArrayView(c.name) == "a folder") {
            // The file inside has to arrive with the folder, which shows that the folder was
            // renamed and not emptied.
            const QStringList folders = QDir(dir.path()).entryList({QStringLiteral("MailCache.sqlite3.unreadable-*")},
                                                                  QDir::Dirs | QDir::NoDotAndDotDot);
            EXPECT_EQ(folders.size(), 1);
            EXPECT_TRUE(!folders.isEmpty() && QFile::exists(dir.filePath(folders.first() + QStringLiteral("/inside"))));
        }
    }
}

// ---- A writer killed in the middle of a page -------------------------------------------

const char *const crashDatabaseVariable = "PELMAR_CACHE_CRASH_DB";

// Every generation uses the same identifiers, m0 to m49, so a new page overwrites the old one row
// by row. The subject carries the number, which lets the parent see a mixture of two pages. Bodies
// of 20'000 letters make 1'000'000 per page, so a write lasts long enough for a kill to fall into
// it.
QList<MailMessage> generationPage(int generation)
{
    QList<MailMessage> messages = page(A, 0, 50, 1000);
    for (MailMessage &message : messages) {
        message.subject = QStringLiteral("generation %1").arg(generation);
        message.body = QString(20'000, QLatin1Char('a' + generation % 26));
    }
    return messages;
}

// Runs only as the child of the test below: writes whole pages until it is killed.
TEST(MailCacheCrashChild, WritesPagesUntilKilled)
{
    // An ordinary run of all tests does not set the variable and skips here; without that check
    // the endless loop below would never let the run finish.
    const QByteArray path = qgetenv(crashDatabaseVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child of the SIGKILL test";
    MailCacheStore cache(QString::fromUtf8(path));
    pelmar::test::waitFor(cache.open());
    for (int generation = 1;; ++generation) {
        // The line is printed before the write, so PAGE 3 says that pages 1 and 2 are complete and
        // the third is about to start. The flush sends it to the parent at once.
        fprintf(stderr, "PAGE %d\n", generation);
        fflush(stderr);
        // Subject and token carry the same number, so the parent can check that rows and paging
        // state come from one write.
        pelmar::test::waitFor(cache.savePage(generationPage(generation), A, QStringLiteral("inbox"), true,
                                             QStringLiteral("token %1").arg(generation)));
    }
}

TEST(MailCacheCrash, AWriterKilledMidPageLeavesTheOldOrTheNewPageWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MailCache.sqlite3"));
    // The smallest count is 2, so at least one page is complete before the kill and there is
    // always something to check. All rounds use the same file: each later child opens what a
    // killed one left behind, so recovery is tested as well.
    for (int killAfter : {2, 3, 5, 8, 13}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(crashDatabaseVariable), path);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        // The program starts itself with a filter that selects only the child test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MailCacheCrashChild.WritesPagesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        child.setReadChannel(QProcess::StandardError);
        int seen = 0;
        QByteArray pending;
        while (seen < killAfter) {
            ASSERT_TRUE(child.waitForReadyRead(20000)) << "the writer stopped writing";
            pending += child.readAllStandardError();
            // Counts over all output so far, not over the last piece, so a marker split between
            // two reads is still found. The count may jump past killAfter when several lines
            // arrive together, which only moves the moment of the kill.
            seen = pending.count("PAGE ");
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        // The child must be gone before the file is opened, or the checks could read while it
        // still writes.
        ASSERT_TRUE(child.waitForFinished(20000));
        // A crash exit shows that the signal ended the child. A normal exit would mean that it
        // skipped its test or failed earlier.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        // This is the first connection after the kill, so SQLite recovers here: whole transactions
        // in the log count, an unfinished one is ignored.
        RawDatabase raw(path);
        EXPECT_EQ(raw.column(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        const QStringList subjects = raw.column(QStringLiteral(
            "SELECT DISTINCT json_extract(payload, '$.subject') FROM cached_messages WHERE mailbox = 'inbox'"));
        // One distinct subject means that all rows come from the same generation. Two would mean
        // that a page was only partly replaced, none that no page was kept.
        ASSERT_EQ(subjects.size(), 1) << qPrintable(subjects.join(QLatin1Char(',')));
        EXPECT_EQ(raw.column(QStringLiteral("SELECT count(*) FROM cached_messages")), QStringList{QStringLiteral("50")});
        // Takes the number after the space, so "generation 7" gives "7" and the state row must
        // hold "token 7". Rows of one page with the token of another would fail here.
        const QString generation = subjects.first().section(QLatin1Char(' '), 1);
        EXPECT_EQ(raw.column(QStringLiteral("SELECT next_page_token FROM mailbox_state")),
                  QStringList{QStringLiteral("token ") + generation});
    }
}

} // namespace
} // namespace pelmar::test
