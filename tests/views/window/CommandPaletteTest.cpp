// The Command Center: the command list for the store's state, filtering, the highlight
// moved by the keyboard, Return running the highlighted command after closing, Escape.
#include "WindowTestSupport.h"

#include "views/window/CommandBar.h"
#include "views/window/CommandPaletteView.h"

#include <QLineEdit>
#include <QListView>
#include <QAbstractButton>
#include <QTest>

namespace pelmar::test {
namespace {

// Tests the palette at two levels. Some tests build a CommandPaletteModel straight on the
// fixture's store and check its commands, filter and highlight; the others open the palette
// through the window and send keys and clicks to its view. Both read the same store, so a test
// first brings the store to the state it needs, by choosing an account or showing messages, and
// then looks at the commands. What a command did is read back from the store, the undo stack or
// the window's own flag.
class PaletteTest : public WindowFixture
{
protected:
    // The order matters: the account commands are expected in the order the accounts are given
    // here. The second account uses another provider, so that the mailbox commands can be checked
    // for more than Google.
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work")),
               accountFor(I, MailProvider::imap, QStringLiteral("Home"))});
    }

    // Keeps the order of the commands, so comparing the result checks their positions as well as
    // their presence.
    QStringList ids(const QList<CommandPaletteCommand> &commands)
    {
        QStringList list;
        for (const auto &c : commands)
            list << c.id;
        return list;
    }

    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed cast therefore comes back as null, and callers must assert on it
    // before using the view.
    CommandPaletteView *openPalette()
    {
        MainWindowContent &window = content();
        window.setShowingCommandPalette(true);
        auto *view = qobject_cast<CommandPaletteView *>(window.commandPaletteSheet()->dialog());
        EXPECT_NE(view, nullptr);
        return view;
    }
};

TEST_F(PaletteTest, CommandsFollowTheStoresState)
{
    int closed = 0;
    CommandPaletteModel model(*store, &undo, [&] { ++closed; });
    // With neither an account nor a message selected, compose, refresh and the mailbox commands
    // drop out, leaving the commands that need neither.
    store->setSelectedAccountID(std::nullopt);
    store->selectMailbox(MailboxKind::drafts);
    EXPECT_EQ(ids(model.commands()), (QStringList{"unified", "linkedin-messaging", "linkedin-notifications",
                                                  "account-" + G, "account-" + I}));

    // The same model is asked again after the store changes; commands() must reflect the store at
    // the time of the call.
    store->selectAccount(I);
    const QStringList withAccount = ids(model.commands());
    EXPECT_EQ(withAccount.mid(0, 5), (QStringList{"compose", "refresh", "unified", "linkedin-messaging",
                                                  "linkedin-notifications"}));
    // Every mailbox kind for any provider, categories included.
    EXPECT_EQ(withAccount.filter(QStringLiteral("mailbox-")).size(), 16);
    EXPECT_TRUE(withAccount.contains(QStringLiteral("mailbox-") + I + QStringLiteral("-promotions")));

    MailMessage starred = sampleMessage(I, QStringLiteral("m1"), 10);
    starred.isStarred = true;
    showMessages(I, MailboxKind::inbox, {starred});
    const auto all = model.commands();
    // With a message selected its four commands come last. The check is an ASSERT because last()
    // below needs a list that is not empty.
    ASSERT_EQ(ids(all).mid(ids(all).size() - 4),
              (QStringList{"reply", "archive", "unread", "star"}));
    EXPECT_EQ(all.last().title, QStringLiteral("Remove Star"));
    EXPECT_EQ(all.last().symbol, QStringLiteral("star.slash"));
}

TEST_F(PaletteTest, FilteringAndMovingTheHighlight)
{
    store->selectAccount(G);
    CommandPaletteModel model(*store, &undo, {});
    // A query of blanks counts as no query, so nothing is filtered out.
    model.setQuery(QStringLiteral("   "));
    EXPECT_EQ(model.filteredCommands().size(), model.commands().size());
    EXPECT_EQ(model.selectedCommandID(), std::optional<QString>(QStringLiteral("compose")));

    // The query is trimmed and matched without regard to case. The id "refresh" does not contain
    // "sync", so the match comes from other text of the command.
    model.setQuery(QStringLiteral("  SYNC "));
    ASSERT_EQ(model.filteredCommands().size(), 1);
    EXPECT_EQ(model.filteredCommands().first().id, QStringLiteral("refresh"));

    // The account's address is in every command that names it.
    model.setQuery(G);
    const QStringList found = ids(model.filteredCommands());
    EXPECT_TRUE(found.contains(QStringLiteral("compose")));
    EXPECT_TRUE(found.contains(QStringLiteral("account-") + G));
    EXPECT_EQ(found.filter(QStringLiteral("mailbox-")).size(), 16);

    model.setQuery(QString());
    // With no highlight, a step down lands on the first command and a step up on the last. At
    // either end a further step stays put instead of wrapping round.
    model.setSelectedCommandID(std::nullopt);
    model.moveSelection(1);
    EXPECT_EQ(model.selectedCommandID(), std::optional<QString>(model.filteredCommands().first().id));
    model.moveSelection(-1);
    EXPECT_EQ(model.selectedCommandID(), std::optional<QString>(model.filteredCommands().first().id));
    model.setSelectedCommandID(std::nullopt);
    model.moveSelection(-1);
    EXPECT_EQ(model.selectedCommandID(), std::optional<QString>(model.filteredCommands().last().id));
    model.moveSelection(1);
    EXPECT_EQ(model.selectedCommandID(), std::optional<QString>(model.filteredCommands().last().id));

    // Without a match there is no highlight, and moving it must remain harmless on an empty list.
    model.setQuery(QStringLiteral("no such command"));
    EXPECT_TRUE(model.filteredCommands().isEmpty());
    EXPECT_FALSE(model.selectedCommandID().has_value());
    model.moveSelection(1);
    EXPECT_FALSE(model.selectedCommandID().has_value());
}

