// The sidebar over a real store: sections by provider and selection, counts, nested labels,
// selection calls, context menus, the add-account menu, and the label deletion confirmation.
#include "WindowTestSupport.h"

#include "views/shell/PelmarTheme.h"
#include "views/window/NavigationRowDelegate.h"
#include "views/window/SidebarModel.h"
#include "views/window/SidebarView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QToolButton>

namespace pelmar::test {
namespace {

// Like the account ids of the other non-Google provider in these tests, this one carries a prefix
// before the address, and row ids are built from the whole id.
const QString Y = QStringLiteral("imap:y@yahoo.example");

// Runs the sidebar over one Gmail and one Yahoo account. Two accounts are needed for the Unified
// section to appear. No account is selected here, so a test that depends on a provider's sections
// selects one first.
class SidebarTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work")),
               accountFor(Y, MailProvider::yahoo, QStringLiteral("Yahoo"))});
    }

    SidebarModel &model() { return content().sidebar()->model(); }
    // Collects the header titles in row order, so comparing with a list checks the order of the
    // sections as well as their presence.
    QStringList headers()
    {
        QStringList titles;
        for (const SidebarRow &row : model().rows()) {
            if (row.kind == SidebarRow::Kind::header)
                titles << row.title;
        }
        return titles;
    }
    // Returns a reference into the model's rows, to be read before the next change to the store or
    // the model. An unknown id fails the test through EXPECT_GE and yields an empty row, so the
    // caller's checks go on without indexing at -1.
    const SidebarRow &row(const QString &id)
    {
        const int index = model().rowWithID(id);
        EXPECT_GE(index, 0) << id.toStdString();
        static SidebarRow none;
        return index < 0 ? none : model().rows()[size_t(index)];
    }
    // Sends a real mouse click to the list, so the view's own handling is tested along with the
    // model's. A failed ASSERT in here leaves this helper but not the test that called it.
    void click(const QString &id)
    {
        QListView *list = content().sidebar()->list();
        const QModelIndex index = model().index(model().rowWithID(id));
        ASSERT_TRUE(index.isValid()) << id.toStdString();
        // The row has to be scrolled into view first, because the click lands at viewport
        // coordinates and a row outside the visible part could not be hit.
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
};

// Selects Gmail, then Yahoo, then the unified view, on the same window, so rows from the previous
// selection must also disappear.
TEST_F(SidebarTest, SectionsFollowTheSelectedAccountsProvider)
{
    store->selectAccount(G);
    EXPECT_EQ(headers(), (QStringList{"Unified", "Accounts", "Sending addresses", "Mailboxes", "Gmail Categories",
                                      "Labels", "Organize", "Smart Folders", "Google Apps", "Apps"}));
    // rowWithID gives a negative number for a row that isn't there, so "at least 0" means present
    // and "below 0" means absent.
    EXPECT_GE(model().rowWithID(QStringLiteral("mailbox-allMail")), 0);
    EXPECT_GE(model().rowWithID(QStringLiteral("mailbox-forums")), 0);

    store->selectAccount(Y);
    // Yahoo loses Gmail Categories, Labels and Google Apps and gains its own section, while the
    // sections shared by both keep their order.
    EXPECT_EQ(headers(), (QStringList{"Unified", "Accounts", "Sending addresses", "Mailboxes", "Yahoo Mail",
                                      "Organize", "Smart Folders", "Apps"}));
    EXPECT_LT(model().rowWithID(QStringLiteral("mailbox-allMail")), 0);
    EXPECT_GE(model().rowWithID(QStringLiteral("mailbox-starred")), 0);
    EXPECT_LT(model().rowWithID(QStringLiteral("mailbox-primary")), 0);

    // The unified view keeps only accounts, addresses and apps.
    store->selectUnifiedInbox();
    EXPECT_EQ(headers(), (QStringList{"Unified", "Accounts", "Sending addresses", "Apps"}));
    EXPECT_TRUE(row(QStringLiteral("unified")).highlighted);
    EXPECT_FALSE(row(QStringLiteral("account-") + G).highlighted);
}

