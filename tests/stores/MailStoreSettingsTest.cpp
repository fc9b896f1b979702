// Persisted settings and records: readers with their fallbacks and orders, the savers,
// the undo-send rule, the AI settings and month, the pending-send move and the drafts.
#include "StoreTestSupport.h"

#include "models/SendingIdentity.h"
#include "support/mailbox/DemoContent.h"

#include <QFile>

namespace pelmar::test {
namespace {

// Puts raw values into the harness's preferences and files, starts a MailStore on them, and checks
// both what the store holds and what is left in storage. Most tests follow that order because the
// records are read during start; what is stored afterwards is seen only by a second start on the
// same harness. Savers are tested the other way round, by setting state, saving and reading the
// key. Many checks compare stored bytes, since a load that falls back to a default must not
// overwrite what it could not use. Two helpers build pending sends and list their subjects in
// order.
PendingSend pendingSend(double sendAt, const QString &subject)
{
    PendingSend send;
    send.id = QUuid::createUuid();
    send.accountID = QStringLiteral("a@example.com");
    send.message.to = QStringLiteral("b@example.com");
    send.message.subject = subject;
    send.sendAt = Date::fromSecondsSinceReferenceDate(sendAt);
    send.createdAt = Date::fromSecondsSinceReferenceDate(sendAt - 10);
    return send;
}

QStringList subjects(const QList<PendingSend> &sends)
{
    QStringList result;
    for (const PendingSend &send : sends)
        result.append(send.message.subject);
    return result;
}

TEST(UndoSendDelay, AssignmentsSnapToTheNearestOptionAndAreWritten)
{
    StoreHarness harness;
    auto store = harness.start(false);
    // The nearest option wins: 7 is 2 from 5 and 3 from 10, so it becomes 5, while 8 becomes 10.
    // Ties go to the lower option, so 15 gives 10 and 25 gives 20. The smallest qint64 is included
    // because a plain subtraction to get its distance would overflow.
    const std::pair<qint64, qint64> cases[] = {{5, 5},  {10, 10}, {20, 20}, {30, 30}, {7, 5},   {8, 10},
                                               {15, 10}, {25, 20}, {0, 5},  {-4, 5}, {100, 30}, {std::numeric_limits<qint64>::min(), 5}};
    for (const auto &[assigned, expected] : cases) {
        store->setUndoSendDelaySeconds(assigned);
        EXPECT_EQ(store->undoSendDelaySeconds(), expected) << assigned;
        EXPECT_EQ(harness.defaults->integer(QStringLiteral("undoSendDelaySeconds.v1")), expected) << assigned;
    }
}

TEST(UndoSendDelay, OnlyTheFourOptionsAreTakenFromStorage)
{
    // Loading does not snap as assignment does: a stored 7 gives the default 10 and not 5, and 60
    // gives 10 and not 30.
    for (qint64 stored : {5, 10, 20, 30, 0, 7, 15, 60}) {
        StoreHarness harness;
        harness.defaults->setInteger(QStringLiteral("undoSendDelaySeconds.v1"), stored);
        auto store = harness.start();
        const bool option = MailStore::undoSendDelayOptions.contains(stored);
        EXPECT_EQ(store->undoSendDelaySeconds(), option ? stored : 10) << stored;
        // The rejected value stays in storage; falling back to 10 is not written.
        EXPECT_EQ(harness.defaults->integer(QStringLiteral("undoSendDelaySeconds.v1")), stored) << stored;
    }
}

TEST(StoredAccounts, GarbageOrAnEmptyListGivesTheDemoAccountAndStaysStored)
{
    // Three ways to have no usable account: a valid but empty list, text that is not JSON, and
    // valid JSON whose record does not decode to an account.
    for (const QByteArray &stored : {QByteArray("[]"), QByteArray("not json"), QByteArray("[{\"id\":1}]")}) {
        StoreHarness harness;
        harness.defaults->setData(QStringLiteral("mailAccounts.v1"), stored);
        auto store = harness.start();
        // Asserted because the next line takes the first account.
        ASSERT_EQ(store->accounts().size(), 1);
        EXPECT_TRUE(store->accounts().first().isDemo);
        // The demo account lives in memory only; writing it back here would destroy a list that
        // could not be read.
        EXPECT_EQ(harness.defaults->data(QStringLiteral("mailAccounts.v1")), stored);
    }
}

TEST(StoredAccounts, TheDisplayOrderAppliesAtLoadAndSavingTheDemoAloneClearsTheKey)
{
    StoreHarness harness;
    const MailAccount a = sampleAccount(QStringLiteral("a@example.com"));
    const MailAccount b = sampleAccount(QStringLiteral("imap:B@example.com"), MailProvider::imap);
    const MailAccount c = sampleAccount(QStringLiteral("c@example.com"));
    harness.storeAccounts({a, b, c});
    // Only b and a have a digest in the stored order. The account c is not listed, so it follows
    // them.
    harness.defaults->setData(PreferenceSyncStore::localKey,
                              json::encode(QList<QString>{PreferenceSyncStore::orderHash(b.id),
                                                          PreferenceSyncStore::orderHash(a.id)}));
    auto store = harness.start();
    EXPECT_EQ(store->accounts(), (QList<MailAccount>{b, a, c}));
    // The first account in display order is selected, not the first one stored, which is a.
    EXPECT_EQ(store->selectedAccountID(), b.id);
    EXPECT_TRUE(store->isUnifiedInboxSelected());

    // The demo account is not a stored account: saving it alone removes the account key and leaves
    // an empty order list.
    store->setAccounts({DemoContent::account()});
    store->saveAccounts();
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("mailAccounts.v1")));
    EXPECT_EQ(harness.defaults->data(PreferenceSyncStore::localKey), QByteArray("[]"));
}

