// The list's row model over a real store: its rows, roles and the fine-grained edits it
// reports as the store's lists change; the local filter and search narrowing.
#include "ListTestSupport.h"

#include "views/list/InboxModel.h"
#include "views/list/MessageListModel.h"
#include "views/rows/MessageListRoles.h"

#include <QAbstractItemModelTester>

namespace pelmar::test {
namespace {

// Inbox, model and tester stand on top of one another and are declared in that order. C++ destroys
// members in reverse, so the tester goes before the model it watches, the model before the inbox,
// and all three before the store in the base class. Keep the order when adding members.
class MessageListModelTest : public ListStoreTest
{
protected:
    void SetUp() override
    {
        // Must come first: the base creates the store that the next line dereferences.
        ListStoreTest::SetUp();
        inbox = std::make_unique<InboxModel>(*store);
        model = std::make_unique<MessageListModel>(*inbox);
        // The tester listens to the model's signals and aborts the run on an inconsistent one, so
        // the tests below also check the bookkeeping of every edit they cause.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Message ids in the order shown. The account is left out, so this is enough only where ids
    // are unique across the rows.
    QStringList ids() const
    {
        QStringList result;
        for (int i = 0; i < model->rowCount(); ++i)
            result.append(model->index(i).data(MessageIDRole).toString());
        return result;
    }
    std::unique_ptr<InboxModel> inbox;
    std::unique_ptr<MessageListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// setInbox always hands over the account's whole list, so the model has to work out the difference
// to its present rows by itself. The steps build on each other, and the spies are never cleared:
// each count covers everything since the first fill.
TEST_F(MessageListModelTest, StoreChangesArriveAsInsertsRemovalsMovesAndDataChangesNeverAsResets)
{
    setInbox({row("a", 30), row("b", 20), row("c", 10)});
    ASSERT_EQ(ids(), (QStringList{"a", "b", "c"}));

    // The spies start after the first fill, so its insertions are not counted.
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    // New mail on top: one insertion of one row at 0.
    setInbox({row("n", 40), row("a", 30), row("b", 20), row("c", 10)});
    EXPECT_EQ(ids(), (QStringList{"n", "a", "b", "c"}));
    ASSERT_EQ(inserted.size(), 1);
    // Argument 0 is the parent; 1 and 2 are the first and last row, inclusive. 0 and 0 thus means
    // a single row.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);

    // Two rows gone: removals of exactly those rows.
    setInbox({row("n", 40), row("c", 10)});
    EXPECT_EQ(ids(), (QStringList{"n", "c"}));
    EXPECT_EQ(removed.size(), 1);
    // Of n, a, b, c the neighbours a and b leave, so rows 1 to 2 go in one signal rather than two.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);

    // A read flag flips: one row's data changes, nothing else moves.
    setInbox({row("n", 40, true), row("c", 10)});
    // Still the first data change of the test, so the insertion and the removal before it must not
    // have reported one.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_TRUE(model->index(0).data(IsUnreadRole).toBool());

    // A conversation with a newer message moves up.
    setInbox({row("c", 50), row("n", 40, true)});
    EXPECT_EQ(ids(), (QStringList{"c", "n"}));
    // c goes from 10 to 50 and passes n at 40. Its time changes with it, so a data change may come
    // too; that number is left open here.
    EXPECT_EQ(moved.size(), 1);

    // The same list again changes nothing.
    const qsizetype before = changed.size() + inserted.size() + removed.size() + moved.size();
    setInbox({row("c", 50), row("n", 40, true)});
    EXPECT_EQ(changed.size() + inserted.size() + removed.size() + moved.size(), before);
    // Checked once at the end, but the spy has been counting through all the steps above.
    EXPECT_EQ(resets.size(), 0);
}

// Two accounts of one provider hold messages under the same ids (IMAP's folder and UID).
// Each change the unified list goes through is a real reorder of such rows: new mail in one
// account, a conversation moving up in the other, a message leaving one account only.
TEST_F(MessageListModelTest, RowsOfAccountsSharingIdsStayApartThroughEveryReorder)
{
    // Replaces both accounts' lists in one store call, so the model meets each step as a single
    // change and not as two with a mixed state between them.
    const auto both = [&](const QList<MailMessage> &mine, const QList<MailMessage> &theirs) {
        MailStore::MessageLists lists = store->messagesByAccount();
        lists.insert(google, mine);
        lists.insert(other, theirs);
        store->setMessagesByAccount(lists);
        settle();
    };
    const auto keys = [&] {
        QStringList result;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            result.append(index.data(AccountIDRole).toString().left(1) + index.data(MessageIDRole).toString());
        }
        return result;
    };
    store->selectUnifiedInbox();
    both({row("INBOX/1", 10), row("INBOX/2", 30), row("INBOX/3", 50)},
         {row("INBOX/1", 20, false, other), row("INBOX/2", 40, false, other), row("INBOX/3", 60, false, other)});
    // The times interleave the accounts, newest first: 60 h, 50 g, 40 h, 30 g, 20 h, 10 g. Each id
    // therefore appears as two neighbouring rows, where a mix-up is easiest.
    ASSERT_EQ(keys(), (QStringList{"hINBOX/3", "gINBOX/3", "hINBOX/2", "gINBOX/2", "hINBOX/1", "gINBOX/1"}));

    // Each step gives the full contents of both accounts and starts from the rows the previous
    // step left, so the order of the steps matters. The lists are not sorted by time; the expected
    // order comes from the times alone. In the last step 95, 90, 85, 3, 2, 1 gives g3, g1, h2, h3,
    // h1, g4.
    const struct
    {
        const char *name;
        QList<MailMessage> mine;
        QList<MailMessage> theirs;
        QStringList expected;
    } steps[] = {
        {"new mail in one account",
         {row("INBOX/4", 70), row("INBOX/1", 10), row("INBOX/2", 30), row("INBOX/3", 50)},
         {row("INBOX/1", 20, false, other), row("INBOX/2", 40, false, other), row("INBOX/3", 60, false, other)},
         {"gINBOX/4", "hINBOX/3", "gINBOX/3", "hINBOX/2", "gINBOX/2", "hINBOX/1", "gINBOX/1"}},
        {"the other account's oldest moves to the top",
         {row("INBOX/4", 70), row("INBOX/1", 10), row("INBOX/2", 30), row("INBOX/3", 50)},
         {row("INBOX/1", 80, false, other), row("INBOX/2", 40, false, other), row("INBOX/3", 60, false, other)},
         {"hINBOX/1", "gINBOX/4", "hINBOX/3", "gINBOX/3", "hINBOX/2", "gINBOX/2", "gINBOX/1"}},
        {"one account's message leaves, its twin stays",
         {row("INBOX/4", 70), row("INBOX/1", 10), row("INBOX/3", 50)},
         {row("INBOX/1", 80, false, other), row("INBOX/2", 40, false, other), row("INBOX/3", 60, false, other)},
         {"hINBOX/1", "gINBOX/4", "hINBOX/3", "gINBOX/3", "hINBOX/2", "gINBOX/1"}},
        {"everything turns around",
         {row("INBOX/4", 1), row("INBOX/1", 90), row("INBOX/3", 95)},
         {row("INBOX/1", 2, false, other), row("INBOX/2", 85, false, other), row("INBOX/3", 3, false, other)},
         {"gINBOX/3", "gINBOX/1", "hINBOX/2", "hINBOX/3", "hINBOX/1", "gINBOX/4"}},
    };
    for (const auto &step : steps) {
        both(step.mine, step.theirs);
        EXPECT_EQ(keys(), step.expected) << step.name;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            // Account and message id together; the id alone would also fit the twin row.
            const MessageKey key{index.data(AccountIDRole).toString(), index.data(MessageIDRole).toString()};
            // Both directions are checked for every row, so a key-to-row lookup that went stale
            // after a move shows up even when the visible order is right.
            EXPECT_EQ(model->rowOf(key), i) << step.name;
            EXPECT_EQ(model->messageKey(i), key) << step.name;
        }
    }
}

// A provider's page may list one message twice; the rows then still follow the store.
TEST_F(MessageListModelTest, AMessageListedTwiceNeitherCrashesNorLosesRows)
{
    setInbox({row("a", 30), row("b", 20), row("c", 10)});
    setInbox({row("c", 40), row("a", 30), row("c", 40), row("b", 20)});
    // The test doesn't say whether the second c gets a row of its own, only that the model agrees
    // with the inbox's filtered list.
    EXPECT_EQ(model->rowCount(), int(inbox->filteredMessages().size()));
    setInbox({row("b", 50), row("a", 30)});
    // Both copies of c leave while a and b swap places; a leftover duplicate would appear here.
    EXPECT_EQ(ids(), (QStringList{"b", "a"}));
}

TEST_F(MessageListModelTest, RolesCarryWhatTheRowShowsFromTheStore)
{
    // The thread id is set because the insights further down are found by conversation, not by
    // message id.
    MailMessage starred = row("s", 10, true, google, QStringLiteral("thread-s"));
    starred.isStarred = true;
    setInbox({starred});
    const QModelIndex index = model->index(0);
    EXPECT_EQ(index.data(SenderRole).toString(), "Sender s");
    EXPECT_EQ(index.data(SubjectRole).toString(), "Subject s");
    EXPECT_EQ(index.data(PreviewRole).toString(), "Preview of s");
    EXPECT_TRUE(index.data(IsStarredRole).toBool());
    EXPECT_EQ(index.data(AccountNameRole).toString(), "Name of g@example.com");
    EXPECT_FALSE(index.data(ShowsAccountRole).toBool());
    // Without insights the role gives an invalid variant, not an empty text.
    EXPECT_FALSE(index.data(PriorityRole).isValid());
    EXPECT_EQ(index.data(MessageRole).value<MailMessage>().id, "s");

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    AIMessageInsights insights;
    insights.priority = AIPriority::high;
    store->setAiInsightsByConversation({{google + QStringLiteral("|thread-s"), insights}});
    settle();
    EXPECT_EQ(model->index(0).data(PriorityRole).toString(), "high");
    store->setIsUnifiedInboxSelected(true);
    // Read without settling first, so the role has to follow the store's switch at once.
    EXPECT_TRUE(model->index(0).data(ShowsAccountRole).toBool());
    // A lower bound: the insights and the switch each alter the row, and extra signals do no harm.
    EXPECT_GE(changed.size(), 2);

    // An account's unread count changes with every read mark; its name reaches the rows.
    QList<MailAccount> accounts = store->accounts();
    // This list is a copy; the store learns of the edits only through setAccounts.
    for (MailAccount &account : accounts) {
        if (account.id == google)
            account.unreadCount += 3;
    }
    store->setAccounts(accounts);
    settle();
    EXPECT_EQ(model->index(0).data(AccountNameRole).toString(), "Name of g@example.com");
    // The same copy is used again with its raised count, so this time only the name differs from
    // what the store holds.
    for (MailAccount &account : accounts) {
        if (account.id == google)
            account.displayName = QStringLiteral("Work");
    }
    store->setAccounts(accounts);
    settle();
    EXPECT_EQ(model->index(0).data(AccountNameRole).toString(), "Work");
}

// searchResultsShown means that the messages already come from a server search, so the text is not
// applied a second time.
struct FilterCase
{
    const char *name;
    InboxFilter filter;
    QString text;
    bool searchResultsShown;
    QStringList expected;
};

// The filter is a static function of its arguments and needs neither store nor event loop.
TEST(InboxFilterTest, UnreadAndTextNarrowInOrderAndServerResultsSkipTheText)
{
    MailMessage alpha = row("alpha", 3, true);
    alpha.sender = QStringLiteral("Ana Álvarez");
    MailMessage beta = row("beta", 2);
    beta.subject = QStringLiteral("Quarterly REPORT");
    MailMessage gamma = row("gamma", 1, true);
    gamma.preview = QStringLiteral("see the report from: finance");
    // The texts hit different fields: alpha by its sender, beta by its subject, gamma by its
    // preview. Alpha and gamma are unread, so REPORT finds beta and gamma, and the unread filter
    // then leaves only gamma.
    const QList<MailMessage> all{alpha, beta, gamma};
    const QList<FilterCase> cases = {
        {"everything", InboxFilter::all, "", false, {"alpha", "beta", "gamma"}},
        {"unread only", InboxFilter::unread, "", false, {"alpha", "gamma"}},
        {"case-insensitive subject and preview", InboxFilter::all, "report", false, {"beta", "gamma"}},
        {"both narrowings", InboxFilter::unread, "REPORT", false, {"gamma"}},
        {"accented sender", InboxFilter::all, "álvarez", false, {"alpha"}},
        {"operators are literal text", InboxFilter::all, "from:", false, {"gamma"}},
        {"untrimmed text", InboxFilter::all, " report", false, {"beta", "gamma"}},
        {"server results ignore the text", InboxFilter::all, "nothing", true, {"alpha", "beta", "gamma"}},
        {"unread still applies to results", InboxFilter::unread, "nothing", true, {"alpha", "gamma"}},
    };
    for (const FilterCase &c : cases) {
        // Names the case in a failure message, since all cases share one expectation.
        SCOPED_TRACE(c.name);
        QStringList ids;
        for (const MailMessage &m : InboxModel::filtered(all, c.filter, c.text, c.searchResultsShown))
            ids.append(m.id);
        // Compares the order too: filtering must keep the order of the input.
        EXPECT_EQ(ids, c.expected);
    }
}

} // namespace
} // namespace pelmar::test
