// The rename and label sheets (enabled Save, trimming, Return and Escape, saving through the
// store and the provider), the store's error alert and the reconnect alert.
#include "WindowTestSupport.h"

#include "views/composer/ComposerPresenter.h"
#include "views/composer/PendingSendBanner.h"
#include "views/composer/ComposerView.h"
#include "views/list/InboxView.h"
#include "views/reader/MessageDetailView.h"
#include "views/shell/Alerts.h"
#include "views/window/SidebarModel.h"
#include "views/window/SidebarSheets.h"
#include "views/window/SidebarView.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace pelmar::test {
namespace {

const QString M = QStringLiteral("m365:m@corp.example");

// Starts from two accounts of different providers with the Google one selected. The selection
// matters because the label rows these tests look up by id appear in the sidebar for a Google
// account and are absent from the unified view.
class SheetsTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        start({accountFor(G, MailProvider::google, QStringLiteral("Work")),
               accountFor(M, MailProvider::microsoft365, QStringLiteral("Corp"))});
        store->selectAccount(G);
    }
    // Goes through content() on each call. The tests count on getting the same sidebar back, since
    // a request set on the model in one statement is read from the sheet in the next.
    SidebarView *sidebar() { return content().sidebar(); }
};

// Drives one sheet through a blank name, a padded name and a cancelled edit. Presentation, saving
// and closing are all checked without waiting, so they must finish inside the call or key press
// that causes them.
TEST_F(SheetsTest, RenameSheetTrimsSavesAndKeepsBlankNamesOpen)
{
    // Entry 0 of an account's menu is the rename action. It asks the model for a rename, and the
    // sidebar answers by presenting the sheet before action() returns.
    sidebar()->model().contextMenu(sidebar()->model().rowWithID(QStringLiteral("account-") + G))[0].action();
    auto *sheet = qobject_cast<AccountRenameSheet *>(sidebar()->renameSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Work"));
    // QDialog presses its default button on Return, which is the key sent to the name field below.
    EXPECT_TRUE(sheet->saveButton()->isDefault());

    // Spaces and a line break trim to nothing, so the name counts as blank. Return must then
    // neither save nor close the sheet.
    sheet->nameField()->setText(QStringLiteral("  \n "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(sidebar()->renameSheet()->isPresented());

    // Trimming touches the ends alone: "  My  Work " is saved as "My  Work", with the two inner
    // spaces kept.
    sheet->nameField()->setText(QStringLiteral("  My  Work "));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_EQ(store->accountWithID(G)->displayName, QStringLiteral("My  Work"));
    EXPECT_FALSE(sidebar()->renameSheet()->isPresented());
    // The model's request has to end together with the sheet, because the request is what presents
    // it. The next step sets it again to open a second sheet.
    EXPECT_FALSE(sidebar()->model().accountToRename().has_value());

    // Escape closes without saving.
    sidebar()->model().setAccountToRename(*store->accountWithID(G));
    // The first dialog was dismissed by the save, so the pointer is fetched again before the
    // second sheet is used.
    sheet = qobject_cast<AccountRenameSheet *>(sidebar()->renameSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    sheet->nameField()->setText(QStringLiteral("Other"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(sidebar()->renameSheet()->isPresented());
    EXPECT_EQ(store->accountWithID(G)->displayName, QStringLiteral("My  Work"));
}

// Follows a new label from the sidebar's header to the provider's request body and back into the
// store, counting the requests on the way.
TEST_F(SheetsTest, LabelEditorCreatesNestedNamesThroughTheProviderOnce)
{
    QList<QByteArray> bodies;
    // Records each write's body and answers as Gmail does for a created label, echoing the name
    // that was sent. The label the store ends up with therefore reflects the request and not a
    // fixed name.
    server.setWriteHandler([&](const FakeGmailServer::Request &request) {
        bodies << request.http.body;
        const QJsonObject sent = QJsonDocument::fromJson(request.http.body).object();
        const QJsonObject answer{{QStringLiteral("id"), QStringLiteral("Label_7")},
                                 {QStringLiteral("name"), sent.value(QStringLiteral("name"))},
                                 {QStringLiteral("type"), QStringLiteral("user")}};
        return FakeHttpResponse::json(200, QJsonDocument(answer).toJson());
    });
    // Activating the Labels header opens the editor for a new label, which is why the name starts
    // empty and Save starts disabled. A rename opens the same sheet class with the name filled in.
    sidebar()->model().activate(sidebar()->model().rowWithID(QStringLiteral("header-labels")));
    auto *sheet = qobject_cast<LabelEditorSheet *>(sidebar()->labelSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->nameField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());

    sheet->nameField()->setText(QStringLiteral(" Clients/Active "));
    sheet->saveButton()->click();
    // Checked before anything waits for the reply, so the sheet is still in the middle of its
    // save: it reports saving and its button is off.
    EXPECT_TRUE(sheet->isSaving());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    sheet->save(); // a second press while saving sends nothing
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::labelsByAccountChanged,
                          [&] { return !store->userLabels(G).isEmpty(); }));
    // One body after two save calls shows that the second was dropped while the first was under
    // way. The slash travels inside a single name, so " Clients/Active " is sent as
    // "Clients/Active" in one request and not as a parent and a child.
    EXPECT_EQ(bodies.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(bodies.first()).object().value(QStringLiteral("name")).toString(),
              QStringLiteral("Clients/Active"));
    EXPECT_FALSE(sidebar()->labelSheet()->isPresented());
    EXPECT_FALSE(sidebar()->model().labelEditor().has_value());
}

// A refused rename must leave the user's sheet open and usable, with the reason shown in the
// window's alert.
TEST_F(SheetsTest, FailedRenameKeepsTheSheetAndShowsTheProvidersSentence)
{
    const GmailLabel label = userLabel(QStringLiteral("L1"), QStringLiteral("Clients/Old"));
    // The label has to be in the store first, since the sidebar row and its menu are looked up by
    // the label's id.
    store->setLabelsByAccount({{G, {label}}});
    MainWindowContent &window = content();
    // Prepares a 409 for the next request whose path matches labels/L1, which is the rename sent
    // by the Save click below.
    server.failNext(QStringLiteral("labels/L1"), FakeGmailServer::gmailError(409, QStringLiteral("Label name exists or conflicts")));
    sidebar()->model().contextMenu(sidebar()->model().rowWithID(QStringLiteral("label-L1")))[0].action();
    auto *sheet = qobject_cast<LabelEditorSheet *>(sidebar()->labelSheet()->dialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Clients/Old"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Rename Gmail Label"));
    sheet->nameField()->setText(QStringLiteral("Clients/New"));
    sheet->saveButton()->click();
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::errorMessageChanged, [&] { return store->errorMessage().has_value(); }));
    // The error text and the end of the sheet's saving state are awaited separately, so the checks
    // below don't depend on which of them comes first.
    ASSERT_TRUE(waitUntil(store.get(), &MailStore::labelsByAccountChanged, [&] { return !sheet->isSaving(); }));
    EXPECT_TRUE(sidebar()->labelSheet()->isPresented());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QMessageBox *alert = window.errorAlert()->box();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), *store->errorMessage());
}

