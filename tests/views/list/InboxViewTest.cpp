// The message list on screen over a real store and a fake Gmail server: selection both
// ways, stepping from the keyboard, the paging button, the Unread filter's refresh loop on
// the fake clock, the search field, the content states and the scope reactions.
#include "ListTestSupport.h"

#include "views/list/InboxView.h"
#include "views/list/MessageListModel.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarPill.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace pelmar::test {
namespace {

class InboxViewTest : public ListStoreTest
{
protected:
    void SetUp() override
    {
        ListStoreTest::SetUp();
        // Created after the base SetUp, which provides the store. As a member of the derived class
        // the view is destroyed before the base class's own members.
        view = std::make_unique<InboxView>(*store);
        view->resize(460, 700);
    }
    // Keyboard focus and shortcuts need an active window, so tests that send input call this
    // first. The assertion leaves only this helper: the calling test carries on after a failure.
    void showActive()
    {
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    // Finds hidden widgets too. A failed lookup is recorded and null is returned, so callers that
    // use the result directly rely on the object name being right.
    template <typename T = QWidget>
    T *child(const QString &name) const
    {
        T *found = view->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QString text(const QString &label) const { return child<QLabel>(label)->text(); }
    // Translates the selected rows into message ids through the list model, so results can be
    // compared with the store's selection regardless of row positions. Each selected row must
    // stand for a message, because the key is dereferenced unchecked.
    QSet<QString> viewSelection() const
    {
        QSet<QString> ids;
        for (const QModelIndex &index : view->listView()->selectionModel()->selectedIndexes())
            ids.insert(view->listModel().messageKey(index.row())->id);
        return ids;
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        // visualRect() is in viewport coordinates, which is why the click is sent to the viewport
        // and not to the list. The row must be scrolled into view, or the point falls outside.
        const QRect rect = view->listView()->visualRect(view->listModel().index(row));
        QTest::mouseClick(view->listView()->viewport(), Qt::LeftButton, modifiers, rect.center() + QPoint(40, 0));
    }
    qsizetype postsTo(const QString &id) const
    {
        qsizetype count = 0;
        // Adds one for each POST, as true converts to 1. Other methods on the same path, such as a
        // GET for the message, are left out.
        for (const auto &request : server.apiRequests(QStringLiteral("messages/") + id))
            count += request.http.method == "POST";
        return count;
    }
    // Until the server has seen a POST for the message (its read state).
    bool waitForPost(const QString &id)
    {
        // Checks before waiting, so a POST that has already arrived returns at once. Otherwise
        // each round waits for one more request of whatever kind and looks again. If several
        // arrive together, the counter lags and the next waits return immediately until it has
        // caught up. A wait that fails ends the loop with false.
        for (qsizetype seen = server.requests().size(); postsTo(id) == 0; ++seen) {
            if (!server.waitForRequests(seen + 1))
                return false;
        }
        return true;
    }
    qsizetype unreadRefreshes() const
    {
        qsizetype count = 0;
        // The question mark restricts the match to listing requests, and only those whose query
        // contains "is:unread" count. A listing without a query is treated as having an empty one,
        // so ordinary mailbox loads add nothing.
        for (const auto &request : server.apiRequests(QStringLiteral("messages?")))
            count += request.http.queryValue(QStringLiteral("q")).value_or(QString()).contains(QStringLiteral("is:unread"));
        return count;
    }
    std::unique_ptr<InboxView> view;
};

TEST_F(InboxViewTest, SelectionIsBoundBothWaysToTheStore)
{
    setInbox({row("a", 30), row("b", 20), row("c", 10)});
    showActive();

    // From the store to the view: the list's selection is right immediately, whereas the labels
    // are read only after settle().
    store->setSelectedMessageIDs(keysOf(google, {QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(viewSelection(), (QSet<QString>{"b", "c"}));
    settle();
    EXPECT_EQ(text(QStringLiteral("selectedCountLabel")), "2 selected");
    EXPECT_TRUE(child(QStringLiteral("selectedCountLabel"))->isVisible());
    EXPECT_EQ(text(QStringLiteral("countLabel")), "3 loaded conversations");

    // From the view to the store: a plain click replaces {b, c} with {a}, and the Ctrl click on
    // row 2 extends that to {a, c}.
    clickRow(0);
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{"a"});
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("a"));
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), (QSet<QString>{"a", "c"}));
    settle();
    EXPECT_FALSE(view->findChild<QLabel *>(QStringLiteral("selectedCountLabel"))->isHidden());

    // Rows that arrive keep the store's selection on screen.
    setInbox({row("new", 40), row("a", 30), row("b", 20), row("c", 10)});
    // The new row on top moves a from row 0 to 1 and c from row 2 to 3. A selection kept by row
    // number would now show "new" and b.
    EXPECT_EQ(viewSelection(), (QSet<QString>{"a", "c"}));
}

// Rows measured while the list was wide must not keep that width once it narrows: the
// rows would run past the edge (their times cut off) behind a sideways scroll bar.
TEST_F(InboxViewTest, RowsFollowTheListWidthWhenItNarrows)
{
    setInbox({row("a", 30), row("b", 20)});
    showActive();
    settle();
    QListView *list = view->listView();
    // The first width lets the rows be measured, the second is the narrowing that matters, and the
    // third checks that they grow again.
    for (const int width : {460, 330, 520}) {
        SCOPED_TRACE(width);
        view->resize(width, 700);
        settle();
        // The row must end exactly at the viewport's edge: further right cuts off its content,
        // further left leaves a gap. A scroll bar maximum of 0 means there is nothing to scroll
        // sideways.
        EXPECT_EQ(list->visualRect(view->listModel().index(0)).right(), list->viewport()->rect().right());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    }
}

TEST_F(InboxViewTest, AltArrowsStepThroughTheRowsAndOpenTheTargetMarkingItRead)
{
    setInbox({row("a", 30, true), row("b", 20), row("c", 10, true)});
    showActive();
    auto *previous = child<QAbstractButton>(QStringLiteral("previousEmailButton"));
    auto *next = child<QAbstractButton>(QStringLiteral("nextEmailButton"));
    EXPECT_TRUE(previous->isEnabled()); // nothing focused: both directions open a row
    EXPECT_TRUE(next->isEnabled());

    // Nothing is focused yet, so the step down opens the first row and not the second.
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("a"));
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{"a"});
    ASSERT_TRUE(waitForPost(QStringLiteral("a")));
    // The message was unread, so opening it sends one change to the server, and exactly one.
    EXPECT_EQ(server.apiRequests(QStringLiteral("messages/a/modify")).size(), 1);
    settle();
    EXPECT_FALSE(previous->isEnabled());
    // Already on the first row: the step is ignored and does not wrap round to the last one.
    QTest::keyClick(view.get(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("a"));

    // Two steps go from a over b to c. The third one below finds no further row and leaves the
    // focus and the selection on c.
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("c"));
    settle();
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("c"));
    EXPECT_EQ(viewSelection(), QSet<QString>{"c"});

    // With the focus outside the list, "previous" opens the last row.
    store->setSelectedMessageID(MessageKey{google, QStringLiteral("elsewhere")});
    // The focused id matches none of the rows, so there is no position to step from; going
    // backwards starts at the end of the list.
    view->model().moveSelection(-1);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("c"));
}

