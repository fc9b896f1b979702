// Conversation loading on the fake clock: shown at once from memory, fetched after the
// 0.1 s pause, stale answers dropped, the 30-thread cache fresh for 120 s.
#include "ReadingTestSupport.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

class ConversationsTest : public ReadingTest
{
protected:
    void SetUp() override
    {
        ReadingTest::SetUp();
        store->setSelectedAccountID(accountA);
    }

    // Focuses `message` the way the list does, so that stale checks see it.
    void open(const MailMessage &message)
    {
        store->setSelectedMessageID(message.id);
        store->beginLoadingConversation(message);
    }
};

TEST_F(ConversationsTest, ShownAtOnceFromMemoryThenFetchedWholeAfterThePause)
{
    const MailMessage older = mail(accountA, "t-old", 1, false, "t");
    const MailMessage newer = mail(accountA, "t-new", 2, false, "t");
    setInbox(accountA, {newer, mail(accountA, "other", 3)});
    MailStore::MessageLists labelLists;
    labelLists.insert(accountA + "|label:L", {older, newer}); // newer held twice: shown once
    store->setMessagesByMailboxKey(labelLists);
    provider.threads.insert("t", {newer, older, mail(accountA, "t-mid", 1.5, false, "t")});

    open(newer);
    EXPECT_EQ(idsOf(store->conversationMessages()), (QStringList{"t-old", "t-new"}));
    EXPECT_TRUE(store->isLoadingConversation());
    harness.clock.advance(99ms);
    EXPECT_EQ(provider.count("thread"), 0);
    harness.clock.advance(1ms);
    EXPECT_EQ(provider.calls.filter("thread"), QStringList{"thread " + accountA + " t"});
    // The provider's order is kept.
    EXPECT_EQ(idsOf(store->conversationMessages()), (QStringList{"t-new", "t-old", "t-mid"}));
    EXPECT_FALSE(store->isLoadingConversation());
}

TEST_F(ConversationsTest, MovingOnWithinThePauseFetchesOnlyTheLastAndLateAnswersAreDropped)
{
    const QList<MailMessage> three = {mail(accountA, "a", 1), mail(accountA, "b", 2), mail(accountA, "c", 3)};
    for (const MailMessage &m : three)
        provider.threads.insert(m.threadID, {m});
    for (const MailMessage &m : three) {
        open(m);
        harness.clock.advance(30ms);
    }
    harness.clock.advance(100ms);
    EXPECT_EQ(provider.calls.filter("thread"), QStringList{"thread " + accountA + " c"});

    // An answer that lands after the focus moved on is neither shown nor cached.
    provider.held = {"thread"};
    const MailMessage late = mail(accountA, "late", 4);
    provider.threads.insert("late", {late, mail(accountA, "late-2", 5, false, "late")});
    open(late);
    harness.clock.advance(100ms);
    open(three.at(0));
    provider.release();
    EXPECT_EQ(idsOf(store->conversationMessages()), QStringList{"a"});
    EXPECT_FALSE(store->fullConversationCache().contains(accountA + "|late"));
}

TEST_F(ConversationsTest, AFetchedThreadIsReusedFor120SecondsAndTheCacheKeeps30)
{
    const MailMessage m = mail(accountA, "m", 1);
    provider.threads.insert("m", {m});
    open(m);
    harness.clock.advance(100ms);
    harness.clock.advance(119s);
    open(m);
    harness.clock.advance(100ms);
    EXPECT_EQ(provider.count("thread"), 1);
    harness.clock.advance(900ms); // 120 s since the fetch
    open(m);
    harness.clock.advance(100ms);
    EXPECT_EQ(provider.count("thread"), 2);

    for (int i = 0; i < 30; ++i) {
        const MailMessage other = mail(accountA, "x" + QString::number(i), 10 + i);
        provider.threads.insert(other.threadID, {other});
        harness.clock.advance(1s);
        open(other);
        harness.clock.advance(100ms);
    }
    EXPECT_EQ(store->fullConversationCache().size(), 30);
    EXPECT_FALSE(store->fullConversationCache().contains(accountA + "|m"));
    EXPECT_TRUE(store->fullConversationCache().contains(accountA + "|x0"));
}

