// Conversation loading on the fake clock: shown at once from memory, fetched after the
// 0.1 s pause, stale answers dropped, the 30-thread cache fresh for 120 s.
#include "ReadingTestSupport.h"

#include "services/imap/IMAPMessageMapper.h"

#include <QTest>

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
        store->setSelectedMessageID(MessageKey::of(message));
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

// What an IMAP server reports of one inbox message: the envelope a page lists, and the
// text part the full fetch adds.
IMAPMessageInfo imapInboxMessage(std::uint32_t uid, const QString &subject, const QByteArray &text)
{
    IMAPMessageInfo info;
    info.sequence = uid;
    info.uid = uid;
    info.subject = subject;
    info.date = QStringLiteral("Tue, 5 Mar 2024 10:00:00 +0100");
    info.fromAddresses = {{QStringLiteral("Ann"), QStringLiteral("ann@example.com")}};
    info.fromText = QStringLiteral("Ann <ann@example.com>");
    info.flags = {QStringLiteral("\\Seen")};
    IMAPBodyPart plain;
    plain.section = QStringLiteral("1");
    plain.contentType = QStringLiteral("text/plain");
    plain.encoding = QStringLiteral("7bit");
    plain.data = text;
    IMAPBodyPart html = plain;
    html.section = QStringLiteral("2");
    html.contentType = QStringLiteral("text/html");
    html.data = "<p>" + text + "</p>";
    IMAPBodyPart report;
    report.section = QStringLiteral("3");
    report.contentType = QStringLiteral("application/pdf");
    report.disposition = QStringLiteral("attachment");
    report.encoding = QStringLiteral("base64");
    report.fileName = QStringLiteral("survey.pdf");
    report.size = 2048;
    info.parts = {plain, html, report};
    return info;
}

// A refresh lists the newest messages by their envelopes only; the bodies the cache holds
// for them survive it, so that after a restart a message opens with its body before (and
// without) any answer from the server.
TEST_F(ConversationsTest, ARefreshWithEnvelopesOnlyKeepsTheCachedBodiesForTheNextStart)
{
    const IMAPMessageInfo info = imapInboxMessage(7, QStringLiteral("Quay survey"), "All twelve pylons are sound.");
    const Date now = Date::fromSecondsSinceReferenceDate(800'000'000);
    const MailMessage whole = IMAPMessageMapper::fullMessage(info, QStringLiteral("INBOX"), accountA, now);
    ASSERT_EQ(whole.body, QStringLiteral("All twelve pylons are sound."));
    ASSERT_EQ(whole.attachments.size(), 1);
    run(store->mailCache()->savePage({whole}, accountA, MailboxKind::inbox, true, std::nullopt));

    const MailMessage envelope = IMAPMessageMapper::listMessage(info, QStringLiteral("INBOX"), accountA, now);
    provider.pages.insert(ScriptedMailProvider::pageKey("inbox", std::nullopt), MailPage{{envelope}, std::nullopt});
    run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
    ASSERT_EQ(idsOf(store->messagesByAccount().value(accountA)), QStringList{whole.id});

    // The next start, offline.
    start({sampleAccount(accountA, MailProvider::imap)});
    store->setSelectedAccountID(accountA);
    provider.failing = {"thread"};
    const QList<MailMessage> rows = store->messagesByAccount().value(accountA);
    ASSERT_EQ(idsOf(rows), QStringList{whole.id});
    open(rows.first());
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::conversationMessagesChanged, [&] {
        const QList<MailMessage> &shown = store->conversationMessages();
        return !shown.isEmpty() && !shown.first().bodyDeferred;
    }));
    ASSERT_EQ(store->conversationMessages().size(), 1);
    const MailMessage shown = store->conversationMessages().first();
    EXPECT_EQ(shown.body, whole.body);
    EXPECT_EQ(shown.bodyHTML, whole.bodyHTML);
    EXPECT_EQ(shown.attachments, whole.attachments);
    EXPECT_EQ(shown.subject, whole.subject);
    // A forward of the row gets the same body from the cache.
    EXPECT_EQ(pelmar::test::waitFor(store->messageWithBody(rows.first())).body, whole.body);
    EXPECT_EQ(provider.count("thread"), 0);
}

