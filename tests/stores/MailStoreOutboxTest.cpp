// Tests of sending with an undo hold: the queue on the fake clock, delivery exactly once
// across undo, discard, retry, failures and restarts, and undo into a rich-text draft.
#include "ScriptedWriteProvider.h"
#include "StoreTestSupport.h"

#include "support/richtext/RtfReader.h"

#include <QDir>
#include <QTest>
#include <QRegularExpression>
#include <QTextDocument>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

const QString accountID = QStringLiteral("imap:me@x.example");

// Each call makes a new delivery ID, so two messages are never the same delivery. Tests tell sends
// apart by subject, in queue() and in the provider's call log, so subjects within one test should
// differ.
OutgoingMessage outgoing(const QString &subject)
{
    OutgoingMessage message;
    message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.to = QStringLiteral("Ann <ann@example.com>");
    message.cc = QStringLiteral("Cid <cid@example.com>");
    message.subject = subject;
    message.body = QStringLiteral("Hello there");
    return message;
}

// Runs a store over the harness's files and fake clock with a scripted provider. Tests queue a
// send, advance the clock past the 5 s hold and run a delivery pass, then compare the store's
// list, the queue file and the provider's calls.
class MailStoreOutboxTest : public ::testing::Test
{
protected:
    StoreHarness harness;
    ScriptedWriteProvider provider;
    // Declared last, so it is destroyed first, before the provider and the harness whose services
    // it was given.
    std::unique_ptr<MailStore> store;

    // The provider belongs to the test and not to the store, so its call log carries on across
    // restart() and shows a send repeated by a second store.
    MailStoreServices services()
    {
        MailStoreServices s = harness.services();
        s.imap = &provider;
        return s;
    }

    // The account has to be stored before the store starts, because restart() selects it at once.
    void SetUp() override
    {
        harness.storeAccounts({sampleAccount(accountID, MailProvider::imap)});
        restart();
    }

    // Stands in for a new process: the old store is gone before the next one starts over the same
    // files. The clock is left alone, so a held send keeps the rest of its delay. Account and
    // delay are set again for the sends that follow.
    void restart()
    {
        store.reset();
        store = harness.start(true, services());
        store->setSelectedAccountID(accountID);
        store->setUndoSendDelaySeconds(5);
    }

    // Every write queued so far has reached the file once this returns.
    QList<PendingSend> onDisk()
    {
        EXPECT_TRUE(pelmar::test::waitFor(store->persistPendingSends()));
        // Read from the file and not taken from the store's list, so a change that stayed in
        // memory shows up as a difference.
        return store->pendingSendPersistence().load();
    }

    // Entries read "send", subject, account ID. The anchored pattern with its space picks only
    // entries that begin with that word, in call order.
    QStringList sends() const { return provider.calls.filter(QRegularExpression(QStringLiteral("^send "))); }

    // Runs one delivery pass at the present fake time and waits for its end. It does not move the
    // clock, so a newly queued send needs an advance of 5 s first.
    void pass() { pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now())); }

    // A send the loop picked up reaches the provider only once its in-flight mark is
    // written: wait (bounded) until the queue has emptied.
    bool waitUntilQueueEmpty()
    {
        while (!store->pendingSends().isEmpty()) {
            // A new spy for each round: one change may remove only one of several sends, so the
            // list is checked again after it. The 20 s limit is for each change, not for the whole
            // wait.
            QSignalSpy changed(store.get(), &MailStore::pendingSendsChanged);
            if (!changed.wait(20000))
                return false;
        }
        return true;
    }

    // Returns a copy of the entry as it was queued. Later changes, such as an error or an
    // in-flight mark, do not reach that copy, yet tests pass it back to undo, retry and discard.
    PendingSend queue(const QString &subject)
    {
        EXPECT_TRUE(pelmar::test::waitFor(store->send(outgoing(subject))));
        for (const PendingSend &p : store->pendingSends()) {
            if (p.message.subject == subject)
                return p;
        }
        ADD_FAILURE() << "not queued";
        return {};
    }
};