TEST_F(InboxViewTest, LoadOlderMailAsksForTheNextPageAndIsDisabledWhileItLoads)
{
    setInbox({row("a", 30)});
    // The paging state is written straight into the store, so no first page has to be loaded. Both
    // maps use the key "account|mailbox", and they need to agree: one says that more mail exists,
    // the other holds the token to ask with.
    MailStoreTestPeer::mailboxHasMore(*store).insert(google + QStringLiteral("|inbox"), true);
    MailStoreTestPeer::mailboxPageTokens(*store).insert(google + QStringLiteral("|inbox"), QStringLiteral("p2"));
    // The server answers with "old" only for the token "p2", so the token stored above must reach
    // it unchanged.
    server.setListing(QStringLiteral("INBOX"), std::nullopt, QStringLiteral("p2"), {QStringLiteral("old")});
    server.addMessage(FakeGmailServer::message(QStringLiteral("old"), QStringLiteral("old"), 1'000'000, "Old <old@example.com>",
                                               "Old news", "old body"));
    store->setLoadingMoreMailboxKeys({});
    settle();
    showActive();
    auto *block = child(QStringLiteral("pagingBlock"));
    auto *button = child<QPushButton>(QStringLiteral("loadOlderMailButton"));
    ASSERT_TRUE(block->isVisible());
    EXPECT_EQ(text(QStringLiteral("loadOlderMailLabel")), "Load Older Mail");

    // Holds the listing request back, so the loading state lasts long enough to be checked.
    // Otherwise the answer could arrive before the label and the button are looked at.
    server.holdMatching(QStringLiteral("messages?"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingMoreMailboxKeysChanged, [&] { return store->isLoadingMore(); }));
    settle();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(text(QStringLiteral("loadOlderMailLabel")), "Loading older mail…");
    ASSERT_TRUE(server.waitForRequests(1));
    const auto pages = server.apiRequests(QStringLiteral("messages?"));
    ASSERT_FALSE(pages.isEmpty());
    // Shows that the click continued from the stored token instead of loading the first page
    // again.
    EXPECT_EQ(pages.first().http.queryValue(QStringLiteral("pageToken")), QStringLiteral("p2"));
    server.stopHolding();
    server.release();
    // The reply is let go only after the checks on the loading state; then the button and its
    // label must return to where they started.
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingMoreMailboxKeysChanged, [&] { return !store->isLoadingMore(); }));
    settle();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(text(QStringLiteral("loadOlderMailLabel")), "Load Older Mail");

    // A typed search text hides the block.
    view->model().setSearchText(QStringLiteral("a"));
    // The block goes although the mailbox still has more pages, since paging belongs to the
    // unfiltered list.
    EXPECT_FALSE(block->isVisible());
}