// Server text can contain markup, so both parts of the alert are checked for plain text. The
// second half checks that the alert and the store's message end together, whichever side ends
// first.
TEST_F(SheetsTest, ErrorAlertShowsTheStoresTextPlainlyAndClearsIt)
{
    MainWindowContent &window = content();
    // As an IMAP server's refusal of LOGIN reaches the store.
    const QString refusal = QStringLiteral("The IMAP server refused the login: <b>Password expired.</b><br>"
                                           "<a href=\"https://renew.example/\">Click here to renew your password</a>");
    store->setErrorMessage(refusal);
    QMessageBox *alert = window.errorAlert()->box();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Pelmar"));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    EXPECT_EQ(alert->informativeText(), refusal);
    // QMessageBox keeps the informative text in a label of its own, found here by the object name
    // Qt gives it. Its format and link handling are checked on that label, apart from the box's
    // main text.
    auto *informative = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_FALSE(informative->openExternalLinks());
    store->setErrorMessage(QStringLiteral("Second failure"));
    // A new message while the alert is up must replace the shown text. The box is asked for again
    // here, so the test allows either an updated box or a new one.
    EXPECT_EQ(window.errorAlert()->box()->informativeText(), QStringLiteral("Second failure"));
    window.errorAlert()->box()->findChild<QAbstractButton *>(QStringLiteral("oKButton"))->click();
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_EQ(window.errorAlert()->box(), nullptr);

    store->setErrorMessage(QStringLiteral("Third"));
    ASSERT_NE(window.errorAlert()->box(), nullptr);
    // The opposite direction from the OK button: clearing the message in the store takes the alert
    // down without a click.
    store->setErrorMessage(std::nullopt);
    EXPECT_EQ(window.errorAlert()->box(), nullptr);
}

