// The IMAP set-up sheet in the main window against the real Dovecot and aiosmtpd servers:
// opened from the add-account menu and filled by hand, "Test & Add" adds the account, which
// the sidebar lists and whose inbox loads; a wrong password keeps the sheet open with the
// store's sentence; a reconnect whose password is gone asks for it and works again.
#include "../stores/StoreTestSupport.h"
#include "common/TestServers.h"
#include "views/settings/IMAPAccountSetupView.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/WindowSheet.h"
#include "views/window/MainWindowContent.h"
#include "views/window/SidebarModel.h"
#include "views/window/SidebarSheets.h"
#include "views/window/SidebarView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// Drives the set-up sheet through its named fields inside a full MainWindowContent, with one
// MailStore behind it and a random user for each test. A test opens the sheet, calls fill to type
// the values, and calls testAndAdd, which presses the button and follows the store's loading state
// until the attempt ends. The outcome is then read from three places that must agree: the store's
// accounts and error message, the sheet's presented state, and the sidebar rows. Both servers'
// certificates are put into one trust file before the store starts.
class IntegrationMailServersIMAPSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dovecot = TestServer::load(QStringLiteral("dovecot"));
        smtp = TestServer::load(QStringLiteral("smtp"));
        QByteArray pem;
        for (const QString &path : {dovecot.value(QStringLiteral("CA_FILE")), smtp.value(QStringLiteral("CA_FILE"))}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The transport takes a single trust file, so both certificates are joined. The added
            // newline keeps the end line of one and the begin line of the next apart when a file
            // lacks its last line break.
            pem += file.readAll() + '\n';
        }
        QFile trust(trustDir.filePath(QStringLiteral("trust.pem")));
        ASSERT_TRUE(trust.open(QIODevice::WriteOnly));
        trust.write(pem);
        // Closed here so that the content is on disk before the store is started with this path.
        trust.close();

        // Base 16 without padding, so the value 255 would give "sheet-ff". A name of its own keeps
        // the account and mailbox of one test apart from those of others.
        user = QStringLiteral("sheet-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        MailStoreServices s = harness.services();
        s.imapOptions.transport.extraTrustedCAFile = trust.fileName();
        s.imapOptions.transport.ioTimeout = 20s;
        store = harness.start(true, s);
        onboarding = std::make_unique<OnboardingController>(*harness.defaults);
        onboarding->completeTour();
        MainWindowPanes panes;
        // The window creates its set-up dialogs through this factory; openFromMenu and the
        // reconnect test cast the dialog to the class it makes.
        panes.accountSetup = &IMAPAccountSetupView::create;
        window = std::make_unique<MainWindowContent>(*store, *onboarding, std::move(panes), &undo);
        window->resize(1240, 760);
        window->show();
    }

    // The window was built on references to the store and the onboarding controller, so it has to
    // go before them.
    void TearDown() override
    {
        window.reset();
        store.reset();
    }

    // Sets the request on the sidebar's model instead of clicking through a menu. The cast gives
    // null for a dialog of another class, which each test asserts against first.
    IMAPAccountSetupView *openFromMenu()
    {
        window->sidebar()->model().setAccountSetup(AccountSetupRequest{MailProvider::imap});
        return qobject_cast<IMAPAccountSetupView *>(window->sidebar()->setupSheet()->dialog());
    }

    // Replaces whatever the field holds, such as a default port: select all, delete, then type key
    // by key so the sheet reacts as it does to a user. An unknown name fails the test but ends
    // only this method.
    static void type(IMAPAccountSetupView *sheet, const char *name, const QString &text)
    {
        auto *edit = sheet->findChild<QLineEdit *>(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    void fill(IMAPAccountSetupView *sheet, const QString &password)
    {
        // The capital letter in the domain is deliberate input: the account identifier is expected
        // in lower case, as accountID builds it.
        type(sheet, "emailField", user + QStringLiteral("@Example.com"));
        type(sheet, "displayNameField", QStringLiteral("Sheet User"));
        type(sheet, "imapHostField", dovecot.value(QStringLiteral("HOST")));
        type(sheet, "imapPortField", QString::number(dovecot.port(QStringLiteral("IMAPS_PORT"))));
        type(sheet, "imapUsernameField", login.isEmpty() ? user : login);
        type(sheet, "imapPasswordField", password);
        type(sheet, "smtpHostField", smtp.value(QStringLiteral("HOST")));
        type(sheet, "smtpPortField", QString::number(smtp.port(QStringLiteral("SMTPS_PORT"))));
        type(sheet, "smtpUsernameField", smtp.value(QStringLiteral("USER")));
        auto *smtpSecurity = sheet->findChild<QComboBox *>(QStringLiteral("smtpSecurityPicker"));
        smtpSecurity->setCurrentIndex(0); // TLS / SSL on the implicit-TLS port
        // The SMTP server has a password of its own, so the switch goes off before that password
        // is typed.
        sheet->findChild<QCheckBox *>(QStringLiteral("samePasswordSwitch"))->setChecked(false);
        type(sheet, "smtpPasswordField", smtp.value(QStringLiteral("PASSWORD")));
    }

    // Presses "Test & Add" and waits for the store's attempt to end (a reconnect sheet may
    // close before it does, when the store clears its request); true when it added the account.
    bool testAndAdd(IMAPAccountSetupView *sheet)
    {
        EXPECT_TRUE(sheet->saveButton()->isEnabled()) << sheet->statusLine()->text().toStdString();
        // The spy is made before the click, because loading starts inside it. If loading had not
        // begun by the check below, the loop would end at once and the result would be read before
        // the attempt.
        QSignalSpy loading(store.get(), &MailStore::isLoadingChanged);
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        EXPECT_TRUE(store->isLoading());
        while (store->isLoading())
            if (!loading.wait(60000))
                return false;
        // Both conditions count. For a reconnect the account is there beforehand, so only the lack
        // of an error message tells that the attempt worked.
        return !store->errorMessage() && store->accountWithID(accountID()).has_value();
    }

    QString accountID() const { return QStringLiteral("imap:") + user.toLower() + QStringLiteral("@example.com"); }

    // Removes its folder when destroyed. Members are destroyed in reverse order, so the trust file
    // outlasts the store.
    QTemporaryDir trustDir;
    TestServer dovecot;
    TestServer smtp;
    QString user;
    // The IMAP user name when it is not `user` ("…@plain.test": a server without the usual
    // folders).
    QString login;
    StoreHarness harness;
    QUndoStack undo;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<OnboardingController> onboarding;
    std::unique_ptr<MainWindowContent> window;
};

TEST_F(IntegrationMailServersIMAPSheet, TestAndAddAddsTheAccountWhichTheSidebarListsAndWhoseInboxLoads)
{
    // A QPointer turns null when the dialog is deleted, so a sheet that closes during the attempt
    // does not leave a dangling pointer.
    QPointer<IMAPAccountSetupView> sheet = openFromMenu();
    ASSERT_TRUE(sheet);
    fill(sheet, dovecot.value(QStringLiteral("PASSWORD")));
    ASSERT_TRUE(testAndAdd(sheet)) << store->errorMessage().value_or(QString()).toStdString();

    EXPECT_FALSE(window->sidebar()->setupSheet()->isPresented());
    const QString id = accountID();
    ASSERT_TRUE(store->accountWithID(id));
    EXPECT_EQ(store->accountWithID(id)->displayName, QStringLiteral("Sheet User"));
    EXPECT_EQ(store->selectedAccountID(), id);
    bool listed = false;
    const SidebarModel &rows = window->sidebar()->model();
    for (int row = 0; row < rows.rowCount(); ++row)
        listed = listed || rows.data(rows.index(row), Qt::DisplayRole).toString() == QStringLiteral("Sheet User");
    EXPECT_TRUE(listed);
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->isSelectedAccountLoading());
    EXPECT_TRUE(store->imapConfigurations().configuration(id));
}

