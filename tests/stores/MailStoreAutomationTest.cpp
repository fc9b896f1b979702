// Tests of the store's automation: filter rules as a table of rule text, messages and the
// actions that reach the provider; snooze wake-up with a failing record left for the next
// pass; the edits of the saved lists.
#include "RecordingActionProvider.h"
#include "StoreTestSupport.h"

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Runs a started MailStore against a provider that records each action as a line of text and
// refuses the actions in its failing set. A test loads rules or snoozed records, awaits one pass,
// then compares the ordered calls, the inbox ids and the error message. The list edits need no
// provider and are checked against the JSON in the harness's defaults. Recorded calls end with the
// account id, but entries in the failing set leave it out.
const QString accountID = QStringLiteral("imap:me@x.example");

// Every call draws a new id, so two rules with the same text stay distinct to the store.
MailFilterRule rule(const QString &name, const QString &query, const QString &label, bool archives,
                    bool enabled = true)
{
    MailFilterRule r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.query = query;
    r.labelName = label;
    r.archivesMatches = archives;
    r.isEnabled = enabled;
    return r;
}

// The preview is emptied so that sample text in it cannot match a free-text query. The attachments
// carry only an id, which is enough for has:attachment.
MailMessage mail(const QString &id, const QString &sender, const QString &address, const QString &subject,
                 int attachments = 0)
{
    MailMessage m = sampleMessage(accountID, id, 7.9e8);
    m.sender = sender;
    m.senderEmail = address;
    m.subject = subject;
    m.preview = "";
    for (int i = 0; i < attachments; ++i) {
        IncomingAttachment a;
        a.id = QString::number(i);
        m.attachments.append(a);
    }
    return m;
}

class MailStoreAutomationTest : public ::testing::Test
{
protected:
    StoreHarness harness;
    RecordingActionProvider provider;
    std::unique_ptr<MailStore> store;

    void SetUp() override
    {
        MailStoreServices s = harness.services();
        s.imap = &provider;
        store = harness.start(false, s);
        store->setAccounts({sampleAccount(accountID, MailProvider::imap)});
        // The label's id and name differ on purpose: rules give the name, while the recorded calls
        // must carry the id.
        GmailLabel receipts;
        receipts.id = "L-receipts";
        receipts.name = "Receipts";
        store->setLabelsByAccount({{accountID, {receipts}}});
    }

    QStringList inboxIDs() const
    {
        QStringList ids;
        for (const MailMessage &m : store->messagesByAccount().value(accountID))
            ids << m.id;
        return ids;
    }
};

} // namespace

