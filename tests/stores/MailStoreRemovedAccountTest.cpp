// An account removed while one of its provider calls is out stays removed: a delivery, a
// scheduled send and a snooze wake-up that finish afterwards write nothing back for it
// (inbox list, contact book, sent count), in memory or in the settings file.
#include "ScriptedMailProvider.h"
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

const QString removed = QStringLiteral("imap:gone@x.example");
const QString kept = QStringLiteral("imap:kept@x.example");

OutgoingMessage outgoing(const QString &subject)
{
    OutgoingMessage message;
    message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.to = QStringLiteral("Ann <ann@example.com>");
    message.subject = subject;
    message.body = QStringLiteral("Hello");
    return message;
}

// Nothing of the removed account, in the store or in what the settings file holds.
void expectNothingOfTheRemovedAccount(const MailStore &store, const UserDefaults &defaults)
{
    // The account list is checked first, then the maps keyed by account, where a late write would
    // create the entry anew.
    for (const MailAccount &account : store.accounts())
        EXPECT_NE(account.id, removed);
    EXPECT_FALSE(store.messagesByAccount().contains(removed));
    EXPECT_FALSE(store.contactsByAccount().contains(removed));
    EXPECT_FALSE(store.sentCountsByAccount().contains(removed));
    const std::optional<QByteArray> contacts = defaults.data(QStringLiteral("mailContacts.v1"));
    // The encoded contacts are searched for the raw account id; having no stored contacts passes
    // too. The text after the check is evaluated only on failure, when contacts is known to hold a
    // value.
    EXPECT_FALSE(contacts && contacts->contains(removed.toUtf8())) << contacts->constData();
}

class RemovedAccountSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A second account remains after the removal, so the store goes on working with a
        // non-empty list.
        harness.storeAccounts({sampleAccount(kept, MailProvider::imap), sampleAccount(removed, MailProvider::imap)});
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(true, s);
        // Messages are sent from the selected account, which makes the one to be removed the
        // sender.
        store->setSelectedAccountID(removed);
        store->setUndoSendDelaySeconds(5);
        // Set before any test body runs, so a send stays out at the provider until the test
        // releases it.
        provider.holdSends = true;
    }

    void removeTheAccount()
    {
        // The removal acts on the current selection, which is therefore set again right before it.
        store->setSelectedAccountID(removed);
        pelmar::test::waitFor(store->removeSelectedAccount());
    }

    // Members are destroyed in reverse order: the store goes before the provider it points to.
    StoreHarness harness;
    ScriptedWriteProvider provider;
    std::unique_ptr<MailStore> store;
};

TEST_F(RemovedAccountSendTest, ADeliveryThatEndsAfterTheRemovalRestoresNoContactsOrSentCount)
{
    // This only queues the message for the undo delay; delivery starts with the pass below, once
    // the five seconds are over.
    ASSERT_TRUE(pelmar::test::waitFor(store->send(outgoing(QStringLiteral("S1")))));
    harness.clock.advance(5s);
    auto delivering = store->deliverDuePendingSends(harness.clock.now());
    // The removal must not start before the send has reached the provider, or the test would cover
    // a send that never began.
    ASSERT_TRUE(provider.waitUntilHeld(1));

    removeTheAccount();
    provider.release();
    pelmar::test::waitFor(std::move(delivering));

    // The message had already left, so the removal does not call it back; it has to go out exactly
    // once.
    EXPECT_EQ(provider.sent.size(), 1);
    expectNothingOfTheRemovedAccount(*store, *harness.defaults);
    // A delivery is normally followed by a refresh of the Sent mailbox. For the removed account
    // that fetch must not be made at all, not just have its result dropped.
    for (const QString &call : provider.calls)
        EXPECT_FALSE(call.startsWith(QStringLiteral("mailboxPage")) && call.endsWith(removed)) << call.toStdString();
}

TEST_F(RemovedAccountSendTest, AScheduledSendThatEndsAfterTheRemovalRestoresNoSentCount)
{
    ASSERT_TRUE(store->schedule(outgoing(QStringLiteral("Later")), harness.clock.now().addingSeconds(10)));
    harness.clock.advance(10s);
    auto sending = store->sendDueScheduledMessages(harness.clock.now());
    ASSERT_TRUE(provider.waitUntilHeld(1));

    removeTheAccount();
    provider.release();
    pelmar::test::waitFor(std::move(sending));

    EXPECT_EQ(provider.sent.size(), 1);
    // The entry must not return to the schedule when its send ends.
    EXPECT_TRUE(store->scheduledMessages().isEmpty());
    expectNothingOfTheRemovedAccount(*store, *harness.defaults);
}

TEST(RemovedAccountSnoozeTest, AWakeUpThatEndsAfterTheRemovalRestoresNoInboxOrContacts)
{
    StoreHarness harness;
    ScriptedMailProvider provider;
    harness.storeAccounts({sampleAccount(kept, MailProvider::imap), sampleAccount(removed, MailProvider::imap)});
    MailStoreServices s = harness.services();
    s.imap = &provider;
    auto store = harness.start(true, s);
    const MailMessage snoozed = sampleMessage(removed, QStringLiteral("m1"), 7.9e8);
    // The wake-up time equals the current time, so the record is due at once without moving the
    // clock.
    store->setSnoozedMessages({SnoozedMessageRecord{snoozed, harness.clock.now()}});
    provider.held = {QStringLiteral("restoreToInbox")};

    auto waking = store->restoreDueSnoozedMessages(harness.clock.now());
    // The provider call is already out when restoreDueSnoozedMessages returns, so no wait is
    // needed before the removal.
    ASSERT_EQ(provider.heldCount(), 1u);
    store->setSelectedAccountID(removed);
    pelmar::test::waitFor(store->removeSelectedAccount());
    // The restore finishes after the account is gone; putting the message back now would create an
    // inbox for it again.
    provider.release();
    pelmar::test::waitFor(std::move(waking));

    expectNothingOfTheRemovedAccount(*store, *harness.defaults);
    EXPECT_TRUE(store->snoozedMessages().isEmpty());
}

} // namespace
