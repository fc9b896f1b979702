// The set-up sheet's widgets offscreen over a real store: starting values per opener, the
// button and the status line following edits, the same-password switch, Cancel stopping a
// running test so nothing is added, no password left in the fields once closed; a picture.
#include "stores/StoreTestSupport.h"
#include "views/settings/IMAPAccountSetupView.h"
#include "views/shell/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace pelmar;
using namespace pelmar::test;

namespace {

class IMAPSheetFixture : public ::testing::Test
{
protected:
    void SetUp() override { store = harness.start(true); }
    void TearDown() override
    {
        // The sheet was created on a reference to the store, so it has to go first; otherwise its
        // destructor could run against a destroyed store.
        sheet.reset();
        store.reset();
    }

    // Each call replaces the previous sheet, so references and widget pointers obtained before a
    // second open() are dangling afterwards. The sheet is shown because isVisible() is false for
    // every child of a hidden window.
    IMAPAccountSetupView &open(MailProvider provider, std::optional<QString> existing = std::nullopt)
    {
        // create() returns a more general pointer type, and static_cast does not check the real
        // one: the object must be an IMAPAccountSetupView. The unique_ptr takes ownership.
        sheet.reset(static_cast<IMAPAccountSetupView *>(IMAPAccountSetupView::create(*store, provider, existing, nullptr)));
        sheet->show();
        return *sheet;
    }