TEST_F(SidebarTest, OneAccountHasNoUnifiedSection)
{
    // Replaces the fixture's two accounts with one. A unified view of a single account would add
    // nothing, so both its header and its row go.
    store->setAccounts({accountFor(G, MailProvider::google, QStringLiteral("Work"))});
    EXPECT_FALSE(headers().contains(QStringLiteral("Unified")));
    EXPECT_LT(model().rowWithID(QStringLiteral("unified")), 0);
}

// Compares an ordinary account with the demo one, first in what their rows show and then in what
// their menus offer.
TEST_F(SidebarTest, AccountRowsShowProviderBadgeUnreadAndTheDemoInGold)
{
    MailAccount work = accountFor(G, MailProvider::google, QStringLiteral("Work"));
    work.unreadCount = 7;
    MailAccount demo = accountFor(QStringLiteral("demo@pelmar.example"), MailProvider::google, QStringLiteral("Demo"));
    demo.isDemo = true;
    store->setAccounts({work, demo});
    const SidebarRow &w = row(QStringLiteral("account-") + G);
    EXPECT_EQ(w.badge, QStringLiteral("Google"));
    EXPECT_EQ(w.trailing, QStringLiteral("7"));
    EXPECT_EQ(w.detail, G);
    EXPECT_FALSE(w.symbolColor.has_value());
    const SidebarRow &d = row(QStringLiteral("account-demo@pelmar.example"));
    // The demo account is also a Google account here, so the empty badge comes from its isDemo
    // flag and not from its provider.
    EXPECT_TRUE(d.badge.isEmpty());
    EXPECT_TRUE(d.trailing.isEmpty());
    EXPECT_EQ(d.symbolColor, PelmarTheme::gold());

    // The demo account's menu holds only removal; others can be renamed and reconnected.
    const auto demoMenu = model().contextMenu(model().rowWithID(QStringLiteral("account-demo@pelmar.example")));
    ASSERT_EQ(demoMenu.size(), 1);
    EXPECT_EQ(demoMenu[0].title, QStringLiteral("Remove Account"));
    const auto workMenu = model().contextMenu(model().rowWithID(QStringLiteral("account-") + G));
    // The separator counts as an entry: rename at 0, reconnect at 1, separator at 2 and one more
    // after it. Code that picks actions by index depends on this order.
    ASSERT_EQ(workMenu.size(), 4);
    EXPECT_EQ(workMenu[0].title, QStringLiteral("Rename Account\u2026"));
    EXPECT_EQ(workMenu[1].title, QStringLiteral("Reconnect Google Account"));
    EXPECT_TRUE(workMenu[2].separator);
    // The action just records the account's id in the store as needing to reconnect. The window's
    // reconnect alert is driven by that same value.
    workMenu[1].action();
    EXPECT_EQ(store->accountRequiringReauthenticationID(), std::optional<QString>(G));
}

// An account's entry in the sent counts is shown for Gmail but not for Yahoo, whatever number it
// holds.
TEST_F(SidebarTest, OnlyACountedSentTotalIsShown)
{
    // A Yahoo account's map entry is the length of a listed page or sends counted from
    // nothing, not the mailbox's total: its row keeps the dash in every state.
    store->selectAccount(Y);
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("\u2014"));
    store->setSentCountsByAccount({{Y, 1}});
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("\u2014"));
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailingHelp, QStringLiteral("Waiting for the mailbox total"));
    // Both accounts now have a number in the same map. Yahoo's 50 stays hidden behind the dash and
    // Gmail's 40 is shown once Gmail is selected, so the provider makes the difference and not a
    // missing entry.
    store->setSentCountsByAccount({{Y, 50}, {G, 40}});
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("\u2014"));
    store->selectAccount(G);
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("40"));
}

