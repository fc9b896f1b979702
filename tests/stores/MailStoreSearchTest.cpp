// Search through a scripted provider: stale results dropped by request and scope, failing
// accounts contributing nothing, clearing, and what each kind of provider is sent.
#include "ReadingTestSupport.h"

#include "common/FakeGmailServer.h"

namespace pelmar::test {
namespace {

using SearchTest = ReadingTest;

// The two searches overlap on purpose: the first is parked inside the provider, the second
// completes, and only then is the first let go. The later request must win whatever order the
// answers come in.
TEST_F(SearchTest, OnlyTheNewestSearchIsAppliedAndItAloneEndsTheSearchingFlag)
{
    store->selectAccount(accountA);
    provider.searchResults.insert(accountA, {mail(accountA, "hit", 5)});
    provider.held = {"search " + accountA + " inbox first"};
    // The padding must be trimmed before the call is made: the held entry above and the expected
    // calls below both spell the query as "first".
    auto older = store->searchSelectedMailbox(QStringLiteral("  first "));
    EXPECT_TRUE(store->isSearching());
    // Emptying the list lets the second search pass straight through, while the first stays parked
    // until release().
    provider.held.clear();
    run(store->searchSelectedMailbox(QStringLiteral("second")));
    EXPECT_EQ(idsOf(*store->searchResults()), QStringList{"hit"});
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("hit"));
    EXPECT_FALSE(store->isSearching());

    // A different answer for the late search tells the two apart: if it were applied, the list
    // would read "stale" instead of "hit".
    provider.searchResults.insert(accountA, {mail(accountA, "stale", 9)});
    provider.release();
    run(std::move(older));
    EXPECT_EQ(idsOf(*store->searchResults()), QStringList{"hit"});
    EXPECT_EQ(store->activeSearchQuery(), "second");
    // Both calls reached the provider, so the older search is discarded when it answers and not
    // held back beforehand.
    EXPECT_EQ(provider.calls.filter("search"),
              (QStringList{"search " + accountA + " inbox first", "search " + accountA + " inbox second"}));
}

TEST_F(SearchTest, SwitchingMailboxDuringASearchDropsItsResults)
{
    store->selectAccount(accountA);
    provider.searchResults.insert(accountA, {mail(accountA, "hit", 5)});
    provider.held = {"search"};
    auto searching = store->searchSelectedMailbox(QStringLiteral("x"));
    store->selectMailbox(MailboxKind::sent);
    provider.release();
    run(std::move(searching));
    // An unset value means that no search is shown; an empty list would mean a search without
    // hits.
    EXPECT_FALSE(store->searchResults().has_value());
    EXPECT_FALSE(store->isSearching());
}

TEST_F(SearchTest, UnifiedSearchMergesNewestFirstAndSkipsAFailingAccount)
{
    store->selectUnifiedInbox();
    provider.searchResults.insert(accountA, {mail(accountA, "a1", 1), mail(accountA, "a3", 3)});
    provider.searchResults.insert(accountB, {mail(accountB, "b2", 2)});
    run(store->searchSelectedMailbox(QStringLiteral("report")));
    // Dates 3, 2 and 1 interleave the accounts, so the order must come from the dates and not from
    // joining one account's hits to the other's.
    EXPECT_EQ(idsOf(*store->searchResults()), (QStringList{"a3", "b2", "a1"}));

    // The hits a1 and a3 of the earlier search must not linger. Account B still answers, so b2
    // remains and the failure sets no error message.
    provider.failing = {"search " + accountA};
    run(store->searchSelectedMailbox(QStringLiteral("other")));
    EXPECT_EQ(idsOf(*store->searchResults()), QStringList{"b2"});
    EXPECT_FALSE(store->errorMessage().has_value());
}

TEST_F(SearchTest, SearchesThatCannotRunClearInsteadAndClearingRefocusesTheMailbox)
{
    setInbox(accountA, mails(accountA, 0, 2));
    store->selectAccount(accountA);
    provider.searchResults.insert(accountA, {mail(accountA, "hit", 5)});
    run(store->searchSelectedMailbox(QStringLiteral("x")));
    ASSERT_TRUE(store->searchResults().has_value());
    // Spaces and a newline trim to nothing, which ends the search on show. The hit is not in the
    // inbox, so the focus must return to the first inbox row, m0.
    run(store->searchSelectedMailbox(QStringLiteral("   \n")));
    EXPECT_FALSE(store->searchResults().has_value());
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("m0"));