TEST_F(IntegrationMailServersIMAPSheet, FoldersTheServerLacksAreNamedBeforeTheSheetCloses)
{
    // Only the IMAP user name changes. The address typed into the sheet, and so the account
    // identifier, stays as in the other tests.
    login = user + QStringLiteral("@plain.test");
    QPointer<IMAPAccountSetupView> sheet = openFromMenu();
    ASSERT_TRUE(sheet);
    fill(sheet, dovecot.value(QStringLiteral("PASSWORD")));
    ASSERT_TRUE(testAndAdd(sheet)) << store->errorMessage().value_or(QString()).toStdString();

    // Added, and the sheet stays to say what the server lacks.
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->folderNotice()->isVisible());
    EXPECT_EQ(sheet->folderNotice()->text(),
              QStringLiteral("Pelmar found no Archive, Sent, Drafts, Trash or Spam folder on this mail server, so "
                             "what needs them will not work until they exist there."));
    QPushButton *done = sheet->saveButton();
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    ASSERT_TRUE(done->isEnabled());
    // The click goes to the native window at the button's position, so the button must really be
    // there and reachable; a click sent to the widget itself would skip that.
    QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {}, done->mapTo(sheet, done->rect().center()));
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_FALSE(window->sidebar()->setupSheet()->isPresented());
    EXPECT_TRUE(store->accountWithID(accountID()));
}