TEST_F(MailStoreOutboxTest, HeldForTheDelayThenDeliveredByTheQueueExactlyOnce)
{
    // Opens the composer first, so that its being closed by the send can be seen.
    store->setComposeMode(ComposeMode::new_());
    const PendingSend pending = queue(QStringLiteral("S1"));
    EXPECT_FALSE(store->composeMode());
    EXPECT_EQ(pending.sendAt, harness.clock.now().addingSeconds(5));
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk().first(), pending);

    StopSource stop;
    // Runs beside the test instead of being waited for, since the queue loop goes on until its
    // token is stopped.
    startTask(store->runPendingSendQueue(stop.token()));
    // 4750 ms is just short of the 5 s hold, and the next 250 ms complete it exactly, so a send
    // that is early by one such step is caught.
    harness.clock.advance(4750ms);
    EXPECT_EQ(provider.count(QStringLiteral("send")), 0);
    harness.clock.advance(250ms);
    ASSERT_TRUE(waitUntilQueueEmpty());
    EXPECT_EQ(sends(), QStringList{QStringLiteral("send S1 ") + accountID});
    EXPECT_TRUE(onDisk().isEmpty());
    // The Sent mailbox is refreshed at once and 3 s later.
    EXPECT_EQ(provider.count(QStringLiteral("mailboxPage sent")), 1);
    // Only To recipients are learned.
    const QList<MailContact> contacts = store->contacts(accountID);
    // The message also names Cid in Cc, so a size of 1 shows that address was left out.
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts.first().email, QStringLiteral("ann@example.com"));

    harness.clock.advance(10s);
    // The 3 s wait starts only once the first refresh has finished, which a slow
    // (sanitizer) build may reach after the advance above: step on until it comes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The condition also drives the clock: each failed poll moves it by 250 ms, so once
            // the 3 s wait has begun, 12 polls are enough to end it.
            if (provider.count(QStringLiteral("mailboxPage sent")) >= 2)
                return true;
            harness.clock.advance(250ms);
            return false;
        },
        10000));
    // Checked after well over 10 s of fake time: the loop kept running and neither sent again nor
    // refreshed a third time.
    EXPECT_EQ(provider.count(QStringLiteral("send")), 1);
    EXPECT_EQ(provider.count(QStringLiteral("mailboxPage sent")), 2);
    // Tells the loop to end before the fixture destroys the store it works on.
    stop.requestStop();
}

TEST_F(MailStoreOutboxTest, ADeliveryOfAnAccountWithoutASentTotalWritesNoCount)
{
    // Sends counted from nothing are not the Sent mailbox's total.
    queue(QStringLiteral("S1"));
    queue(QStringLiteral("S2"));
    harness.clock.advance(5s);
    pass();
    EXPECT_EQ(sends().size(), 2);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    // Tests for the key and not for a value: a stored 2, one for each delivery, would pass for a
    // real total.
    EXPECT_FALSE(store->sentCountsByAccount().contains(accountID));
}

