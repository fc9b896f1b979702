// The contacts list and detail over a real store: search and its empty states, the add
// sheet and its validation sentence, copy and remove from the context menu, the selection
// following the store, and "New Message" asking the store for the composer.
#include "OutboxTestSupport.h"

#include "views/contacts/ContactDetailView.h"
#include "views/contacts/ContactsView.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/WindowSheet.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace pelmar::test {
namespace {

// Drives a shown ContactsView over a real store and checks that the two stay in step. Each test
// changes one side, by a setter on the store or by text, clicks and menu items in the view, and
// reads the result from the other side without waiting in between. The expected rows come from the
// view's model, the current page from the object name in its stack. SetUp must fill the store
// before the view is made, and TearDown must drop the view before the store.
class ContactsTest : public OutboxFixture
{
protected:
    // The base call comes first because it creates the store and selects the IMAP account. Names
    // go in as Zoe, blank, Anna, so insertion order differs from the sorted order the tests
    // expect.
    void SetUp() override
    {
        OutboxFixture::SetUp();
        ASSERT_TRUE(store->addContact(QStringLiteral("Zoe Quill"), QStringLiteral("zoe@example.com"), imapID));
        // A name of two spaces counts as no name, so this contact is shown and sorted by its
        // address.
        ASSERT_TRUE(store->addContact(QStringLiteral("  "), QStringLiteral("bob@example.com"), imapID));
        ASSERT_TRUE(store->addContact(QStringLiteral("Anna Berg"), QStringLiteral("anna@example.com"), imapID));
        // This one belongs to the account that is not selected, so it must stay out of the list
        // until a test switches accounts.
        ASSERT_TRUE(store->addContact(QStringLiteral("Other"), QStringLiteral("other@example.com"), googleID));
        view = std::make_unique<ContactsView>(*store);
        view->resize(390, 600);
        view->show();
    }
    void TearDown() override
    {
        // The view works on a reference to the store, and the base TearDown destroys the store, so
        // the view has to go first.
        view.reset();
        OutboxFixture::TearDown();
    }

    // Reads the model's contacts, so the result holds the filtered rows in list order, with an
    // empty name replaced as in the list.
    QStringList shown() const
    {
        QStringList names;
        for (const MailContact &contact : view->model().contacts())
            names.append(ContactsListModel::shownName(contact));
        return names;
    }
    // Looks the stack up without a name and identifies the page by its object name, so renaming a
    // page in the view breaks these checks.
    QString visiblePage() const
    {
        auto *stack = view->findChild<QStackedWidget *>();
        return stack->currentWidget()->objectName();
    }
    QLineEdit *search() const { return view->findChild<QLineEdit *>(QStringLiteral("contactsSearchField")); }

    std::unique_ptr<ContactsView> view;
};

TEST_F(ContactsTest, ListsTheSelectedAccountsBookSortedByShownName)
{
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Anna Berg"), QStringLiteral("bob@example.com"),
                                    QStringLiteral("Zoe Quill")}));
    EXPECT_EQ(visiblePage(), QStringLiteral("contactsList"));
    EXPECT_EQ(view->navigationTitle(), QStringLiteral("Contacts \u2014 me@x.example"));

    store->setSelectedAccountID(googleID);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("Other")});

    store->setSelectedAccountID(std::nullopt);
    EXPECT_EQ(visiblePage(), QStringLiteral("contactsNoAccount"));
    EXPECT_EQ(view->navigationTitle(), QStringLiteral("Contacts"));
    // The button to add a contact stays visible even with no account selected, and a later test
    // relies on the sheet being openable in that state.
    EXPECT_TRUE(view->findChild<QPushButton *>(QStringLiteral("newContactButton"))->isVisible());

    // An id that names no account: plain title, yet the book saved under it is listed.
    store->setSelectedAccountID(QStringLiteral("gone@example.com"));
    EXPECT_EQ(view->navigationTitle(), QStringLiteral("Contacts"));
}