// A message listed by its envelope that the cache never held, from a page or a search:
// opening it shows the server's whole copy, a forward fetches it; offline neither waits
// for anything, and the reader shows no body.
TEST_F(ConversationsTest, AnEnvelopeTheCacheNeverHeldOpensWithTheServersBody)
{
    const Date now = Date::fromSecondsSinceReferenceDate(800'000'000);
    const QString folder = QStringLiteral("INBOX");
    std::uint32_t uid = 20;
    for (const bool fromSearch : {false, true}) {
        SCOPED_TRACE(fromSearch ? "search" : "page");
        // Three messages: one opened online, one forwarded online, one opened offline.
        QList<IMAPMessageInfo> infos;
        QList<MailMessage> envelopes;
        for (int i = 0; i < 3; ++i, ++uid) {
            infos.append(imapInboxMessage(uid, QStringLiteral("Message %1").arg(uid), "Text of " + QByteArray::number(uid)));
            envelopes.append(IMAPMessageMapper::listMessage(infos.last(), folder, accountA, now));
            provider.threads.insert(envelopes.last().threadID,
                                    {IMAPMessageMapper::fullMessage(infos.last(), folder, accountA, now)});
        }
        QList<MailMessage> rows;
        if (fromSearch) {
            provider.searchResults.insert(accountA, envelopes);
            run(store->searchSelectedMailbox(QStringLiteral("Message")));
            rows = store->searchResults().value_or(QList<MailMessage>{});
        } else {
            provider.pages.insert(ScriptedMailProvider::pageKey("inbox", std::nullopt), MailPage{envelopes, std::nullopt});
            run(store->refreshMailbox(accountA, MailboxKind::inbox, true));
            rows = store->messagesByAccount().value(accountA);
        }
        ASSERT_EQ(rows.size(), 3);
        provider.failing.clear();

        const MailMessage whole = provider.threads.value(rows.at(0).threadID).first();
        open(rows.at(0));
        harness.clock.advance(100ms);
        ASSERT_TRUE(waitUntil(store.get(), &MailStore::conversationMessagesChanged,
                              [&] { return store->conversationMessages() == QList<MailMessage>{whole}; }));
        EXPECT_FALSE(store->isLoadingConversation());

        const MailMessage forwarded = provider.threads.value(rows.at(1).threadID).first();
        EXPECT_EQ(pelmar::test::waitFor(store->messageWithBody(rows.at(1))), forwarded);

        provider.failing = {"thread"};
        const qsizetype asked = provider.count("thread");
        open(rows.at(2));
        harness.clock.advance(100ms);
        ASSERT_TRUE(waitUntil(store.get(), &MailStore::isLoadingConversationChanged,
                              [&] { return !store->isLoadingConversation(); }));
        ASSERT_EQ(idsOf(store->conversationMessages()), QStringList{rows.at(2).id});
        EXPECT_TRUE(store->conversationMessages().first().body.isEmpty());
        EXPECT_TRUE(pelmar::test::waitFor(store->messageWithBody(rows.at(2))).body.isEmpty());
        EXPECT_EQ(provider.count("thread"), asked + 2);
        store->setErrorMessage(std::nullopt);
    }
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

TEST_F(ConversationsTest, ALeftConversationKeepsItsBodiesPackedAndShowsThemExactlyOnReturn)
{
    QString html = QStringLiteral("<table>");
    for (int i = 0; i < 300; ++i)
        html += QStringLiteral("<tr><td style=\"padding:24px\">Story %1</td></tr>").arg(i);
    MailMessage newsletter = mail(accountA, "p1", 1, false, "tp");
    newsletter.body = QStringLiteral("Stories of the week");
    newsletter.bodyHTML = html + QStringLiteral("</table>");
    MailMessage reply = mail(accountA, "p2", 2, true, "tp");
    reply.body = QStringLiteral("Grüße aus 東京 😀\r\n\tbis bald");
    reply.bodyHTML.reset();
    MailMessage emptyMarkup = mail(accountA, "p3", 3, false, "tp");
    emptyMarkup.body = QStringLiteral("plain");
    emptyMarkup.bodyHTML = QString(QLatin1String(""));
    MailMessage broken = mail(accountA, "p4", 4, false, "tp");
    broken.body = QStringLiteral("cut ") + QChar(0xDC00);
    const QList<MailMessage> thread = {newsletter, reply, emptyMarkup, broken};
    provider.threads.insert("tp", thread);
    const MailMessage elsewhere = mail(accountA, "q1", 5, false, "tq");
    provider.threads.insert("tq", {elsewhere});
    const QString key = accountA + "|tp";

    open(newsletter);
    harness.clock.advance(100ms);
    ASSERT_EQ(store->conversationMessages(), thread);
    // Once packed, the cache's own copies hold no text; the one without an exact UTF-8
    // form keeps its own; the reader's copies are untouched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->fullConversationCache().value(key).first.at(0).body.isEmpty(); }, 20000));
    const QList<MailMessage> held = store->fullConversationCache().value(key).first;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(held.at(i).body.isEmpty()) << i;
        EXPECT_FALSE(held.at(i).bodyHTML.has_value()) << i;
    }
    EXPECT_EQ(held.at(3).body, broken.body);
    EXPECT_EQ(store->conversationMessages(), thread);

    // A read mark on a packed copy, a visit elsewhere, and the return: shown at once with
    // every body as fetched and the new flag, no second fetch.
    store->updateUnreadState(false, reply.id, accountA);
    open(elsewhere);
    harness.clock.advance(100ms);
    open(newsletter);
    QList<MailMessage> expected = thread;
    expected[1].isUnread = false;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const MailMessage &a, const MailMessage &b) { return a.receivedAt < b.receivedAt; });
    EXPECT_EQ(store->conversationMessages(), expected);
    harness.clock.advance(100ms);
    EXPECT_EQ(provider.count("thread"), 2);

    // Forwarding a listed copy finds its body in the packed conversation.
    MailMessage listed = reply;
    listed.body.clear();
    EXPECT_EQ(pelmar::test::waitFor(store->messageWithBody(listed)).body, reply.body);
    EXPECT_EQ(provider.count("thread"), 2);
}

} // namespace
} // namespace pelmar::test
