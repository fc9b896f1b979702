// The store's IMAP lists against another client on the real Dovecot: expunges and flag
// changes made in a second session while three pages are loaded, paging after expunges,
// a restart over the cache, two accounts with the same UIDs, and messages marked \Deleted.
#include "../stores/StoreTestSupport.h"
#include "common/TestServers.h"

#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPSMTPService.h"

#include <QRandomGenerator>
#include <QTimeZone>

namespace pelmar::test {
namespace {

// The number n ties the helpers together: numbers() reads it from the subject, uidOf() finds it in
// the Message-ID, and the Date rises with it, so a higher number is a newer message. An empty body
// becomes "Body n".
QByteArray numberedMessage(int n, const QByteArray &body = {})
{
    // One minute per number after 08:00 UTC: message 150 is dated 10:30.
    const QDateTime date = QDateTime(QDate(2024, 5, 1), QTime(8, 0), QTimeZone::utc()).addSecs(60 * n);
    return "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) + "@example.com>\r\n"
           + "To: Me <me@example.com>\r\nSubject: Message " + QByteArray::number(n) + "\r\n"
           + "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
           + " +0000\r\nMessage-ID: <other" + QByteArray::number(n) + "@example.com>\r\n\r\n"
           + (body.isEmpty() ? "Body " + QByteArray::number(n) : body) + "\r\n";
}

// Each test adds accounts, seeds their inboxes over a plain IMAP session and then starts the
// store, in that order, because startStore() hands the store the accounts collected so far.
// Changes by the other client go through short sessions of their own, and the store learns of them
// at the next refresh() or loadMore().
class IntegrationDovecotOtherClients : public ::testing::Test
{
protected:
    struct Account
    {
        QString user;
        QString id;
        IMAPAccountConfiguration configuration;
    };

    // The options are complete before the provider is made from them. otherClient() uses the same
    // transport options, so both sides accept the fixture's certificate authority.
    void SetUp() override
    {
        dovecot = TestServer::load(QStringLiteral("dovecot"));
        password = dovecot.value(QStringLiteral("PASSWORD"));
        options.transport.extraTrustedCAFile = dovecot.value(QStringLiteral("CA_FILE"));
        options.transport.ioTimeout = std::chrono::seconds(20);
        provider = std::make_unique<IMAPSMTPService>(configurations, credentialStore, options);
    }

