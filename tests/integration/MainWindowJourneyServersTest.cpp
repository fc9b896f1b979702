// A user's paths through the real main window over a real store, against the loopback
// Dovecot and SMTP servers: forwarding a message from the reader, trashing it from the
// reader and taking it back with Ctrl+Z, opening attachments that could run and saving one
// through the save panel. The window is driven only by clicks and keys on its widgets.
#include "../stores/StoreTestSupport.h"
#include "common/WidgetWait.h"
#include "integration/MailServersFixture.h"

#include "app/MainWindow.h"
#include "app/PelmarApp.h"
#include "services/imap/IMAPConnection.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/ComposerView.h"
#include "views/reader/LinkedMessageTextView.h"
#include "views/shell/ElidedLabel.h"
#include "views/window/SidebarModel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

// The forward test looks for both sentences, with the CRLF between them, in the mail that the SMTP
// server received.
const QByteArray forwardBody = "The survey of the north quay is finished.\r\nAll twelve pylons are sound.\r\n";

// The subject goes into the header as it is, so a caller can pass an encoded word. Without dated
// the Date header is left out entirely. The random Message-ID keeps messages of equal text apart.
QByteArray plainMessage(const QByteArray &subject, const QByteArray &body, bool dated = true)
{
    QByteArray head = "From: Ines Alvarez <ines@example.org>\r\nTo: Me <me@example.com>\r\nSubject: " + subject + "\r\n";
    if (dated)
        head += "Date: Tue, 05 Mar 2024 09:30:00 +0100\r\n";
    return head + "Message-ID: <" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
           + "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The zone is written as +0000 whatever the date holds, so the date has to be in UTC. The C locale
// gives the English day and month names that mail headers need.
QByteArray datedMessage(const QString &subject, const QDateTime &date, const QByteArray &body)
{
    return "From: Harbour Office <office@example.org>\r\nTo: Me <me@example.com>\r\nSubject: "
           + subject.toUtf8() + "\r\nDate: " + QLocale::c().toString(date, u"ddd, dd MMM yyyy HH:mm:ss"_s).toUtf8()
           + " +0000\r\nMessage-ID: <" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
           + "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The boundary b1 is the one attachmentMessage() declares. The name is put between quotes without
// any escaping or encoding, so it has to be plain ASCII without quotes.
QByteArray part(const QByteArray &name, const QByteArray &type, const QByteArray &bytes)
{
    return "--b1\r\nContent-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\""
           + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bytes.toBase64() + "\r\n";
}

const QByteArray readmeBytes = "Run ./install to set everything up.\n";
const QByteArray scriptBytes = "import os\nos.system('echo hi')\n";
QByteArray binaryBytes()
{
    // The literal is split because a hex escape takes every hex digit that follows, and the E
    // would be read as part of it. With all 256 byte values after the four, the 260 bytes include
    // NUL, CR and LF, so a save that treated them as text would show.
    QByteArray bytes("\x7f" "ELF", 4);
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}
const QByteArray minutesBytes = "Minutes of the quay meeting.\n";

// A long Cyrillic name as mailers send it: RFC 2231 pieces of about a line each, in both
// the type's name and the disposition's filename.
const QString minutesName = u"Протокол совещания рабочей группы по реконструкции северной набережной и "
                            u"причалов порта, март 2024 года, итоговая редакция.pdf"_s;
// A name whose mailer split it over encoded words on folded lines.
const QString surveyName = u"Отчёт об обследовании причала №12 (пилоны, сваи, швартовые тумбы) — "
                           u"окончательная версия с приложениями.pdf"_s;

// The text lines make it look like a PDF; the byte values from 255 down to 0 make sure that the
// base64 decoding and the save change nothing.
QByteArray minutesBytes2231()
{
    QByteArray bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj << /Type /Catalog >> endobj\n";
    for (int value = 0; value < 256; ++value)
        bytes.append(char(255 - value));
    return bytes + "\n%%EOF\n";
}
const QByteArray surveyBytes = "%PDF-1.4\nSurvey of quay 12.\n%%EOF\n";

// Builds the RFC 2231 form of one parameter: name*0*=utf-8''..., name*1*=... and so on, one piece
// to a folded line. The charset stands in the first piece only, and the reader of the header has
// to join the pieces before it decodes them.
QByteArray continuations(const QByteArray &parameter, const QString &value)
{
    const QByteArray encoded = value.toUtf8().toPercentEncoding();
    QByteArray header;
    int index = 0;
    // A Cyrillic letter takes six characters once encoded, so a piece of 60 holds ten of them.
    // Spaces take three and digits one, which moves the cut into the middle of an escape sooner or
    // later.
    for (qsizetype at = 0; at < encoded.size(); ++index) {
        qsizetype length = std::min<qsizetype>(60, encoded.size() - at);
        // A piece never ends inside a %XX.
        while (at + length < encoded.size() && (encoded[at + length - 1] == '%' || encoded[at + length - 2] == '%'))
            --length;
        header += ";\r\n " + parameter + '*' + QByteArray::number(index) + "*=" + (index == 0 ? "utf-8''" : "")
                  + encoded.mid(at, length);
        at += length;
    }
    return header;
}

// Twelve characters to a word keep each one short and decodable by itself: at three UTF-8 bytes
// each they make 48 base64 characters, within the 75 that RFC 2047 allows for a word. The cut is
// by UTF-16 unit, so the value must not contain surrogate pairs.
QByteArray encodedWords(const QString &value)
{
    QByteArray words;
    for (qsizetype at = 0; at < value.size(); at += 12)
        words += (at ? "\r\n " : "") + ("=?UTF-8?B?" + value.mid(at, 12).toUtf8().toBase64() + "?=");
    return words;
}

// A text part for the reader to show, then six attachments. The first two carry the long names in
// the two encodings, and the other four have plain names of different kinds, so that one message
// serves both attachment tests.
QByteArray attachmentMessage()
{
    return "From: Build Robot <robot@example.net>\r\nTo: Me <me@example.com>\r\nSubject: Files for the install\r\n"
           "Date: Wed, 06 Mar 2024 10:00:00 +0000\r\nMessage-ID: <files@example.net>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe files are attached.\r\n"
           "--b1\r\nContent-Type: application/pdf" + continuations("name", minutesName)
           + "\r\nContent-Disposition: attachment" + continuations("filename", minutesName)
           + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + minutesBytes2231().toBase64() + "\r\n"
           "--b1\r\nContent-Type: application/pdf;\r\n name=\"" + encodedWords(surveyName)
           + "\"\r\nContent-Disposition: attachment;\r\n filename=\"" + encodedWords(surveyName)
           + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + surveyBytes.toBase64() + "\r\n"
           + part("README", "application/octet-stream", readmeBytes) + part("notes.py", "text/x-python", scriptBytes)
           + part("data.bin", "application/octet-stream", binaryBytes())
           + part("minutes.txt", "text/plain", minutesBytes) + "--b1--\r\n";
}

// The fixture fills the server's inbox, starts the application, adds the account and opens the
// window. A test then clicks in the window, moves the harness clock where the application waits
// for time to pass, waits on the store's signals, and checks the outcome at the server through a
// second IMAP session. Derived fixtures change the mail by overriding seedInbox(), and
// firstPageRows() along with it.
class IntegrationMailServersJourney : public MailServersFixture
{
protected:
    IntegrationMailServersJourney() : MailServersFixture(u"journey"_s) {}

    // The mail is on the server before the account is added, so the first load finds it. The check
    // after a step is needed because a fatal assertion inside a helper returns from that helper
    // only, and the next step would go on without an app or a window.
    void SetUp() override
    {
        MailServersFixture::SetUp();
        if (HasFatalFailure())
            return;
        auto connection = direct();
        seedInbox(*connection);
        connection->disconnect();

        // Set before startApp(), which hands these settings to the application.
        harness.defaults->setBoolean(u"pelmarDidCompleteWelcomeTour"_s, true);
        startApp();
        if (HasFatalFailure())
            return;

        addAccount(store());
        if (HasFatalFailure())
            return;

        openWindow();
        // The tests start from a known list: SetUp ends once the first page is there in full, and
        // prints the size it found otherwise.
        ASSERT_TRUE(waitUntil(&MailStore::messagesByAccountChanged,
                              [&] { return store().messagesByAccount().value(accountID).size() == firstPageRows(); }))
            << store().messagesByAccount().value(accountID).size();
    }

    // The application goes first, while the harness and the base fixture that it points into are
    // still whole.
    void TearDown() override { app.reset(); }

    // The application over the harness's settings, cache and secrets: a second start finds
    // what the first one kept.
    void startApp()
    {
        // The settings, the clock and the network are passed as plain pointers into the harness,
        // which therefore has to outlive the app. A restart calls this again with the same ones.
        PelmarApp::Dependencies dependencies;
        dependencies.defaults = harness.defaults.get();
        dependencies.clock = &harness.clock;
        dependencies.network = &harness.network;
        MailStoreServices services = harness.services();
        // The application's own IMAP connections get the same transport options as direct().
        services.imapOptions.transport = transport;
        dependencies.storeServices = services;
        app = std::make_unique<PelmarApp>(std::move(dependencies));
        StoreHarness::waitForStartup(app->store());
        // Takes the place of opening the file on the desktop: the path is recorded and success is
        // reported. It is set at each start, because a restart makes a new store.
        store().setAttachmentOpener([this](const QString &path) {
            opened.append(path);
            return true;
        });
    }
    void openWindow()
    {
        window = app->openMainWindow();
        // The fixed size keeps the layout, and so the places of the clicks, the same from run to
        // run. The window has to be active before keys such as Ctrl+Z reach its shortcuts.
        window->resize(1440, 900);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // Real-world mail: another charset in a header, attachments, no Date.
    virtual void seedInbox(IMAPConnection &connection)
    {
        // Four messages, the number firstPageRows() gives and SetUp waits for; a message added
        // here has to be counted there too.
        connection.append(u"INBOX"_s, plainMessage("Quay survey results", forwardBody), {}, QDateTime::currentDateTimeUtc());
        connection.append(u"INBOX"_s, plainMessage("Trash me later", "Nothing to keep.\r\n", false), {},
                          QDateTime::currentDateTimeUtc());
        connection.append(u"INBOX"_s, plainMessage("=?koi8-r?B?99PU0sXewSDXINDR1M7Jw9U=?=", "Do svidaniya.\r\n"), {},
                          QDateTime::currentDateTimeUtc());
        connection.append(u"INBOX"_s, attachmentMessage(), {}, QDateTime::currentDateTimeUtc());
    }
    // The number of rows after the first load, which can be smaller than the number of messages
    // seeded: the paged fixture seeds 160 and expects 50.
    virtual qsizetype firstPageRows() const { return 4; }

    // A click as the user makes it: to the window, at the control's place, so that the
    // window's own hit-testing decides who gets it.
    void clickAt(QWidget *control, QPoint point)
    {
        // The point is in the control's coordinates and is mapped to the window's. If another
        // widget lies over that place, it gets the click, just as it would from the user.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, point));
    }
    void click(QWidget *control) { clickAt(control, control->rect().center()); }

    QListView *messageList() const { return child<QListView>(u"messageList"_s); }
    int rowWithSubject(const QString &subject) const
    {
        QAbstractItemModel *model = messageList()->model();
        // The role is looked up by its name, so the model may number its roles as it likes. The
        // first row with exactly this subject wins, and -1 means that there is none.
        const int subjectRole = model->roleNames().key("subject", -1);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(subjectRole).toString() == subject)
                return row;
        }
        return -1;
    }
    // Scrolls the row into view (as the wheel would) and gives its place in the viewport.
    QPoint placeOfRow(const QString &subject) const
    {
        // The point belongs to the list's viewport and holds until the list scrolls or changes. A
        // missing subject fails the expectation, and the first row stands in so that the index
        // stays valid.
        QListView *list = messageList();
        const int row = rowWithSubject(subject);
        EXPECT_GE(row, 0) << subject.toStdString();
        const QModelIndex index = list->model()->index(std::max(row, 0), 0);
        list->scrollTo(index);
        return list->visualRect(index).center();
    }

    // Until every deferred list update and layout has run.
    void settle()
    {
        // Each pass puts a marker at the end of the event queue and waits until it has run, so
        // what was queued before it has run too. Then the pending layouts are carried out. These
        // can queue further updates, which is why there is more than one pass.
        for (int pass = 0; pass < 3; ++pass) {
            QObject marker;
            QSignalSpy done(&marker, &QObject::objectNameChanged);
            QMetaObject::invokeMethod(
                &marker, [&] { marker.setObjectName(u"settled"_s); }, Qt::QueuedConnection);
            ASSERT_TRUE(done.wait(20000));
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // The reader's pause ends and the open message arrives with its body; then the window
    // has drawn it.
    void letTheReaderShowTheFullMessage()
    {
        // The end of loading does not prove that a body arrived, so the second wait also asks for
        // a conversation whose last message has one. Settling afterwards lets the widgets catch up
        // with the store.
        letTheReaderFetch();
        ASSERT_TRUE(waitUntil(&MailStore::conversationMessagesChanged, [&] {
            const QList<MailMessage> &shown = store().conversationMessages();
            return !store().isLoadingConversation() && !shown.isEmpty() && !shown.last().body.isEmpty();
        }));
        settle();
    }

    // What the reader shows: the title, the sender and the body of the message on screen.
    struct ReaderText
    {
        QString subject;
        QString sender;
        QString body;
    };
    // Read from the widgets and not from the store, so it shows what the user sees. Hidden widgets
    // are skipped, since the reader may keep some from an earlier message. A field stays empty
    // when nothing visible carries it.
    ReaderText readerText() const
    {
        QWidget *reader = window->findChild<QWidget *>(u"readerPane"_s);
        ReaderText shown;
        if (auto *subject = reader->findChild<ElidedLabel *>(u"conversationSubject"_s); subject && subject->isVisible())
            shown.subject = subject->fullText();
        for (QLabel *sender : reader->findChildren<QLabel *>(u"senderName"_s)) {
            if (sender->isVisible())
                shown.sender = sender->text();
        }
        for (LinkedMessageTextView *body : reader->findChildren<LinkedMessageTextView *>(u"plainTextBody"_s)) {
            if (body->isVisible())
                shown.body = body->text();
        }
        return shown;
    }

    // Goes through app on each call, so after a restart it gives the new store. A reference kept
    // from before a restart would dangle.
    MailStore &store() { return app->store(); }

    // A second IMAP session, as the account's user or another one on the same server.
    std::unique_ptr<IMAPConnection> direct(const QString &as = QString())
    {
        // Uses no part of the application's store, so what it reads is the server's own state. The
        // caller closes the session.
        auto connection = std::make_unique<IMAPConnection>(configuration.imapHost, configuration.imapPort,
                                                           MailServerSecurity::implicitTLS, transport,
                                                           std::make_shared<std::atomic<bool>>(false));
        connection->connect();
        connection->login(as.isEmpty() ? user : as, imapPassword);
        return connection;
    }

    // Each message of a folder by subject, with its flags, as a second IMAP session sees them.
    QMap<QString, QStringList> folderFlags(const QString &folder, const QString &as = QString())
    {
        // A new session for each call, so the answer is the folder's present state. Messages are
        // keyed by subject: two with the same subject would become one entry, and one without a
        // subject is filed under the empty string.
        auto connection = direct(as);
        QMap<QString, QStringList> found;
        const IMAPSelection selection = connection->select(folder);
        // An empty folder has no message 1, so there is no range to ask for.
        if (selection.exists > 0) {
            for (const IMAPMessageInfo &info : connection->fetchRange(1, selection.exists, IMAPConnection::Depth::light))
                found.insert(info.subject.value_or(QString()), info.flags);
        }
        connection->disconnect();
        return found;
    }
    QStringList folderSubjects(const QString &folder, const QString &as = QString())
    {
        return folderFlags(folder, as).keys();
    }

    // The condition is tested before the first wait, so a change that has already happened is not
    // waited for. After that it is tested again only when the given signal comes, so the signal
    // has to be one that is sent once the condition holds. The timeout runs anew after each
    // signal, and when it ends the condition gets a last test.
    template <typename Signal, typename Condition>
    bool waitUntil(Signal signal, Condition condition, int timeoutMs = 30000)
    {
        QSignalSpy spy(&store(), signal);
        while (!condition()) {
            if (!spy.wait(timeoutMs))
                return condition();
        }
        return true;
    }

    // A missing widget fails the test with its name and gives null, so callers that go on to use
    // it check the pointer first.
    template <typename T>
    T *child(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // The header bar's button of that name in whichever arrangement is on screen.
    QToolButton *readerButton(const QString &name) const
    {
        QWidget *reader = window->findChild<QWidget *>(u"readerPane"_s);
        // The reader lays out the selection after the click's own events.
        for (int round = 0; round < 10; ++round) {
            // The header has a wide and a narrow arrangement with buttons of their own:
            // trashButton in one, trashButtonSymbol in the other. Whichever is visible is the one
            // the user could click.
            for (const QString &candidate : {name, name + u"Symbol"_s}) {
                for (QToolButton *button : reader->findChildren<QToolButton *>(candidate)) {
                    if (button->isVisible())
                        return button;
                }
            }
            // The wait lets the event loop run, so the reader can lay itself out before the next
            // round looks again.
            waitForShown<QToolButton>(name, 1000);
        }
        // The failure names every tool button in the reader, with + for a visible and - for a
        // hidden one.
        QStringList seen;
        for (QToolButton *button : reader->findChildren<QToolButton *>())
            seen << button->objectName() + (button->isVisible() ? u"+"_s : u"-"_s);
        ADD_FAILURE() << "no visible " << name.toStdString() << " among " << seen.join(u' ').toStdString()
                      << (reader->isVisible() ? " (reader shown)" : " (reader hidden)");
        return nullptr;
    }

    void clickRow(const QString &subject)
    {
        // Clicks the list's viewport directly and does not settle afterwards. The selection is
        // asserted straight after the click, so the store must have taken it during the click
        // itself.
        auto *list = child<QListView>(u"messageList"_s);
        QAbstractItemModel *model = list->model();
        const int subjectRole = model->roleNames().key("subject", -1);
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(subjectRole).toString() != subject)
                continue;
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            ASSERT_TRUE(store().selectedMessage().has_value());
            ASSERT_EQ(store().selectedMessage()->subject, subject);
            return;
        }
        FAIL() << "no row " << subject.toStdString();
    }

    // The full message reaches the reader once its pause is over.
    void letTheReaderFetch()
    {
        // The reader's pause runs on the harness clock, so moving that by a second ends it without
        // a real delay.
        harness.clock.advance(1s);
        ASSERT_TRUE(waitUntil(&MailStore::isLoadingConversationChanged, [&] { return !store().isLoadingConversation(); }));
    }

    // The button is found by its accessible name, which must be the whole file name even where the
    // visible label is shortened. Only a visible button counts, and the rounds give the reader
    // time to show the attachments.
    QAbstractButton *attachmentButton(const QString &fileName) const
    {
        QWidget *reader = window->findChild<QWidget *>(u"readerPane"_s);
        for (int round = 0; round < 10; ++round) {
            for (QAbstractButton *button : reader->findChildren<QAbstractButton *>(u"attachmentButton"_s)) {
                if (button->isVisible() && button->accessibleName() == fileName)
                    return button;
            }
            waitForShown<QAbstractButton>(u"attachmentButton"_s, 1000);
        }
        ADD_FAILURE() << "no attachment button for " << fileName.toStdString();
        return nullptr;
    }

    // Opening and saving both end with no key left in the store. The wait also ends at once when
    // nothing is under way, so the tests check the recorded path or the saved file afterwards.
    void waitForAttachmentsIdle()
    {
        ASSERT_TRUE(waitUntil(&MailStore::openingAttachmentKeysChanged,
                              [&] { return store().openingAttachmentKeys().isEmpty(); }));
    }

    // Declared before app, which points into it, and therefore destroyed after it.
    StoreHarness harness;
    std::unique_ptr<PelmarApp> app;
    // Comes from the application in openWindow() and must not be used once the application is
    // gone; a restart clears it first.
    MainWindow *window = nullptr;
    // The paths that the store asked to open, in order.
    QStringList opened;
};

// The forward starts before the reader has loaded the message, so the composer opens without the
// original text and has to fill it in later. The test follows it through the composer, the send
// queue and the SMTP server.
TEST_F(IntegrationMailServersJourney, ForwardCarriesTheOriginalText)
{
    clickRow(u"Quay survey results"_s);
    // Forwarded at once, from the header, before the reader has fetched anything.
    QToolButton *forward = readerButton(u"forwardButton"_s);
    ASSERT_NE(forward, nullptr);
    QTest::mouseClick(forward, Qt::LeftButton);
    auto *composer = waitForShown<ComposerView>(u"composer"_s);
    ASSERT_NE(composer, nullptr);
    // Typed keys need an active window, and until now that was the main one.
    QApplication::setActiveWindow(composer);
    ASSERT_TRUE(QTest::qWaitForWindowActive(composer));
    auto *editor = composer->findChild<QWidget *>(u"richTextEditor.textView"_s);
    ASSERT_NE(editor, nullptr);
    QSignalSpy bodyChanged(&composer->model(), &ComposerModel::richBodyChanged);
    // The body may change more than once before the original text is in it, so the loop waits for
    // the text and not for a first change.
    while (!composer->model().richBody().plainText().contains(u"All twelve pylons are sound."_s))
        ASSERT_TRUE(bodyChanged.wait(30000)) << composer->model().richBody().plainText().toStdString();

    // The marker contains the test's user name and ends up in the subject, so deliveries() can
    // tell this mail from others at the same SMTP server.
    const QString marker = u"fwd-"_s + user;
    QTest::keyClicks(composer->findChild<QLineEdit *>(u"composer.to"_s), u"bo@example.net"_s);
    auto *subject = composer->findChild<QLineEdit *>(u"composer.subject"_s);
    EXPECT_EQ(subject->text(), u"Fwd: Quay survey results"_s);
    subject->selectAll();
    QTest::keyClicks(subject, u"Fwd: Quay survey results "_s + marker);
    QTest::mouseClick(composer->findChild<QPushButton *>(u"composer.send"_s), Qt::LeftButton);
    // The compose mode is cleared once the message has been handed over. It must then be waiting
    // in the queue, not yet sent.
    ASSERT_TRUE(waitUntil(&MailStore::composeModeChanged, [&] { return !store().composeMode().has_value(); }));
    ASSERT_EQ(store().pendingSends().size(), 1);

    // The hold ends on the window's clock; the queue then delivers.
    harness.clock.advance(120s);
    ASSERT_TRUE(waitUntil(&MailStore::pendingSendsChanged, [&] { return store().pendingSends().isEmpty(); }, 60000))
        << store().pendingSends().first().deliveryError.value_or(QString()).toStdString();
    // Exactly one delivery: a queue that sent the message twice would fail here.
    const QList<QJsonObject> found = deliveries(marker);
    ASSERT_EQ(found.size(), 1);
    const QByteArray data = found.first().value(u"data"_s).toString().toUtf8();
    const qsizetype block = data.indexOf("---------- Forwarded message ----------");
    ASSERT_GE(block, 0) << data.left(2000).toStdString();
    // The search starts at the forward header, so the text has to stand below it. The CRLF between
    // the sentences shows that the line break survived the editor.
    const qsizetype original = data.indexOf("The survey of the north quay is finished.\r\nAll twelve pylons are sound.", block);
    EXPECT_GT(original, block) << data.left(3000).toStdString();
    EXPECT_TRUE(data.contains("Subject: Quay survey results")) << data.left(3000).toStdString();
    EXPECT_FALSE(data.contains("Content-Disposition: attachment")) << "a forward adds no attachments";
}

TEST_F(IntegrationMailServersJourney, TrashFromTheReaderCanBeUndone)
{
    clickRow(u"Trash me later"_s);
    QAction *undo = nullptr;
    // The action is found by the start of its text, because the rest names the step to undo and
    // changes with it. The same action is read again after the trash and after the undo.
    for (QAction *action : window->menuBar()->findChild<QMenu *>(u"editMenu"_s)->actions()) {
        if (action->text().startsWith(u"Undo"_s))
            undo = action;
    }
    ASSERT_NE(undo, nullptr);
    // Nothing has been done yet, so there is nothing to undo.
    EXPECT_FALSE(undo->isEnabled());

    QToolButton *trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    QTest::mouseClick(trash, Qt::LeftButton);
    // Looks in the store's list for the account, which is what the waits below are about.
    const auto listed = [&] {
        for (const MailMessage &m : store().messagesByAccount().value(accountID)) {
            if (m.subject == u"Trash me later"_s)
                return true;
        }
        return false;
    };
    // Both halves are needed: the row must be gone, and the action must be over before the folders
    // are read at the server.
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading() && !listed(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    EXPECT_TRUE(folderSubjects(u"Trash"_s).contains(u"Trash me later"_s));
    EXPECT_FALSE(folderSubjects(u"INBOX"_s).contains(u"Trash me later"_s));

    // Edit ▸ Undo names the step; Ctrl+Z takes it back, at the server too.
    ASSERT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), u"Undo Move Message to Trash"_s);
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // First the message is back in the list, then the action behind it has ended. The server is
    // asked only after both.
    ASSERT_TRUE(waitUntil(&MailStore::messagesByAccountChanged, [&] { return listed(); }));
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    EXPECT_TRUE(folderSubjects(u"INBOX"_s).contains(u"Trash me later"_s));
    EXPECT_FALSE(folderSubjects(u"Trash"_s).contains(u"Trash me later"_s));
    // The one step has been taken back, so the action is disabled again.
    EXPECT_FALSE(undo->isEnabled());
}

// Trash from the reader, Ctrl+Z, then Trash again: the undone message comes back whole in
// the reader (not its title over the message that took its place) and under the identifier
// the server gave it on the way back, so the second Trash reaches it.
TEST_F(IntegrationMailServersJourney, UndoFromTheReaderThenTrashAgain)
{
    // Clicked through the window and left until the body is on screen, so the reader holds the
    // message completely before it is trashed.
    clickAt(messageList()->viewport(), placeOfRow(u"Trash me later"_s));
    ASSERT_EQ(store().selectedMessage()->subject, u"Trash me later"_s);
    letTheReaderShowTheFullMessage();
    ASSERT_EQ(readerText().body.trimmed(), u"Nothing to keep."_s);
    const auto listed = [&] {
        for (const MailMessage &m : store().messagesByAccount().value(accountID)) {
            if (m.subject == u"Trash me later"_s)
                return true;
        }
        return false;
    };

    QToolButton *trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading() && !listed(); }));
    // The next message took its place in the reader.
    letTheReaderShowTheFullMessage();
    // Makes sure that the reader has really moved on to another message with a body. Otherwise the
    // checks after the undo could pass on text that had never left the screen.
    ASSERT_NE(readerText().subject, u"Trash me later"_s);
    ASSERT_FALSE(readerText().body.isEmpty());

    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil(&MailStore::messagesByAccountChanged, [&] { return listed(); }));
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    letTheReaderShowTheFullMessage();
    // Title, sender and body are read together, so a title shown over the body of another message
    // is noticed.
    const ReaderText shown = readerText();
    EXPECT_EQ(shown.subject, u"Trash me later"_s);
    EXPECT_EQ(shown.sender, u"Ines Alvarez"_s);
    EXPECT_EQ(shown.body.trimmed(), u"Nothing to keep."_s);
    // The list's own selection has to agree with the reader: one row, and the one that holds the
    // restored message.
    const QModelIndexList selected = messageList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), rowWithSubject(u"Trash me later"_s));

    // The button is looked up again, since the reader has shown another message in between and may
    // have changed its arrangement.
    trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading() && !listed(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    EXPECT_TRUE(folderSubjects(u"Trash"_s).contains(u"Trash me later"_s));
    EXPECT_FALSE(folderSubjects(u"INBOX"_s).contains(u"Trash me later"_s));
}

