// The contacts, drafts and scheduled views inside the main window: chosen from the sidebar's
// mailbox, a draft opened into the composer with its content, and pictures of the three
// lists written under the build folder for people to look at.
#include "../window/WindowTestSupport.h"

#include "views/composer/ComposerModel.h"
#include "views/composer/ComposerPresenter.h"
#include "views/composer/ComposerView.h"
#include "views/composer/PendingSendBanner.h"
#include "views/contacts/ContactDetailView.h"
#include "views/contacts/ContactsView.h"
#include "views/outbox/DraftsView.h"
#include "views/outbox/ScheduledView.h"
#include "views/shell/Screenshot.h"

#include <QListView>

namespace pelmar::test {
namespace {

// Puts the contacts, drafts and scheduled views into the real main window and checks that
// selecting a mailbox in the store brings up the matching view. Both tests first call fill for the
// same sample data, then build the window from the standard panes and switch mailboxes through the
// store. One follows a click on a draft into the composer, the other saves pictures. Events are
// processed before a click or a picture, so that the layout is up to date.
class OutboxWindowTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work"))});
        store->selectAccount(G);
    }

    // Gives each list both an ordinary and a sparse entry where it matters, such as a contact
    // without a name and a draft with nothing in it. The function returns nothing because
    // ASSERT_TRUE can only be used in void functions.
    void fill()
    {
        ASSERT_TRUE(store->addContact(QStringLiteral("Anna Berg"), QStringLiteral("anna@example.com"), G));
        ASSERT_TRUE(store->addContact(QString(), QStringLiteral("bob@example.com"), G));
        ASSERT_TRUE(store->addContact(QStringLiteral("Zoe Quill"), QStringLiteral("zoe@example.com"), G));

        // Every time below is an offset from the fake clock, so the relative dates in the pictures
        // do not depend on when the test runs.
        const Date now = harness.clock.now();
        MailDraft plain;
        plain.id = QUuid::createUuid();
        plain.accountID = G;
        plain.to = QStringLiteral("anna@example.com, zoe@example.com");
        plain.subject = QStringLiteral("Quarterly numbers");
        plain.bodyPreview = QStringLiteral("Here are the figures we talked about on Monday. The second table still "
                                           "needs the regional split, which I will add once it comes in.");
        // 125 minutes, which the drafts list words as "2 hours, 5 minutes" in English.
        plain.updatedAt = now.addingSeconds(-125 * 60);
        MailAttachment file;
        file.fileName = QStringLiteral("numbers.xlsx");
        // The same attachment twice is enough for a count of two.
        plain.attachments = {file, file};
        // Has no recipients, subject or preview, so its card shows the substitute texts. At 40
        // seconds old it is the newer draft and takes row 0.
        MailDraft blank;
        blank.id = QUuid::createUuid();
        blank.accountID = G;
        blank.updatedAt = now.addingSeconds(-40);
        store->setDrafts({plain, blank});

        ScheduledMessage later;
        later.id = QUuid::createUuid();
        later.accountID = G;
        later.message.to = QStringLiteral("team@example.com");
        later.message.subject = QStringLiteral("Friday update");
        later.sendAt = now.addingSeconds(3 * 86400);
        store->setScheduledMessages({later});
        FollowUpReminder remind;
        remind.message = sampleMessage(G, QStringLiteral("m1"), 1'000'000);
        remind.message.subject = QStringLiteral("Contract draft");
        // Due in one day, two days before the scheduled message.
        remind.remindAt = now.addingSeconds(86400);
        store->setFollowUpReminders({remind});
    }
};

TEST_F(OutboxWindowTest, SidebarMailboxesShowTheViewsAndADraftOpensInTheComposer)
{
    fill();
    MainWindowContent &window = content(standardMainWindowPanes({}));

    // Contacts fill two panes, the list and the reader, so both are checked.
    store->selectMailbox(MailboxKind::contacts);
    EXPECT_NE(window.listPane()->findChild<ContactsView *>(), nullptr);
    EXPECT_NE(window.readerPane()->findChild<ContactDetailView *>(), nullptr);

    store->selectMailbox(MailboxKind::scheduled);
    EXPECT_NE(window.listPane()->findChild<ScheduledView *>(), nullptr);

    store->selectMailbox(MailboxKind::drafts);
    // Looked up after the switch, because the pane's content follows the selected mailbox.
    auto *drafts = window.listPane()->findChild<DraftsView *>();
    ASSERT_NE(drafts, nullptr);
    // Guards the call to first() and the click on row 1 below.
    ASSERT_EQ(drafts->model().rows().size(), 2);
    EXPECT_EQ(drafts->model().rows().first().subject, QString()); // the newer, blank one first

    QListView *list = drafts->listView();
    QApplication::processEvents(); // layout only
    // Row 1 is the older draft, "Quarterly numbers". Its rectangle is only right once the layout
    // has run.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    auto *presenter = qobject_cast<ComposerPresenter *>(window.composerPresenter());
    ASSERT_NE(presenter, nullptr);
    ASSERT_NE(presenter->composer(), nullptr);
    EXPECT_EQ(presenter->composer()->model().subject(), QStringLiteral("Quarterly numbers"));
    EXPECT_EQ(presenter->composer()->model().to(), QStringLiteral("anna@example.com, zoe@example.com"));
    // Closes the composer again, so it is not left open when the window goes away.
    presenter->composer()->reject();
}

TEST_F(OutboxWindowTest, Screenshots)
{
    fill();
    MainWindowContent &window = content(standardMainWindowPanes({}));
    window.resize(1240, 760);
    // The macro has to be a string literal, because it is joined with the folder name at compile
    // time.
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");

    store->selectMailbox(MailboxKind::contacts);
    // value(0) returns a default contact for an empty book, where first() would not be allowed.
    store->setSelectedContactID(store->contacts(G).value(0).id());
    QApplication::processEvents(); // layout only
    // Passes as soon as a file name comes back: the picture is not compared with anything.
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("outbox-contacts")).isEmpty());

    auto *contacts = window.listPane()->findChild<ContactsView *>();
    ASSERT_NE(contacts, nullptr);
    contacts->setAddingContact(true);
    ASSERT_NE(contacts->addSheet()->dialog(), nullptr);
    QApplication::processEvents();
    // Taken of the dialog itself, not of the window behind it.
    EXPECT_FALSE(saveScreenshot(contacts->addSheet()->dialog(), folder, QStringLiteral("outbox-add-contact")).isEmpty());
    // The sheet is closed before the mailbox changes, so it does not show up in the next pictures.
    // The contacts pointer is not used after this.
    contacts->setAddingContact(false);

    store->selectMailbox(MailboxKind::drafts);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("outbox-drafts")).isEmpty());

    store->selectMailbox(MailboxKind::scheduled);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&window, folder, QStringLiteral("outbox-scheduled")).isEmpty());
}

} // namespace
} // namespace pelmar::test
