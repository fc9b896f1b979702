// First-page refresh through a scripted provider and a real cache file: single flight per
// mailbox, the freshness window, the published 500, new mail, pending reads and errors.
#include "ReadingTestSupport.h"

#include "common/FakeHttpServer.h"
#include "services/ai/OpenAIService.h"
#include "services/imap/IMAPMessageIdentifier.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

using RefreshTest = ReadingTest;

TEST_F(RefreshTest, ASecondRefreshOfTheSameMailboxReturnsAtOnceWhileTheFirstRuns)
{
    // Pages are scripted under the mailbox name, a bar and the page token; nothing after the bar
    // stands for the first page. A nullopt token inside the MailPage tells the store that no
    // further page follows.
    provider.pages.insert("inbox|", MailPage{mails(accountA, 0, 3), std::nullopt});
    // A held call stays out until release(), which keeps the first refresh in flight for the
    // checks below.
    provider.held = {"mailboxPage"};
    auto first = store->refreshMailbox(accountA, MailboxKind::inbox, true);
    // The key is read before anything waits on the task, so a refresh has to run up to its
    // provider call as soon as it is called.
    EXPECT_TRUE(store->loadingMailboxKeys().contains(accountA + "|inbox"));
    // The hold is still on here, so this call can complete only by returning without waiting for
    // the first refresh.
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    // Another account's inbox is not held up by the guard.
    auto other = store->refreshMailbox(accountB, MailboxKind::inbox, true);
    // One call for accountA although it was refreshed twice: the second refresh stopped before
    // reaching the provider.
    EXPECT_EQ(provider.count("mailboxPage " + accountA), 1);
    EXPECT_EQ(provider.count("mailboxPage " + accountB), 1);
    // Both held fetches need the release before they are waited on; neither could finish
    // otherwise.
    provider.release();
    run(std::move(first));
    run(std::move(other));
    // The key has to go when the fetch ends, or the guard would turn away later refreshes of that
    // mailbox.
    EXPECT_TRUE(store->loadingMailboxKeys().isEmpty());
    EXPECT_EQ(idsOf(store->messagesByAccount().value(accountA)), (QStringList{"m0", "m1", "m2"}));
}

TEST_F(RefreshTest, LocalKindsDemoAndUnknownAccountsAreNeverFetched)
{
    MailAccount demo = sampleAccount("demo", MailProvider::google);
    demo.isDemo = true;
    // The demo account is appended to the current list, so the accounts the other cases rely on
    // stay in place.
    store->setAccounts(store->accounts() + QList<MailAccount>{demo});
    const QList<std::pair<QString, MailboxKind>> cases = {
        {accountA, MailboxKind::drafts}, {accountA, MailboxKind::snoozed}, {accountA, MailboxKind::contacts},
        {"demo", MailboxKind::inbox},    {"imap:nobody@example.com", MailboxKind::inbox}};
    for (const auto &[accountID, kind] : cases) {
        // A new spy for each case starts from zero. No signal at all means the refresh was turned
        // down before the loading key was set, not set and then cleared.
        QSignalSpy loading(store.get(), &MailStore::loadingMailboxKeysChanged);
        run(store->refreshMailbox(accountID, kind, true));
        EXPECT_EQ(loading.count(), 0) << accountID.toStdString() << " " << rawValue(kind).toStdString();
    }
    EXPECT_TRUE(provider.calls.isEmpty());
}

TEST_F(RefreshTest, PublishedListIsTheNewest500OfTheCacheAfterTheWrite)
{
    // 500 older messages cached before, then a page of 50 newer ones.
    run(store->mailCache()->savePage(mails(accountA, 100, 500, "old"), accountA, MailboxKind::inbox, false,
                                     QStringLiteral("tok")));
    // The helper numbers its messages from newest to oldest: this page holds m0 to m49, and the
    // cached rows above are old100 to old599.
    provider.pages.insert("inbox|", MailPage{mails(accountA, 0, 50), QStringLiteral("next")});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    const QList<MailMessage> inbox = store->messagesByAccount().value(accountA);
    // The cache now holds 550 messages and the published list stops at 500: the 50 from the page,
    // then old100 to old549. Index 50 is therefore the first older message, which shows that the
    // list is read from the merged cache and not from the page alone.
    ASSERT_EQ(inbox.size(), 500);
    EXPECT_EQ(inbox.first().id, "m0");
    EXPECT_EQ(inbox.at(49).id, "m49");
    EXPECT_EQ(inbox.at(50).id, "old100");
    EXPECT_TRUE(MailStoreTestPeer::mailboxHasMore(*store).value(accountA + "|inbox"));
    EXPECT_EQ(MailStoreTestPeer::mailboxPageTokens(*store).value(accountA + "|inbox"), "next");

    // A last page clears the paging state; an unchanged list publishes nothing.
    const quint64 revision = store->messageListRevision();
    // The same 50 messages, this time without a token: the list comes out equal while the paging
    // state has to change.
    provider.pages.insert("inbox|", MailPage{mails(accountA, 0, 50), std::nullopt});
    harness.clock.advance(61s);
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    // An equal revision shows that the list was compared before publishing; views that follow the
    // revision have nothing to redo.
    EXPECT_EQ(store->messageListRevision(), revision);
    EXPECT_FALSE(MailStoreTestPeer::mailboxHasMore(*store).value(accountA + "|inbox"));
    // The token entry is removed, not stored empty.
    EXPECT_FALSE(MailStoreTestPeer::mailboxPageTokens(*store).contains(accountA + "|inbox"));
}