// One folder to try: the mailbox as the app knows it, the folder's name on the server and the
// subject of the message filed there. The folder also becomes part of a test name, so it may hold
// only letters, digits and underscores.
struct FiledCase
{
    MailboxKind mailbox;
    const char *folder;
    const char *subject;
};

// Names the case by its folder, also in the test's name.
void PrintTo(const FiledCase &filed, std::ostream *out) { *out << filed.folder; }

// Besides the inbox, one message filed in each of Archive, Junk and Sent.
class IntegrationMailServersFiledJourney : public IntegrationMailServersJourney,
                                           public ::testing::WithParamInterface<FiledCase>
{
protected:
    // The inbox is filled as before, so firstPageRows() still holds: the extra messages go to
    // other folders and do not add to the inbox list.
    void seedInbox(IMAPConnection &connection) override
    {
        IntegrationMailServersJourney::seedInbox(connection);
        for (const FiledCase &filed : cases())
            connection.append(QString::fromLatin1(filed.folder), plainMessage(filed.subject, "Filed.\r\n"), {},
                              QDateTime::currentDateTimeUtc());
    }

public:
    // Public, because the instantiation below calls it from outside the class. The list is made at
    // the first call and lives to the end of the program, so the references to it stay valid.
    static const std::vector<FiledCase> &cases()
    {
        static const std::vector<FiledCase> filed{
            {MailboxKind::archive, "Archive", "Quay drawings for the record"},
            {MailboxKind::spam, "Junk", "You have won a pylon"},
            {MailboxKind::sent, "Sent", "My notes on the north quay"},
        };
        return filed;
    }

protected:
    // Shows the mailbox by its row in the sidebar, as the user picks it.
    void showMailbox(MailboxKind mailbox)
    {
        // The row is found by an identifier made from the mailbox's raw value and not by its
        // title. An unknown identifier gives an invalid index, which is caught before the click.
        auto *sidebar = child<QListView>(u"sidebarList"_s);
        auto *model = qobject_cast<SidebarModel *>(sidebar->model());
        ASSERT_NE(model, nullptr);
        const QModelIndex entry = model->index(model->rowWithID(u"mailbox-"_s + rawValue(mailbox)));
        ASSERT_TRUE(entry.isValid()) << rawValue(mailbox).toStdString();
        sidebar->scrollTo(entry);
        clickAt(sidebar->viewport(), sidebar->visualRect(entry).center());
        ASSERT_EQ(store().selectedMailbox(), mailbox);
    }
};

