// The store's reading road against the real Dovecot server through the IMAP provider: an
// inbox of a few hundred messages loads, pages, searches, is marked read and archived,
// and a separate IMAP session then finds the server in that state.
#include "../stores/StoreTestSupport.h"
#include "common/TestServers.h"

#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPSMTPService.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

// Seeds a fresh mailbox with numbered messages over a direct IMAP session, then drives the mail
// store through the IMAP provider and compares what it lists with what the server holds. SetUp
// writes the account's configuration and credentials first, then the messages, and starts the
// store last. The numbering carries the expectations: subjects tell which page was loaded, which
// message a search found and which ones moved. Changing this count shifts the page boundaries and
// folder sizes that the first test expects.
constexpr int seeded = 240;

QByteArray numberedMessage(int n)
{
    // Dates rise by a minute per message, so message 1 is at 08:01 and message 240 at 12:00, the
    // newest. Date order and append order therefore agree.
    const QDateTime date = QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs(60 * n);
    return "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) + "@example.com>\r\n"
           + "To: Me <me@example.com>\r\nSubject: Message " + QByteArray::number(n) + "\r\n"
           + "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
           + " +0000\r\nMessage-ID: <m" + QByteArray::number(n) + "@example.com>\r\n\r\nBody "
           + (n == 7 ? QByteArray("with the needle") : QByteArray::number(n)) + "\r\n";
}

// Gives each test its own random user, and so its own mailbox, with the seeded messages already in
// it and the account selected in a running store.
class IntegrationDovecotMailStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dovecot = TestServer::load(QStringLiteral("dovecot"));
        user = QStringLiteral("store-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        accountID = QStringLiteral("imap:") + user + QStringLiteral("@example.com");
        configuration.email = user + QStringLiteral("@example.com");
        configuration.displayName = QStringLiteral("Store User");
        configuration.imapHost = dovecot.value(QStringLiteral("HOST"));
        configuration.imapPort = dovecot.port(QStringLiteral("IMAPS_PORT"));
        configuration.imapUsername = user;
        configuration.imapSecurity = MailServerSecurity::implicitTLS;
        configuration.smtpHost = QStringLiteral("127.0.0.1");
        // Nothing is sent in these tests, so the SMTP half is merely filled in, and its password
        // stays empty.
        configuration.smtpPort = 1;
        configuration.smtpUsername = user;
        configuration.smtpSecurity = MailServerSecurity::implicitTLS;
        credentials = {dovecot.value(QStringLiteral("PASSWORD")), QString()};
        options.transport.extraTrustedCAFile = dovecot.value(QStringLiteral("CA_FILE"));
        options.transport.ioTimeout = std::chrono::seconds(20);
        // Configuration and credentials are saved under the same accountID that the sample account
        // carries below; that shared key is what ties the three together.
        configurations.save(configuration, accountID);
        test::waitFor(credentialStore.save(credentials, accountID));
        provider = std::make_unique<IMAPSMTPService>(configurations, credentialStore, options);

        auto connection = direct();
        // Appended in rising order before the store exists, so its first load already finds the
        // full mailbox.
        for (int n = 1; n <= seeded; ++n)
            connection->append(QStringLiteral("INBOX"), numberedMessage(n), {}, QDateTime::currentDateTimeUtc());
        connection->disconnect();

        harness.storeAccounts({sampleAccount(accountID, MailProvider::imap)});
        MailStoreServices services = harness.services();
        // The store gets a bare pointer here, while the fixture keeps ownership of the provider.
        services.imap = provider.get();
        store = harness.start(true, services);
        // Selected directly: selecting would start a load of its own beside the test's.
        store->setIsUnifiedInboxSelected(false);
        store->setSelectedAccountID(accountID);
        store->setSelectedMailbox(MailboxKind::inbox);
    }

    // Opens a logged-in session that shares nothing with the provider's connections, so what it
    // reads comes from the server and not from the store's state. Callers disconnect it
    // themselves.
    std::unique_ptr<IMAPConnection> direct()
    {
        auto connection = std::make_unique<IMAPConnection>(configuration.imapHost, configuration.imapPort,
                                                           MailServerSecurity::implicitTLS, options.transport,
                                                           std::make_shared<std::atomic<bool>>(false));
        connection->connect();
        connection->login(user, credentials.imapPassword);
        return connection;
    }

    // Flags by subject of every message of a folder, read in a session of its own.
    QHash<QString, QList<QString>> folderState(const QString &folder)
    {
        auto connection = direct();
        QHash<QString, QList<QString>> state;
        const IMAPSelection selection = connection->select(folder);
        // An empty folder has no message 1, so the range 1 to 0 is never requested and the result
        // stays empty.
        if (selection.exists > 0) {
            for (const IMAPMessageInfo &info : connection->fetchRange(1, selection.exists, IMAPConnection::Depth::light))
                state.insert(info.subject.value_or(QString()), info.flags);
        }
        connection->disconnect();
        return state;
    }

    // Looks in the store's loaded list, not at the server, so a message on a page not yet loaded
    // counts as missing. A miss records a failure and returns an empty message; the test goes on,
    // since a fatal assertion cannot be used in a function that returns a value.
    MailMessage inboxMessage(const QString &subject)
    {
        for (const MailMessage &m : store->messagesByAccount().value(accountID)) {
            if (m.subject == subject)
                return m;
        }
        ADD_FAILURE() << "not listed: " << subject.toStdString();
        return {};
    }

    void run(QCoro::Task<void> task) { test::waitFor(std::move(task), std::chrono::seconds(60)); }

    TestServer dovecot;
    QString user;
    QString accountID;
    IMAPAccountConfiguration configuration;
    IMAPAccountCredentials credentials;
    IMAPSMTPService::Options options;
    // Must stay above the two stores below, which are built from its defaults and secrets when the
    // fixture is constructed.
    StoreHarness harness;
    IMAPAccountConfigurationStore configurations{*harness.defaults};
    IMAPCredentialStore credentialStore{harness.secrets};
    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the store uses the provider through a bare pointer.
    std::unique_ptr<IMAPSMTPService> provider;
    std::unique_ptr<MailStore> store;
};