TEST_F(InboxViewTest, UnreadFilterRefreshesAtOnceAndEveryFiveMinutesUntilAllMailIsChosen)
{
    setInbox({row("a", 30, true), row("b", 20)});
    showActive();
    auto *unread = child<PelmarPill>(QStringLiteral("unreadPill"));
    ASSERT_TRUE(unread->isVisible());
    EXPECT_EQ(unread->toolTip(), "Show all unread messages in this inbox");
    // The baseline: showing the view alone sends no unread query, so the first one counted below
    // comes from the click.
    EXPECT_EQ(unreadRefreshes(), 0);

    QTest::mouseClick(unread, Qt::LeftButton);
    EXPECT_EQ(view->model().filter(), InboxFilter::unread);
    EXPECT_TRUE(unread->isSelected());
    // The condition is about the server's requests, and the store's signal is what prompts a new
    // look at it. The second wait then lets this refresh finish before the clock moves.
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return unreadRefreshes() == 1; }));
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return !store->isLoadingUnread(); }));
    settle();
    // Only the unread conversation is listed; the Google account hides "Load Older Mail".
    EXPECT_EQ(view->listModel().rowCount(), 1);
    // The key joins account, mailbox and label, with "none" when no label is chosen. It names the
    // scope that the running refresh loop belongs to.
    EXPECT_EQ(view->model().runningUnreadKey(), "unread-" + google + "-inbox-none");

    // 299 seconds are one short of five minutes, so nothing may happen yet; the extra second below
    // completes the 300 and starts the second refresh. The fake clock moves only when told to,
    // which makes this exact.
    harness.clock.advance(std::chrono::seconds(299));
    settle();
    EXPECT_EQ(unreadRefreshes(), 1);
    harness.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return unreadRefreshes() == 2; }));
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return !store->isLoadingUnread(); }));

    QTest::mouseClick(child<PelmarPill>(QStringLiteral("allMailPill")), Qt::LeftButton);
    EXPECT_EQ(view->model().filter(), InboxFilter::all);
    settle();
    // Ten minutes are two full periods, so a loop still running would raise the count above 2.
    harness.clock.advance(std::chrono::seconds(600));
    settle();
    EXPECT_EQ(unreadRefreshes(), 2);
    EXPECT_EQ(view->listModel().rowCount(), 2);
}

TEST_F(InboxViewTest, AFocusTheFilterHidesMovesToTheFirstVisibleRowWithoutMarkingItRead)
{
    setInbox({row("read", 30), row("unread", 20, true)});
    // Focus and selection are separate values in the store, and both are set to the row that the
    // filter is about to hide.
    store->setSelectedMessageIDs(keysOf(google, {QStringLiteral("read")}));
    store->setSelectedMessageID(MessageKey{google, QStringLiteral("read")});
    settle();
    // Only "unread" remains, so focus and selection both move there. The search text below then
    // leaves no row at all, and both become empty.
    view->model().setFilter(InboxFilter::unread);
    EXPECT_EQ(idOf(store->selectedMessageID()), QStringLiteral("unread"));
    EXPECT_EQ(idsOf(store->selectedMessageIDs()), QSet<QString>{"unread"});
    view->model().setSearchText(QStringLiteral("nothing matches"));
    EXPECT_FALSE(idOf(store->selectedMessageID()).has_value());
    EXPECT_TRUE(idsOf(store->selectedMessageIDs()).isEmpty());
    settle();
    // The focus moved by itself and the user did not open the message, so no POST may be sent for
    // it. settle() comes first to give a wrongly started request the chance to appear.
    EXPECT_EQ(postsTo(QStringLiteral("unread")), 0);
}

