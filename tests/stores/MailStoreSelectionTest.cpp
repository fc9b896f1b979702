// Derived selection state: conversation rows and their memo, the focused message, the
// titles, the loading and paging flags, deduplication and the messages an action takes.
#include "StoreTestSupport.h"

namespace pelmar::test {
namespace {

// Writes selection and message state into a MailStore through its setters, then reads back what
// the store derives from it: rows, focus, titles, flags and the messages for an action. The
// fixture gives each test a new store with two accounts and account A selected. Rows are computed
// on reading from the source that the current selection points to, so the tests set the state
// first and read afterwards. Message lists are keyed by account, or by account and mailbox joined
// with a bar. Messages are named by account and id together, since ids repeat between accounts.
const QString A = QStringLiteral("a@example.com");
const QString B = QStringLiteral("imap:b@example.com");

class SelectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = harness.start(false);
        store->setAccounts({sampleAccount(A), sampleAccount(B, MailProvider::imap)});
        store->setSelectedAccountID(A);
    }
    // Asks the store again on each call, so a second call after a change shows whether the memo
    // was renewed.
    QStringList rowIDs() { return idsOf(store->selectedMessages()); }
    // Keeps the order of the list, so comparing ids checks the sorting as well as the content.
    static QStringList idsOf(const QList<MailMessage> &messages)
    {
        QStringList ids;
        for (const MailMessage &m : messages)
            ids.append(m.id);
        return ids;
    }

    // Declared before the store because members are destroyed in reverse order: the store goes
    // first, while the harness it was started from still exists.
    StoreHarness harness;
    std::unique_ptr<MailStore> store;
};

TEST_F(SelectionTest, RowsAreConversationsNewestFirstWithTheirUnreadFlag)
{
    // Thread t: older unread, newer read. Two accounts share a thread id.
    store->setMessagesByAccount({
        {A, {sampleMessage(A, QStringLiteral("new"), 30, QStringLiteral("t")),
             sampleMessage(A, QStringLiteral("old"), 10, QStringLiteral("t"), true),
             sampleMessage(A, QStringLiteral("solo"), 20, QStringLiteral("s"))}},
        {B, {sampleMessage(B, QStringLiteral("other"), 40, QStringLiteral("t"))}},
    });
    // Three messages of A fold into two rows. Thread t is represented by its newest message, dated
    // 30, and so stands before "solo", dated 20.
    const QList<MailMessage> rows = store->selectedMessages();
    EXPECT_EQ(idsOf(rows), (QStringList{QStringLiteral("new"), QStringLiteral("solo")}));
    // "new" itself is read; the row is unread because "old" in the same thread is.
    EXPECT_TRUE(rows.first().isUnread);
    EXPECT_FALSE(store->messagesByAccount().value(A).first().isUnread); // stored flags untouched

    store->setIsUnifiedInboxSelected(true);
    // B's thread t stays a row of its own beside A's, so conversations are told apart by account
    // as well as thread id. The dates 40, 30 and 20 give the order.
    EXPECT_EQ(rowIDs(), (QStringList{QStringLiteral("other"), QStringLiteral("new"), QStringLiteral("solo")}));
}

TEST_F(SelectionTest, TheMemoIsServedUntilTheKeyOrTheRevisionChanges)
{
    store->setMessagesByAccount({{A, {sampleMessage(A, QStringLiteral("m1"), 1)}}});
    // Reading the rows is what fills the memo, so this must come before the memo is inspected.
    EXPECT_EQ(rowIDs(), QStringList{QStringLiteral("m1")});
    const quint64 revision = store->messageListRevision();
    ASSERT_TRUE(store->summaryCache());
    EXPECT_EQ(store->summaryCache()->revision, revision);
    EXPECT_EQ(store->summaryCache()->key, QStringLiteral("false-%1-inbox--%1,%2").arg(A, B));

    // The selection, and with it the key, is the same as before. Only the revision tells the store
    // that the memo with m1 is out of date.
    store->setMessagesByAccount({{A, {sampleMessage(A, QStringLiteral("m2"), 1)}}});
    EXPECT_EQ(rowIDs(), QStringList{QStringLiteral("m2")});
    // Adding an account changes the key even without a list change.
    store->setIsUnifiedInboxSelected(true);
    // A is left with an empty list, so b1 can only appear if the rows are gathered from both
    // accounts.
    store->setMessagesByAccount({{A, {}}, {B, {sampleMessage(B, QStringLiteral("b1"), 1)}}});
    EXPECT_EQ(rowIDs(), QStringList{QStringLiteral("b1")});
}