// Trash from Archive, Junk or Sent, then Ctrl+Z: the message goes back to the folder it
// was trashed from and is shown there again, not put into the inbox.
TEST_P(IntegrationMailServersFiledJourney, UndoOfTrashPutsTheMessageBackInItsFolder)
{
    const FiledCase &filed = GetParam();
    const QString subject = QString::fromLatin1(filed.subject);
    const QString folder = QString::fromLatin1(filed.folder);
    // Asks for the mailbox under test, so an undo that put the message into the inbox would not
    // satisfy the waits below.
    const auto listed = [&] {
        for (const MailMessage &m : store().messages(accountID, filed.mailbox)) {
            if (m.subject == subject)
                return true;
        }
        return false;
    };
    showMailbox(filed.mailbox);
    if (HasFatalFailure())
        return;
    // The store names a running load by the account and the mailbox with a bar between them.
    const QString key = accountID + u'|' + rawValue(filed.mailbox);
    // Loading must be over and the message present. Clicking earlier could hit a row that a later
    // update then moves.
    ASSERT_TRUE(waitUntil(&MailStore::loadingMailboxKeysChanged,
                          [&] { return !store().loadingMailboxKeys().contains(key) && listed(); }, 60000));
    settle();
    clickAt(messageList()->viewport(), placeOfRow(subject));
    ASSERT_EQ(store().selectedMessage()->subject, subject);

    QToolButton *trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading() && !listed(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    EXPECT_TRUE(folderSubjects(u"Trash"_s).contains(subject));
    EXPECT_FALSE(folderSubjects(folder).contains(subject));

    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    // After the undo one wait covers both: the action is over and the message is listed in its own
    // mailbox again.
    ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading() && listed(); }));
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    // A second session finds it in its own folder, and in neither the inbox nor the trash.
    EXPECT_TRUE(folderSubjects(folder).contains(subject));
    EXPECT_FALSE(folderSubjects(u"INBOX"_s).contains(subject));
    EXPECT_FALSE(folderSubjects(u"Trash"_s).contains(subject));
    // The window shows that folder with the message selected.
    settle();
    EXPECT_EQ(store().selectedMailbox(), filed.mailbox);
    const QModelIndexList selected = messageList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), rowWithSubject(subject));
}