TEST_F(IntegrationDovecotMailStore, LoadsPagesSearchesMarksReadAndArchives)
{
    // Opening the account loaded the newest page; paging adds the next one.
    run(store->refreshMailbox(accountID, MailboxKind::inbox, true));
    // A page is 50 messages: the first holds 240 down to 191, the second 190 down to 141, which
    // makes 100 listed.
    ASSERT_EQ(store->messagesByAccount().value(accountID).size(), 50);
    EXPECT_EQ(store->messagesByAccount().value(accountID).first().subject, "Message 240");
    ASSERT_TRUE(store->canLoadMoreSelectedMailbox());
    run(store->loadMoreSelectedMailbox());
    const QList<MailMessage> listed = store->messagesByAccount().value(accountID);
    ASSERT_EQ(listed.size(), 100);
    EXPECT_EQ(listed.last().subject, "Message 141");
    EXPECT_FALSE(store->errorMessage().has_value());

    // A search at the server.
    run(store->searchSelectedMailbox(QStringLiteral("needle")));
    ASSERT_TRUE(store->searchResults().has_value());
    ASSERT_EQ(store->searchResults()->size(), 1);
    EXPECT_EQ(store->searchResults()->first().subject, "Message 7");
    store->clearSearch();

    // Read: the focused message; archived: two others.
    run(store->markAsRead(inboxMessage("Message 239")));
    store->setSelectedMessageIDs({MessageKey::of(inboxMessage("Message 238")), MessageKey::of(inboxMessage("Message 237"))});
    run(store->archiveSelectedMessage(nullptr));
    EXPECT_FALSE(store->errorMessage().has_value()) << store->errorMessage().value_or(QString()).toStdString();
    // Two of the 100 listed messages were archived, which leaves 98 without another refresh.
    EXPECT_EQ(store->messagesByAccount().value(accountID).size(), 98);

    const QHash<QString, QList<QString>> inbox = folderState(QStringLiteral("INBOX"));
    // The server held 240 and lost two, so 238 remain, including those the store never loaded.
    EXPECT_EQ(inbox.size(), seeded - 2);
    EXPECT_TRUE(inbox.value("Message 239").contains("\\Seen"));
    // The untouched neighbour shows that marking 239 as read did not spread to other messages.
    EXPECT_FALSE(inbox.value("Message 236").contains("\\Seen"));
    EXPECT_FALSE(inbox.contains("Message 238"));
    const QHash<QString, QList<QString>> archive = folderState(QStringLiteral("Archive"));
    EXPECT_TRUE(archive.contains("Message 238"));
    EXPECT_TRUE(archive.contains("Message 237"));
}