TEST_F(SelectionTest, SourcesFollowTheFirstRuleThatApplies)
{
    // Each source holds a message named after it, so the row ids show which source was chosen.
    const MailMessage inbox = sampleMessage(A, QStringLiteral("inbox"), 1);
    const MailMessage label = sampleMessage(A, QStringLiteral("label"), 2);
    const MailMessage found = sampleMessage(A, QStringLiteral("found"), 3);
    const MailMessage snoozedA = sampleMessage(A, QStringLiteral("snoozedA"), 4);
    const MailMessage snoozedB = sampleMessage(B, QStringLiteral("snoozedB"), 5);
    const MailMessage archived = sampleMessage(A, QStringLiteral("archived"), 6);
    store->setMessagesByAccount({{A, {inbox}}});
    // Mailboxes other than the inbox are keyed as account, bar and mailbox name, and labels as
    // account, bar and "label:" with the label id. Inbox messages sit in the per-account map
    // above.
    store->setMessagesByMailboxKey({{A + QStringLiteral("|label:L1"), {label}}, {A + QStringLiteral("|archive"), {archived}}});
    // Both wake times are the same, so the order of the snoozed rows below has to come from the
    // message dates.
    store->setSnoozedMessages({{snoozedA, Date()}, {snoozedB, Date()}});

    struct Case
    {
        const char *name;
        // Changes only what the case is about; the loop sets the common starting point before
        // calling it.
        std::function<void(MailStore &)> arrange;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"inbox", [](MailStore &) {}, {QStringLiteral("inbox")}},
        {"archive", [](MailStore &s) { s.setSelectedMailbox(MailboxKind::archive); }, {QStringLiteral("archived")}},
        {"label", [](MailStore &s) { s.setSelectedUserLabelID(QStringLiteral("L1")); }, {QStringLiteral("label")}},
        {"label without account falls through",
         [](MailStore &s) {
             // A label key needs an account. With none selected the label rule does not apply, and
             // the inbox that follows has no account to read either, so no rows remain.
             s.setSelectedUserLabelID(QStringLiteral("L1"));
             s.setSelectedAccountID(std::nullopt);
         },
         {}},
        {"search overrides a label", [&](MailStore &s) {
             s.setSelectedUserLabelID(QStringLiteral("L1"));
             s.setSearchResults(QList<MailMessage>{found});
         }, {QStringLiteral("found")}},
        {"snoozed of the account", [](MailStore &s) { s.setSelectedMailbox(MailboxKind::snoozed); }, {QStringLiteral("snoozedA")}},
        {"snoozed of all accounts",
         [](MailStore &s) {
             // Both accounts now count. The rows come out by message date, 5 before 4, although
             // they were stored the other way round.
             s.setSelectedMailbox(MailboxKind::snoozed);
             s.setIsUnifiedInboxSelected(true);
         },
         {QStringLiteral("snoozedB"), QStringLiteral("snoozedA")}},
        {"drafts", [&](MailStore &s) {
             // The drafts mailbox is decided before the search results are looked at, so "found"
             // must not show up here.
             s.setSelectedMailbox(MailboxKind::drafts);
             s.setSearchResults(QList<MailMessage>{found});
         }, {}},
        {"identity without search", [](MailStore &s) {
             s.setSelectedSendingIdentity(SendingIdentity{QStringLiteral("me@example.org"), A});
         }, {}},
        {"identity with empty search", [](MailStore &s) {
             // Neither a missing nor an empty search may fall back to the inbox of the account
             // behind the identity, which does hold a message.
             s.setSelectedSendingIdentity(SendingIdentity{QStringLiteral("me@example.org"), A});
             s.setSearchResults(QList<MailMessage>{});
         }, {}},
    };
    for (const Case &c : cases) {
        // One store serves all the cases, so every setting that a case may change is put back
        // first. Otherwise the label case that clears the account would empty the ones after it.
        store->setSelectedAccountID(A);
        store->setSelectedMailbox(MailboxKind::inbox);
        store->setSelectedUserLabelID(std::nullopt);
        store->setIsUnifiedInboxSelected(false);
        store->setSearchResults(std::nullopt);
        store->setSelectedSendingIdentity(std::nullopt);
        c.arrange(*store);
        EXPECT_EQ(rowIDs(), c.expected) << c.name;
    }
}