// Each case is named by its folder, so the three run as .../Archive, .../Junk and .../Sent.
INSTANTIATE_TEST_SUITE_P(IntegrationMailServersFolders, IntegrationMailServersFiledJourney,
                         ::testing::ValuesIn(IntegrationMailServersFiledJourney::cases()),
                         [](const ::testing::TestParamInfo<FiledCase> &info) { return std::string(info.param.folder); });

// The first part answers the question for three attachments, the second opens a plain document,
// and the third saves through the context menu and the file panel. Only the opener set in
// startApp() is called, so no program is started.
TEST_F(IntegrationMailServersJourney, AttachmentsThatCouldRunAskFirstAndSavingGoesThroughThePanel)
{
    clickRow(u"Files for the install"_s);
    letTheReaderFetch();

    // Names without an extension, scripts and binaries ask; the answer decides.
    struct Case
    {
        const char *name;
        bool open;
    } cases[] = {{"README", false}, {"notes.py", true}, {"data.bin", false}};
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        // The count is compared twice: unchanged while the question is up, and one higher
        // afterwards only where the answer was to open.
        const qsizetype before = opened.size();
        QAbstractButton *button = attachmentButton(name);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        auto *question = waitForShown<QMessageBox>(u"openAttachmentAlert"_s);
        ASSERT_NE(question, nullptr) << "no question for " << c.name;
        EXPECT_TRUE(question->text().contains(name)) << question->text().toStdString();
        EXPECT_TRUE(opened.size() == before) << "opened before the answer: " << c.name;
        if (c.open)
            QTest::mouseClick(question->findChild<QPushButton *>(u"openButton"_s), Qt::LeftButton);
        else
            QTest::keyClick(question, Qt::Key_Escape);
        // A refusal has to end the opening as well; otherwise this wait would time out.
        waitForAttachmentsIdle();
        EXPECT_EQ(opened.size(), before + (c.open ? 1 : 0)) << c.name;
    }
    ASSERT_FALSE(opened.isEmpty());
    // README and data.bin were refused, so notes.py is the last path recorded although it was not
    // the last one clicked.
    EXPECT_TRUE(opened.last().endsWith(u"/notes.py"_s));

    // A plain document opens without a question.
    QAbstractButton *minutes = attachmentButton(u"minutes.txt"_s);
    ASSERT_NE(minutes, nullptr);
    QTest::mouseClick(minutes, Qt::LeftButton);
    waitForAttachmentsIdle();
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_TRUE(opened.last().endsWith(u"/minutes.txt"_s));

    // Saved through the panel's own fields.
    QAbstractButton *button = attachmentButton(u"data.bin"_s);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::RightButton, {}, button->rect().center());
    if (!QApplication::activePopupWidget()) {
        // Where the platform makes no context-menu event of a right click, it is sent as
        // the desktop would send it.
        QContextMenuEvent request(QContextMenuEvent::Mouse, button->rect().center(),
                                  button->mapToGlobal(button->rect().center()));
        QApplication::sendEvent(button, &request);
    }
    // The menu is the active popup, whichever of the two ways brought it up.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *save = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == u"Save Attachment As\u2026"_s)
            save = action;
    }
    ASSERT_NE(save, nullptr);
    // The item is clicked at its place in the menu, as triggering the action from code would skip
    // the menu.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
    auto *panel = waitForShown<QFileDialog>(u"saveAttachmentPanel"_s);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), u"Save Attachment As"_s);
    auto *name = panel->findChild<QLineEdit *>(u"fileNameEdit"_s);
    ASSERT_NE(name, nullptr);
    // The panel has to offer the attachment's own name before the test replaces it.
    EXPECT_EQ(name->text(), u"data.bin"_s);
    // A full path, so the folder the panel happens to start in makes no difference.
    const QString target = files.filePath(u"kept.bin"_s);
    // Pasted, as typing would open the panel's completion list over the buttons.
    name->setText(target);
    auto *buttons = panel->findChild<QDialogButtonBox *>(u"buttonBox"_s);
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Save), Qt::LeftButton);
    waitForAttachmentsIdle();
    EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // All 260 bytes are compared, so a changed line end or a stop at the NUL byte would be found.
    EXPECT_EQ(saved.readAll(), binaryBytes());
}

