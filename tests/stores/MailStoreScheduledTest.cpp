// Tests of scheduled sends and follow-up reminders: the future-time rule, due and not due,
// order, failures kept for the next pass, the list saved after each sent message.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include <QRegularExpression>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

const QString accountID = QStringLiteral("imap:me@x.example");

OutgoingMessage outgoing(const QString &subject)
{
    OutgoingMessage message;
    message.to = QStringLiteral("ann@example.com");
    message.subject = subject;
    message.body = QStringLiteral("Later");
    return message;
}

class MailStoreScheduledTest : public ::testing::Test
{
protected:
    StoreHarness harness;
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;

    void SetUp() override
    {
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(false, s);
        store->setAccounts({sampleAccount(accountID, MailProvider::imap)});
        store->setSelectedAccountID(accountID);
    }

    // Counted from the fake clock at the moment of the call: once the clock has advanced, the same
    // argument gives a later time.
    Date in(double seconds) const { return harness.clock.now().addingSeconds(seconds); }
    // The space in the pattern limits the match to send calls, leaving out the page fetches that
    // follow them.
    QStringList sends() const { return provider.calls.filter(QRegularExpression(QStringLiteral("^send "))); }
    QList<ScheduledMessage> saved() const
    {
        // Read straight from the settings, not from the store, so a test can tell what was saved
        // from what is in memory. An absent key counts as an empty list, so a test that must tell
        // the two apart looks at the data itself.
        const auto data = harness.defaults->data(QStringLiteral("scheduledMessages.v1"));
        return data ? json::decode<QList<ScheduledMessage>>(*data) : QList<ScheduledMessage>();
    }
    void pass() { pelmar::test::waitFor(store->sendDueScheduledMessages(harness.clock.now())); }
};

TEST_F(MailStoreScheduledTest, OnlyAFutureTimeIsAccepted)
{
    // An open composer shows both outcomes: a refused message leaves it open for correction, an
    // accepted one closes it.
    store->setComposeMode(ComposeMode::new_());
    // The current time itself is refused; a send time has to be strictly later.
    EXPECT_FALSE(store->schedule(outgoing(QStringLiteral("Now")), in(0)));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Choose a future time for scheduled delivery."));
    EXPECT_TRUE(store->scheduledMessages().isEmpty());
    EXPECT_TRUE(store->composeMode());

    EXPECT_TRUE(store->schedule(outgoing(QStringLiteral("Soon")), in(1)));
    EXPECT_FALSE(store->composeMode());
    ASSERT_EQ(saved().size(), 1);
    EXPECT_EQ(saved().first().sendAt, in(1));

    store->setSelectedAccountID(std::nullopt);
    // Cleared so that the text checked below comes from this call. With no account selected, a
    // time 60 seconds ahead is refused as well, with the same message.
    store->setErrorMessage(std::nullopt);
    EXPECT_FALSE(store->schedule(outgoing(QStringLiteral("Nobody")), in(60)));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Choose a future time for scheduled delivery."));
}

TEST_F(MailStoreScheduledTest, DueMessagesGoInScheduleOrderAndTheRestWait)
{
    // Scheduled first but due last, so sending simply from the front of the list would fail the
    // test.
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Later")), in(600)));
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("First")), in(120)));
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Second")), in(120)));
    harness.clock.advance(119s);
    pass();
    EXPECT_TRUE(sends().isEmpty());
    // 119 and 1 make exactly 120 seconds: a message is due at its time, not just after it.
    harness.clock.advance(1s);
    pass();
    // Both were due at the same moment, so the order in which they were scheduled decides.
    EXPECT_EQ(sends(), (QStringList{QStringLiteral("send First ") + accountID, QStringLiteral("send Second ") + accountID}));
    ASSERT_EQ(store->scheduledMessages().size(), 1);
    EXPECT_EQ(store->scheduledMessages().first().message.subject, QStringLiteral("Later"));
    EXPECT_EQ(saved(), store->scheduledMessages());
    // The Sent mailbox of the account is refreshed after each delivery.
    EXPECT_EQ(provider.count(QStringLiteral("mailboxPage sent")), 2);
}

TEST_F(MailStoreScheduledTest, ASentScheduledMessageOfAnAccountWithoutASentTotalWritesNoCount)
{
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Due")), in(10)));
    harness.clock.advance(10s);
    pass();
    EXPECT_EQ(sends().size(), 1);
    EXPECT_FALSE(store->sentCountsByAccount().contains(accountID));
}

TEST_F(MailStoreScheduledTest, AFailureStaysScheduledAndIsTriedAgainAtEveryPassWhileAMissingAccountIsSkippedQuietly)
{
    // Scripts a refusal for the Flaky message alone.
    provider.failing.insert(QStringLiteral("send Flaky"));
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Flaky")), in(10)));
    // An id that is not among the store's accounts. Scheduling accepts it, and the account is
    // looked up when the message comes due.
    store->setSelectedAccountID(QStringLiteral("imap:gone@x.example"));
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Orphan")), in(10)));
    harness.clock.advance(10s);
    for (int i = 0; i < 2; ++i) {
        // Cleared before each pass, so the second check proves a second failure and not a leftover
        // text.
        store->setErrorMessage(std::nullopt);
        pass();
        EXPECT_EQ(store->errorMessage(),
                  QStringLiteral("A scheduled message could not be sent: The server refused the message."));
    }
    // Two passes, two attempts for Flaky and none for Orphan, which never reaches the provider.
    EXPECT_EQ(sends().size(), 2);
    // Neither message is dropped: the refused one and the one without an account both remain, in
    // memory and in the settings.
    EXPECT_EQ(store->scheduledMessages().size(), 2);
    EXPECT_EQ(saved().size(), 2);
}

