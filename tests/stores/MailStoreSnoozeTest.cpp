// Tests of snoozing: archived at the provider, one saved record per message, out of the
// inbox, and back in it after the wake-up; the key goes when the list empties.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Drives snoozeSelected and restoreDueSnoozedMessages on a store whose IMAP service is a scripted
// provider that logs its calls and refuses those named in its failing set. The fixture's tests
// fill the lists, select messages and snooze them, then compare the provider's log, the records in
// memory and the copy saved in the defaults. Wake-ups are run by passing the due moment by hand,
// so no test waits for real time. The last test builds its own store with a cache, because the
// fixture starts without one.
const QString I = QStringLiteral("imap:i@example.com");
const QString J = QStringLiteral("imap:j@example.com");

class SnoozeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(false, s);
        MailAccount demo = sampleAccount(QStringLiteral("demo@pelmar.app"));
        demo.isDemo = true;
        store->setAccounts({sampleAccount(I, MailProvider::imap), sampleAccount(J, MailProvider::imap), demo});
        // Two accounts hold a message called m1, so a record matched by message id alone would mix
        // them up.
        store->setMessagesByAccount({{I, {sampleMessage(I, QStringLiteral("m1"), 7.9e8),
                                          sampleMessage(I, QStringLiteral("m2"), 7.8e8)}},
                                     {J, {sampleMessage(J, QStringLiteral("m1"), 7.9e8)}},
                                     {demo.id, {sampleMessage(demo.id, QStringLiteral("d1"), 7.9e8)}}});
    }

    // Sets all that snoozeSelected works from here: account, mailbox, focused message and selected
    // set. ids must not be empty, since its first entry becomes the focused message.
    void select(const QString &accountID, const QStringList &ids, MailboxKind mailbox = MailboxKind::inbox)
    {
        store->setSelectedAccountID(accountID);
        store->setSelectedMailbox(mailbox);
        store->setSelectedMessageID(MessageKey{accountID, ids.first()});
        store->setSelectedMessageIDs(keysOf(accountID, QSet<QString>(ids.cbegin(), ids.cend())));
    }
    Date in(double seconds) const { return harness.clock.now().addingSeconds(seconds); }
    // A missing key reads as an empty list, so this cannot tell a removed key from a saved empty
    // list; the wake-up test therefore checks the key itself too.
    QList<SnoozedMessageRecord> saved() const
    {
        const auto data = harness.defaults->data(QStringLiteral("snoozedMessages.v1"));
        return data ? json::decode<QList<SnoozedMessageRecord>>(*data) : QList<SnoozedMessageRecord>();
    }

    // Members are destroyed in reverse order, so the store goes before the provider it was given a
    // pointer to.
    StoreHarness harness;
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;
};

TEST_F(SnoozeTest, SnoozedMessagesLeaveTheInboxAndWakeBackIntoIt)
{
    select(I, {QStringLiteral("m1"), QStringLiteral("m2")});
    provider.failing.insert(QStringLiteral("archive m2"));
    pelmar::test::waitFor(store->snoozeSelected(in(3600)));
    // Both calls are logged: the refusal of m2 neither stops m1 from being snoozed nor takes m2
    // out of the inbox.
    EXPECT_EQ(provider.calls, (QStringList{QStringLiteral("archive m1 ") + I, QStringLiteral("archive m2 ") + I}));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("The server refused archive m2."));
    ASSERT_EQ(store->snoozedMessages().size(), 1);
    EXPECT_EQ(saved(), store->snoozedMessages());
    ASSERT_EQ(store->messagesByAccount().value(I).size(), 1);
    EXPECT_EQ(store->messagesByAccount().value(I).first().id, QStringLiteral("m2"));
    EXPECT_FALSE(store->isLoading());

    // The wake time itself counts as due: a record set for 3600 seconds stays at 3599 and is
    // restored at 3600.
    pelmar::test::waitFor(store->restoreDueSnoozedMessages(in(3599)));
    EXPECT_EQ(store->snoozedMessages().size(), 1);
    pelmar::test::waitFor(store->restoreDueSnoozedMessages(in(3600)));
    EXPECT_TRUE(store->snoozedMessages().isEmpty());
    EXPECT_EQ(store->messagesByAccount().value(I).first().id, QStringLiteral("m1"));
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("snoozedMessages.v1")));
}