TEST_F(IntegrationMailServersJourney, AttachmentNamesInRFC2231FormOrSplitEncodedWordsShowAndSaveWhole)
{
    clickRow(u"Files for the install"_s);
    letTheReaderFetch();

    // The same steps run for both ways of writing a long name. The button is found by the complete
    // decoded name, so a wrongly joined name already fails there.
    const struct
    {
        QString name;
        QByteArray bytes;
    } cases[] = {{minutesName, minutesBytes2231()}, {surveyName, surveyBytes}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QAbstractButton *button = attachmentButton(c.name);
        ASSERT_NE(button, nullptr);

        // Right click at the button's place in the window, once the reader has laid out the
        // row, then the menu's item at its place.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The place is computed after the pending layouts have run, since adding attachments can
        // still move the row of buttons.
        const QPoint place = button->mapTo(window, button->rect().center());
        // childAt() gives the innermost widget at the place, which may be a child of the button.
        // Anything else would mean that the button is covered or scrolled away and that the click
        // would land elsewhere.
        QWidget *hit = window->childAt(place);
        ASSERT_TRUE(hit == button || button->isAncestorOf(hit))
            << "covered by " << (hit ? hit->objectName().toStdString() : std::string("nothing"));
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, place);
        if (!QApplication::activePopupWidget()) {
            // Where the platform makes no context-menu event of a right click, it is sent as
            // the desktop would send it.
            QContextMenuEvent request(QContextMenuEvent::Mouse, button->rect().center(),
                                      button->mapToGlobal(button->rect().center()));
            QApplication::sendEvent(button, &request);
        }
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction *save = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == u"Save Attachment As\u2026"_s)
                save = action;
        }
        ASSERT_NE(save, nullptr);
        // A menu is a window of its own, so the click goes to its window handle with the place in
        // the menu's coordinates.
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(save).center());

        // The panel offers the whole name; saved under it, the bytes are the sender's.
        auto *panel = waitForShown<QFileDialog>(u"saveAttachmentPanel"_s);
        ASSERT_NE(panel, nullptr);
        auto *name = panel->findChild<QLineEdit *>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        // Nothing may be missing or shortened: the name has to equal the one the message was built
        // from.
        EXPECT_EQ(name->text(), c.name);
        // Built from the name the panel offers, so the file on disk shows whether that name can be
        // used as it is.
        const QString target = files.filePath(name->text());
        name->setText(target);
        auto *buttons = panel->findChild<QDialogButtonBox *>(u"buttonBox"_s);
        ASSERT_NE(buttons, nullptr);
        QPushButton *saveButton = buttons->button(QDialogButtonBox::Save);
        // The button's place is mapped to the panel, because the click is sent to the panel's
        // window.
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, saveButton->mapTo(panel, saveButton->rect().center()));
        waitForAttachmentsIdle();
        EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << target.toStdString();
        EXPECT_EQ(saved.readAll(), c.bytes);
    }
    // The folder must hold exactly these two PDF files, under their full names. Both lists are
    // sorted, so the order on disk does not matter.
    QStringList saved = QDir(files.path()).entryList({u"*.pdf"_s}, QDir::Files);
    saved.sort();
    QStringList expected{minutesName, surveyName};
    expected.sort();
    EXPECT_EQ(saved, expected);
}