TEST_F(MailStoreAutomationTest, FilterRulesTable)
{
    // The three messages differ in one respect each: bill has the attachment, bill2 lacks it, and
    // named has "Billing" only in the sender's name. The capitals in the first address show that
    // from: ignores letter case.
    const MailMessage bill = mail("bill", "Accounts", "BILLING@shop.example", "Your invoice", 1);
    const MailMessage billNoFile = mail("bill2", "Accounts", "billing@shop.example", "Your invoice");
    const MailMessage named = mail("named", "Billing Team", "team@shop.example", "Hello");
    const QList<MailMessage> page = {bill, billNoFile, named};

    struct Case {
        const char *name;
        QList<MailFilterRule> rules;
        QSet<QString> failing;
        QStringList calls;
        QStringList inboxAfter;
        std::optional<QString> error;
    };
    // Adds the account id that the provider appends to each recorded call.
    const auto a = [](const QString &call) { return call + " " + accountID; };
    // In the first row from:billing fits bill and bill2, and has:attachment leaves only bill. In
    // the failed-label row bill's label is refused, so it is not archived, yet bill2 still gets
    // both actions. An archived message stays in the page being filtered, so a second rule can act
    // on it again.
    const Case cases[] = {
        {"address and attachment, label found in another letter case",
         {rule("Bills", "from:billing has:attachment", "receipts", false)}, {},
         {a("applyLabel L-receipts bill")}, {"bill", "bill2", "named"}, std::nullopt},
        {"from: never searches the name; free text does",
         {rule("Named", "from:team", "", true), rule("Free", "Team", "", true)}, {},
         {a("archive named"), a("archive named")}, {"bill", "bill2"}, std::nullopt},
        {"an unknown label only archives",
         {rule("Gone", "subject:invoice", "Nope", true)}, {},
         {a("archive bill"), a("archive bill2")}, {"named"}, std::nullopt},
        {"an unknown label without archiving does nothing",
         {rule("Idle", "subject:invoice", "Nope", false)}, {}, {}, {"bill", "bill2", "named"}, std::nullopt},
        {"a failed label keeps that message from being archived",
         {rule("Bills", "from:billing", "Receipts", true)}, {"applyLabel L-receipts bill"},
         {a("applyLabel L-receipts bill"), a("applyLabel L-receipts bill2"), a("archive bill2")},
         {"bill", "named"}, QStringLiteral("Filter Bills failed: The server refused applyLabel L-receipts bill.")},
        {"a failed archive leaves the message in the inbox",
         {rule("Arch", "subject:invoice", "", true)}, {"archive bill2"},
         {a("archive bill"), a("archive bill2")}, {"bill2", "named"},
         QStringLiteral("Filter Arch failed: The server refused archive bill2.")},
        {"two rules act on the same message in list order, also after an archive",
         {rule("First", "has:attachment", "", true), rule("Second", "invoice", "Receipts", false)}, {},
         {a("archive bill"), a("applyLabel L-receipts bill"), a("applyLabel L-receipts bill2")},
         {"bill2", "named"}, std::nullopt},
        {"disabled rules are skipped", {rule("Off", "", "Receipts", true, false)}, {}, {}, {"bill", "bill2", "named"},
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        provider.calls.clear();
        provider.failing = c.failing;
        // An error from an earlier row would otherwise still be standing in a row that expects
        // none.
        store->setErrorMessage(std::nullopt);
        // Earlier rows archive messages out of the inbox, so it is refilled from the same page
        // before each pass.
        store->setMessages(page, accountID, MailboxKind::inbox);
        store->setFilterRules(c.rules);
        pelmar::test::waitFor(store->applyFilterRules(page, store->accounts().first()));
        EXPECT_EQ(provider.calls, c.calls);
        EXPECT_EQ(inboxIDs(), c.inboxAfter);
        EXPECT_EQ(store->errorMessage(), c.error);
    }
}

TEST_F(MailStoreAutomationTest, ADemoAccountIsNeverFiltered)
{
    // The flag is set on a copy; the store's own account stays an ordinary one. The account passed
    // to the call therefore decides.
    MailAccount demo = store->accounts().first();
    demo.isDemo = true;
    store->setFilterRules({rule("All", "", "Receipts", true)});
    pelmar::test::waitFor(store->applyFilterRules({mail("x", "A", "a@x", "S")}, demo));
    EXPECT_TRUE(provider.calls.isEmpty());
}

TEST_F(MailStoreAutomationTest, SnoozeWakeUpRestoresDueRecordsAndKeepsFailures)
{
    MailAccount demo = sampleAccount("demo@example.com");
    demo.isDemo = true;
    // Two accounts exist, but not the one the orphan record belongs to.
    store->setAccounts({store->accounts().first(), demo});
    const Date now = Date::fromSecondsSinceReferenceDate(8e8);
    const MailMessage dueExactly = mail("due", "A", "a@x", "Due");
    const MailMessage failing = mail("fail", "B", "b@x", "Fails");
    const MailMessage later = mail("later", "C", "c@x", "Later");
    const MailMessage alreadyThere = mail("there", "D", "d@x", "There");
    MailMessage orphan = mail("orphan", "E", "e@x", "Orphan");
    orphan.accountID = "gone@example.com";
    const MailMessage demoMessage = sampleMessage("demo@example.com", "demo1", 7.9e8);
    // This message is both snoozed and in the inbox already, to show that waking it does not list
    // it twice.
    store->setMessages({alreadyThere}, accountID, MailboxKind::inbox);
    // now is 8e8 seconds. A record due at exactly that moment wakes, and one due a second later
    // does not.
    store->setSnoozedMessages({
        SnoozedMessageRecord{dueExactly, now},
        SnoozedMessageRecord{failing, Date::fromSecondsSinceReferenceDate(7e8)},
        SnoozedMessageRecord{later, Date::fromSecondsSinceReferenceDate(8e8 + 1)},
        SnoozedMessageRecord{alreadyThere, Date::fromSecondsSinceReferenceDate(7e8)},
        SnoozedMessageRecord{orphan, Date::fromSecondsSinceReferenceDate(7e8)},
        SnoozedMessageRecord{demoMessage, Date::fromSecondsSinceReferenceDate(7e8)},
    });
    provider.failing = {"restoreToInbox fail"};

    pelmar::test::waitFor(store->restoreDueSnoozedMessages(now));
    // Only due records of the ordinary account reach the provider, and the refusal in the middle
    // does not stop the one after it. The demo message wakes without a call, and the orphan causes
    // none.
    EXPECT_EQ(provider.calls, (QStringList{"restoreToInbox due " + accountID, "restoreToInbox fail " + accountID,
                                           "restoreToInbox there " + accountID}));
    EXPECT_EQ(store->errorMessage(), "The server refused restoreToInbox fail.");
    EXPECT_EQ(inboxIDs(), (QStringList{"due", "there"}));
    // value(0) gives a default message when the list is empty, so a missing one fails the
    // comparison instead of crashing the test.
    EXPECT_EQ(store->messagesByAccount().value("demo@example.com").value(0).id, "demo1");
    QStringList snoozed;
    for (const SnoozedMessageRecord &r : store->snoozedMessages())
        snoozed << r.message.id;
    // Three reasons to stay: refused by the provider, not yet due, and no account to return to.
    EXPECT_EQ(snoozed, (QStringList{"fail", "later", "orphan"}));
    // The saved copy has to match memory, or a restart would wake the finished records again.
    const auto stored = json::decode<QList<SnoozedMessageRecord>>(*harness.defaults->data("snoozedMessages.v1"));
    EXPECT_EQ(stored, store->snoozedMessages());

    // The next pass tries the failed record again.
    provider.failing.clear();
    provider.calls.clear();
    // The time is unchanged, so "later" is still not due and the failed record is the only one
    // that causes a call.
    pelmar::test::waitFor(store->restoreDueSnoozedMessages(now));
    EXPECT_EQ(provider.calls, (QStringList{"restoreToInbox fail " + accountID}));
    EXPECT_EQ(inboxIDs(), (QStringList{"fail", "due", "there"}));
}

TEST_F(MailStoreAutomationTest, AWokenMessageComesBackUnderTheIdentifierItsRestoreAnswered)
{
    const Date now = Date::fromSecondsSinceReferenceDate(8e8);
    store->setSnoozedMessages({SnoozedMessageRecord{mail("imapmsg:QXJjaGl2ZQ:7", "A", "a@x", "Due"), now}});
    // Maps the id sent with the restore to the id the provider answers with, as when moving a
    // message between folders gives it a new one.
    provider.restoredIdentifiers = {{"imapmsg:QXJjaGl2ZQ:7", "imapmsg:SU5CT1g:31"}};
    pelmar::test::waitFor(store->restoreDueSnoozedMessages(now));
    const QList<MailMessage> inbox = store->messagesByAccount().value(accountID);
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_EQ(inbox.first().id, "imapmsg:SU5CT1g:31");
    // The thread id has to follow the new id too, or the message would belong to a thread named
    // after an id that is no longer in use.
    EXPECT_EQ(inbox.first().threadID, "imapmsg:SU5CT1g:31");
    EXPECT_EQ(inbox.first().subject, "Due");
    EXPECT_TRUE(store->snoozedMessages().isEmpty());
}

TEST_F(MailStoreAutomationTest, ListEditsTrimRefuseBlanksAndSave)
{
    // First a blank name, then a blank query; a line break counts as blank too. Neither edit may
    // touch the saved data, hence the check for a missing key.
    store->addFilterRule("  ", "from:x", "", false);
    store->addFilterRule("Name", " \n", "", false);
    EXPECT_TRUE(store->filterRules().isEmpty());
    EXPECT_FALSE(harness.defaults->contains("mailFilterRules.v1"));

    store->addFilterRule(" Bills ", " from:billing ", " Receipts\n", true);
    ASSERT_EQ(store->filterRules().size(), 1);
    const MailFilterRule added = store->filterRules().first();
    EXPECT_EQ(added.name, "Bills");
    EXPECT_EQ(added.query, "from:billing");
    EXPECT_EQ(added.labelName, "Receipts");
    EXPECT_TRUE(added.archivesMatches);
    EXPECT_TRUE(added.isEnabled);
    EXPECT_EQ(json::decode<QList<MailFilterRule>>(*harness.defaults->data("mailFilterRules.v1")), store->filterRules());

    // added is a copy taken earlier, and it still says enabled when it is deleted below. The store
    // must therefore find the rule by its id and not by comparing whole values.
    store->setFilterRule(added, false);
    EXPECT_FALSE(store->filterRules().first().isEnabled);
    store->deleteFilterRule(added);
    EXPECT_TRUE(store->filterRules().isEmpty());
    // With the key gone, any save would bring it back, so its absence afterwards proves that
    // nothing was written.
    harness.defaults->remove("mailFilterRules.v1");
    store->setFilterRule(added, true); // deleted meanwhile: nothing changes, nothing saved
    EXPECT_FALSE(harness.defaults->contains("mailFilterRules.v1"));

    // Emptied first, so the count of one below depends on these two calls alone.
    store->setSmartFolders({});
    store->addSmartFolder("  Team ", "from:team ");
    store->addSmartFolder("Blank", "  ");
    ASSERT_EQ(store->smartFolders().size(), 1);
    EXPECT_EQ(store->smartFolders().first().name, "Team");
    EXPECT_EQ(store->smartFolders().first().query, "from:team");

    MailTemplate kept;
    kept.id = QUuid::createUuid();
    kept.name = "Kept";
    MailTemplate dropped;
    dropped.id = QUuid::createUuid();
    // The same template is listed twice, and one delete has to remove both entries while leaving
    // the other template in place.
    store->setTemplates({kept, dropped, dropped});
    store->deleteTemplate(dropped);
    EXPECT_EQ(store->templates(), QList<MailTemplate>{kept});
    EXPECT_EQ(json::decode<QList<MailTemplate>>(*harness.defaults->data("mailTemplates.v1")), store->templates());
}