TEST_F(ContactsTest, SearchFiltersByShownNameOrAddressAndNamesItsEmptyState)
{
    struct Case
    {
        // The cases run in order on the same view, and each setText replaces the previous search.
        // The last one, an empty text, proves that the full list returns after a search without
        // matches.
        QString typed;
        QStringList expected;
        QString page;
        // The clear button depends on the text as typed, not on the trimmed search: three spaces
        // filter nothing and list all three contacts, yet the button shows.
        bool clearShown;
    };
    const Case cases[] = {
        {QStringLiteral("ANNA"), {QStringLiteral("Anna Berg")}, QStringLiteral("contactsList"), true},
        {QStringLiteral("bob"), {QStringLiteral("bob@example.com")}, QStringLiteral("contactsList"), true},
        // Matches both name and address: listed once.
        {QStringLiteral("zoe"), {QStringLiteral("Zoe Quill")}, QStringLiteral("contactsList"), true},
        {QStringLiteral("   "),
         {QStringLiteral("Anna Berg"), QStringLiteral("bob@example.com"), QStringLiteral("Zoe Quill")},
         QStringLiteral("contactsList"),
         true},
        {QStringLiteral("nobody"), {}, QStringLiteral("contactsNoMatches"), true},
        {QString(), {QStringLiteral("Anna Berg"), QStringLiteral("bob@example.com"), QStringLiteral("Zoe Quill")},
         QStringLiteral("contactsList"), false},
    };
    auto *clear = view->findChild<QWidget *>(QStringLiteral("contactsClearSearch"));
    for (const Case &c : cases) {
        // setText emits textChanged, so the filter runs before the next line reads the rows.
        search()->setText(c.typed);
        EXPECT_EQ(shown(), c.expected) << c.typed.toStdString();
        EXPECT_EQ(visiblePage(), c.page) << c.typed.toStdString();
        EXPECT_EQ(clear->isVisible(), c.clearShown) << c.typed.toStdString();
    }

    // The button is hidden while the field is empty, so some text is needed before it can be
    // clicked.
    search()->setText(QStringLiteral("x"));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_TRUE(search()->text().isEmpty());

    // An account without contacts: a search of spaces still reads "No Matching Contacts".
    store->setSelectedAccountID(googleID);
    // This was the account's single contact, so its book is now empty. The field was emptied by
    // the click above, which is why the plain empty page is expected first.
    store->removeContact(store->contacts(googleID).first());
    EXPECT_EQ(visiblePage(), QStringLiteral("contactsEmpty"));
    search()->setText(QStringLiteral("  "));
    EXPECT_EQ(visiblePage(), QStringLiteral("contactsNoMatches"));
}