// An inbox of 160 messages, each arriving in the order of its Date, for paging.
class IntegrationMailServersPagedJourney : public IntegrationMailServersJourney
{
protected:
    // Three pages of 50 and ten more messages, so a fourth page remains after three are loaded.
    static constexpr int seeded = 160;

    // Padded to three digits: number 7 is "Quay log 007".
    static QString logSubject(int number) { return u"Quay log %1"_s.arg(number, 3, 10, QLatin1Char('0')); }

    void seedInbox(IMAPConnection &connection) override
    {
        // One minute apart from 08:00, so number 160 is at 10:40. The same time serves as the Date
        // header and as the arrival time at the server, and the messages are already marked as
        // read.
        const QDateTime first(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
        for (int number = 1; number <= seeded; ++number) {
            const QDateTime date = first.addSecs(number * 60);
            const QByteArray body = "Entry " + QByteArray::number(number) + ".\r\n";
            connection.append(u"INBOX"_s, datedMessage(logSubject(number), date, body), {u"\\Seen"_s}, date);
        }
    }
    qsizetype firstPageRows() const override { return 50; }

    int rowCount() const { return messageList()->model()->rowCount(); }
    // Gives null when the button exists but is hidden, so the caller can tell that no older page
    // is on offer.
    QPushButton *loadOlderMail() const
    {
        auto *button = child<QPushButton>(u"loadOlderMailButton"_s);
        return button && button->isVisible() ? button : nullptr;
    }
    // The argument is the total after the page, not the size of the page. The wait accepts more
    // rows than asked for, so a page that is too large ends it and is reported by the exact
    // comparison below instead of as a timeout.
    void loadOlderPage(int rowsAfter)
    {
        QPushButton *button = loadOlderMail();
        ASSERT_NE(button, nullptr);
        click(button);
        ASSERT_TRUE(waitUntil(&MailStore::loadingMoreMailboxKeysChanged, [&] {
            return !store().isLoadingMore() && store().messagesByAccount().value(accountID).size() >= rowsAfter;
        }));
        settle();
        ASSERT_EQ(rowCount(), rowsAfter);
    }
};

// Three pages loaded, a message open from the third; a message with an old Date arrives and
// the five-minute background refresh runs. The list keeps its three pages (and one more
// row), the selection, the open message and the place of every row under the pointer.
TEST_F(IntegrationMailServersPagedJourney, TheBackgroundRefreshKeepsThreeLoadedPages)
{
    // SetUp waited for the store's list; this lets the view show it before the rows are counted.
    settle();
    ASSERT_EQ(rowCount(), 50);
    loadOlderPage(100);
    loadOlderPage(150);

    // The newest message, 160, is in row 0, so number 30 is in row 130. That is on the third page,
    // which runs from number 60 down to 11.
    const QString chosen = logSubject(30);
    // The place is kept for the end of the test, where the same point in the viewport must still
    // be over the same message.
    const QPoint place = placeOfRow(chosen);
    settle();
    clickAt(messageList()->viewport(), place);
    ASSERT_EQ(store().selectedMessage()->subject, chosen);
    letTheReaderShowTheFullMessage();
    ASSERT_EQ(readerText().subject, chosen);
    ASSERT_EQ(readerText().body.trimmed(), u"Entry 30."_s);

    auto connection = direct();
    // The old Date puts the message last in the list although it arrives last and so has the
    // highest UID. A refresh that took arrival order for list order would put it at the top.
    const QDateTime old(QDate(2019, 5, 2), QTime(7, 15), Qt::UTC);
    connection->append(u"INBOX"_s, datedMessage(u"Late arrival"_s, old, "Sent long ago.\r\n"), {},
                       QDateTime::currentDateTimeUtc());
    connection->disconnect();

    // The window's background loop refreshes the inbox every 300 s of its clock.
    harness.clock.advance(300s);
    const QString key = accountID + u"|inbox"_s;
    // The refresh has ended only when its key is gone, and it has done its work only when the new
    // message is listed. The key alone would also be absent before the refresh began.
    ASSERT_TRUE(waitUntil(&MailStore::loadingMailboxKeysChanged, [&] {
        if (store().loadingMailboxKeys().contains(key))
            return false;
        for (const MailMessage &m : store().messagesByAccount().value(accountID)) {
            if (m.subject == u"Late arrival"_s)
                return true;
        }
        return false;
    }, 60000));
    settle();

    // Rows: the three pages and the late arrival, at the end by its Date.
    EXPECT_EQ(rowCount(), 151);
    EXPECT_EQ(rowWithSubject(u"Late arrival"_s), 150);
    // Number 11 is the oldest message on the third page, so finding it shows that the page was
    // kept to its end.
    EXPECT_GE(rowWithSubject(logSubject(11)), 0);
    // Selection and the open message.
    ASSERT_TRUE(store().selectedMessage().has_value());
    EXPECT_EQ(store().selectedMessage()->subject, chosen);
    const QModelIndexList selected = messageList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), rowWithSubject(chosen));
    EXPECT_EQ(readerText().subject, chosen);
    EXPECT_EQ(readerText().body.trimmed(), u"Entry 30."_s);
    // The row under the pointer is the one that was there, and a click there opens it;
    // the row above it opens the message above.
    EXPECT_EQ(messageList()->indexAt(place).row(), rowWithSubject(chosen));
    // Going up by one row's height reaches the next newer message, number 31.
    const int rowHeight = messageList()->visualRect(messageList()->model()->index(0, 0)).height();
    clickAt(messageList()->viewport(), place - QPoint(0, rowHeight));
    settle();
    EXPECT_EQ(store().selectedMessage()->subject, logSubject(31));
    clickAt(messageList()->viewport(), place);
    settle();
    EXPECT_EQ(store().selectedMessage()->subject, chosen);

    // Paging goes on from the fourth page, not from the second.
    loadOlderPage(161);
    // The fourth page brings numbers 10 to 1, which makes 161 rows with the late arrival.
    EXPECT_GE(rowWithSubject(logSubject(1)), 0);
}