TEST_F(MailStoreOutboxTest, ADeliveryWhoseSentCopyWasNotKeptSaysSoOnceAndIsNotRetried)
{
    const QString notice = QStringLiteral("The message was delivered, but no copy was kept because Pelmar found no "
                                          "Sent folder on this account's mail server.");
    // The provider accepts the message but reports this text with it. The delivery still counts as
    // done: the entry leaves the list and the file, and the text is shown as the error message.
    provider.deliveryNotice = notice;
    queue(QStringLiteral("S1"));
    harness.clock.advance(5s);
    pass();
    EXPECT_EQ(store->errorMessage(), notice);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
    // Cleared so that a second showing of the notice by the later pass would be noticed.
    store->setErrorMessage(std::nullopt);
    harness.clock.advance(10s);
    pass();
    EXPECT_EQ(sends().size(), 1);
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(MailStoreOutboxTest, UndoDuringDeliveryDoesNothingAndADiscardDuringAnEarlierSendStopsTheLaterOne)
{
    const PendingSend first = queue(QStringLiteral("S1"));
    const PendingSend second = queue(QStringLiteral("S2"));
    harness.clock.advance(5s);
    // Parks the provider's call for S1, so that what follows happens in the middle of a pass for
    // which both sends are due.
    provider.holdSends = true;
    auto running = store->deliverDuePendingSends(harness.clock.now());
    ASSERT_TRUE(provider.waitUntilHeld(1));
    EXPECT_TRUE(store->isDeliveringPendingSend(first.id));

    pelmar::test::waitFor(store->undoPendingSend(first));
    // Both entries are still there and no composer opened: once the provider has the message, undo
    // must not turn it into a draft, or the user could send it twice.
    EXPECT_EQ(store->pendingSends().size(), 2);
    EXPECT_FALSE(store->composeMode());
    // S2 is due in the same running pass but has not reached the provider, so discarding it still
    // works. The pass therefore cannot rely on a list of due sends taken at its start.
    pelmar::test::waitFor(store->discardPendingSend(second));
    // A second pass while the first send is out leaves it alone.
    pass();
    EXPECT_EQ(provider.count(QStringLiteral("send S1")), 1);

    // Turned off before the release, so that a wrongly delivered S2 would be recorded and fail the
    // check below instead of being held and hanging the test.
    provider.holdSends = false;
    provider.release();
    pelmar::test::waitFor(std::move(running));
    EXPECT_EQ(sends(), QStringList{QStringLiteral("send S1 ") + accountID});
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(MailStoreOutboxTest, AFailedDeliveryKeepsItsErrorUntilRetriedAndTheRetryDeliversIt)
{
    // Makes the provider refuse this one send until the set is cleared below.
    provider.failing.insert(QStringLiteral("send S1"));
    const PendingSend pending = queue(QStringLiteral("S1"));
    harness.clock.advance(5s);
    pass();
    ASSERT_EQ(store->pendingSends().size(), 1);
    EXPECT_EQ(store->pendingSends().first().deliveryError, QStringLiteral("The server refused the message."));
    // The entry stores the bare reason, while the store's message puts a sentence opening in front
    // of it.
    EXPECT_EQ(store->errorMessage(), QStringLiteral("A message could not be sent: The server refused the message."));
    EXPECT_EQ(onDisk().first().deliveryError, QStringLiteral("The server refused the message."));
    EXPECT_FALSE(store->isDeliveringPendingSend(pending.id));

    // The send time is long past after an hour, so it is the stored error that keeps the entry out
    // of the pass.
    harness.clock.advance(1h);
    pass();
    EXPECT_EQ(provider.count(QStringLiteral("send")), 1);

    provider.failing.clear();
    // The copy passed in dates from before the failure and has no error, yet the queued entry is
    // the one reset. Its send time becomes the present, so the next pass takes it without a clock
    // advance.
    pelmar::test::waitFor(store->retryPendingSend(pending));
    EXPECT_FALSE(store->pendingSends().first().deliveryError);
    EXPECT_EQ(store->pendingSends().first().sendAt, harness.clock.now());
    EXPECT_FALSE(onDisk().first().deliveryError);
    pass();
    EXPECT_EQ(provider.count(QStringLiteral("send")), 2);
    EXPECT_TRUE(store->pendingSends().isEmpty());
}

TEST_F(MailStoreOutboxTest, ASendWhoseAccountIsGoneFailsQuietlyWithoutTheProvider)
{
    queue(QStringLiteral("S1"));
    store->setAccounts({});
    // Cleared after the accounts change, so the last check sees only what the delivery pass itself
    // does.
    store->setErrorMessage(std::nullopt);
    harness.clock.advance(5s);
    pass();
    EXPECT_TRUE(provider.calls.isEmpty());
    // The reason is kept on the entry alone. Unlike a refusal by the server, a missing account
    // sets no store message.
    EXPECT_EQ(store->pendingSends().first().deliveryError,
              QStringLiteral("The email account for this message is unavailable."));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(MailStoreOutboxTest, SendingNeedsARealSelectedAccountAndAWrittenQueue)
{
    store->setSelectedAccountID(std::nullopt);
    // With no account selected the send is turned down without a message; the demo account below
    // is turned down with one.
    EXPECT_FALSE(pelmar::test::waitFor(store->send(outgoing(QStringLiteral("S")))));
    EXPECT_FALSE(store->errorMessage());

    MailAccount demo = sampleAccount(QStringLiteral("demo@pelmar.app"));
    demo.isDemo = true;
    store->setAccounts({demo, sampleAccount(accountID, MailProvider::imap)});
    store->setSelectedAccountID(demo.id);
    EXPECT_FALSE(pelmar::test::waitFor(store->send(outgoing(QStringLiteral("S")))));
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Demo messages are read-only. Add an email account to send mail."));

    // A folder where the file should be makes every write fail: the send is taken back.
    store->setSelectedAccountID(accountID);
    store->setComposeMode(ComposeMode::new_());
    // Creates a directory at the exact path of the queue file.
    ASSERT_TRUE(QDir().mkpath(store->pendingSendPersistence().fileURL.toLocalFile()));
    EXPECT_FALSE(pelmar::test::waitFor(store->send(outgoing(QStringLiteral("S")))));
    EXPECT_TRUE(store->pendingSends().isEmpty());
    // The composer stays open after the failed write, so the user still has the text that was not
    // queued.
    EXPECT_TRUE(store->composeMode());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Pelmar could not save the pending message securely: ")));
}

TEST_F(MailStoreOutboxTest, UndoTurnsTheSendIntoADraftWithTheHTMLBodyAsRichText)
{
    OutgoingMessage message = outgoing(QStringLiteral("Re: plans"));
    // An empty Cc has to come back as no value in the draft, not as an empty string.
    message.cc.clear();
    message.bodyHTML = QStringLiteral("<p>Hello <b>there</b></p>");
    message.threadID = QStringLiteral("t1");
    message.inReplyTo = QStringLiteral("<m1@example.com>");
    ASSERT_TRUE(pelmar::test::waitFor(store->send(message)));
    const PendingSend pending = store->pendingSends().first();
    // Deselected so that the check below can show undo selecting the sending account again.
    store->setSelectedAccountID(std::nullopt);

    pelmar::test::waitFor(store->undoPendingSend(pending));
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
    ASSERT_EQ(store->drafts().size(), 1);
    const MailDraft draft = store->drafts().first();
    // The message was given no kind, so the draft's kind must be worked out from what it carries:
    // the thread, the replied-to ID and the subject.
    EXPECT_EQ(draft.kind, MailDraftKind::reply);
    EXPECT_FALSE(draft.cc);
    EXPECT_FALSE(draft.bcc);
    EXPECT_EQ(draft.threadID, QStringLiteral("t1"));
    EXPECT_EQ(draft.inReplyTo, QStringLiteral("<m1@example.com>"));
    EXPECT_EQ(draft.bodyPreview, QStringLiteral("Hello there"));
    EXPECT_FALSE(draft.includeSignature);
    const auto document = RtfReader::read(draft.bodyRTF);
    EXPECT_EQ(document->toPlainText().trimmed(), QStringLiteral("Hello there"));
    EXPECT_NE(draft.bodyRTF.indexOf("\\b"), -1);
    EXPECT_EQ(store->selectedAccountID(), accountID);
    ASSERT_TRUE(store->composeMode());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::draft);
    // The draft is already in its file when undo returns. The send has left the queue file too, so
    // without this a crash would lose the message.
    EXPECT_EQ(store->draftPersistence().load(), store->drafts());

    // Nothing is left to deliver.
    harness.clock.advance(1min);
    pass();
    EXPECT_TRUE(provider.calls.isEmpty());
}

TEST_F(MailStoreOutboxTest, PendingSendsSurviveARestartAndAreDeliveredAfterIt)
{
    const PendingSend pending = queue(QStringLiteral("S1"));
    ASSERT_EQ(onDisk().size(), 1);
    restart();
    ASSERT_EQ(store->pendingSends().size(), 1);
    // Compares the whole entry, send time included: the restart neither shortens the hold nor
    // starts it again, so 5 s are still to pass.
    EXPECT_EQ(store->pendingSends().first(), pending);
    harness.clock.advance(5s);
    pass();
    EXPECT_EQ(provider.sent.size(), 1);
    // The ID made when the message was written is the one delivered after the restart, so it stays
    // the same delivery.
    EXPECT_EQ(provider.sent.first().deliveryID, pending.message.deliveryID);
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(MailStoreOutboxTest, ASendDeliveredBeforeItsRemovalWasWrittenIsNotSentAgain)
{
    const PendingSend pending = queue(QStringLiteral("S1"));
    // As after a process that ended between the provider's answer and the queue's write.
    harness.defaults->setBoolean(QStringLiteral("pendingSendDelivered-")
                                     + pending.id.toString(QUuid::WithoutBraces).toUpper(),
                                 true);
    restart();
    harness.clock.advance(5s);
    pass();
    EXPECT_TRUE(provider.calls.isEmpty());
    // The mark settles the entry without a provider call, and the entry goes from both the list
    // and the file, so it cannot come up again at the next start.
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(MailStoreOutboxTest, ASendIsMarkedInFlightOnDiskBeforeTheProviderIsAskedAndTheMarkGoesWithTheOutcome)
{
    // Both settings act on the same call: it is held first and refused once released, which gives
    // time to read the file in between.
    provider.holdSends = true;
    provider.failing.insert(QStringLiteral("send S1"));
    const PendingSend pending = queue(QStringLiteral("S1"));
    harness.clock.advance(5s);
    auto delivering = store->deliverDuePendingSends(harness.clock.now());
    ASSERT_TRUE(provider.waitUntilHeld(1));
    // While the provider works, the file says the delivery has begun.
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk().first().deliveryStartedAt, harness.clock.now());
    EXPECT_FALSE(onDisk().first().deliveryError);

    provider.release();
    pelmar::test::waitFor(std::move(delivering));
    // A failure is an ordinary failed send: no mark, the error, Retry.
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_FALSE(onDisk().first().deliveryStartedAt);
    EXPECT_EQ(onDisk().first().deliveryError, QStringLiteral("The server refused the message."));

    // A file written by a process that ended during a delivery: shown as possibly sent,
    // never delivered again by the queue, delivered once the user retries.
    PendingSend interrupted = pending;
    // Built from the copy taken before the delivery, so it has the mark and no error, unlike the
    // entry now in the store.
    interrupted.deliveryStartedAt = harness.clock.now();
    // Written straight to the file, past the running store, whose list still has the failed entry.
    // The restart has to follow before that store writes its queue again.
    store->pendingSendPersistence().save({interrupted});
    provider.holdSends = false;
    provider.failing.clear();
    restart();
    ASSERT_EQ(store->pendingSends().size(), 1);
    EXPECT_EQ(store->pendingSends().first().deliveryError, MailStore::interruptedDeliveryText());
    harness.clock.advance(1h);
    pass();
    // The refused attempt is not in this list either, so 0 covers both it and the hour after the
    // restart.
    EXPECT_EQ(provider.sent.size(), 0);
    // The user's retry is what lifts the block; the pass after it delivers without moving the
    // clock.
    pelmar::test::waitFor(store->retryPendingSend(store->pendingSends().first()));
    pass();
    EXPECT_EQ(provider.sent.size(), 1);
    EXPECT_TRUE(onDisk().isEmpty());
}

TEST_F(MailStoreOutboxTest, SendsWithEqualTimesGoInQueueOrderAndDiscardingTheLastWritesAnEmptyQueue)
{
    // The clock does not move between the two, so both get the same send time and only their place
    // in the queue can decide the order.
    queue(QStringLiteral("A"));
    queue(QStringLiteral("B"));
    harness.clock.advance(5s);
    pass();
    EXPECT_EQ(sends(), (QStringList{QStringLiteral("send A ") + accountID, QStringLiteral("send B ") + accountID}));

    const PendingSend last = queue(QStringLiteral("C"));
    pelmar::test::waitFor(store->discardPendingSend(last));
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
    // An empty load alone could also come from a missing file. The file still being there shows
    // that an empty queue was written.
    EXPECT_TRUE(QFile::exists(store->pendingSendPersistence().fileURL.toLocalFile()));
}

} // namespace