TEST_F(InboxViewTest, UnreadFailureShowsItsTextAndRetryButton)
{
    setInbox({row("b", 20)});
    // Ten failures are queued, more than a single request needs, so repeated attempts within the
    // same load also get the 500.
    server.failNext(QStringLiteral("messages?"), FakeGmailServer::gmailError(500, QStringLiteral("Backend Error")), 10);
    showActive();
    view->model().chooseUnread();
    // First the error has to be there, then the load has to end; only then are the failure row and
    // the empty state checked.
    ASSERT_TRUE(waitFor(store.get(), &MailStore::unreadLoadErrorsChanged, [&] { return store->unreadLoadError().has_value(); }));
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return !store->isLoadingUnread(); }));
    settle();
    EXPECT_TRUE(child(QStringLiteral("unreadFailure"))->isVisible());
    EXPECT_EQ(text(QStringLiteral("unreadErrorLabel")), *store->unreadLoadError());
    auto *empty = child<ContentUnavailableView>(QStringLiteral("emptyListView"));
    EXPECT_EQ(empty->title(), "Couldn’t load unread messages");
    // Compared with the count taken just before the click, because the number of attempts made so
    // far is not fixed by this test.
    const qsizetype before = unreadRefreshes();
    QTest::mouseClick(child<QPushButton>(QStringLiteral("retryUnreadButton")), Qt::LeftButton);
    ASSERT_TRUE(waitFor(store.get(), &MailStore::loadingUnreadAccountIDsChanged, [&] { return unreadRefreshes() > before; }));
}

TEST_F(InboxViewTest, SearchFieldNarrowsLocallyThenSearchesTheServerOnReturn)
{
    setInbox({row("a", 30), row("b", 20)});
    // The server knows a hit for "zzz" that is absent from the loaded rows, so local narrowing and
    // server search give different answers to the same text.
    server.setListing(QStringLiteral("INBOX"), QStringLiteral("zzz"), std::nullopt, {QStringLiteral("r1")});
    server.addMessage(FakeGmailServer::message(QStringLiteral("r1"), QStringLiteral("r1"), 1'000'000, "Found <f@example.com>",
                                               "Found it", "found body"));
    showActive();
    auto *field = child<QLineEdit>(QStringLiteral("searchField"));
    EXPECT_EQ(field->placeholderText(), "Search " + store->selectedMailboxDisplayName().toLower());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("searchButton"))->isEnabled());

    QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(field->hasFocus());
    // Typing alone narrows the rows already loaded: the text matches one of the two. No server
    // search is started by it.
    QTest::keyClicks(field, QStringLiteral("subject b"));
    EXPECT_EQ(view->listModel().rowCount(), 1);
    EXPECT_TRUE(child(QStringLiteral("clearSearchButton"))->isVisible());
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("searchButton"))->isEnabled());

    // With everything selected, the first key replaces the old text, leaving exactly "zzz".
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("zzz"));
    EXPECT_EQ(child<ContentUnavailableView>(QStringLiteral("emptyListView"))->title(), "No matching messages");
    // Return is what sends the search. The list now shows r1, which was never among the mailbox
    // rows.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitFor(store.get(), &MailStore::searchResultsChanged, [&] { return store->searchResults().has_value(); }));
    settle();
    EXPECT_EQ(view->listModel().rowCount(), 1);
    EXPECT_EQ(view->listModel().messageKey(0)->id, "r1");
    EXPECT_EQ(text(QStringLiteral("countLabel")), "1 results");

    // Editing the text drops the results; the mailbox is narrowed locally again.
    QTest::keyClicks(field, QStringLiteral("z"));
    // The text is now "zzzz", which no longer belongs to the results on screen. They are dropped
    // and the loaded rows are narrowed instead, which leaves none.
    EXPECT_FALSE(store->searchResults().has_value());
    settle();
    EXPECT_EQ(text(QStringLiteral("countLabel")), "0 loaded conversations");
    QTest::mouseClick(child<QAbstractButton>(QStringLiteral("clearSearchButton")), Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    settle();
    // Clearing the field brings back both mailbox rows.
    EXPECT_EQ(view->listModel().rowCount(), 2);
}