    // The text is not blank here; the mailbox is what rules the search out. The provider count
    // below stays at the 1 from the first search.
    for (MailboxKind local : {MailboxKind::drafts, MailboxKind::snoozed}) {
        store->selectMailbox(local);
        run(store->searchSelectedMailbox(QStringLiteral("x")));
        EXPECT_FALSE(store->searchResults().has_value());
    }
    EXPECT_EQ(provider.count("search"), 1);
}

// What each provider receives, for the Gmail query built from the scope.
struct QueryCase
{
    MailboxKind kind;
    // Without a value the case runs in the unified inbox and both accounts are asked; with one,
    // only the Gmail account behind the identity is.
    std::optional<QString> identity;
    QString text;
    QString expectedLabelIds; // "-" for none
    QString expectedQuery;
    QString expectedImapFolder;
};

TEST(SearchQueryTest, GmailGetsLabelAndOperatorsOtherProvidersTheTextAndFolder)
{
    const QString g = QStringLiteral("g@example.com");
    // Archive has no label, so it is expressed as exclusions placed before the text. The identity
    // case searches with empty text: the address filter alone makes the query, and the space that
    // joins it to the text stays at the end.
    const QList<QueryCase> cases = {
        {MailboxKind::inbox, std::nullopt, "hello", "INBOX", "hello", "inbox"},
        {MailboxKind::archive, std::nullopt, "hello", "-",
         "-in:inbox -in:sent -in:drafts -in:spam -in:trash hello", "archive"},
        {MailboxKind::sent, std::nullopt, "x", "SENT", "x", "sent"},
        {MailboxKind::allMail, QStringLiteral("me@relay.example"), "", "-",
         "{to:me@relay.example from:me@relay.example} ", "allMail"},
    };
    for (const QueryCase &c : cases) {
        SCOPED_TRACE(c.expectedQuery.toStdString());
        // Harness, server and provider are new for each case, so the single list request asserted
        // below can only come from this case.
        StoreHarness harness;
        FakeGmailServer server;
        server.acceptAccessToken(QStringLiteral("token"));
        ScriptedMailProvider provider;
        harness.storeAccounts({sampleAccount(g), sampleAccount(accountA, MailProvider::imap)});
        MailStoreServices services = harness.services();
        services.gmailOptions.baseUrl = server.baseUrl();
        services.imap = &provider;
        auto store = harness.start(true, services);
        // Set directly: selecting would start loads that reach the server too.
        store->setSelectedMailbox(c.kind);
        store->setIsUnifiedInboxSelected(!c.identity);
        if (c.identity) {
            store->setSelectedAccountID(g);
            store->setSelectedSendingIdentity(SendingIdentity{*c.identity, g});
        }
        pelmar::test::waitFor(store->searchSelectedMailbox(c.text));
        const QList<FakeGmailServer::Request> lists = server.apiRequests("messages?");
        // Asserted rather than expected, because first() needs a list that is not empty.
        ASSERT_EQ(lists.size(), 1);
        EXPECT_EQ(lists.first().http.queryValue("q").value_or("-"), c.expectedQuery);
        EXPECT_EQ(lists.first().http.queryValue("labelIds").value_or("-"), c.expectedLabelIds);
        // An identity belongs to one account, here the Gmail one, so the IMAP provider must
        // receive no search at all.
        const QStringList expectedImap =
            c.identity ? QStringList() : QStringList{"search " + accountA + " " + c.expectedImapFolder + " " + c.text};
        EXPECT_EQ(provider.calls.filter("search"), expectedImap);
    }
}

} // namespace
} // namespace pelmar::test