TEST_F(SnoozeTest, ASecondSnoozeReplacesTheRecordAndAccountsKeepTheirOwnRecords)
{
    select(I, {QStringLiteral("m1")});
    pelmar::test::waitFor(store->snoozeSelected(in(100)));
    select(J, {QStringLiteral("m1")});
    pelmar::test::waitFor(store->snoozeSelected(in(200)));
    EXPECT_EQ(store->snoozedMessages().size(), 2);

    // The same message snoozed again (it came back meanwhile) keeps one record, at the end.
    store->setMessagesByAccount({{I, {sampleMessage(I, QStringLiteral("m1"), 7.9e8)}}});
    // The assignment above replaced the whole map, so J has no list any more, yet its record must
    // survive the next snooze.
    select(I, {QStringLiteral("m1")});
    pelmar::test::waitFor(store->snoozeSelected(in(300)));
    ASSERT_EQ(store->snoozedMessages().size(), 2);
    // The order was I (100), J (200). The new snooze drops I's old record and appends one, giving
    // J (200), I (300); replacing in place would leave J last.
    EXPECT_EQ(store->snoozedMessages().last().message.accountID, I);
    EXPECT_EQ(store->snoozedMessages().last().wakeDate, in(300));
}

TEST_F(SnoozeTest, OnlyTheInboxSnoozesAndDemoMailNeedsNoProvider)
{
    // The selected key names a message that is in the inbox list, so only the chosen mailbox can
    // keep it from being snoozed.
    select(I, {QStringLiteral("m1")}, MailboxKind::archive);
    pelmar::test::waitFor(store->snoozeSelected(in(100)));
    EXPECT_TRUE(store->snoozedMessages().isEmpty());

    select(QStringLiteral("demo@pelmar.app"), {QStringLiteral("d1")});
    pelmar::test::waitFor(store->snoozeSelected(in(100)));
    EXPECT_TRUE(provider.calls.isEmpty());
    EXPECT_EQ(store->snoozedMessages().size(), 1);
    EXPECT_TRUE(store->messagesByAccount().value(QStringLiteral("demo@pelmar.app")).isEmpty());
}

// A list row read from the cache holds no body; its snoozed record keeps the whole message,
// read from the cache before the archive takes the cached row.
TEST(SnoozeFromTheCache, TheRecordOfACachedListRowKeepsTheBody)
{
    StoreHarness harness;
    ScriptedWriteProvider provider;
    harness.storeAccounts({sampleAccount(I, MailProvider::imap)});
    MailStoreServices s = harness.services();
    s.imap = &provider;
    auto store = harness.start(true, s);
    ASSERT_NE(store->mailCache(), nullptr);
    MailMessage whole = sampleMessage(I, QStringLiteral("m1"), 7.9e8);
    whole.body = QStringLiteral("The body the list leaves in the cache");
    whole.bodyHTML = QStringLiteral("<p>The body</p>");
    // The whole message has to be in the cache before the list is cut down to its listed form, as
    // the cache is then the only place the store can find the body.
    pelmar::test::waitFor(store->mailCache()->savePage({whole}, I, MailboxKind::inbox, true, std::nullopt));
    store->setMessagesByAccount({{I, {listed(whole)}}});
    store->setSelectedAccountID(I);
    store->setIsUnifiedInboxSelected(false);
    store->setSelectedMailbox(MailboxKind::inbox);
    store->setSelectedMessageID(MessageKey::of(whole));
    store->setSelectedMessageIDs({MessageKey::of(whole)});

    pelmar::test::waitFor(store->snoozeSelected(harness.clock.now().addingSeconds(3600)));
    ASSERT_EQ(store->snoozedMessages().size(), 1);
    // Comparing with the whole message, not the listed one, makes a record built from the selected
    // row fail.
    EXPECT_EQ(store->snoozedMessages().first().message, whole);
    const auto data = harness.defaults->data(QStringLiteral("snoozedMessages.v1"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(json::decode<QList<SnoozedMessageRecord>>(*data).first().message, whole);
}

} // namespace