// Several IMAP accounts on one server, each holding its own nine messages at UIDs 1 to 9,
// so that every message id ("INBOX" and the UID) repeats in every account. The app starts a
// second time over the full cache, as the user's next day begins, and the user works in
// All Inboxes.
class IntegrationMailServersSharedUIDsJourney : public IntegrationMailServersJourney
{
protected:
    static constexpr int perAccount = 9;
    // Derived fixtures raise this; SetUp creates that many accounts and the row counts follow from
    // it.
    virtual int accountCount() const { return 2; }

    // Account 0 is A, 1 is B and 7 is H. The result is a letter for the first 26 accounts.
    static QString prefix(int account) { return QString(QChar(u'A' + account)); }
    // Account 1, number 8 gives B-8. Messages with the same number in different accounts are the
    // twins that must not be confused.
    static QString subjectOf(int account, int number) { return prefix(account) + u'-' + QString::number(number); }

    void seedAs(IMAPConnection &connection, int account)
    {
        // Ten minutes between numbers and one second between accounts: A-3 is at 08:30:00 and B-3
        // at 08:30:01. Even ten accounts spread a number over just nine seconds, so its twins stay
        // next to each other in the list.
        const QDateTime first(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
        for (int number = 1; number <= perAccount; ++number) {
            // The accounts' messages interleave by date, so twins sit side by side.
            const QDateTime date = first.addSecs(number * 600 + account);
            connection.append(u"INBOX"_s,
                              datedMessage(subjectOf(account, number), date, "Unread mail.\r\n"),
                              {}, date);
        }
    }
    void seedInbox(IMAPConnection &connection) override { seedAs(connection, 0); }
    qsizetype firstPageRows() const override { return perAccount; }

    void SetUp() override
    {
        // The base fixture seeds and adds account A and opens the first window. The other accounts
        // are then added to the running application.
        IntegrationMailServersJourney::SetUp();
        if (HasFatalFailure())
            return;
        users = {user};
        accounts = {accountID};
        const IMAPAccountCredentials credentials{imapPassword, smtp.value(u"PASSWORD"_s)};
        for (int account = 1; account < accountCount(); ++account) {
            // The other users are named after the first, such as the same name with -b, and log in
            // with the same password.
            const QString name = user + u'-' + prefix(account).toLower();
            // Seeded before the account is saved, so its first load already finds the nine
            // messages.
            auto connection = direct(name);
            seedAs(*connection, account);
            connection->disconnect();
            IMAPAccountConfiguration other = configuration;
            other.email = name + u"@example.com"_s;
            other.imapUsername = name;
            ASSERT_TRUE(pelmar::test::waitFor(
                store().saveIMAPAccount(other, credentials, MailProvider::imap, std::nullopt), 60s))
                << store().errorMessage().value_or(QString()).toStdString();
            users.append(name);
            // Written here as the store forms it, with the address in lower case. It goes in at
            // the same position as the user name, so users.at(i) and accounts.at(i) belong to
            // prefix(i).
            accounts.append(u"imap:"_s + other.email.toLower());
        }
        // All lists must be complete before the restart, or the cache would start the next run
        // with gaps.
        ASSERT_TRUE(waitUntil(&MailStore::messagesByAccountChanged, [&] {
            for (const QString &account : std::as_const(accounts)) {
                if (store().messagesByAccount().value(account).size() != perAccount)
                    return false;
            }
            return true;
        }, 60000));

        // The next start: every account's list comes from the cache first.
        window = nullptr;
        app.reset();
        startApp();
        if (HasFatalFailure())
            return;
        openWindow();
        if (HasFatalFailure())
            return;
        clickSidebar(u"All Inboxes"_s);
        // The tests begin when the load for All Inboxes is over, so that no update moves the rows
        // under their clicks.
        ASSERT_TRUE(waitUntil(&MailStore::loadingMailboxKeysChanged, [&] { return !store().isSelectedAccountLoading(); },
                              60000));
        settle();
        // 18 rows for two accounts and 90 for ten. Fewer would mean that messages with the same id
        // had been merged.
        ASSERT_EQ(messageList()->model()->rowCount(), perAccount * accountCount());
    }

    void clickSidebar(const QString &title)
    {
        // The row is found by its title. After the click the store must show the unified inbox, so
        // this serves for All Inboxes and not for other rows.
        auto *sidebar = child<QListView>(u"sidebarList"_s);
        ASSERT_NE(sidebar, nullptr);
        for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
            const QModelIndex index = sidebar->model()->index(row, 0);
            if (index.data(Qt::DisplayRole).toString() == title) {
                sidebar->scrollTo(index);
                clickAt(sidebar->viewport(), sidebar->visualRect(index).center());
                ASSERT_TRUE(store().isUnifiedInboxSelected());
                return;
            }
        }
        FAIL() << "no sidebar row " << title.toStdString();
    }
    // Goes through the window like clickAt(), but can also pass a modifier, which is how a second
    // row is added to the selection.
    void clickRowWith(const QString &subject, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint place = placeOfRow(subject);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, modifiers,
                          messageList()->viewport()->mapTo(window, place));
        settle();
    }
    // Waits until the store has finished the action the click started.
    void settleAction()
    {
        // Waits on the store's loading state and then lets the window catch up. An error is
        // recorded here, so the tests need not ask for it after each action.
        ASSERT_TRUE(waitUntil(&MailStore::isLoadingChanged, [&] { return !store().isLoading(); }, 60000));
        settle();
        EXPECT_FALSE(store().errorMessage().has_value()) << store().errorMessage()->toStdString();
    }
    // Every account's Inbox and Trash on the server, by subject.
    struct ServerState
    {
        // In each list the position is the account's number, and an entry maps a subject to its
        // flags.
        QList<QMap<QString, QStringList>> inbox;
        QList<QMap<QString, QStringList>> trash;
        QList<QMap<QString, QStringList>> archive;
    };
    // Opens a session for every folder of every account, 30 of them for ten accounts, so the
    // result is what the server holds and not what the application believes.
    ServerState serverState()
    {
        ServerState state;
        for (const QString &name : std::as_const(users)) {
            state.inbox.append(folderFlags(u"INBOX"_s, name));
            state.trash.append(folderFlags(u"Trash"_s, name));
            state.archive.append(folderFlags(u"Archive"_s, name));
        }
        return state;
    }

    // Login names at the server, in the order of the accounts.
    QStringList users;
    // The store's account ids, in the same order.
    QStringList accounts;
};