// Covers an account the store knows and an id it doesn't. Cancel and Reconnect must both clear the
// store's request, or it would stay pending after the user has answered.
TEST_F(SheetsTest, ReconnectAlertNamesTheProviderAndCancelClearsTheRequest)
{
    MainWindowContent &window = content();
    store->setAccountRequiringReauthenticationID(M);
    QMessageBox *alert = window.reconnectAlert()->box();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Reconnect Email Account"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Microsoft 365 needs you to reconnect m@corp.example on this Mac.")));
    QAbstractButton *reconnect = alert->findChild<QAbstractButton *>(QStringLiteral("reconnectButton"));
    ASSERT_NE(reconnect, nullptr);
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect Microsoft 365"));
    alert->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click();
    EXPECT_FALSE(store->accountRequiringReauthenticationID().has_value());
    EXPECT_EQ(window.reconnectAlert()->box(), nullptr);

    // An id that names no account: "this account" and Google.
    store->setAccountRequiringReauthenticationID(QStringLiteral("gone"));
    // With no account behind the id there is no address or provider to name, so the text falls
    // back to "this account" and Google.
    alert = window.reconnectAlert()->box();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Google needs you to reconnect this account ")));
    EXPECT_EQ(alert->findChild<QAbstractButton *>(QStringLiteral("reconnectButton"))->text(),
              QStringLiteral("Reconnect Google"));
    alert->findChild<QAbstractButton *>(QStringLiteral("reconnectButton"))->click();
    EXPECT_FALSE(store->accountRequiringReauthenticationID().has_value());
}

// The editing id in the store is a request: it is dropped at once if no account matches, and
// otherwise lasts until the editor closes.
TEST_F(SheetsTest, EditorRequestForAMissingAccountPresentsNothingAndEnds)
{
    int built = 0;
    MainWindowPanes panes;
    // Stands in for the account form. It receives the id of the account being edited, unlike the
    // add-account path, which passes no id. The dialog gets the anchor as its parent, so Qt
    // deletes it with the anchor.
    panes.accountSetup = [&](MailStore &, MailProvider provider, std::optional<QString> existing, QWidget *anchor) {
        ++built;
        EXPECT_EQ(provider, MailProvider::microsoft365);
        EXPECT_EQ(existing, std::optional<QString>(M));
        return new QDialog(anchor);
    };
    MainWindowContent &window = content(std::move(panes));
    store->setImapAccountEditingID(QStringLiteral("nobody"));
    // The request is cleared within the setter call, and the factory's count shows that no form
    // was built for it.
    EXPECT_FALSE(store->imapAccountEditingID().has_value());
    EXPECT_EQ(built, 0);
    store->setImapAccountEditingID(M);
    EXPECT_EQ(built, 1);
    ASSERT_TRUE(window.accountEditorSheet()->isPresented());
    window.accountEditorSheet()->dialog()->reject();
    EXPECT_FALSE(store->imapAccountEditingID().has_value());
}

// The store's compose mode decides whether a composer exists: setting it creates one, and
// rejecting the composer clears it.
TEST_F(SheetsTest, ComposerIsPresentedForTheStoresModeAndClosingClearsIt)
{
    // Uses the standard panes, because the presenter and the mail views checked here come from
    // them.
    MainWindowContent &window = content(standardMainWindowPanes({}));
    auto *presenter = qobject_cast<ComposerPresenter *>(window.composerPresenter());
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(presenter->composer(), nullptr);
    store->setComposeMode(ComposeMode::new_());
    ASSERT_NE(presenter->composer(), nullptr);
    presenter->composer()->reject();
    EXPECT_FALSE(store->composeMode().has_value());
    // The mail views sit in the panes.
    EXPECT_NE(window.listPane()->findChild<InboxView *>(), nullptr);
    EXPECT_NE(window.readerPane()->findChild<MessageDetailView *>(), nullptr);
}

} // namespace
} // namespace pelmar::test