    // No user is created on the server: a random 64-bit name logs in with the fixture's one
    // password, which gives each account an inbox of its own that earlier runs have not filled.
    Account addAccount()
    {
        Account account;
        account.user = QStringLiteral("others-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        account.id = QStringLiteral("imap:") + account.user + QStringLiteral("@example.com");
        IMAPAccountConfiguration &c = account.configuration;
        c.email = account.user + QStringLiteral("@example.com");
        c.displayName = account.user;
        c.imapHost = dovecot.value(QStringLiteral("HOST"));
        c.imapPort = dovecot.port(QStringLiteral("IMAPS_PORT"));
        c.imapUsername = account.user;
        c.imapSecurity = MailServerSecurity::implicitTLS;
        // Nothing in these tests sends mail, so the SMTP half is filled in without a server behind
        // it.
        c.smtpHost = QStringLiteral("127.0.0.1");
        c.smtpPort = 1;
        c.smtpUsername = account.user;
        c.smtpSecurity = MailServerSecurity::implicitTLS;
        // The configuration and the password are stored under the same id that startStore() gives
        // to the store's account. The save is waited for, so the credentials are in place before
        // any store starts.
        configurations.save(c, account.id);
        test::waitFor(credentialStore.save({password, QString()}, account.id));
        accounts.append(account);
        return account;
    }

    // Appending in rising order makes the UIDs rise with the numbers, so arrival order and Date
    // order agree. Two accounts seeded this way hold the same UIDs.
    void seed(const Account &account, int count)
    {
        auto connection = otherClient(account);
        for (int n = 1; n <= count; ++n)
            connection->append(QStringLiteral("INBOX"), numberedMessage(n), {}, QDateTime::currentDateTimeUtc());
        connection->disconnect();
    }

    // Needs at least one account, since the first one is selected. The selection matters to
    // loadMore(), which pages whatever mailbox is selected, while refresh() names its account.
    void startStore()
    {
        QList<MailAccount> stored;
        for (const Account &account : std::as_const(accounts))
            stored.append(sampleAccount(account.id, MailProvider::imap));
        harness.storeAccounts(stored);
        MailStoreServices services = harness.services();
        services.imap = provider.get();
        store = harness.start(true, services);
        store->setIsUnifiedInboxSelected(false);
        store->setSelectedAccountID(accounts.first().id);
        store->setSelectedMailbox(MailboxKind::inbox);
    }

    // The old store is destroyed before the new one opens. The harness stays alive in between, and
    // with it the settings and the cache the new store starts from.
    void restartStore()
    {
        store.reset();
        startStore();
    }

    // A session of its own, as another mail program on the same mailbox.
    std::unique_ptr<IMAPConnection> otherClient(const Account &account)
    {
        auto connection = std::make_unique<IMAPConnection>(account.configuration.imapHost,
                                                           account.configuration.imapPort,
                                                           MailServerSecurity::implicitTLS, options.transport,
                                                           std::make_shared<std::atomic<bool>>(false));
        connection->connect();
        connection->login(account.user, password);
        return connection;
    }

    // The UID of the inbox message with that subject number, as the other client sees it.
    static std::uint32_t uidOf(IMAPConnection &connection, int n)
    {
        // The search runs in the mailbox the connection has selected, so callers select INBOX
        // first. A missing message fails the expectation and gives 0, which is not a valid IMAP
        // UID.
        const QList<std::uint32_t> found = connection.searchHeader(QStringLiteral("Message-ID"),
                                                                   QStringLiteral("<other%1@example.com>").arg(n));
        EXPECT_EQ(found.size(), 1) << n;
        return found.value(0);
    }

    // Marks the messages \Deleted and, unless told otherwise, expunges them.
    void deleteElsewhere(const Account &account, const QList<int> &numbers, bool expunge = true)
    {
        // Working by UID lets the loop expunge as it goes: an expunge shifts the sequence numbers
        // of later messages but leaves their UIDs alone.
        auto connection = otherClient(account);
        connection->select(QStringLiteral("INBOX"));
        for (const int n : numbers) {
            const std::uint32_t uid = uidOf(*connection, n);
            connection->storeFlag(uid, QStringLiteral("\\Deleted"), true);
            if (expunge)
                connection->expungeUID(uid);
        }
        connection->disconnect();
    }

    void flagElsewhere(const Account &account, int n, const QString &flag, bool add)
    {
        // The session is opened and closed for this one change, so the store has to find the flag
        // by asking the server again.
        auto connection = otherClient(account);
        connection->select(QStringLiteral("INBOX"));
        connection->storeFlag(uidOf(*connection, n), flag, add);
        connection->disconnect();
    }

    QList<MailMessage> listed(const Account &account) const
    {
        return store->messagesByAccount().value(account.id);
    }

    static QList<int> numbers(const QList<MailMessage> &messages)
    {
        // "Message " is eight characters, so "Message 42" gives 42. The order of the list is kept,
        // which lets the tests compare order and content at once.
        QList<int> result;
        for (const MailMessage &m : messages)
            result.append(m.subject.sliced(8).toInt());
        return result;
    }

    // Gives a copy of the row as it was listed at the time of the call; a later refresh does not
    // change it.
    static std::optional<MailMessage> withNumber(const QList<MailMessage> &messages, int n)
    {
        for (const MailMessage &m : messages) {
            if (m.subject == QStringLiteral("Message %1").arg(n))
                return m;
        }
        return std::nullopt;
    }

    // Counts down, as the list shows the newest first, with both ends included: range(1, 3) is 3,
    // 2, 1.
    static QList<int> range(int from, int to)
    {
        QList<int> result;
        for (int n = to; n >= from; --n)
            result.append(n);
        return result;
    }

    // Works on its own copy and keeps the order: without(range(1, 5), {4, 2}) is 5, 3, 1.
    static QList<int> without(QList<int> list, const QList<int> &gone)
    {
        list.removeIf([&](int n) { return gone.contains(n); });
        return list;
    }

    // A fatal assertion in a helper leaves the helper and not the calling test, so the comparisons
    // that follow a refresh still run after an error.
    void refresh(const Account &account)
    {
        test::waitFor(store->refreshMailbox(account.id, MailboxKind::inbox, true), std::chrono::seconds(60));
        ASSERT_FALSE(store->errorMessage().has_value()) << store->errorMessage()->toStdString();
    }

    void loadMore()
    {
        test::waitFor(store->loadMoreSelectedMailbox(), std::chrono::seconds(60));
        ASSERT_FALSE(store->errorMessage().has_value()) << store->errorMessage()->toStdString();
    }

    TestServer dovecot;
    QString password;
    IMAPSMTPService::Options options;
    // The members below are built from the harness and from one another, so their order counts:
    // the stores need the harness, the provider needs the stores, and the mail store comes last so
    // that it is destroyed first.
    StoreHarness harness;
    IMAPAccountConfigurationStore configurations{*harness.defaults};
    IMAPCredentialStore credentialStore{harness.secrets};
    std::unique_ptr<IMAPSMTPService> provider;
    QList<Account> accounts;
    std::unique_ptr<MailStore> store;
};

// A page holds 50 messages, so the refresh and two further pages load all 150. The five expunged
// messages lie on all three pages: 140 on the first, 99 and 80 on the second, 30 and 2 on the
// third.
TEST_F(IntegrationDovecotOtherClients, RefreshFollowsExpungesAndFlagsOverThreeLoadedPagesAndARestart)
{
    const Account account = addAccount();
    seed(account, 150);
    startStore();
    refresh(account);
    loadMore();
    loadMore();
    ASSERT_EQ(numbers(listed(account)), range(1, 150));

    // Another client: expunges on every page, read and star changes on the older pages.
    const QList<int> gone{140, 99, 80, 30, 2};
    deleteElsewhere(account, gone);
    flagElsewhere(account, 60, QStringLiteral("\\Seen"), true);
    flagElsewhere(account, 20, QStringLiteral("\\Flagged"), true);

    // One refresh has to bring the older pages up to date as well: messages 60 and 20, whose flags
    // changed, are on the second and third page.
    refresh(account);
    const QList<MailMessage> after = listed(account);
    EXPECT_EQ(numbers(after), without(range(1, 150), gone));
    ASSERT_TRUE(withNumber(after, 60));
    EXPECT_FALSE(withNumber(after, 60)->isUnread);
    EXPECT_TRUE(withNumber(after, 61)->isUnread);
    ASSERT_TRUE(withNumber(after, 20));
    EXPECT_TRUE(withNumber(after, 20)->isStarred);
    // All messages were appended without flags and count as unread; five were expunged and one was
    // read, which leaves 144.
    EXPECT_EQ(store->accounts().first().unreadCount, 150 - 5 - 1);

    // The other way round as well: read again unread, the star taken off.
    flagElsewhere(account, 60, QStringLiteral("\\Seen"), false);
    flagElsewhere(account, 20, QStringLiteral("\\Flagged"), false);
    refresh(account);
    EXPECT_TRUE(withNumber(listed(account), 60)->isUnread);
    EXPECT_FALSE(withNumber(listed(account), 20)->isStarred);

    // A restart fills the list from the cache: what the server no longer has stays gone.
    restartStore();
    EXPECT_EQ(numbers(listed(account)), without(range(1, 150), gone));
}

// The first page is 160 down to 111. After five expunges inside it, a page found by skipping 50
// messages from the top would miss 110 to 106, because only 45 of the loaded ones still exist.
TEST_F(IntegrationDovecotOtherClients, PagingAfterExpungesInTheLoadedRangeSkipsNothing)
{
    const Account account = addAccount();
    seed(account, 160);
    startStore();
    refresh(account);
    ASSERT_EQ(numbers(listed(account)), range(111, 160));

    // Expunged inside the loaded page: older pages must still start right below it.
    const QList<int> gone{150, 140, 130, 120, 115};
    deleteElsewhere(account, gone);
    // The page is added below the old rows without checking them, so the list briefly holds 100
    // rows, five of which the server no longer has.
    loadMore();
    EXPECT_EQ(numbers(listed(account)), range(61, 160)) << "the expunged rows go at the next refresh";
    refresh(account);
    EXPECT_EQ(numbers(listed(account)), without(range(61, 160), gone));

    // Expunged among messages not loaded yet, and new mail arriving: nothing repeats or goes missing.
    deleteElsewhere(account, {55, 40});
    {
        auto connection = otherClient(account);
        connection->append(QStringLiteral("INBOX"), numberedMessage(161), {}, QDateTime::currentDateTimeUtc());
        connection->disconnect();
    }
    // Below 61 there are 58 messages left, which two pages of 50 would cover. The third call must
    // neither repeat a row nor give an error.
    loadMore();
    loadMore();
    loadMore();
    // Message 161 is left out on purpose: paging goes towards older mail, and no refresh has run
    // since it arrived. 160 less seven expunged leaves 153 rows.
    const QList<int> expected = without(range(1, 160), gone + QList<int>{55, 40});
    EXPECT_EQ(numbers(listed(account)), expected);
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());