TEST(StoredRecords, SmartFoldersGetTheirDefaultsAndThePresetOnce)
{
    const QUuid preset = SmartFolder::linkedinNotifications().id;
    {
        StoreHarness harness;
        auto store = harness.start();
        QStringList names;
        for (const SmartFolder &folder : store->smartFolders())
            names.append(folder.name);
        EXPECT_EQ(names, (QStringList{QStringLiteral("Unread"), QStringLiteral("Attachments"), QStringLiteral("Starred"),
                                      QStringLiteral("Last 7 Days"), SmartFolder::linkedinNotifications().name}));
        // The defaults are supplied at load but not saved, so the key stays absent.
        EXPECT_FALSE(harness.defaults->contains(QStringLiteral("smartFolders.v1")));
    }
    {
        StoreHarness harness;
        // A stored empty list is treated like a missing one and gives the four defaults and the
        // preset.
        harness.defaults->setData(QStringLiteral("smartFolders.v1"), "[]");
        EXPECT_EQ(harness.start()->smartFolders().size(), 5);
    }
    {
        StoreHarness harness;
        const SmartFolder mine{QUuid::createUuid(), QStringLiteral("Mine"), QStringLiteral("from:me")};
        harness.defaults->setData(QStringLiteral("smartFolders.v1"), json::encode(QList<SmartFolder>{mine}));
        auto store = harness.start();
        // A list with folders of its own gets no defaults. Only the preset is added, at the end,
        // and this time the result is written back.
        const QList<SmartFolder> expected{mine, SmartFolder::linkedinNotifications()};
        EXPECT_EQ(store->smartFolders(), expected);
        EXPECT_EQ(harness.defaults->data(QStringLiteral("smartFolders.v1")), json::encode(expected));
    }
    {
        StoreHarness harness;
        const SmartFolder mine{QUuid::createUuid(), QStringLiteral("Mine"), QStringLiteral("from:me")};
        // The preset is already present, and first on purpose: it must be neither added again nor
        // moved to the end.
        const QList<SmartFolder> stored{SmartFolder::linkedinNotifications(), mine};
        harness.defaults->setData(QStringLiteral("smartFolders.v1"), json::encode(stored));
        EXPECT_EQ(harness.start()->smartFolders(), stored);
        // The preset must carry the same id on each call, or a stored copy could not be recognised
        // by it.
        EXPECT_EQ(stored.first().id, preset);
    }
}