TEST_F(SelectionTest, FocusFindsRowsThenThreadMessagesAndActionsTakeTheSelectedRows)
{
    const MailMessage newest = sampleMessage(A, QStringLiteral("newest"), 20, QStringLiteral("t"));
    const MailMessage older = sampleMessage(A, QStringLiteral("older"), 10, QStringLiteral("t"), true);
    const MailMessage other = sampleMessage(A, QStringLiteral("other"), 5);
    store->setMessagesByAccount({{A, {newest, older, other}}});
    // "older" has no row of its own, since "newest" stands for the thread. Focus can find it only
    // through these conversation messages.
    store->setConversationMessages({older, newest});

    store->setSelectedMessageID(MessageKey{A, QStringLiteral("newest")});
    ASSERT_TRUE(store->selectedMessage());
    EXPECT_TRUE(store->selectedMessage()->isUnread); // the row's flag, not the message's

    store->setSelectedMessageID(MessageKey{A, QStringLiteral("older")});
    EXPECT_EQ(store->selectedMessage(), older);
    // No rows are multi-selected yet, so the action takes the focused message, even though that
    // one is not a row.
    EXPECT_EQ(store->messagesSelectedForAction(), QList<MailMessage>{older});

    // The set has no order of its own; the result follows the rows, with date 20 before date 5.
    // The focused "older" is left out once rows are selected.
    store->setSelectedMessageIDs(keysOf(A, {QStringLiteral("other"), QStringLiteral("newest")}));
    EXPECT_EQ(idsOf(store->messagesSelectedForAction()), (QStringList{QStringLiteral("newest"), QStringLiteral("other")}));

    // Both have to be cleared: with the multi-selection alone gone, the action would fall back to
    // the focused message.
    store->setSelectedMessageIDs({});
    store->setSelectedMessageID(std::nullopt);
    EXPECT_TRUE(store->messagesSelectedForAction().isEmpty());

    store->setSelectedMessageID(MessageKey{A, QStringLiteral("other")});
    // The focus still names an existing message, but the contacts mailbox shows none, so nothing
    // counts as selected.
    store->setSelectedMailbox(MailboxKind::contacts);
    EXPECT_FALSE(store->selectedMessage());
}

// Two IMAP accounts hold "INBOX/3" each: focus, the multi-selection and what an action
// takes name one account's message, never its twin.
TEST_F(SelectionTest, TwinIdsOfTwoAccountsAreChosenApartInTheUnifiedInbox)
{
    const QString C = QStringLiteral("imap:c@example.com");
    store->setAccounts({sampleAccount(B, MailProvider::imap), sampleAccount(C, MailProvider::imap)});
    QList<MailMessage> mine, theirs;
    // The dates interleave without ties: B gets 102, 104 up to 110 and C gets 103, 105 up to 111.
    // Twins are therefore neighbours in the list, where a mix-up by id alone would show.
    for (int uid = 1; uid <= 5; ++uid) {
        mine.append(sampleMessage(B, QStringLiteral("INBOX/%1").arg(uid), 100 + 2 * uid));
        theirs.append(sampleMessage(C, QStringLiteral("INBOX/%1").arg(uid), 101 + 2 * uid));
    }
    store->setMessagesByAccount({{B, mine}, {C, theirs}});
    store->selectUnifiedInbox();
    // Ten rows and not five: equal ids in different accounts are not merged.
    ASSERT_EQ(store->selectedMessages().size(), 10);

    const MessageKey third{C, QStringLiteral("INBOX/3")};
    store->updateMessageSelection({third});
    ASSERT_TRUE(store->selectedMessage());
    EXPECT_EQ(MessageKey::of(*store->selectedMessage()), third);
    // Choosing a row in the unified inbox also moves the selected account to the one that owns the
    // message.
    EXPECT_EQ(store->selectedAccountID(), C);
    ASSERT_EQ(store->messagesSelectedForAction().size(), 1);
    EXPECT_EQ(MessageKey::of(store->messagesSelectedForAction().first()), third);

    // C holds INBOX/4 and INBOX/5 too, so matching by id alone would take four messages instead of
    // two.
    const QSet<MessageKey> two{MessageKey{B, QStringLiteral("INBOX/4")}, MessageKey{B, QStringLiteral("INBOX/5")}};
    store->updateMessageSelection(two);
    QSet<MessageKey> taken;
    for (const MailMessage &message : store->messagesSelectedForAction())
        taken.insert(MessageKey::of(message));
    EXPECT_EQ(taken, two);
}