TEST_F(PaletteTest, KeyboardRunsTheHighlightedCommandAfterClosing)
{
    store->selectAccount(G);
    CommandPaletteView *view = openPalette();
    ASSERT_NE(view, nullptr);
    QLineEdit *field = view->searchField();
    QTest::keyClicks(field, QStringLiteral("open trash"));
    ASSERT_EQ(view->model().filteredCommands().size(), 1);
    // The keys go to the search field, which keeps the focus while they move the highlight in the
    // list. With one match, Down and Up both stay on it.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(view->model().selectedCommandID(),
              std::optional<QString>(QStringLiteral("mailbox-") + G + QStringLiteral("-trash")));
    bool wasClosedFirst = false;
    // Looks at the palette at the moment the mailbox changes, since the state after Return could
    // not tell which came first. The view is the context of the connection, so the flag turns true
    // only if the view still exists when the command runs.
    QObject::connect(store.get(), &MailStore::selectedMailboxChanged, view,
                     [&] { wasClosedFirst = !content().isShowingCommandPalette(); });
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::trash);
    EXPECT_TRUE(wasClosedFirst);
    EXPECT_FALSE(content().isShowingCommandPalette());
    EXPECT_FALSE(content().commandPaletteSheet()->isPresented());
}

TEST_F(PaletteTest, EscapeClosesWithoutRunningAndNoMatchShowsThePlaceholder)
{
    store->selectAccount(G);
    CommandPaletteView *view = openPalette();
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->searchField(), QStringLiteral("zzzz"));
    EXPECT_NE(view->findChild<QWidget *>(QStringLiteral("commandPaletteNoResults")), nullptr);
    // Return with no match has nothing to run and must leave the palette open.
    QTest::keyClick(view->searchField(), Qt::Key_Return);
    EXPECT_TRUE(content().isShowingCommandPalette());

    // Clearing the text brings the commands back, so Escape is pressed while there is something
    // that could run. Compose heads the list for a selected account, hence the check that no
    // compose mode was set.
    view->searchField()->clear();
    QTest::keyClick(view->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(content().isShowingCommandPalette());
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::inbox);
    EXPECT_FALSE(store->composeMode().has_value());
}

// The archive command is offered in Starred as well, but running it there changes nothing: the
// message stays and no undo step is added.
TEST_F(PaletteTest, ArchiveObeysTheInboxOnlyRule)
{
    showMessages(G, MailboxKind::starred, {sampleMessage(G, QStringLiteral("m1"), 10)});
    CommandPaletteModel model(*store, &undo, {});
    model.setQuery(QStringLiteral("Archive Selected"));
    // A single match makes sure that runSelected() reaches the archive command and not a
    // neighbour.
    ASSERT_EQ(model.filteredCommands().size(), 1);
    model.runSelected();
    EXPECT_EQ(store->messages(G, MailboxKind::starred).size(), 1);
    EXPECT_EQ(undo.count(), 0);
}

TEST_F(PaletteTest, ClickingARowRunsThatRowWhateverIsHighlighted)
{
    store->selectAccount(G);
    CommandPaletteView *view = openPalette();
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->searchField(), QStringLiteral("linkedin"));
    ASSERT_EQ(view->model().filteredCommands().size(), 2);
    QListView *list = view->list();
    // visualRect() is given in viewport coordinates, so the click must go to the viewport and not
    // to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view->model().index(0)).center());
    EXPECT_TRUE(store->isLinkedInCompanionPresented());
    EXPECT_FALSE(content().isShowingCommandPalette());
}

TEST_F(PaletteTest, CommandCenterButtonAndCtrlKOpenTheSheet)
{
    MainWindowContent &window = content();
    window.commandBar()->control(QStringLiteral("commandCenter"))->click();
    EXPECT_TRUE(window.isShowingCommandPalette());
    ASSERT_TRUE(window.commandPaletteSheet()->isPresented());
    // Rejecting the dialog must also reset the window's flag. Without that the Ctrl+K check below
    // would pass on the state left by the button.
    window.commandPaletteSheet()->dialog()->reject();
    EXPECT_FALSE(window.isShowingCommandPalette());

    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(window.isShowingCommandPalette());
}

} // namespace
} // namespace pelmar::test