TEST_F(IntegrationDovecotMailStore, HeadersInOtherCharsetsReadAsTheirTextInTheListAndInSearchResults)
{
    struct Seeded
    {
        QByteArray from;
        QByteArray subject;
        QString sender;
        QString expectedSubject;
    };
    // The cases cover three charsets, plain text ahead of an encoded word, and a charset nobody
    // knows, whose header must be shown exactly as written instead of being dropped.
    const Seeded seededMessages[] = {
        {"=?koi8-r?B?6dfBziDwxdTSz9c=?= <ivan@example.ru>", "=?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?=",
         QStringLiteral("Иван Петров"), QStringLiteral("Встреча в пятницу")},
        {"=?shift_jis?B?jlKTY5G+mFk=?= <yamada@example.jp>", "=?shift_jis?B?jpGXv5GXlXSCzIKokm2C54K5?=",
         QStringLiteral("山田太郎"), QStringLiteral("資料送付のお知らせ")},
        {"=?ISO-2022-JP?B?GyRCTmtMWhsoQg==?= <suzuki@example.jp>", "Re: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=",
         QStringLiteral("鈴木"), QStringLiteral("Re: 会議の件")},
        {"=?x-unknown?Q?Nobody?= <nobody@example.org>", "=?x-unknown?Q?as_written?=", QStringLiteral("=?x-unknown?Q?Nobody?="),
         QStringLiteral("=?x-unknown?Q?as_written?=")},
    };
    auto connection = direct();
    int n = 0;
    for (const Seeded &m : seededMessages) {
        ++n;
        // The number is put straight after "08:0", which gives a valid time for up to nine cases.
        // The December dates are later than the seeded March ones, so these messages belong on the
        // newest page.
        connection->append(QStringLiteral("INBOX"),
                           "From: " + m.from + "\r\nTo: Me <me@example.com>\r\nSubject: " + m.subject
                               + "\r\nDate: Sun, 1 Dec 2024 08:0" + QByteArray::number(n)
                               + ":00 +0000\r\nMessage-ID: <charset" + QByteArray::number(n)
                               + "@example.com>\r\n\r\nCharset haystack " + QByteArray::number(n) + "\r\n",
                           {}, QDateTime::currentDateTimeUtc());
    }
    connection->disconnect();

    run(store->refreshMailbox(accountID, MailboxKind::inbox, true));
    for (const Seeded &m : seededMessages) {
        // Finding the message by its decoded subject already tests the subject; the sender is then
        // compared separately.
        const MailMessage listed = inboxMessage(m.expectedSubject);
        EXPECT_EQ(listed.sender, m.sender) << m.subject.constData();
    }

    // The word is in the bodies of these messages and in none of the numbered ones, so the results
    // must be exactly this set.
    run(store->searchSelectedMailbox(QStringLiteral("haystack")));
    ASSERT_TRUE(store->searchResults().has_value());
    QStringList found;
    for (const MailMessage &m : *store->searchResults())
        found << m.subject + QStringLiteral(" / ") + m.sender;
    // Both lists are sorted because the order of search results is not under test.
    found.sort();
    QStringList expected;
    for (const Seeded &m : seededMessages)
        expected << m.expectedSubject + QStringLiteral(" / ") + m.sender;
    expected.sort();
    EXPECT_EQ(found, expected);
}

} // namespace
} // namespace pelmar::test