TEST_F(SidebarTest, TheTipsSectionHasItsHeaderWhileThereIsAnAccount)
{
    SidebarView *sidebar = content().sidebar();
    // Positions and sizes are compared below, so pending layout work has to be done first.
    settle();
    auto *header = sidebar->findChild<QLabel *>(QStringLiteral("sidebarTipsHeader"));
    ASSERT_TRUE(header) << "no Tips header";
    auto *tips = sidebar->findChild<QWidget *>(QStringLiteral("sidebarTips"));
    ASSERT_TRUE(tips);
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->text(), QStringLiteral("Tips"));
    // Guards against a header squeezed flat by the layout, which would still count as visible.
    // With a font 16 pixels high, it must be at least 9 pixels tall.
    EXPECT_GT(header->height(), header->fontMetrics().height() / 2);
    // Maps the header into the sidebar's coordinates and requires its whole rectangle to lie
    // inside, so a header pushed past an edge or clipped there fails.
    EXPECT_TRUE(sidebar->rect().contains(QRect(header->mapTo(sidebar, QPoint(0, 0)), header->size())));
    // The hints may be hidden, and then their position means nothing. When shown, their top must
    // not be above the header's bottom edge.
    if (tips->isVisible())
        EXPECT_LE(header->mapTo(sidebar, QPoint(0, header->height())).y(), tips->mapTo(sidebar, QPoint(0, 0)).y())
            << "the header stands over the hints";

    store->setAccounts({});
    EXPECT_FALSE(header->isVisible());
}

// Zero is shown differently from row to row: the inbox and the scheduled row stay blank, drafts,
// snoozed and contacts show "0", and sent shows a dash until a total is known.
TEST_F(SidebarTest, MailboxCountsFollowTheStore)
{
    MailAccount work = accountFor(G, MailProvider::google, QStringLiteral("Work"));
    work.unreadCount = 0;
    store->setAccounts({work, accountFor(Y, MailProvider::yahoo, QStringLiteral("Yahoo"))});
    store->selectAccount(G);
    EXPECT_EQ(row(QStringLiteral("mailbox-inbox")).trailing, QString());
    EXPECT_EQ(row(QStringLiteral("mailbox-drafts")).trailing, QStringLiteral("0"));
    EXPECT_EQ(row(QStringLiteral("mailbox-snoozed")).trailing, QStringLiteral("0"));
    EXPECT_EQ(row(QStringLiteral("mailbox-contacts")).trailing, QStringLiteral("0"));
    EXPECT_EQ(row(QStringLiteral("mailbox-scheduled")).trailing, QString());
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("\u2014"));
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailingHelp, QStringLiteral("Waiting for the mailbox total"));

    store->setSentCountsByAccount({{G, 40}});
    EXPECT_EQ(row(QStringLiteral("mailbox-sent")).trailing, QStringLiteral("40"));
    // One follow-up reminder is enough to turn the scheduled row from blank to "1", although no
    // message has been scheduled.
    FollowUpReminder reminder;
    reminder.message = sampleMessage(G, QStringLiteral("f1"), 5);
    store->setFollowUpReminders({reminder});
    EXPECT_EQ(row(QStringLiteral("mailbox-scheduled")).trailing, QStringLiteral("1"));
    // work is a local copy, so the new unread count reaches the sidebar only when the accounts are
    // set again.
    work.unreadCount = 3;
    store->setAccounts({work});
    EXPECT_EQ(row(QStringLiteral("mailbox-inbox")).trailing, QStringLiteral("3"));
}