TEST(SearchOperatorTest, OperatorsAppendWithOneSpaceAndFocusTheField)
{
    struct Case
    {
        QString before;
        QString op;
        QString after;
    };
    // An empty text gets no leading space, "report" gets one before the operator, and "report "
    // already ends in one and gets no second.
    const QList<Case> cases = {{"", "from:", "from:"}, {"report", "is:unread", "report is:unread"},
                               {"report ", "is:starred", "report is:starred"}};
    StoreHarness harness;
    auto store = harness.start(false);
    for (const Case &c : cases) {
        // A new model for each case, so the focus flag and the text start fresh while the store is
        // shared.
        InboxModel model(*store);
        model.setSearchText(c.before);
        model.appendSearchOperator(c.op);
        EXPECT_EQ(model.searchText(), c.after);
        EXPECT_TRUE(model.isSearchFocused());
        // Adding an operator only edits the text; the user may still want to complete "from:"
        // before searching.
        EXPECT_FALSE(store->isSearching());
    }
    QStringList titles;
    // An entry with an empty title is a separator and is written as "-" here. The comparison fixes
    // the order of the menu as well as the texts.
    for (const auto &[title, text] : InboxModel::searchOperators())
        titles.append(title.isEmpty() ? QStringLiteral("-") : title + "=" + text);
    EXPECT_EQ(titles, (QStringList{"From…=from:", "To…=to:", "Subject…=subject:", "-", "Has attachment=has:attachment",
                                   "Unread=is:unread", "Starred=is:starred", "Last 7 days=newer_than:7d"}));
}

TEST_F(InboxViewTest, ContentStatesAndScopeReactions)
{
    // Without an account there is nothing to list and no sender to write as, so the empty state
    // appears and composing is disabled.
    store->setSelectedAccountID(std::nullopt);
    settle();
    showActive();
    EXPECT_TRUE(child(QStringLiteral("noAccountView"))->isVisible());
    EXPECT_FALSE(child(QStringLiteral("composeButton"))->isEnabled());
    EXPECT_EQ(text(QStringLiteral("countLabel")), "0 loaded conversations");

    store->setSelectedAccountID(google);
    setInbox({row("a", 30)});
    EXPECT_TRUE(child(QStringLiteral("composeButton"))->isEnabled());
    QTest::mouseClick(child<QPushButton>(QStringLiteral("composeButton")), Qt::LeftButton);
    ASSERT_TRUE(store->composeMode().has_value());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::new_);
    store->setComposeMode(std::nullopt);

    view->model().chooseUnread();
    // The only row is already read, so the unread filter leaves the list empty. The title differs
    // from the one shown after a failed load.
    EXPECT_EQ(child<ContentUnavailableView>(QStringLiteral("emptyListView"))->title(), "No unread messages");
    store->setSelectedMailbox(MailboxKind::archive);
    // Changing the mailbox does not always reset the filter: it survives the step to the archive,
    // where the pill itself is hidden, and goes back to all on the step to sent mail.
    EXPECT_EQ(view->model().filter(), InboxFilter::unread);
    EXPECT_FALSE(child(QStringLiteral("unreadPill"))->isVisible());
    store->setSelectedMailbox(MailboxKind::sent);
    EXPECT_EQ(view->model().filter(), InboxFilter::all);

    // Both values are set first, so the checks after choosing a label show that each was reset by
    // it.
    view->model().setSearchText(QStringLiteral("x"));
    view->model().setFilter(InboxFilter::unread);
    store->setSelectedUserLabelID(QStringLiteral("Label_1"));
    EXPECT_EQ(view->model().filter(), InboxFilter::all);
    EXPECT_TRUE(view->model().searchText().isEmpty());

    store->setIsUnifiedInboxSelected(true);
    // The unified inbox spans the connected accounts, so the placeholder no longer names a single
    // mailbox.
    EXPECT_EQ(view->model().searchPlaceholder(), "Search every connected inbox");
}

} // namespace
} // namespace pelmar::test