TEST(StoredRecords, ListsLoadInTheirOrdersKeepingStoredOrderOnTies)
{
    StoreHarness harness;
    QList<MailTemplate> templates;
    // "Alpha" and "alpha" are equal when case is ignored, so they keep their stored order, and
    // "beta" moves behind them.
    for (const char *name : {"beta", "Alpha", "alpha"})
        templates.append(MailTemplate{QUuid::createUuid(), QString::fromLatin1(name), {}, {}, {}, {}});
    harness.defaults->setData(QStringLiteral("mailTemplates.v1"), json::encode(templates));

    QList<SnoozedMessageRecord> snoozed;
    // Sorted by wake time, earliest first: the two at 10 go before the one at 50, and tie1 stays
    // ahead of tie2 as stored. The message dates are all equal and cannot affect this.
    snoozed.append({sampleMessage(QStringLiteral("a@example.com"), QStringLiteral("late"), 1), Date::fromSecondsSinceReferenceDate(50)});
    snoozed.append({sampleMessage(QStringLiteral("a@example.com"), QStringLiteral("tie1"), 1), Date::fromSecondsSinceReferenceDate(10)});
    snoozed.append({sampleMessage(QStringLiteral("a@example.com"), QStringLiteral("tie2"), 1), Date::fromSecondsSinceReferenceDate(10)});
    harness.defaults->setData(QStringLiteral("snoozedMessages.v1"), json::encode(snoozed));

    // Stray spaces, quotes and an angle bracket around the name are stripped on loading, leaving
    // "Ann".
    QList<MailContact> book{{QStringLiteral("a@example.com"), QStringLiteral("  \"Ann\" <"), QStringLiteral("ann@example.com"), {}}};
    harness.defaults->setData(QStringLiteral("mailContacts.v1"),
                              json::encode(QMap<QString, QList<MailContact>>{{QStringLiteral("a@example.com"), book}}));

    auto store = harness.start();
    QStringList names;
    for (const MailTemplate &t : store->templates())
        names.append(t.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("beta")}));
    QStringList snoozedIDs;
    for (const SnoozedMessageRecord &r : store->snoozedMessages())
        snoozedIDs.append(r.message.id);
    EXPECT_EQ(snoozedIDs, (QStringList{QStringLiteral("tie1"), QStringLiteral("tie2"), QStringLiteral("late")}));
    EXPECT_EQ(store->contacts(QStringLiteral("a@example.com")).first().name, QStringLiteral("Ann"));
}

TEST(AISettings, LoadingTakesStoredValuesAsTheyAreAndWritesNothing)
{
    StoreHarness harness;
    // Written by hand so that the bytes can be compared after the start. The limit of 0 is below
    // what a save would write, which shows that loading does not adjust it.
    const QByteArray preferences = QByteArray(R"({"automaticTriage":true,"model":")") + rawValue(OpenAIModel::terra).toUtf8()
                                   + R"(","monthlyRequestLimit":0})";
    // Taken from the harness clock, which the store goes by as well, so the stored usage counts as
    // the current month.
    const QString month = MailStore::currentMonthKey(harness.clock.now());
    const QByteArray usage = json::encode(AIMonthlyUsage{month, 7, 100, 200, 0.25});
    harness.defaults->setData(QStringLiteral("aiPreferences.v1"), preferences);
    harness.defaults->setData(QStringLiteral("aiMonthlyUsage.v1"), usage);
    auto store = harness.start();
    EXPECT_EQ(store->aiModel(), OpenAIModel::terra);
    EXPECT_EQ(store->aiMonthlyRequestLimit(), 0);
    EXPECT_TRUE(store->aiAutomaticTriage());
    EXPECT_EQ(store->aiUsage().requests, 7);
    EXPECT_EQ(harness.defaults->data(QStringLiteral("aiPreferences.v1")), preferences);
    EXPECT_EQ(harness.defaults->data(QStringLiteral("aiMonthlyUsage.v1")), usage);

    // Only the counters are added, and the empty month in the argument does not replace the stored
    // one: 7 + 1 requests, 100 + 10, 200 + 20, and 0.25 + 0.5. These fractions are exact in
    // binary, so comparing with 0.75 is sound.
    store->recordAIUsage(AIMonthlyUsage{QString(), 1, 10, 20, 0.5});
    EXPECT_EQ(store->aiUsage(), (AIMonthlyUsage{month, 8, 110, 220, 0.75}));
    // Recording usage also saves the preferences, and that save raises the limit from 0 to 1.
    EXPECT_EQ(json::parseDocument(*harness.defaults->data(QStringLiteral("aiPreferences.v1")))
                  .toObject().value(QStringLiteral("monthlyRequestLimit")).toInt(), 1);
}