// Title and depth are worked out from the slashes in a label's name, and the trailing text from
// its total and unread counts.
TEST_F(SidebarTest, LabelsNestByTheirNameAndShowCounts)
{
    store->selectAccount(G);
    // The two numbers are the total and then the unread count: 5 and 2 become "2/5", 5 and 0
    // become "5", and a total of 0 leaves the row blank.
    store->setLabelsByAccount({{G,
                                {userLabel(QStringLiteral("L1"), QStringLiteral("Clients"), 0),
                                 userLabel(QStringLiteral("L2"), QStringLiteral("Clients/Active/2024"), 5, 2),
                                 userLabel(QStringLiteral("L3"), QStringLiteral("/Clients//Active/"), 5, 0),
                                 userLabel(QStringLiteral("L4"), QStringLiteral("Travel"))}}});
    const SidebarRow &top = row(QStringLiteral("label-L1"));
    EXPECT_EQ(top.title, QStringLiteral("Clients"));
    EXPECT_EQ(top.depth, 0);
    EXPECT_EQ(top.symbol, QStringLiteral("tag.fill"));
    EXPECT_EQ(top.trailing, QString());
    const SidebarRow &nested = row(QStringLiteral("label-L2"));
    // "Clients/Active/2024" has three parts, so the last becomes the title and the two before it
    // give depth 2. The full name is kept as the row's help.
    EXPECT_EQ(nested.title, QStringLiteral("2024"));
    EXPECT_EQ(nested.depth, 2);
    EXPECT_EQ(nested.symbol, QStringLiteral("tag"));
    EXPECT_EQ(nested.help, QStringLiteral("Clients/Active/2024"));
    EXPECT_EQ(nested.trailing, QStringLiteral("2/5"));
    EXPECT_EQ(nested.trailingHelp, QStringLiteral("2 unread, 5 total"));
    // Reads the depth through the item model's role too, which is the way a view or delegate gets
    // at it, so the role must agree with the row's own field.
    EXPECT_EQ(model().index(model().rowWithID(QStringLiteral("label-L2"))).data(NavigationRole::Depth).toInt(), 2);
    const SidebarRow &slashes = row(QStringLiteral("label-L3"));
    // Empty parts between slashes are skipped: "/Clients//Active/" leaves Clients and Active,
    // which gives the title Active at depth 1.
    EXPECT_EQ(slashes.title, QStringLiteral("Active"));
    EXPECT_EQ(slashes.depth, 1);
    EXPECT_EQ(slashes.trailing, QStringLiteral("5"));
    EXPECT_EQ(row(QStringLiteral("label-L4")).trailing, QString());

    click(QStringLiteral("label-L2"));
    EXPECT_EQ(store->selectedUserLabelID(), std::optional<QString>(QStringLiteral("L2")));
    EXPECT_TRUE(row(QStringLiteral("label-L2")).highlighted);
}

// Walks through account, mailbox, unified, app and sending address rows. Each click must change
// the store, and the highlight is then read from the rows the model builds from it.
TEST_F(SidebarTest, ClickingRowsChangesTheStoresSelection)
{
    content();
    click(QStringLiteral("account-") + Y);
    EXPECT_EQ(store->selectedAccountID(), std::optional<QString>(Y));
    click(QStringLiteral("mailbox-trash"));
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::trash);
    EXPECT_TRUE(row(QStringLiteral("mailbox-trash")).highlighted);
    click(QStringLiteral("unified"));
    EXPECT_TRUE(store->isUnifiedInboxSelected());
    click(QStringLiteral("app-linkedInMessaging"));
    EXPECT_TRUE(store->isLinkedInCompanionPresented());
    store->setIsLinkedInCompanionPresented(false);

    // Sending addresses come from the saved identities, only for connected accounts.
    harness.defaults->setData(QStringLiteral("resendSendingIdentities"),
                              json::encode(QList<SendingIdentity>{{QStringLiteral("Sales@Example.com"), G},
                                                                   {QStringLiteral("gone@example.com"), QStringLiteral("x")}}));
    // The identities were written straight to the defaults, past the store, so the model is told
    // to read them again before their rows are looked up.
    model().rebuild();
    // This identity belongs to account "x", which is not connected, so it gets no row. The other
    // belongs to G and keeps its capital letters in the row id.
    EXPECT_LT(model().rowWithID(QStringLiteral("identity-gone@example.com")), 0);
    click(QStringLiteral("identity-Sales@Example.com"));
    ASSERT_TRUE(store->selectedSendingIdentity().has_value());
    EXPECT_TRUE(row(QStringLiteral("identity-Sales@Example.com")).highlighted);
}