TEST_F(RefreshTest, FirstInboxRefreshNotifiesNothingLaterOnesAtMostThreeNewUnread)
{
    // m10 to m19, nine of them unread once m11 is marked read below.
    QList<MailMessage> first = mails(accountA, 10, 10);
    for (MailMessage &m : first)
        m.isUnread = true;
    first[1].isUnread = false; // m11: read now, unread in the next page → new mail
    provider.pages.insert("inbox|", MailPage{first, std::nullopt});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    // The first inbox fetch is the baseline: its nine unread messages are not reported as new.
    EXPECT_TRUE(harness.notifier.posted.isEmpty());
    EXPECT_TRUE(store->loadedInboxAccountIDs().contains(accountA));

    // Still-unread m10 is not new; m11 was read and is unread now; four brand-new ones.
    QList<MailMessage> second = mails(accountA, 0, 4, "n");
    for (MailMessage &m : second)
        m.isUnread = true;
    // A copy of the first page, so m10 keeps the unread flag it had and m11 alone changes from
    // read to unread.
    QList<MailMessage> again = first;
    again[1].isUnread = true;
    provider.pages.insert("inbox|", MailPage{QList<MailMessage>{again[0], again[1]} + second, std::nullopt});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    QStringList identifiers;
    for (const DesktopNotification &n : harness.notifier.posted)
        identifiers.append(n.identifier);
    // The page lists m10, m11 and n0 to n3. Leaving out m10 makes five candidates, and the limit
    // of three takes them in page order: m11, n0, n1. The other two, n2 and n3, are not posted.
    EXPECT_EQ(identifiers, (QStringList{"new-mail-" + accountA + "-m11", "new-mail-" + accountA + "-n0",
                                        "new-mail-" + accountA + "-n1"}));
}

TEST_F(RefreshTest, AMessageReadHereStaysReadUntilTheProviderAgrees)
{
    // m0 is unread and m1 is read; the local page variable keeps these flags whatever the store
    // does to its own list.
    QList<MailMessage> page = mails(accountA, 0, 2);
    page[0].isUnread = true;
    setInbox(accountA, page);
    store->setSelectedAccountID(accountA);
    store->focusMessage(MessageKey{accountA, QStringLiteral("m1")});
    store->focusMessage(MessageKey{accountA, QStringLiteral("m0")}); // optimistic read, confirmed by the provider
    // The key outlives the provider's confirmation of the read, because a page fetched later may
    // still carry the old flag.
    EXPECT_TRUE(store->pendingReadMessageKeys().contains(accountA + "|m0"));

    provider.pages.insert("inbox|", MailPage{page, std::nullopt}); // provider still says unread
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    // The pending key wins over the flag in the page, in the published list and in the cached row
    // alike. Were the cache to take the provider's flag, the message would turn unread again on
    // the next read from it.
    EXPECT_FALSE(store->messagesByAccount().value(accountA).first().isUnread);
    EXPECT_FALSE(cached(accountA, "inbox").first().isUnread);
    // The provider still disagreed, so the key must stay for the next refresh too.
    EXPECT_TRUE(store->pendingReadMessageKeys().contains(accountA + "|m0"));

    // Once a page reports the message as read, the local override has done its work and the key is
    // dropped.
    page[0].isUnread = false;
    provider.pages.insert("inbox|", MailPage{page, std::nullopt});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    EXPECT_FALSE(store->pendingReadMessageKeys().contains(accountA + "|m0"));
}