    // Looks the widget up by object name and type, whether or not it is visible, so it also works
    // on a closed sheet. A wrong name is reported but the null pointer is still returned, and
    // callers dereference it at once, so these names must match those set in the view.
    template <typename T = QLineEdit>
    T *field(const char *name) const
    {
        T *widget = sheet->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Sends key events instead of calling setText(), because QLineEdit emits textEdited only for
    // user edits. The sheet therefore sees every intermediate text, starting with the empty one
    // after Backspace: "65536" passes through the valid "6553" first.
    void type(const char *name, const QString &text)
    {
        QLineEdit *edit = field(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    StoreHarness harness;
    std::unique_ptr<MailStore> store;
    // Declared after the store and the harness, so that it is also destroyed before them if
    // TearDown() has not run.
    std::unique_ptr<IMAPAccountSetupView> sheet;
};

TEST_F(IMAPSheetFixture, ANewGenericAccountStartsFromTheDefaultsAndNamesWhatIsMissing)
{
    open(MailProvider::imap);
    EXPECT_EQ(field("imapPortField")->text(), QStringLiteral("993"));
    EXPECT_EQ(field("smtpPortField")->text(), QStringLiteral("587"));
    EXPECT_EQ(field<QComboBox>("imapSecurityPicker")->currentText(), QStringLiteral("TLS / SSL"));
    EXPECT_EQ(field<QComboBox>("smtpSecurityPicker")->currentText(), QStringLiteral("STARTTLS"));
    EXPECT_TRUE(field<QCheckBox>("samePasswordSwitch")->isChecked());
    // With the switch on by default the outgoing password is not asked for, which is why the
    // sentence below names only the incoming one.
    EXPECT_FALSE(field("smtpPasswordField")->isVisible());
    EXPECT_TRUE(field("emailField")->isEnabled());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // QPushButton reads a single ampersand as a shortcut marker, so text() has to contain two.
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Test && Add")); // shown as "Test & Add"
    EXPECT_EQ(sheet->statusLine()->text(),
              QStringLiteral("To continue, enter a valid email address, a display name, an IMAP server, an SMTP server, "
                             "an IMAP username, an SMTP username, an incoming-mail password."));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Add IMAP / SMTP"));
}

TEST_F(IMAPSheetFixture, ANewYahooAccountStartsFromThePreset)
{
    open(MailProvider::yahoo);
    EXPECT_EQ(field("imapHostField")->text(), QStringLiteral("imap.mail.yahoo.com"));
    EXPECT_EQ(field("smtpHostField")->text(), QStringLiteral("smtp.mail.yahoo.com"));
    EXPECT_EQ(field("smtpPortField")->text(), QStringLiteral("465"));
    EXPECT_EQ(field<QComboBox>("smtpSecurityPicker")->currentText(), QStringLiteral("TLS / SSL"));
    EXPECT_NE(sheet->findChild<QPushButton *>(QStringLiteral("yahooAppPasswordButton")), nullptr);
    // Pasting the address fills both user names and the display name.
    QApplication::clipboard()->setText(QStringLiteral("sam@yahoo.com"));
    // A paste reaches the form as one change, unlike the key-by-key input of type(). The field
    // gets the focus first, as it would from a user.
    field("emailField")->setFocus();
    QTest::keySequence(field("emailField"), QKeySequence::Paste);
    EXPECT_EQ(field("imapUsernameField")->text(), QStringLiteral("sam@yahoo.com"));
    EXPECT_EQ(field("smtpUsernameField")->text(), QStringLiteral("sam@yahoo.com"));
    EXPECT_EQ(field("displayNameField")->text(), QStringLiteral("sam"));
    EXPECT_EQ(sheet->statusLine()->text(), QStringLiteral("To continue, enter a Yahoo app password."));
}

TEST_F(IMAPSheetFixture, AReconnectStartsFromTheStoredSettingsWithTheAddressLockedAndNoPassword)
{
    IMAPAccountConfiguration stored;
    stored.email = QStringLiteral("ann@example.com");
    stored.displayName = QStringLiteral("Ann");
    stored.imapHost = QStringLiteral("imap.example.com");
    stored.imapPort = 143;
    stored.imapUsername = QStringLiteral("ann");
    stored.imapSecurity = MailServerSecurity::startTLS;
    stored.smtpHost = QStringLiteral("smtp.example.com");
    stored.smtpPort = 465;
    stored.smtpUsername = QStringLiteral("ann");
    stored.smtpSecurity = MailServerSecurity::implicitTLS;
    const QString id = QStringLiteral("imap:ann@example.com");
    // Settings and passwords are saved under the same id that open() receives below; that id is
    // how the sheet finds the stored values.
    store->imapConfigurations().save(stored, id);
    // The password is stored so that the empty field further down means something: a saved
    // password exists and is still not shown. Saving is asynchronous, hence the wait.
    ASSERT_NO_THROW(pelmar::test::waitFor(store->imapCredentials().save({QStringLiteral("kept"), QStringLiteral("kept")}, id)));

    open(MailProvider::imap, id);
    EXPECT_EQ(sheet->model().configuration(), stored);
    EXPECT_EQ(field("imapPortField")->text(), QStringLiteral("143"));
    EXPECT_EQ(field<QComboBox>("imapSecurityPicker")->currentText(), QStringLiteral("STARTTLS"));
    // The account id contains the address, so a reconnect must not change it.
    EXPECT_FALSE(field("emailField")->isEnabled());
    EXPECT_EQ(field("imapPasswordField")->text(), QString());
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("Reconnect IMAP / SMTP"));
    EXPECT_EQ(sheet->statusLine()->text(), QStringLiteral("To continue, enter an incoming-mail password."));
}

TEST_F(IMAPSheetFixture, TheButtonFollowsEditsTheSwitchAndTheStoresBusyFlag)
{
    open(MailProvider::imap);
    // Typing the address also fills the display name and both usernames, so only the two hosts and
    // a password remain before the button is enabled.
    type("emailField", QStringLiteral("ann@example.com"));
    type("imapHostField", QStringLiteral("imap.example.com"));
    type("smtpHostField", QStringLiteral("smtp.example.com"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    type("imapPasswordField", QStringLiteral("pw"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // When nothing is missing the line is hidden altogether.
    EXPECT_FALSE(sheet->statusLine()->isVisible());

    // One above the highest port. The text is accepted by the field and rejected by the form, so
    // the user sees the sentence.
    type("imapPortField", QStringLiteral("65536"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->statusLine()->text(), QStringLiteral("To continue, enter valid server ports."));
    // Restores a valid port; without this the later checks would still be looking at the port
    // error.
    type("imapPortField", QStringLiteral("993"));

    // The click goes near the left edge because QCheckBox reacts only on its indicator and label;
    // the centre of a stretched widget could miss both.
    QTest::mouseClick(field<QCheckBox>("samePasswordSwitch"), Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_FALSE(sheet->model().usesSamePassword());
    EXPECT_TRUE(field("smtpPasswordField")->isVisible());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->statusLine()->text(), QStringLiteral("To continue, enter an outgoing-mail password."));
    type("smtpPasswordField", QStringLiteral("out"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->model().credentials().smtpPassword, QStringLiteral("out"));
    // The outgoing field still holds "out", but with the switch on again the credentials use the
    // incoming "pw" for both servers.
    field<QCheckBox>("samePasswordSwitch")->setChecked(true);
    EXPECT_FALSE(field("smtpPasswordField")->isVisible());
    EXPECT_EQ(sheet->model().credentials().smtpPassword, QStringLiteral("pw"));

    // Busy with other work, the store keeps the button from starting a second attempt.
    store->setIsLoading(true);
    // The label follows the store's flag, not this sheet's own test, which has not been started
    // here.
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Testing\u2026"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    store->setIsLoading(false);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

// A server that accepts and never answers, so the connection test runs until stopped.
class SilentServer
{
public:
    // listen() without a port takes any free one, so parallel runs do not collide; the test reads
    // it back with serverPort(). The loop drains all waiting connections, because one signal may
    // stand for several.
    SilentServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                sockets.append(socket);
        });
        server.listen(QHostAddress::LocalHost);
    }
    QTcpServer server;
    // Plain pointers without ownership: Qt makes each accepted socket a child of the server, which
    // deletes them. Keeping them here lets the test see that a connection has arrived.
    QList<QTcpSocket *> sockets;
};

TEST_F(IMAPSheetFixture, CancelDuringARunningTestStopsItAndAddsNothing)
{
    SilentServer silent;
    ASSERT_TRUE(silent.server.isListening());
    open(MailProvider::imap);
    type("emailField", QStringLiteral("late@example.com"));
    type("imapHostField", QStringLiteral("127.0.0.1"));
    type("imapPortField", QString::number(silent.server.serverPort()));
    type("smtpHostField", QStringLiteral("127.0.0.1"));
    type("imapPasswordField", QStringLiteral("secret-password"));
    ASSERT_TRUE(sheet->saveButton()->isEnabled());
    // Gives the store an editing id, so that the check after Cancel proves it was cleared and not
    // merely unset from the start.
    store->setImapAccountEditingID(QStringLiteral("imap:other@example.com"));

    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // Without a running test the rest would pass for the wrong reason, so these are assertions
    // that end the test.
    ASSERT_TRUE(store->isLoading());
    ASSERT_TRUE(sheet->isTesting());
    EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Testing\u2026"));
    // The handler in SilentServer may already have taken the connection from the queue, in which
    // case waiting for a new one would time out. Either sign proves that the client is connected
    // and waiting for an answer.
    ASSERT_TRUE(silent.server.waitForNewConnection(5000) || !silent.sockets.isEmpty());

    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(store->imapAccountEditingID());
    // The field contents are gone with the sheet.
    EXPECT_EQ(field("imapPasswordField")->text(), QString());
    EXPECT_EQ(sheet->model().imapPassword(), QString());

    // The cancelled work may have ended already, and then no further signal comes, so the flag is
    // checked before waiting. Only after loading has ended can the checks below rule out a late
    // addition.
    QSignalSpy loading(store.get(), &MailStore::isLoadingChanged);
    ASSERT_TRUE(!store->isLoading() || loading.wait(20000));
    EXPECT_FALSE(store->isLoading());
    const QString id = QStringLiteral("imap:late@example.com");
    for (const MailAccount &account : store->accounts())
        EXPECT_NE(account.id, id);
    // An account leaves traces in three places: the account list, the stored settings and the
    // stored credentials. All three are checked under the id that a successful test would have
    // used.
    EXPECT_FALSE(store->imapConfigurations().configuration(id));
    EXPECT_FALSE(pelmar::test::waitFor(store->imapCredentials().load(id)));
    // A cancellation is never shown.
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(IMAPSheetFixture, ClosingTheSheetAnyWayClearsThePasswordFields)
{
    open(MailProvider::imap);
    // Switches the shared password off, which makes the outgoing field visible and gives both
    // fields their own secret to lose.
    QTest::mouseClick(field<QCheckBox>("samePasswordSwitch"), Qt::LeftButton, {}, QPoint(6, 6));
    type("imapPasswordField", QStringLiteral("in-secret"));
    type("smtpPasswordField", QStringLiteral("out-secret"));
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(field("imapPasswordField")->text(), QString());
    EXPECT_EQ(field("smtpPasswordField")->text(), QString());
    // The widgets and the model hold separate copies of the passwords, so both have to be checked.
    EXPECT_EQ(sheet->model().credentials(), IMAPAccountCredentials{});
}

TEST_F(IMAPSheetFixture, Screenshot)
{
    open(MailProvider::yahoo);
    type("emailField", QStringLiteral("sam@yahoo.com"));
    // The directory macro expands to a string literal, which the compiler joins with the text
    // after it. An empty path means that the picture was not saved.
    const QString path = saveScreenshot(sheet.get(), QStringLiteral(PELMAR_BINARY_DIR "/screenshots/imapsheet"),
                                        QStringLiteral("imap-account-setup-yahoo"));
    EXPECT_FALSE(path.isEmpty());
    // Destroys the Yahoo sheet; from here on, sheet refers to the generic one.
    open(MailProvider::imap);
    EXPECT_FALSE(saveScreenshot(sheet.get(), QStringLiteral(PELMAR_BINARY_DIR "/screenshots/imapsheet"),
                                QStringLiteral("imap-account-setup-generic"))
                     .isEmpty());
}

} // namespace