TEST_F(ConversationsTest, FailuresKeepTheImmediateListAndDemoOrNoMessageNeverFetch)
{
    const MailMessage m = mail(accountA, "m", 1);
    provider.failing = {"thread"};
    open(m);
    harness.clock.advance(100ms);
    EXPECT_EQ(idsOf(store->conversationMessages()), QStringList{"m"});
    EXPECT_EQ(store->errorMessage(),
              "The complete conversation could not be loaded: Refused: thread " + accountA + " m.");

    MailAccount demo = sampleAccount("demo");
    demo.isDemo = true;
    store->setAccounts(store->accounts() + QList<MailAccount>{demo});
    open(mail("demo", "d", 1));
    EXPECT_FALSE(store->isLoadingConversation());
    store->beginLoadingConversation(std::nullopt);
    EXPECT_TRUE(store->conversationMessages().isEmpty());
    harness.clock.advance(1s);
    EXPECT_EQ(provider.count("thread"), 1);
}

// The list read back from the cache holds no body; the reader's conversation gets each
// message's stored body from the cache as it opens, before (and without) the provider's
// fetch, and a forward of another list row gets its body the same way.
TEST_F(ConversationsTest, CachedListRowsHoldNoBodyAndOpeningOneShowsTheStoredBody)
{
    MailMessage first = mail(accountA, "b1", 3, true, "tb");
    first.body = QStringLiteral("The first body\nwith two lines");
    first.bodyHTML = QStringLiteral("<p>The <b>first</b> body</p>");
    MailMessage second = mail(accountA, "b2", 2, false, "tb");
    second.body = QStringLiteral("The second body");
    MailMessage other = mail(accountA, "b3", 1, false, "tc");
    other.body = QStringLiteral("Another conversation");
    provider.pages.insert(ScriptedMailProvider::pageKey("inbox", std::nullopt),
                          MailPage{{first, second, other}, std::nullopt});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, false));
    const QList<MailMessage> rows = store->messagesByAccount().value(accountA);
    ASSERT_EQ(idsOf(rows), (QStringList{"b1", "b2", "b3"}));
    for (const MailMessage &row : rows) {
        EXPECT_TRUE(row.bodyDeferred) << row.id.toStdString();
        EXPECT_TRUE(row.body.isEmpty());
        EXPECT_FALSE(row.bodyHTML.has_value());
    }

    open(rows.at(0));
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::conversationMessagesChanged, [&] {
        const QList<MailMessage> &shown = store->conversationMessages();
        return std::none_of(shown.cbegin(), shown.cend(), [](const MailMessage &m) { return m.bodyDeferred; });
    }));
    EXPECT_EQ(store->conversationMessages(), (QList<MailMessage>{second, first}));
    EXPECT_EQ(provider.count("thread"), 0);
    // The list itself still holds no body.
    EXPECT_TRUE(store->messagesByAccount().value(accountA).at(0).bodyDeferred);

    const MailMessage forwarded = pelmar::test::waitFor(store->messageWithBody(rows.at(2)));
    EXPECT_EQ(forwarded, other);
    EXPECT_EQ(provider.count("thread"), 0);
}

TEST_F(ConversationsTest, AnIdentifierTheServerNoLongerHonoursRefreshesTheList)
{
    // The folder was renumbered since it was listed: the provider refuses to open the old
    // number rather than show whichever message holds it now.
    const MailMessage listed = mail(accountA, "imapmsg:SU5CT1g:5", 1);
    setInbox(accountA, {listed});
    const MailMessage now = mail(accountA, "imapmsg:SU5CT1g:1", 2);
    provider.pages.insert(ScriptedMailProvider::pageKey("inbox", std::nullopt), MailPage{{now}, std::nullopt});
    provider.staleIdentifiers = {"thread"};
    open(listed);
    harness.clock.advance(100ms);
    EXPECT_EQ(store->errorMessage(), "The complete conversation could not be loaded: Pelmar could not identify this "
                                     "IMAP message. Refresh the mailbox and try again.");
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::messagesByAccountChanged,
                          [&] { return idsOf(store->messagesByAccount().value(accountA)).contains(now.id); }));
    EXPECT_EQ(provider.calls.filter("mailboxPage"), QStringList{"mailboxPage " + accountA + " inbox -"});

    // Any other failure leaves the list alone.
    provider.failing = {"thread"};
    provider.staleIdentifiers.clear();
    open(now);
    harness.clock.advance(100ms);
    EXPECT_EQ(provider.count("mailboxPage"), 1);
}

} // namespace
} // namespace pelmar::test