TEST_F(MailStoreScheduledTest, TheListIsSavedAfterEachSentMessageAndTwoPassesNeverSendOneMessageTwice)
{
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("A")), in(10)));
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("B")), in(10)));
    harness.clock.advance(10s);
    provider.holdSends = true;
    auto first = store->sendDueScheduledMessages(harness.clock.now());
    // One held send although two messages are due: a pass waits for each send before it starts the
    // next.
    ASSERT_EQ(provider.heldSends, 1);
    // A second pass (a second loop) while A is out skips A and waits on B.
    auto second = store->sendDueScheduledMessages(harness.clock.now());
    ASSERT_EQ(provider.heldSends, 2);
    // Switched off before the release, so that a send started afterwards would go straight through
    // and not wait for another release.
    provider.holdSends = false;
    provider.release();
    pelmar::test::waitFor(std::move(first));
    pelmar::test::waitFor(std::move(second));
    // One send each: when the first pass goes on after A, it must notice that the second has
    // already taken B.
    EXPECT_EQ(sends(), (QStringList{QStringLiteral("send A ") + accountID, QStringLiteral("send B ") + accountID}));
    EXPECT_TRUE(store->scheduledMessages().isEmpty());
    EXPECT_TRUE(saved().isEmpty());
}

// The background loop runs a pass right after start-up and then on every tick; a pass with
// nothing due has nothing to save and must not rewrite the settings file on the GUI thread.
TEST_F(MailStoreScheduledTest, APassWithNothingDueWritesNothing)
{
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Later")), in(60)));
    // With the saved list removed, any write during the pass would bring the key back and be seen.
    harness.defaults->remove(QStringLiteral("scheduledMessages.v1"));
    pass();
    EXPECT_FALSE(harness.defaults->data(QStringLiteral("scheduledMessages.v1")).has_value());
    EXPECT_TRUE(sends().isEmpty());
    harness.clock.advance(60s);
    pass();
    EXPECT_EQ(sends().size(), 1);
    EXPECT_TRUE(saved().isEmpty());
    // An empty list was saved, not nothing: saved() returns an empty list in both cases, so the
    // key itself is checked.
    EXPECT_TRUE(harness.defaults->data(QStringLiteral("scheduledMessages.v1")).has_value());
}

TEST_F(MailStoreScheduledTest, RemindersReplaceEachOtherAndAreEachPostedOnceWhenDue)
{
    const MailMessage first = sampleMessage(accountID, QStringLiteral("m1"), 7.9e8);
    const MailMessage second = sampleMessage(accountID, QStringLiteral("m2"), 7.9e8);
    store->setMessagesByAccount({{accountID, {first, second}}});

    store->remindAboutSelectedMessage(in(10)); // nothing selected
    EXPECT_TRUE(store->followUpReminders().isEmpty());

    store->setSelectedMailbox(MailboxKind::inbox);
    store->setSelectedMessageID(MessageKey{accountID, QStringLiteral("m1")});
    store->remindAboutSelectedMessage(in(100));
    // A second reminder for m1 replaces the first, moving it from 100 to 50 seconds, so two
    // reminders remain and not three.
    store->remindAboutSelectedMessage(in(50));
    store->setSelectedMessageID(MessageKey{accountID, QStringLiteral("m2")});
    store->remindAboutSelectedMessage(in(20));
    ASSERT_EQ(store->followUpReminders().size(), 2);
    // m2 is due at 20 seconds and stands ahead of m1 at 50, though it was set last.
    EXPECT_EQ(store->followUpReminders().first().message.id, QStringLiteral("m2"));
    EXPECT_EQ(store->followUpReminders().last().remindAt, in(50));

    // Created after the reminders were set, so it counts only what the deliveries write.
    QSignalSpy written(harness.defaults.get(), &UserDefaults::changed);
    // Ten seconds ahead is before both reminders, so nothing is posted and nothing may be saved.
    store->deliverDueFollowUpReminders(in(10));
    EXPECT_EQ(written.count(), 0);
    // The time passed in decides what is due; the clock itself has not moved. At 60 seconds both
    // are due, and they are posted in the order of their times.
    store->deliverDueFollowUpReminders(in(60));
    ASSERT_EQ(harness.notifier.posted.size(), 2);
    EXPECT_EQ(harness.notifier.posted.at(0).identifier, QStringLiteral("follow-up-") + accountID + QStringLiteral("-m2"));
    EXPECT_EQ(harness.notifier.posted.at(1).identifier, QStringLiteral("follow-up-") + accountID + QStringLiteral("-m1"));
    EXPECT_TRUE(store->followUpReminders().isEmpty());
    // A posted reminder leaves the list, so a much later pass finds nothing to post again.
    store->deliverDueFollowUpReminders(in(600));
    EXPECT_EQ(harness.notifier.posted.size(), 2);
}

} // namespace