    // The paging state survives a restart and goes on where it was.
    restartStore();
    EXPECT_EQ(numbers(listed(account)), expected);
}

// Both inboxes hold 60 messages with equal UIDs. If the store matched rows by UID alone, a change
// in the first account would show up in the second.
TEST_F(IntegrationDovecotOtherClients, TwoAccountsWithTheSameUIDsAreReconciledApart)
{
    const Account first = addAccount();
    const Account second = addAccount();
    seed(first, 60);
    seed(second, 60);
    startStore();
    // The refresh names its account, but paging follows the selection, so the account is selected
    // before loadMore() fetches its last ten messages.
    for (const Account &account : {first, second}) {
        refresh(account);
        store->setSelectedAccountID(account.id);
        loadMore();
        ASSERT_EQ(numbers(listed(account)), range(1, 60));
    }
    // The ground for the whole test: the oldest message really has the same id in both accounts.
    // Without this the checks below would prove nothing.
    ASSERT_EQ(listed(first).last().id, listed(second).last().id);

    deleteElsewhere(first, {5, 3});
    flagElsewhere(first, 7, QStringLiteral("\\Flagged"), true);
    flagElsewhere(first, 8, QStringLiteral("\\Seen"), true);
    // Only the first account is refreshed. The second keeps its 60 rows, with 7 unstarred and 8
    // unread.
    refresh(first);

    EXPECT_EQ(numbers(listed(first)), without(range(1, 60), {5, 3}));
    EXPECT_TRUE(withNumber(listed(first), 7)->isStarred);
    EXPECT_FALSE(withNumber(listed(first), 8)->isUnread);
    EXPECT_EQ(numbers(listed(second)), range(1, 60));
    EXPECT_FALSE(withNumber(listed(second), 7)->isStarred);
    EXPECT_TRUE(withNumber(listed(second), 8)->isUnread);

    // After the restart the same checks run on lists from the cache, where the two accounts must
    // be kept apart too.
    restartStore();
    EXPECT_EQ(numbers(listed(first)), without(range(1, 60), {5, 3}));
    EXPECT_EQ(numbers(listed(second)), range(1, 60));
    EXPECT_TRUE(withNumber(listed(second), 8)->isUnread);
}

TEST_F(IntegrationDovecotOtherClients, MessagesMarkedDeletedAreNotListedCountedOrFound)
{
    const Account account = addAccount();
    {
        auto connection = otherClient(account);
        // Even numbers carry the search word and odd ones the default body, so a search has a
        // known answer.
        for (int n = 1; n <= 10; ++n)
            connection->append(QStringLiteral("INBOX"),
                               numberedMessage(n, n % 2 == 0 ? QByteArray("the needle") : QByteArray()), {},
                               QDateTime::currentDateTimeUtc());
        connection->disconnect();
    }
    // Left behind by a move on a server without MOVE and UIDPLUS, never expunged.
    deleteElsewhere(account, {10, 4}, false);
    startStore();
    refresh(account);
    EXPECT_EQ(numbers(listed(account)), without(range(1, 10), {10, 4}));
    // Ten unread messages less the two marked ones.
    EXPECT_EQ(store->accounts().first().unreadCount, 8);

    test::waitFor(store->searchSelectedMailbox(QStringLiteral("needle")), std::chrono::seconds(60));
    ASSERT_TRUE(store->searchResults().has_value());
    QList<int> found = numbers(*store->searchResults());
    // The order of the results is not part of the test. The word is in 2, 4, 6, 8 and 10, and the
    // marked 4 and 10 must not come up.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<int>{2, 6, 8}));
    store->clearSearch();

    // Marked \Deleted after it was listed: the next refresh takes it away.
    const MailMessage listedSix = *withNumber(listed(account), 6);
    deleteElsewhere(account, {6}, false);
    refresh(account);
    EXPECT_FALSE(withNumber(listed(account), 6));
    EXPECT_EQ(store->accounts().first().unreadCount, 7);

    // Opening it finds nothing to show.
    const QList<MailMessage> opened = test::waitFor(provider->thread(account.id, listedSix.id));
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
} // namespace pelmar::test