TEST_F(IntegrationMailServersIMAPSheet, AWrongPasswordKeepsTheSheetOpenWithTheStoresSentence)
{
    QPointer<IMAPAccountSetupView> sheet = openFromMenu();
    ASSERT_TRUE(sheet);
    fill(sheet, QStringLiteral("not the password"));
    EXPECT_FALSE(testAndAdd(sheet));

    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral("Pelmar could not connect to both mail servers.")));
    // The sentence is shown to the user, so it must not repeat the password that was typed.
    EXPECT_FALSE(store->errorMessage()->contains(QStringLiteral("not the password")));
    // Every value is still as typed, passwords included, and the button can be pressed again.
    EXPECT_EQ(sheet->findChild<QLineEdit *>(QStringLiteral("imapPasswordField"))->text(), QStringLiteral("not the password"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(store->accountWithID(accountID()));
}

TEST_F(IntegrationMailServersIMAPSheet, AReconnectWhosePasswordIsGoneAsksForItAndWorksAgain)
{
    QPointer<IMAPAccountSetupView> sheet = openFromMenu();
    ASSERT_TRUE(sheet);
    fill(sheet, dovecot.value(QStringLiteral("PASSWORD")));
    ASSERT_TRUE(testAndAdd(sheet)) << store->errorMessage().value_or(QString()).toStdString();
    const QString id = accountID();
    // Removes the password alone. The server settings stay, which is why the form below can fill
    // itself except for the passwords.
    ASSERT_NO_THROW(pelmar::test::waitFor(store->imapCredentials().remove(id)));

    store->setImapAccountEditingID(id);
    // Delivers the events already posted, so that a sheet which opens through a queued call is
    // there before its dialog is asked for.
    QApplication::sendPostedEvents();
    QPointer<IMAPAccountSetupView> editor = qobject_cast<IMAPAccountSetupView *>(window->accountEditorSheet()->dialog());
    ASSERT_TRUE(editor);
    // The stored settings fill the form; the address is locked and no password is read.
    EXPECT_FALSE(editor->findChild<QLineEdit *>(QStringLiteral("emailField"))->isEnabled());
    EXPECT_EQ(editor->model().imapHost(), dovecot.value(QStringLiteral("HOST")));
    EXPECT_EQ(editor->model().imapPassword(), QString());
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    type(editor, "imapPasswordField", dovecot.value(QStringLiteral("PASSWORD")));
    editor->findChild<QCheckBox *>(QStringLiteral("samePasswordSwitch"))->setChecked(false);
    type(editor, "smtpPasswordField", smtp.value(QStringLiteral("PASSWORD")));
    ASSERT_TRUE(testAndAdd(editor)) << store->errorMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(store->imapAccountEditingID());
    EXPECT_FALSE(window->accountEditorSheet()->isPresented());
    EXPECT_TRUE(pelmar::test::waitFor(store->imapCredentials().load(id)));
    // Counts the entries instead of looking one up, since a reconnect that added a second account
    // with the same identifier would pass a lookup.
    EXPECT_EQ(std::count_if(store->accounts().begin(), store->accounts().end(),
                            [&id](const MailAccount &a) { return a.id == id; }),
              1);
}

} // namespace