TEST(AISettings, UsageOfAnotherMonthStartsAgainFromZero)
{
    StoreHarness harness;
    // The month differs from the clock's, so none of these counts may be carried over; the usage
    // starts at zero under the current month.
    harness.defaults->setData(QStringLiteral("aiMonthlyUsage.v1"), json::encode(AIMonthlyUsage{QStringLiteral("1999-01"), 7, 1, 1, 1}));
    auto store = harness.start();
    EXPECT_EQ(store->aiUsage(), (AIMonthlyUsage{MailStore::currentMonthKey(harness.clock.now()), 0, 0, 0, 0.0}));
}

TEST(AISettings, MonthKeysAreFourAndTwoDigits)
{
    // Noon in the middle of the month, in local time, keeps the result clear of month boundaries
    // when the time is converted.
    const QDateTime local(QDate(2026, 3, 15), QTime(12, 0));
    EXPECT_EQ(MailStore::currentMonthKey(Date::fromQDateTime(local)), QStringLiteral("2026-03"));
    // A three-digit year shows the padding: 987 must become "0987", so that keys keep the same
    // length.
    const QDateTime early(QDate(987, 11, 15), QTime(12, 0));
    EXPECT_EQ(MailStore::currentMonthKey(Date::fromQDateTime(early)), QStringLiteral("0987-11"));
}