// The steps build on one another: the counts at the end include what the earlier steps moved.
// After each action the twin with the same id in the other account is checked as well.
TEST_F(IntegrationMailServersSharedUIDsJourney, ActionsInAllInboxesReachOnlyTheChosenAccountsMessage)
{
    // Opening B-8 shows B-8 and marks it read at its own server only.
    clickRowWith(subjectOf(1, 8));
    ASSERT_TRUE(store().selectedMessage().has_value());
    EXPECT_EQ(store().selectedMessage()->subject, subjectOf(1, 8));
    // The subject and the account are both checked, since the id alone would fit a message in
    // either account.
    EXPECT_EQ(store().selectedMessage()->accountID, accounts.at(1));
    letTheReaderShowTheFullMessage();
    EXPECT_EQ(readerText().subject, subjectOf(1, 8));
    // The read mark reaches the server some time after the message is shown, so the server is
    // asked repeatedly. The twin A-8 is looked at only after that, when a mark sent to the wrong
    // account could have arrived.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return folderFlags(u"INBOX"_s, users.at(1)).value(subjectOf(1, 8)).contains(u"\\Seen"_s); }, 30000));
    EXPECT_FALSE(folderFlags(u"INBOX"_s, users.at(0)).value(subjectOf(0, 8)).contains(u"\\Seen"_s));
    // One row is highlighted, although two rows have the same message id.
    const QModelIndexList highlighted = messageList()->selectionModel()->selectedIndexes();
    ASSERT_EQ(highlighted.size(), 1);
    EXPECT_EQ(highlighted.first().row(), rowWithSubject(subjectOf(1, 8)));

    // Trash on A-3 moves A-3 only.
    clickRowWith(subjectOf(0, 3));
    QToolButton *trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    settleAction();
    // Read once for both accounts, so the checks below compare one state of the server.
    ServerState state = serverState();
    EXPECT_TRUE(state.trash.at(0).contains(subjectOf(0, 3)));
    EXPECT_FALSE(state.inbox.at(0).contains(subjectOf(0, 3)));
    EXPECT_TRUE(state.inbox.at(1).contains(subjectOf(1, 3)));
    EXPECT_TRUE(state.trash.at(1).isEmpty()) << state.trash.at(1).keys().join(u", "_s).toStdString();
    // The list has to tell the twins apart as well: B-3 keeps its row and A-3 has none.
    EXPECT_GE(rowWithSubject(subjectOf(1, 3)), 0);
    EXPECT_LT(rowWithSubject(subjectOf(0, 3)), 0);

    // Archive on B-2 archives B-2 only.
    clickRowWith(subjectOf(1, 2));
    QToolButton *archive = readerButton(u"archiveButton"_s);
    ASSERT_NE(archive, nullptr);
    click(archive);
    settleAction();
    state = serverState();
    EXPECT_TRUE(state.archive.at(1).contains(subjectOf(1, 2)));
    EXPECT_TRUE(state.inbox.at(0).contains(subjectOf(0, 2)));
    EXPECT_TRUE(state.archive.at(0).isEmpty()) << state.archive.at(0).keys().join(u", "_s).toStdString();

    // A Ctrl+click selection of, then Trash: those two, not their twins.
    clickRowWith(subjectOf(0, 4));
    clickRowWith(subjectOf(0, 5), Qt::ControlModifier);
    // A selection keyed by message id alone could also take in B-4 and B-5; the keys carry the
    // account, and both must name the first.
    ASSERT_EQ(store().selectedMessageIDs().size(), 2);
    for (const MessageKey &key : store().selectedMessageIDs())
        EXPECT_EQ(key.accountID, accounts.at(0));
    trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    settleAction();
    // The trash of account A should now hold A-3 from before and the two new ones.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderFlags(u"Trash"_s, users.at(0)).size() == 3; }, 30000));
    state = serverState();
    // Both chosen messages have moved, and both twins are still in their own inbox.
    for (int number : {4, 5}) {
        EXPECT_TRUE(state.trash.at(0).contains(subjectOf(0, number))) << number;
        EXPECT_TRUE(state.inbox.at(1).contains(subjectOf(1, number))) << number;
    }
    EXPECT_TRUE(state.trash.at(1).isEmpty()) << state.trash.at(1).keys().join(u", "_s).toStdString();
    EXPECT_EQ(state.inbox.at(1).size(), perAccount - 1); // only B-2 left, by its archive
}

// Ten accounts: the start over their cached lists, then one message trashed in All Inboxes.
class IntegrationMailServersTenSharedUIDsJourney : public IntegrationMailServersSharedUIDsJourney
{
protected:
    int accountCount() const override { return 10; }
};

// The chosen message shares its id with nine others, so this checks that the action picks the
// right one of ten and leaves the rest alone.
TEST_F(IntegrationMailServersTenSharedUIDsJourney, StartingOverTenCachedInboxesAndTrashingOneMessage)
{
    // Account 7, number 6, which is H-6.
    const QString chosen = subjectOf(7, 6);
    clickRowWith(chosen);
    ASSERT_EQ(store().selectedMessage()->accountID, accounts.at(7));
    QToolButton *trash = readerButton(u"trashButton"_s);
    ASSERT_NE(trash, nullptr);
    click(trash);
    settleAction();
    const ServerState state = serverState();
    // Every account is checked: the chosen one has eight messages left and H-6 in its trash, the
    // others still have nine and no message number 6 in theirs.
    for (int account = 0; account < accountCount(); ++account) {
        const bool isChosen = account == 7;
        EXPECT_EQ(state.inbox.at(account).size(), isChosen ? perAccount - 1 : perAccount) << account;
        EXPECT_EQ(state.trash.at(account).contains(subjectOf(account, 6)), isChosen) << account;
    }
    // One row of 90 is gone from the list, which leaves 89.
    EXPECT_EQ(messageList()->model()->rowCount(), perAccount * accountCount() - 1);
}

} // namespace
} // namespace pelmar::test