TEST_F(RefreshTest, SentOfAProviderWithoutATotalWritesNoCount)
{
    // A listed page is not the mailbox's total: the account gets no Sent count at all.
    QSignalSpy counts(store.get(), &MailStore::sentCountsByAccountChanged);
    // Seven messages and a token for more: the size of the page is plainly not the size of the
    // mailbox.
    provider.pages.insert("sent|", MailPage{mails(accountA, 0, 7), QStringLiteral("more")});
    run(store->refreshMailbox(accountA, MailboxKind::sent, false));
    EXPECT_EQ(store->sentMessagesByAccount().value(accountA).size(), 7);
    EXPECT_FALSE(store->sentCountsByAccount().contains(accountA));
    // Counting signals also rules out a count that was written and then taken back.
    EXPECT_EQ(counts.count(), 0);
}

// An IMAP inbox message: UID `uid` of INBOX, dated by its UID unless told.
MailMessage arrival(std::uint32_t uid, std::optional<double> received = std::nullopt)
{
    const QString id = IMAPMessageIdentifier{QStringLiteral("INBOX"), uid}.text();
    // One minute per UID: 200 gives 22000 and 51 gives 13060, so a higher UID is also the newer
    // message unless a date is passed. The id depends on the UID alone, and arrival(uid).id finds
    // a message whatever its date.
    return mail(accountA, id, received.value_or(10'000 + uid * 60.0));
}

// UIDs `highest` down to `lowest`, as an IMAP page lists them: newest arrival first.
QList<MailMessage> arrivals(std::uint32_t highest, std::uint32_t lowest)
{
    QList<MailMessage> messages;
    // uid is unsigned, so lowest must be at least 1; with 0 the condition would hold for every
    // value and the loop would not end.
    for (std::uint32_t uid = highest; uid >= lowest; --uid)
        messages.append(arrival(uid));
    return messages;
}

TEST_F(RefreshTest, AFirstPageRefreshKeepsTheLoadedOlderPagesTheirTokenAndTheFocus)
{
    // The merge has to give the same result whether the older pages can be read from the cache or
    // exist in memory alone, so the whole scenario runs both ways.
    for (const bool withCache : {true, false}) {
        SCOPED_TRACE(withCache ? "with the cache" : "without a cache");
        if (!withCache) {
            // A cache file that cannot be opened: the store runs without one.
            QFile blocker(harness.dir.filePath(QStringLiteral("not-a-folder")));
            // The blocker is a plain file, and the path below uses it as a folder, so no database
            // can be created there.
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            MailStoreServices services = harness.services();
            services.imap = &provider;
            services.cacheDatabasePath = blocker.fileName() + QStringLiteral("/MailCache.sqlite3");
            // The running store is destroyed before its successor starts on the same harness.
            store.reset();
            store = harness.start(true, services);
            // Without this check the second round could silently run with a cache and prove
            // nothing new.
            ASSERT_EQ(store->mailCache(), nullptr);
            // The steps below act on one account's inbox, so the unified inbox is switched off for
            // the newly started store.
            store->setIsUnifiedInboxSelected(false);
        }
        provider.calls.clear();
        store->setSelectedAccountID(accountA);
        store->setSelectedMailbox(MailboxKind::inbox);
        // Each page's token is the key of the next: the first page leads to offset:50, that one to
        // offset:100, and the third leaves offset:150 as the place to continue.
        provider.pages.insert("inbox|", MailPage{arrivals(200, 151), QStringLiteral("offset:50")});
        provider.pages.insert("inbox|offset:50", MailPage{arrivals(150, 101), QStringLiteral("offset:100")});
        provider.pages.insert("inbox|offset:100", MailPage{arrivals(100, 51), QStringLiteral("offset:150")});
        // The refresh has to come first, since it stores the token that the first load-more uses.
        // Three pages of 50 make the 150 messages asserted below.
        run(store->refreshMailbox(accountA, MailboxKind::inbox, false));
        run(store->loadMoreSelectedMailbox());
        run(store->loadMoreSelectedMailbox());
        ASSERT_EQ(store->messagesByAccount().value(accountA).size(), 150);
        // UID 80 lies on the third page (100 down to 51), well outside what a first-page refresh
        // fetches.
        const QString onPageThree = arrival(80).id;
        store->updateMessageSelection(keysOf(accountA, {onPageThree}));
        ASSERT_EQ(store->conversationMessages().last().id, onPageThree);

        // A late arrival whose Date is older than every loaded message; UID 180 was deleted.
        QList<MailMessage> fresh = {arrival(201, 5)};
        fresh += arrivals(200, 181);
        fresh += arrivals(179, 151);
        provider.pages.insert("inbox|", MailPage{fresh, QStringLiteral("offset:50")});
        run(store->refreshMailbox(accountA, MailboxKind::inbox, false));

        const QStringList inbox = idsOf(store->messagesByAccount().value(accountA));
        // 150 less the deleted UID 180 plus the new UID 201. UID 180 falls inside the range the
        // page covers, 201 to 151, and is not listed, so it goes; UIDs 150 to 51 lie below that
        // range and stay.
        EXPECT_EQ(inbox.size(), 150);
        EXPECT_TRUE(inbox.contains(arrival(201).id));
        EXPECT_FALSE(inbox.contains(arrival(180).id));
        EXPECT_TRUE(inbox.contains(arrival(51).id));
        // The list was rebuilt around the selected message, yet neither the focus, the selection
        // nor the open conversation may move.
        EXPECT_EQ(idOf(store->selectedMessageID()), onPageThree);
        EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{onPageThree});
        EXPECT_EQ(store->conversationMessages().last().id, onPageThree);
        // The token of the deepest loaded page is kept. Taking offset:50 from the refreshed page
        // would make the next load-more fetch pages that are already in the list.
        EXPECT_EQ(MailStoreTestPeer::mailboxPageTokens(*store).value(accountA + "|inbox"), "offset:150");
        EXPECT_TRUE(store->canLoadMoreSelectedMailbox());
    }
}

// One failing refresh: how it is called, how the provider fails, and which of the two outcomes the
// user sees.
struct ErrorCase
{
    const char *name;
    bool reportsErrors;
    // Selects a sign-in failure; false makes the provider refuse the call instead.
    bool reauthentication;
    std::optional<QString> errorMessage;
    // The account expected in the reconnect alert, or nullopt when no alert may appear.
    std::optional<QString> reconnect;
};

TEST_F(RefreshTest, FailuresAreShownOnlyWhenAskedAndSignInFailuresBecomeTheReconnectAlert)
{
    const QList<ErrorCase> cases = {
        {"refused, reported", true, false, "Refused: mailboxPage " + accountA + " inbox -.", std::nullopt},
        {"refused, silent", false, false, std::nullopt, std::nullopt},
        {"sign-in, reported", true, true, std::nullopt, accountA},
        {"sign-in, silent", false, true, std::nullopt, std::nullopt},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both outcomes are cleared, or what one case reported would still be there when a silent
        // case expects nothing.
        store->setErrorMessage(std::nullopt);
        store->setAccountRequiringReauthenticationID(std::nullopt);
        // Both lists are assigned for each case, so the failure scripted for the previous one does
        // not linger.
        provider.failing = c.reauthentication ? QStringList() : QStringList{"mailboxPage"};
        provider.reauthenticating = c.reauthentication ? QStringList{"mailboxPage"} : QStringList();
        run(store->refreshMailbox(accountA, MailboxKind::inbox, c.reportsErrors));
        EXPECT_EQ(store->errorMessage(), c.errorMessage);
        EXPECT_EQ(store->accountRequiringReauthenticationID(), c.reconnect);
        // A failure releases the loading guard but leaves no trace of success: no refresh date, so
        // the freshness window does not start, and no loaded mark, so the next successful inbox
        // fetch still counts as the first.
        EXPECT_TRUE(store->loadingMailboxKeys().isEmpty());
        EXPECT_FALSE(store->mailboxRefreshDates().contains(accountA + "|inbox"));
        EXPECT_FALSE(store->loadedInboxAccountIDs().contains(accountA));
    }
}

TEST_F(RefreshTest, OpeningAMailboxRefreshesItOnlyOutsideTheSixtySecondWindow)
{
    provider.pages.insert("archive|", MailPage{mails(accountA, 0, 2), std::nullopt});
    run(store->ensureMailboxLoaded(accountA, MailboxKind::archive));
    EXPECT_EQ(provider.count("mailboxPage"), 1);
    // 30 seconds after the first fetch, inside the window: the count stays at 1.
    harness.clock.advance(30s);
    run(store->ensureMailboxLoaded(accountA, MailboxKind::archive));
    EXPECT_EQ(provider.count("mailboxPage"), 1);
    // 30 and 31 make 61 seconds since the first fetch, just past the window, so a second call goes
    // out.
    harness.clock.advance(31s);
    run(store->ensureMailboxLoaded(accountA, MailboxKind::archive));
    EXPECT_EQ(provider.count("mailboxPage"), 2);
    // A failed refresh keeps the window running from the last success.
    provider.failing = {"mailboxPage"};
    // 61 seconds after the second fetch, so the mailbox is due and the refused call is made.
    harness.clock.advance(61s);
    run(store->ensureMailboxLoaded(accountA, MailboxKind::archive));
    provider.failing.clear();
    run(store->ensureMailboxLoaded(accountA, MailboxKind::archive));
    // Two successes, the refused call and the retry. The clock did not move between the last two,
    // so the retry shows that the failure did not open a new window.
    EXPECT_EQ(provider.count("mailboxPage"), 4);
}

TEST_F(RefreshTest, AnAccountRemovedDuringTheFetchGetsNothingBack)
{
    provider.pages.insert("inbox|", MailPage{mails(accountA, 0, 3), std::nullopt});
    provider.held = {"mailboxPage"};
    auto refreshing = store->refreshMailbox(accountA, MailboxKind::inbox, true);
    // The new list holds accountB alone, which removes accountA while its page is still out.
    store->setAccounts({sampleAccount(accountB, MailProvider::imap)});
    provider.release();
    run(std::move(refreshing));
    // The page arrives for an account that no longer exists, so the store has to check again after
    // the fetch; otherwise it would bring back the list and the cached rows.
    EXPECT_FALSE(store->messagesByAccount().contains(accountA));
    EXPECT_TRUE(cached(accountA, "inbox").isEmpty());
    EXPECT_TRUE(store->loadingMailboxKeys().isEmpty());
}

// Automatic triage against a fake Responses server: at most three analyses, one after
// the other, and only for mail that is new after the first inbox fetch.
TEST(RefreshTriageTest, TheSameThreeNewMessagesAreAnalysedOneAfterTheOther)
{
    // The store is declared last and so destroyed first, before the provider and the service whose
    // addresses it is given.
    StoreHarness harness;
    FakeHttpServer server;
    OpenAIKeyStore keys{harness.secrets};
    OpenAIService service{harness.network, keys, QUrl(server.baseUrl())};
    ScriptedMailProvider provider;
    harness.storeAccounts({sampleAccount(accountA, MailProvider::imap)});
    MailStoreServices services = harness.services();
    services.imap = &provider;
    services.openAI = &service;
    auto store = harness.start(true, services);
    ASSERT_TRUE(pelmar::test::waitFor(store->saveOpenAIKey(QStringLiteral("sk-test"))));
    store->setAiAutomaticTriage(true);
    // The insight travels as JSON text inside the output_text entry of the reply, which is why it
    // is serialised once here and the body around it a second time.
    const QJsonObject insight{{"summary", "S"}, {"actionItems", QJsonArray{}}, {"priority", "low"}, {"priorityReason", "R"}};
    const QJsonObject body{
        {"output", QJsonArray{QJsonObject{{"type", "message"},
                                          {"content", QJsonArray{QJsonObject{{"type", "output_text"},
                                                                             {"text", QString::fromUtf8(QJsonDocument(insight).toJson())}}}}}}},
        {"usage", QJsonObject{{"input_tokens", 10}, {"output_tokens", 5}}}};
    // Five replies for three expected requests: a fourth analysis would get an answer and show up
    // in the request count.
    for (int i = 0; i < 5; ++i)
        server.enqueue("POST", "/v1/responses", FakeHttpResponse::json(200, QJsonDocument(body).toJson()));

    QList<MailMessage> first = mails(accountA, 10, 3);
    for (MailMessage &m : first)
        m.isUnread = true;
    provider.pages.insert("inbox|", MailPage{first, std::nullopt});
    pelmar::test::waitFor(store->refreshMailbox(accountA, MailboxKind::inbox, false));
    // Unread mail in the first fetch is the baseline here as well and sends nothing to the server.
    EXPECT_EQ(server.requestCount(), 0);

    QList<MailMessage> second = mails(accountA, 0, 5, "n");
    for (MailMessage &m : second)
        m.isUnread = true;
    // Eight messages, of which n0 to n4 are new; m10 to m12 were in the first fetch.
    provider.pages.insert("inbox|", MailPage{second + first, std::nullopt});
    pelmar::test::waitFor(store->refreshMailbox(accountA, MailboxKind::inbox, false));
    // Five new messages, three requests. The count is read without a further wait, so the refresh
    // task must not end before its analyses do.
    ASSERT_EQ(server.requestCount(), 3);
    QStringList analysed;
    for (const MailMessage &m : second.mid(0, 3))
        analysed.append(m.id);
    EXPECT_EQ(harness.notifier.posted.size(), 3);
    // The message is rebuilt with date 0, so its insight must be found without relying on the
    // date.
    for (const QString &id : analysed)
        EXPECT_TRUE(store->insights(mail(accountA, id, 0)).has_value()) << id.toStdString();
    // n3 is the first message past the limit and gets no insight.
    EXPECT_FALSE(store->insights(second.at(3)).has_value());
}

} // namespace
} // namespace pelmar::test
