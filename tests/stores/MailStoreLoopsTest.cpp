// The background loop, the preload and the refresh of the selection on the fake clock,
// against a scripted provider.
#include "ReadingTestSupport.h"

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

// Adds two seeds to the reading fixture: an account the loops have to pass over, and a snooze that
// is already due when it is stored.
class LoopsTest : public ReadingTest
{
protected:
    // Appended to the accounts in place, so accountA and accountB stay and a provider call for the
    // demo account would show up in the expected call lists.
    void addDemo()
    {
        MailAccount demo = sampleAccount("demo");
        demo.isDemo = true;
        store->setAccounts(store->accounts() + QList<MailAccount>{demo});
    }
    // The wake date is the fake clock's present time, so the record is due without any advance.
    void snoozeDue(const QString &id)
    {
        SnoozedMessageRecord record;
        record.message = mail(accountA, id, 1);
        record.wakeDate = harness.clock.now();
        store->setSnoozedMessages(store->snoozedMessages() + QList<SnoozedMessageRecord>{record});
    }
};

TEST_F(LoopsTest, DueJobsRunAtOnceAndInboxesOnlyAfterEachWaitUntilCancelled)
{
    addDemo();
    snoozeDue("s1");
    StopSource window;
    // Nothing advances the clock before the next check: the due snooze has to be restored in the
    // loop's first pass, ahead of its first 300 s wait.
    auto loop = store->runBackgroundSync(300, window.token());
    EXPECT_EQ(provider.calls, QStringList{"restoreToInbox s1 " + accountA});

    // A second window's loop does nothing while this one runs.
    snoozeDue("s2");
    // This call gets no stop token, so the test could not end it if it did not return by itself.
    // The snooze s2 stays unrestored, hence the count of 1.
    run(store->runBackgroundSync(300));
    EXPECT_EQ(provider.count("restoreToInbox"), 1);

    // 299 s is one second short of the interval, and 1 s more completes the 300. The first pass
    // fetched no inbox, so the count is still 0 here.
    harness.clock.advance(299s);
    EXPECT_EQ(provider.count("mailboxPage"), 0);
    harness.clock.advance(1s);
    EXPECT_EQ(provider.count("restoreToInbox s2"), 1);
    // The fetches finish asynchronously. Waiting for the loading keys to empty as well keeps a
    // fetch from still running when the loop is cancelled below.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::loadingMailboxKeysChanged,
                          [&] { return provider.count("mailboxPage") == 2 && store->loadingMailboxKeys().isEmpty(); }));
    EXPECT_EQ(provider.calls.filter("mailboxPage"),
              (QStringList{"mailboxPage " + accountA + " inbox -", "mailboxPage " + accountB + " inbox -"}));

    // Cancelled during the wait: no further pass.
    snoozeDue("s3");
    window.requestStop();
    // The clock has not moved since the stop request, so the loop can end here only if the request
    // itself wakes the wait. The 600 s that follow would be two more intervals.
    run(std::move(loop));
    harness.clock.advance(600s);
    EXPECT_EQ(provider.count("restoreToInbox s3"), 0);
    EXPECT_EQ(provider.count("mailboxPage"), 2);
}

TEST_F(LoopsTest, PreloadRunsOncePerProcessLabelsThenInboxThenSent)
{
    addDemo();
    // Holding the first labels call keeps the first preload unfinished, so the second call really
    // overlaps it.
    provider.held = {"labels " + accountA};
    auto preload = store->preloadAccounts();
    run(store->preloadAccounts()); // during the first: returns at once
    provider.release();
    run(std::move(preload));
    run(store->preloadAccounts()); // after it: returns at once
    EXPECT_EQ(provider.calls.filter(accountA), (QStringList{"labels " + accountA, "mailboxPage " + accountA + " inbox -",
                                                            "mailboxPage " + accountA + " sent -"}));
    // Three calls for each of the two real accounts make 6. The demo account would raise the
    // total.
    EXPECT_EQ(provider.calls.size(), 6);
    EXPECT_TRUE(store->hasStartedPreloading());
}

struct SelectionCase
{
    const char *name;
    std::function<void(MailStore &)> select;
    // Compared whole and in order, so an extra or reordered call fails the case.
    QStringList calls;
};

TEST_F(LoopsTest, RefreshOfTheSelectionFollowsWhatIsSelected)
{
    const QList<SelectionCase> cases = {
        {"drafts", [](MailStore &s) { s.setSelectedAccountID(accountA); s.setSelectedMailbox(MailboxKind::drafts); }, {}},
        {"nothing", [](MailStore &s) { s.setSelectedAccountID(std::nullopt); }, {}},
        {"mailbox", [](MailStore &s) { s.setSelectedAccountID(accountA); s.setSelectedMailbox(MailboxKind::spam); },
         {"mailboxPage " + accountA + " spam -", "labels " + accountA}},
        {"label",
         [](MailStore &s) {
             s.setSelectedAccountID(accountA);
             s.setSelectedMailbox(MailboxKind::allMail);
             s.setSelectedUserLabelID(QStringLiteral("L"));
         },
         {"labelPage " + accountA + " L -", "labels " + accountA}},
        {"unified", [](MailStore &s) { s.setIsUnifiedInboxSelected(true); },
         {"mailboxPage " + accountA + " inbox -", "mailboxPage " + accountB + " inbox -"}},
        {"identity",
         [](MailStore &s) {
             s.setSelectedAccountID(accountA);
             s.setSelectedSendingIdentity(SendingIdentity{"me@relay.example", accountA});
         },
         {"search " + accountA + " allMail "}},
    };
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        start({sampleAccount(accountA, MailProvider::imap), sampleAccount(accountB, MailProvider::imap)});
        // Drops what the start recorded. The selecting comes after this, so a provider call made
        // by a setter would also fail the case.
        provider.calls.clear();
        // Gives the cases that set no mailbox themselves, such as "unified" and "identity", the
        // same starting point.
        store->setSelectedMailbox(MailboxKind::allMail);
        c.select(*store);
        run(store->refreshSelectedAccount());
        EXPECT_EQ(provider.calls, c.calls);
    }
}

} // namespace
} // namespace pelmar::test