TEST_F(SelectionTest, TitlesNameTheIdentityTheUnifiedInboxOrTheMailboxWithTheAccount)
{
    EXPECT_EQ(store->inboxTitle(), QStringLiteral("Inbox \u2014 a@example.com"));
    store->setSelectedUserLabelName(QStringLiteral("Receipts"));
    EXPECT_EQ(store->inboxTitle(), QStringLiteral("Receipts \u2014 a@example.com"));
    EXPECT_EQ(store->selectedMailboxDisplayName(), QStringLiteral("Receipts"));
    // The account suffix is dropped when no account is selected; the label name stands alone.
    store->setSelectedAccountID(std::nullopt);
    EXPECT_EQ(store->inboxTitle(), QStringLiteral("Receipts"));
    store->setSelectedUserLabelName(std::nullopt);
    store->setSelectedMailbox(MailboxKind::sent);
    EXPECT_EQ(store->inboxTitle(), title(MailboxKind::sent));
    // Sent is still the selected mailbox, so the unified flag takes precedence over the mailbox
    // title.
    store->setIsUnifiedInboxSelected(true);
    EXPECT_EQ(store->inboxTitle(), QStringLiteral("All Inboxes"));
    // The unified flag is still set here, which shows that the identity outranks it.
    store->setSelectedSendingIdentity(SendingIdentity{QStringLiteral("me@example.org"), A});
    EXPECT_EQ(store->inboxTitle(), QStringLiteral("me@example.org"));
}

TEST_F(SelectionTest, LoadingAndPagingFlagsFollowTheSelection)
{
    // B is loading while A is selected, so the flag stays down until the unified inbox brings B
    // into view.
    store->setLoadingMailboxKeys({B + QStringLiteral("|inbox")});
    EXPECT_FALSE(store->isSelectedAccountLoading());
    store->setIsUnifiedInboxSelected(true);
    EXPECT_TRUE(store->isSelectedAccountLoading());
    // The unified flag and the loading key are unchanged; the drafts mailbox alone turns the flag
    // off.
    store->setSelectedMailbox(MailboxKind::drafts);
    EXPECT_FALSE(store->isSelectedAccountLoading());

    store->setIsUnifiedInboxSelected(false);
    store->setSelectedMailbox(MailboxKind::sent);
    MailStoreTestPeer::mailboxHasMore(*store).insert(A + QStringLiteral("|sent"), true);
    EXPECT_TRUE(store->canLoadMoreSelectedMailbox());
    // Even an empty result list counts as a search on show, and paging stops until it is unset
    // again.
    store->setSearchResults(QList<MailMessage>{});
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());
    store->setSearchResults(std::nullopt);
    store->setIsUnifiedInboxSelected(true);
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());
    store->setIsUnifiedInboxSelected(false);
    store->setSelectedUserLabelID(QStringLiteral("L"));
    EXPECT_EQ(store->selectedSourceKey(A), A + QStringLiteral("|label:L"));
    // Only A's sent key was marked as having more. The label is looked up under its own key and
    // does not inherit that mark.
    EXPECT_FALSE(store->canLoadMoreSelectedMailbox());
}

TEST_F(SelectionTest, DeduplicationKeepsTheLaterCopyNewestFirst)
{
    MailMessage first = sampleMessage(A, QStringLiteral("x"), 5);
    MailMessage later = first;
    later.subject = QStringLiteral("later");
    const MailMessage newer = sampleMessage(A, QStringLiteral("y"), 9);
    // The first and third entries share account and id, so the third, with the changed subject,
    // survives. Date 9 then goes before date 5.
    EXPECT_EQ(MailStore::deduplicatedMessages({first, newer, later}), (QList<MailMessage>{newer, later}));
    EXPECT_TRUE(MailStore::deduplicatedMessages({}).isEmpty());
}

TEST_F(SelectionTest, UnifiedUnreadCountAddsEveryAccountAndContactsAreFoundByKey)
{
    // Works on a copy of the list, so the counts reach the store only through setAccounts below.
    QList<MailAccount> accounts = store->accounts();
    accounts[0].unreadCount = 3;
    accounts[1].unreadCount = 4;
    store->setAccounts(accounts);
    EXPECT_EQ(store->unifiedUnreadCount(), 7);

    const MailContact ann{A, QStringLiteral("Ann"), QStringLiteral("Ann@Example.com"), {}};
    store->setContactsByAccount({{A, {ann}}});
    store->setSelectedContactID(A + QStringLiteral("|ann@example.com"));
    EXPECT_EQ(store->selectedContact(), ann);
    // The selected contact key is unchanged but belongs to A, so it finds nothing while B is
    // selected.
    store->setSelectedAccountID(B);
    EXPECT_FALSE(store->selectedContact());
}

} // namespace
} // namespace pelmar::test