TEST_F(ContactsTest, AddSheetAddsThroughTheStoreAndKeepsTheFieldsOnABadAddress)
{
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("newContactButton")), Qt::LeftButton);
    // The click returns with the sheet open, so the sheet does not block and the test can go on to
    // fill it.
    ASSERT_TRUE(view->isAddingContact());
    auto *sheet = qobject_cast<AddContactView *>(view->addSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->addButton()->isDefault());

    // Name only, or white space in "Email": "Add" stays disabled.
    sheet->nameField()->setText(QStringLiteral("Nina"));
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->emailField()->setText(QStringLiteral(" \n "));
    EXPECT_FALSE(sheet->addButton()->isEnabled());

    sheet->emailField()->setText(QStringLiteral("not an address"));
    // The button only asks for text that is not blank. Whether it is an address is decided on the
    // click, and the answer arrives as the store's error message.
    ASSERT_TRUE(sheet->addButton()->isEnabled());
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Enter a valid email address for this contact."));
    EXPECT_TRUE(view->isAddingContact());
    // The same dialog object must survive the refusal: a rebuilt sheet would lose what was typed.
    EXPECT_EQ(view->addSheet()->dialog(), sheet);
    EXPECT_EQ(sheet->emailField()->text(), QStringLiteral("not an address"));
    EXPECT_EQ(store->contacts(imapID).size(), 3);

    // Remembered to show that adding a contact does not move the selection to it.
    const std::optional<QString> selectedBefore = store->selectedContactID();
    sheet->emailField()->setText(QStringLiteral("Nina@Example.com, second@example.com"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_FALSE(view->isAddingContact());
    EXPECT_EQ(view->addSheet()->dialog(), nullptr);
    EXPECT_EQ(store->selectedContactID(), selectedBefore);
    // Only the first address of the text, lower-cased, at its sorted place.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("Anna Berg"), QStringLiteral("bob@example.com"),
                                    QStringLiteral("nina@example.com"), QStringLiteral("Zoe Quill")}));
    // The book is already in the saved defaults when the click returns, so no wait is needed
    // before reading it.
    const auto saved = harness.defaults->data(QStringLiteral("mailContacts.v1"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->contains("nina@example.com"));
    EXPECT_FALSE(saved->contains("second@example.com"));

    // A fresh sheet opens empty; Cancel (Escape) saves nothing.
    view->setAddingContact(true);
    // The earlier dialog is gone once the sheet has closed, so the pointer must be fetched again
    // before use.
    sheet = qobject_cast<AddContactView *>(view->addSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_TRUE(sheet->emailField()->text().isEmpty());
    sheet->emailField()->setText(QStringLiteral("late@example.com"));
    // Escape is handled by the dialog itself, so this also checks that closing from inside resets
    // the view's adding state. The count stays at four: three from SetUp and the one added above.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(view->isAddingContact());
    EXPECT_EQ(store->contacts(imapID).size(), 4);
}

TEST_F(ContactsTest, AddWithoutASelectedAccountDoesNothingAndKeepsTheSheet)
{
    store->setSelectedAccountID(std::nullopt);
    view->setAddingContact(true);
    auto *sheet = qobject_cast<AddContactView *>(view->addSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    sheet->emailField()->setText(QStringLiteral("new@example.com"));
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // Nothing is reported here, unlike for a bad address: the sheet stays open, no error is set
    // and the IMAP book keeps its three contacts.
    EXPECT_TRUE(view->isAddingContact());
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_EQ(store->contacts(imapID).size(), 3);
}

TEST_F(ContactsTest, ContextMenuCopiesOnlyTheAddressAndRemovesAtOnce)
{
    // Row 0 is Anna Berg by the sort order. The menu belongs to the caller, and choose deletes it,
    // so every later choice asks for a new one.
    QMenu *menu = view->contextMenuForRow(0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{QStringLiteral("Copy Email"), QStringLiteral("-"),
                                            QStringLiteral("!Remove Contact")}));

    // Puts HTML on the clipboard first, so the check below fails if copying leaves earlier formats
    // behind. The clipboard takes ownership of the object.
    auto *earlier = new QMimeData();
    earlier->setHtml(QStringLiteral("<b>earlier</b>"));
    QGuiApplication::clipboard()->setMimeData(earlier);
    choose(menu, QStringLiteral("Copy Email"));
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text(), QStringLiteral("anna@example.com"));
    EXPECT_FALSE(copied->hasHtml());

    // Removing a row that is not selected leaves the selection alone.
    store->setSelectedContactID(store->contacts(imapID).at(2).id());
    choose(view->contextMenuForRow(0), QStringLiteral("Remove Contact"));
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("bob@example.com"), QStringLiteral("Zoe Quill")}));
    EXPECT_EQ(store->selectedContactID(), imapID + QStringLiteral("|zoe@example.com"));
    EXPECT_FALSE(harness.defaults->data(QStringLiteral("mailContacts.v1"))->contains("anna@example.com"));

    // Removing the selected row selects the first remaining one; the last leaves none.
    choose(view->contextMenuForRow(1), QStringLiteral("Remove Contact"));
    EXPECT_EQ(store->selectedContactID(), imapID + QStringLiteral("|bob@example.com"));
    // The list's current row has to follow the selection that the store picked.
    EXPECT_EQ(view->listView()->currentIndex().row(), 0);
    choose(view->contextMenuForRow(0), QStringLiteral("Remove Contact"));
    EXPECT_FALSE(store->selectedContactID().has_value());
    EXPECT_EQ(visiblePage(), QStringLiteral("contactsEmpty"));
}

TEST_F(ContactsTest, ClickingARowSelectsInTheStoreAndTheDetailStartsAMessage)
{
    // The detail view has no link to the list: both know just the store, so whatever it shows
    // after the click has travelled through the store's selection.
    ContactDetailView detail(*store);
    detail.resize(500, 500);
    detail.show();
    store->setSelectedContactID(std::nullopt);
    auto *stack = detail.findChild<QStackedWidget *>();
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("contactDetailEmpty"));

    QListView *list = view->listView();
    // An item view receives mouse events on its viewport, and visualRect is in viewport
    // coordinates. Row 1 is bob.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(store->selectedContactID(), imapID + QStringLiteral("|bob@example.com"));
    EXPECT_NE(stack->currentWidget()->objectName(), QStringLiteral("contactDetailEmpty"));
    // An empty name shows the address in both lines.
    EXPECT_EQ(detail.findChild<QLabel *>(QStringLiteral("contactDetailName"))->text(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(detail.findChild<QLabel *>(QStringLiteral("contactDetailEmail"))->text(),
              QStringLiteral("bob@example.com"));

    // The search hides the selected contact; the selection and detail stay.
    search()->setText(QStringLiteral("anna"));
    EXPECT_EQ(store->selectedContactID(), imapID + QStringLiteral("|bob@example.com"));

    // The message goes to the store's selected contact, bob, even though the list currently shows
    // only Anna.
    QTest::mouseClick(detail.newMessageButton(), Qt::LeftButton);
    ASSERT_TRUE(store->composeMode().has_value());
    EXPECT_EQ(store->composeMode()->kind(), ComposeMode::Kind::newTo);
    ASSERT_NE(store->composeMode()->contact(), nullptr);
    EXPECT_EQ(store->composeMode()->contact()->email, QStringLiteral("bob@example.com"));
}

} // namespace
} // namespace pelmar::test