TEST(PendingSendsAtStart, AnUnreadableFileGivesWayToTheOlderListWhichMovesIntoTheFile)
{
    StoreHarness harness;
    // The store has not started yet, so the folder must be made here before the file can be
    // opened.
    QDir().mkpath(harness.appFolderPath());
    QFile file(harness.appFolderPath() + QStringLiteral("/PendingSends.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{broken");
    file.close();
    // Stored with the later send first, at 20 and then 10, so the expected order can only come
    // from sorting by send time.
    const QList<PendingSend> legacy{pendingSend(20, QStringLiteral("second")), pendingSend(10, QStringLiteral("first"))};
    harness.defaults->setData(QStringLiteral("pendingSends.v1"), json::encode(legacy));

    auto store = harness.start();
    EXPECT_EQ(subjects(store->pendingSends()), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // The key is removed once the list has moved into the file; leaving it would keep two copies
    // of the same sends.
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("pendingSends.v1")));
    EXPECT_TRUE(store->errorMessage().has_value()); // the set-aside file is reported

    // The next start reads the file; the older key never comes back.
    auto second = harness.start();
    EXPECT_EQ(subjects(second->pendingSends()), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST(PendingSendsAtStart, AnEmptiedFileNeverReimportsTheOlderList)
{
    StoreHarness harness;
    harness.defaults->setData(QStringLiteral("pendingSends.v1"), json::encode(QList<PendingSend>{pendingSend(10, QStringLiteral("old"))}));
    auto store = harness.start();
    ASSERT_EQ(store->pendingSends().size(), 1);
    // Saving the empty list leaves a file that exists and says there is nothing to send. That must
    // outweigh the older key, or a message already dealt with could be queued again.
    store->setPendingSends({});
    // The save finishes later, so it has to be awaited; otherwise the second start could read the
    // file before it is emptied.
    ASSERT_TRUE(pelmar::test::waitFor(store->persistPendingSends()));
    // As if an older version had written the key again.
    harness.defaults->setData(QStringLiteral("pendingSends.v1"), json::encode(QList<PendingSend>{pendingSend(10, QStringLiteral("old"))}));
    auto second = harness.start();
    EXPECT_TRUE(second->pendingSends().isEmpty());
}

TEST(PendingSendsAtStart, AFailedMoveKeepsTheOlderKeyAndSaysWhy)
{
    StoreHarness harness;
    // A file where the app folder should be: the folder cannot be created.
    QDir().mkpath(harness.dir.filePath(QStringLiteral("data")));
    QFile blocker(harness.appFolderPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    harness.defaults->setData(QStringLiteral("pendingSends.v1"), json::encode(QList<PendingSend>{pendingSend(10, QStringLiteral("old"))}));
    auto store = harness.start();
    // The sends are still usable in memory although they could not be written to the file.
    EXPECT_EQ(store->pendingSends().size(), 1);
    // With the move failed, this key is the only stored copy, so removing it would lose the
    // message at the next start.
    EXPECT_TRUE(harness.defaults->contains(QStringLiteral("pendingSends.v1")));
    // The drafts file, behind the same blocked folder, reports last; the move's own
    // failure reads:
    store->setErrorMessage(std::nullopt);
    // A failed save is reported twice, by the false result and by the error message checked next.
    EXPECT_FALSE(pelmar::test::waitFor(store->persistPendingSends()));
    ASSERT_TRUE(store->errorMessage().has_value());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Pelmar could not save the pending message securely: ")))
        << qPrintable(*store->errorMessage());
}

TEST(DraftsAtStart, DraftsLoadNewestChangeFirst)
{
    StoreHarness harness;
    QList<MailDraft> drafts;
    // The times are neither rising nor falling, so the expected order cannot come from keeping or
    // reversing the file.
    for (double updated : {10.0, 30.0, 20.0}) {
        MailDraft draft;
        draft.id = QUuid::createUuid();
        draft.accountID = QStringLiteral("a@example.com");
        // The subject carries the time, and 30.0 is written as "30", so the order can be read from
        // the subjects.
        draft.subject = QString::number(updated);
        draft.updatedAt = Date::fromSecondsSinceReferenceDate(updated);
        drafts.append(draft);
    }
    // Saved before the start, under the harness's own data folder, because the drafts are read
    // while the store starts.
    DraftPersistence(AppFolder(harness.dir.filePath(QStringLiteral("data")), harness.dir.filePath(QStringLiteral("tmp"))))
        .save(drafts);
    auto store = harness.start();
    QStringList order;
    for (const MailDraft &draft : store->drafts())
        order.append(draft.subject);
    EXPECT_EQ(order, (QStringList{QStringLiteral("30"), QStringLiteral("20"), QStringLiteral("10")}));
}

TEST(SmallSavers, EmptyListsRemoveTheirKeysAndCancellationsSave)
{
    StoreHarness harness;
    auto store = harness.start(false);
    store->setSnoozedMessages({{sampleMessage(QStringLiteral("a"), QStringLiteral("m"), 1), Date()}});
    store->saveSnoozedMessages();
    EXPECT_TRUE(harness.defaults->contains(QStringLiteral("snoozedMessages.v1")));
    store->setSnoozedMessages({});
    store->saveSnoozedMessages();
    // An empty list removes the key instead of storing "[]".
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("snoozedMessages.v1")));

    const MailMessage message = sampleMessage(QStringLiteral("a"), QStringLiteral("m"), 1);
    store->setFollowUpReminders({{message, Date()}, {sampleMessage(QStringLiteral("a"), QStringLiteral("other"), 1), Date()}});
    // Same account and message id but another subject, and below another date: the reminder is
    // found by the message key, not by comparing whole records.
    MailMessage sameKey = message;
    sameKey.subject = QStringLiteral("changed since");
    store->cancelFollowUp({sameKey, Date::fromSecondsSinceReferenceDate(99)});
    ASSERT_EQ(store->followUpReminders().size(), 1);
    EXPECT_EQ(store->followUpReminders().first().message.id, QStringLiteral("other"));
    // No saver is called in this test for the reminders, so cancelFollowUp must have stored the
    // remaining one itself.
    EXPECT_TRUE(harness.defaults->contains(QStringLiteral("followUpReminders.v1")));

    store->setAiInsightsByConversation({});
    store->saveAIInsights();
    // The key did not exist before either, so saving nothing must not create it.
    EXPECT_FALSE(harness.defaults->contains(QStringLiteral("aiMessageInsights.v1")));
}

TEST(SendingIdentities, AllReadsTheSavedListOrNothing)
{
    StoreHarness harness;
    // Reads straight from the preferences, so no store has to be started. A missing key and the
    // unreadable text further down both give an empty list and no error.
    EXPECT_TRUE(SendingIdentity::all(*harness.defaults).isEmpty());
    const QList<SendingIdentity> saved{{QStringLiteral("me@example.org"), QStringLiteral("a@example.com")}};
    harness.defaults->setData(QStringLiteral("resendSendingIdentities"), json::encode(saved));
    EXPECT_EQ(SendingIdentity::all(*harness.defaults), saved);
    harness.defaults->setData(QStringLiteral("resendSendingIdentities"), "{");
    EXPECT_TRUE(SendingIdentity::all(*harness.defaults).isEmpty());
}

TEST(AccountOrder, DigestsAreLowerCaseSha256OfTheLowerCasedId)
{
    EXPECT_EQ(PreferenceSyncStore::orderHash(QStringLiteral("A@Example.com")),
              PreferenceSyncStore::orderHash(QStringLiteral("a@example.com")));
    // A fixed digest pins the algorithm and the lower-case hex form. Comparing two calls alone, as
    // above, would pass with any digest that ignores case, while stored orders would stop
    // matching.
    EXPECT_EQ(PreferenceSyncStore::orderHash(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(AccountOrder, StoredOrderSortsListedAccountsFirstAndKeepsTheRest)
{
    StoreHarness harness;
    PreferenceSyncStore sync(*harness.defaults);
    const MailAccount a = sampleAccount(QStringLiteral("a@example.com"));
    const MailAccount b = sampleAccount(QStringLiteral("b@example.com"));
    const MailAccount c = sampleAccount(QStringLiteral("c@example.com"));
    // With no order stored the list comes back as given.
    EXPECT_EQ(sync.applyOrder({a, b, c}), (QList<MailAccount>{a, b, c}));
    // The demo account is left out of the stored order, so only the digests of b and a are
    // written.
    sync.saveOrder({DemoContent::account(), b, a});
    EXPECT_EQ(json::decode<QList<QString>>(*harness.defaults->data(PreferenceSyncStore::localKey)),
              (QList<QString>{PreferenceSyncStore::orderHash(b.id), PreferenceSyncStore::orderHash(a.id)}));
    EXPECT_EQ(sync.applyOrder({a, b, c}), (QList<MailAccount>{b, a, c}));
    // b is listed but absent here and is simply passed over. The listed a still goes before c,
    // which has no place in the order.
    EXPECT_EQ(sync.applyOrder({c, a}), (QList<MailAccount>{a, c}));
    // A digest listed twice and a value that is not a list of texts do not stop anything.
    harness.defaults->setData(PreferenceSyncStore::localKey,
                              json::encode(QList<QString>{PreferenceSyncStore::orderHash(c.id), PreferenceSyncStore::orderHash(a.id),
                                                          PreferenceSyncStore::orderHash(c.id)}));
    // The repeated digest of c neither duplicates the account nor moves it: c keeps its first
    // place, a follows, and the unlisted b comes last.
    EXPECT_EQ(sync.applyOrder({a, b, c}), (QList<MailAccount>{c, a, b}));
    // Valid JSON with numbers where texts belong counts as no order at all, so b and a stay as
    // given.
    harness.defaults->setData(PreferenceSyncStore::localKey, "[1,2]");
    EXPECT_EQ(sync.applyOrder({b, a}), (QList<MailAccount>{b, a}));
}

} // namespace
} // namespace pelmar::test