TEST_F(SidebarTest, GoogleCalendarFailureReachesTheErrorText)
{
    store->selectAccount(G);
    QList<QUrl> opened;
    // Replaces the browser call with one that records the address and reports failure, so the test
    // opens nothing and can check the error text.
    model().openUrl = [&](const QUrl &url) {
        opened << url;
        return false;
    };
    click(QStringLiteral("app-googleCalendar"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(store->errorMessage(), std::optional<QString>(QStringLiteral("Pelmar could not open Google Calendar in your browser.")));
}

// The model asks for a form, the pane's factory builds it and the sidebar presents it. Closing the
// form must clear the model's request.
TEST_F(SidebarTest, AddAccountMenuOpensSetUpThroughTheSeamAndIsDisabledWhileAdding)
{
    std::optional<MailProvider> asked;
    MainWindowPanes panes;
    panes.accountSetup = [&](MailStore &, MailProvider provider, std::optional<QString> existing, QWidget *anchor) {
        asked = provider;
        // No existing id means a new account is being added. The editor for an existing account
        // uses the same factory and passes that account's id.
        EXPECT_FALSE(existing.has_value());
        auto *dialog = new QDialog(anchor);
        dialog->setObjectName(QStringLiteral("setupForm"));
        return dialog;
    };
    SidebarView *sidebar = content(std::move(panes)).sidebar();
    const auto items = sidebar->model().addAccountMenu();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[2].title, QStringLiteral("Yahoo Mail"));
    items[3].action();
    EXPECT_EQ(asked, std::optional<MailProvider>(MailProvider::imap));
    ASSERT_TRUE(sidebar->setupSheet()->isPresented());
    sidebar->setupSheet()->dialog()->reject();
    EXPECT_FALSE(sidebar->model().accountSetup().has_value());

    // The button follows the store's flag in both directions, so a second account can't be started
    // while one is being added.
    store->setIsAddingAccount(true);
    EXPECT_FALSE(sidebar->addAccountButton()->isEnabled());
    store->setIsAddingAccount(false);
    EXPECT_TRUE(sidebar->addAccountButton()->isEnabled());
}

// content() is called without panes here, so there is no form factory. The first two entries work
// without it, while Yahoo at 2 and IMAP at 3 need the form and must be disabled.
TEST_F(SidebarTest, WithoutTheSetUpFormItsMenuItemsAreDisabled)
{
    const QList<QAction *> items = content().sidebar()->addAccountButton()->menu()->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_TRUE(items[1]->isEnabled());
    EXPECT_FALSE(items[2]->isEnabled());
    EXPECT_FALSE(items[3]->isEnabled());
}

// Confirming must close the box at once, before the provider has answered, and the request must
// still go to the label the box was shown for.
TEST_F(SidebarTest, ConfirmedLabelDeletionClosesAtOnceAndDeletesThePresentedLabel)
{
    store->selectAccount(G);
    const GmailLabel label = userLabel(QStringLiteral("L9"), QStringLiteral("Old"));
    store->setLabelsByAccount({{G, {label}}});
    SidebarView *sidebar = content().sidebar();
    const auto menu = model().contextMenu(model().rowWithID(QStringLiteral("label-L9")));
    ASSERT_EQ(menu.size(), 2);
    // Entry 1 of a label's menu is deletion. It only brings up the confirmation, and nothing is
    // sent until its button is clicked.
    menu[1].action();
    QMessageBox *box = sidebar->deleteLabelConfirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Delete Gmail label?"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Keeps the server's answer back, so the checks after the click see the sidebar while the
    // deletion is still unfinished.
    server.holdMatching(QStringLiteral("labels/L9"));
    box->findChild<QAbstractButton *>(QStringLiteral("deleteLabelButton"))->click();
    EXPECT_FALSE(model().labelToDelete().has_value());
    EXPECT_EQ(sidebar->deleteLabelConfirmation(), nullptr);
    // The request leaves after the click has returned, so the test waits until the server is
    // holding it before it looks at the method.
    ASSERT_TRUE(waitUntil(&server.http(), &FakeHttpServer::requestReceived,
                          [&] { return server.heldCount() > 0; }))
        << [&] {
               // Runs only if the wait fails, and lists the requests that did arrive together with
               // the store's error, which tells a request that went elsewhere from one that was
               // not sent.
               std::string all;
               for (const auto &r : server.requests())
                   all += r.http.method.toStdString() + " " + r.apiPath.toStdString() + "\n";
               return all + store->errorMessage().value_or(QString()).toStdString();
           }();
    EXPECT_EQ(server.apiRequests(QStringLiteral("labels/L9")).first().http.method, QByteArray("DELETE"));
    server.stopHolding();
    server.release();
    // L9 is the account's only label, so an empty list means that the answered deletion has
    // reached the store.
    EXPECT_TRUE(waitUntil(store.get(), &MailStore::labelsByAccountChanged,
                          [&] { return store->userLabels(G).isEmpty(); }));
}

} // namespace
} // namespace pelmar::test
