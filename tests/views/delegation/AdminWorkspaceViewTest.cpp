// The admin workspace window driven through its widgets offscreen, over the real store and
// the TLS fake delegation service: the admin's whole journey ending in a session lock, the
// screen switch and texts, attachment saves at and past the size limit, and screenshots.
#include "AdminWorkspaceTestSupport.h"
#include "common/TestWait.h"
#include "platform/DesktopSessionLock.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminMessageReader.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/delegation/AdminWorkspaceScreen.h"
#include "views/delegation/AdminWorkspaceView.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/Screenshot.h"

#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>

namespace pelmar {
namespace {

using test::FakeDelegationService;
using Call = FakeDelegationService::Call;

// Runs the event loop until `done` holds, re-checking whenever the model changes.
// A state that holds only for a moment (busy cleared just before the next load starts)
// does not count: the wait goes on until it still holds once the loop has returned.
bool waitUntil(AdminWorkspaceModel &model, const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    // The flag is declared before the timer, so the handler that writes to it by reference is gone
    // before the flag is.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // Qt runs slots in the order they were connected. This one comes before the inner loop's quit
    // below, so the flag is already set when exec() returns on a timeout and the while condition
    // sees it.
    QObject::connect(&timer, &QTimer::timeout, [&] { timedOut = true; });
    timer.start(timeout);
    // The condition is tested before any loop runs, so a state that already holds returns at once
    // without processing events. Callers must therefore wait for something that is not yet true
    // when they call.
    while (!done() && !timedOut) {
        QEventLoop loop;
        // The inner loop is the context object, so this connection ends with each pass and
        // handlers do not pile up over repeated passes.
        QObject::connect(&model, &AdminWorkspaceModel::changed, &loop, [&] {
            if (done())
                loop.quit();
        });
        // Without this the inner loop would never return if the model stayed silent.
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The verdict is the condition itself and not the timer: a state that came true without a
    // changed signal is still counted when the time runs out.
    return done();
}

// Fixture shared by the tests below: a seeded fake service, a clock and one real window. Each test
// calls makeView() first, because the helpers reach the model, the store and the widgets through
// the window.
class AdminWorkspaceViewTest : public ::testing::Test
{
protected:
    // Seeding happens before a window exists, so a test may still add its own messages to the
    // service before it calls makeView().
    AdminWorkspaceViewTest() { test::seedDelegation(fake); }

    // Returns void because gtest's ASSERT macros need that. A failed ASSERT here leaves only this
    // helper, and the test body goes on. With a null phase the window works out its own from the
    // lock; otherwise the test drives the phase.
    void makeView(ScenePhaseSource *phase, DesktopSessionLock *lock = nullptr)
    {
        view = std::make_unique<AdminWorkspaceView>(
            AdminWorkspaceView::Dependencies{test::delegationClient(fake), &clock, phase, lock});
        view->resize(1240, 760);
        view->show();
        // The visibility checks and the clicks need a window that is really up, and
        // clickInWindow() also needs its native handle.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    template <class T = QWidget>
    T *find(const QString &name) const
    {
        // A missing name is recorded as a failure and null is still returned, because an ASSERT
        // cannot be used in a function that returns a value. Use view->findChild directly where
        // absence is a legitimate result.
        T *widget = view->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    void click(const QString &name)
    {
        QAbstractButton *button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr);
        // A click on a hidden or disabled button would have no effect and show up only as a
        // timeout in a later wait. Checking first makes the failure name the button, together with
        // the state that decides whether it is enabled.
        ASSERT_TRUE(button->isVisible()) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " finding " << model().finding() << " busy "
                                         << store().busy() << " email '" << model().email().toStdString() << "' password '"
                                         << model().password().toStdString() << "'";
        // The events go straight to the button, so this works even if another widget covers it;
        // clickInWindow() is the one that would notice.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A click where the user sees the control, through the window's own hit-testing.
    void clickInWindow(const QString &name)
    {
        QWidget *control = find(name);
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name.toStdString();
        QWidget *window = control->window();
        // The click is sent to the native window, so the control's centre has to be mapped into
        // window coordinates. Qt then picks the receiving widget, and one lying on top would take
        // the click.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
    }

    // The request ids of every action request the service has seen, in order.
    QStringList actionRequestIDs()
    {
        // Read from the raw request log, so a repeat that the service recognises and does not
        // perform again is listed here although performedActions() does not grow.
        QStringList ids;
        for (const test::RecordedRequest &request : fake.server().requests()) {
            if (request.path.endsWith(QLatin1String("/actions")))
                ids.append(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("requestID")).toString());
        }
        return ids;
    }

    // Both accessors dereference the window, so they are valid only between makeView() and a reset
    // of the view.
    AdminWorkspaceModel &model() const { return view->model(); }
    AdminWorkspaceStore &store() const { return view->store(); }

    void signInThroughTheScreen()
    {
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("adminEmailField")), test::adminEmail);
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("adminPasswordField")), test::adminPassword);
        click(QStringLiteral("findMyWorkspacesButton"));
        // The service's answer fills the choices, and that is what brings up step two; the button
        // for a workspace exists only after it.
        ASSERT_TRUE(waitUntil(model(), [&] { return !model().choices().isEmpty(); }));
        ASSERT_TRUE(find(QStringLiteral("adminSignInStepTwo"))->isVisible());
        click(QStringLiteral("openWorkspaceButton0"));
        // Waiting for the workspace alone would let the test click on while the store is still
        // busy with the opening.
        ASSERT_TRUE(waitUntil(model(), [&] { return store().workspace() && !store().busy(); }));
    }

    void chooseMailbox(int row)
    {
        click(QStringLiteral("mailboxRow%1").arg(row));
        // The wait tests its condition first, so it relies on the click having made the store busy
        // by the time click() returns.
        ASSERT_TRUE(waitUntil(model(), [&] { return !store().busy(); }));
    }

    void selectRow(int row)
    {
        auto *list = find<QListView>(QStringLiteral("adminMessageList"));
        const QModelIndex index = list->model()->index(row, 0);
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list itself. There is no wait afterwards: callers read the selected id straight
        // away.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    QString statusText() const
    {
        // A missing, hidden or empty strip all give an empty string, so callers can ask for "no
        // message" without caring which of these it is.
        auto *status = view->findChild<QLabel *>(QStringLiteral("adminStatusMessage"));
        return status && status->isVisible() ? status->text() : QString();
    }

    bool actionShown(const QString &name) const
    {
        // Looked up without find(), because an action that is not offered may be absent or merely
        // hidden, and both count as not shown.
        auto *button = view->findChild<QToolButton *>(name);
        return button && button->isVisible();
    }

    void awaitLogout(const QString &token)
    {
        // Each round waits for one request more than the server has had so far. That request may
        // be an unrelated one, hence the loop: at most 50 rounds with a 200 ms limit, about 10
        // seconds. The check after it wants exactly one logout, so a duplicate already received
        // fails as well.
        for (int i = 0; i < 50 && fake.logoutCount(token) == 0; ++i)
            fake.server().waitForRequests(fake.server().requestCount() + 1, std::chrono::milliseconds(200));
        EXPECT_EQ(fake.logoutCount(token), 1) << token.toStdString();
    }

    // A reference to a clock the fixture does not own, so its sleepers need not all belong to this
    // window. Tests compare sleeper counts and do not expect zero.
    FakeClock &clock = test::processClock();
    FakeDelegationService fake;
    // Declared last and so destroyed first: the window goes while the fake service it talks to is
    // still there.
    std::unique_ptr<AdminWorkspaceView> view;
};

TEST_F(AdminWorkspaceViewTest, AnAdminReadsSavesRepliesTrashesAndIsSignedOutWhenTheSessionLocks)
{
    // The lock listens on a bus of its own, so locking the real desktop cannot disturb the test
    // and the test cannot touch the desktop. Without a daemon to run that bus the test is skipped,
    // not failed.
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection sessionBus = bus.connect(QStringLiteral("adminTestListener"));
    DesktopSessionLock lock(sessionBus, std::nullopt);
    makeView(nullptr, &lock); // the window's own phase, following this lock

    signInThroughTheScreen();
    // Kept now because the logout at the end is looked up by this token, after the store has
    // dropped the workspace.
    const QString token = fake.issuedTokens().last();
    EXPECT_EQ(find<QLabel>(QStringLiteral("adminOwnerTitle"))->text(), u"Pelmar \u2014 Northwind <b>Traders</b>");
    // The seeded name contains markup on purpose: the text must keep its tags and the label must
    // be plain text, or Qt could render them.
    EXPECT_EQ(find<QLabel>(QStringLiteral("adminOwnerTitle"))->textFormat(), Qt::PlainText);

    // A shared mailbox at "Manage mail".
    chooseMailbox(0);
    EXPECT_EQ(find<QListView>(QStringLiteral("adminMessageList"))->model()->rowCount(), 2);
    selectRow(0);
    EXPECT_EQ(model().selectedMessageID(), u"s1");
    auto *subject = find<QLabel>(QStringLiteral("adminReaderSubject"));
    EXPECT_EQ(subject->text(), u"Quote <i>request</i>");
    EXPECT_EQ(subject->textFormat(), Qt::PlainText);
    auto *body = find<QTextEdit>(QStringLiteral("adminReaderBody"));
    EXPECT_EQ(body->toPlainText(), u"Body of Quote <i>request</i>");
    EXPECT_TRUE(body->isReadOnly());

    // The attachment, named "../x" by the sender, is proposed as "x" and written whole.
    QTemporaryDir dir;
    AdminMessageReader *reader = view->workspaceScreen()->reader();
    // The spies are created before the click. wait() reports only emissions that arrive while it
    // runs, so the panel must open, and later the save must finish, after the triggering call has
    // returned.
    QSignalSpy opened(reader, &AdminMessageReader::savePanelOpened);
    QSignalSpy finished(reader, &AdminMessageReader::saveFinished);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("saveAttachmentButton0"))->text(), u"Save x (9 bytes)");
    click(QStringLiteral("saveAttachmentButton0"));
    ASSERT_TRUE(opened.wait(20000));
    QFileDialog *panel = reader->savePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QLatin1String("/x")));
    panel->setDirectory(dir.path());
    panel->selectFile(dir.filePath(QStringLiteral("x")));
    // QFileDialog makes accept() protected while it is public in QDialog. The cast gets access,
    // and the virtual call still runs the file dialog's own version.
    static_cast<QDialog *>(panel)->accept();
    ASSERT_TRUE(finished.wait(20000));
    // The signal's first argument tells whether the file was written; the signal also comes for
    // refused, cancelled and failed saves.
    EXPECT_TRUE(finished.last().value(0).toBool());
    QFile saved(dir.filePath(QStringLiteral("x")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Five characters and four raw bytes make the 9 bytes shown on the button. The length is given
    // explicitly because a plain literal would end at the zero byte, after 7, and the bytes are
    // not valid UTF-8, so a detour through text would show.
    EXPECT_EQ(saved.readAll(), QByteArray("%PDF-\xff\xfe\x00\x01", 9));

    // Reply.
    click(QStringLiteral("replyActionButton"));
    ASSERT_NE(view->composerSheet(), nullptr);
    // A reply goes to the sender of the selected message, so the recipient field exists in the
    // sheet but stays hidden.
    EXPECT_FALSE(view->composerSheet()->findChild<QLineEdit *>(QStringLiteral("adminComposerRecipient"))->isVisible());
    auto *text = view->composerSheet()->findChild<QPlainTextEdit *>(QStringLiteral("adminComposerText"));
    QTest::keyClicks(text, QStringLiteral("Thanks, the quote follows."));
    auto *send = view->composerSheet()->findChild<QPushButton *>(QStringLiteral("adminComposerSendButton"));
    ASSERT_TRUE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    // An idle store alone proves nothing here, since it can also be idle before sending starts;
    // the sheet must have closed too.
    ASSERT_TRUE(waitUntil(model(), [&] { return !model().composing() && !store().busy(); }))
        << store().errorMessage().value_or(QString()).toStdString() << " composing " << model().composing();
    // ASSERT and not EXPECT, because the lines below index into the list.
    ASSERT_EQ(fake.performedActions().size(), 1);
    EXPECT_EQ(fake.performedActions()[0].body.value("action").toString(), u"reply");
    EXPECT_EQ(fake.performedActions()[0].body.value("text").toString(), u"Thanks, the quote follows.");
    EXPECT_EQ(fake.performedActions()[0].body.value("messageID").toString(), u"s1");

    // Trash, after the confirmation.
    selectRow(1);
    click(QStringLiteral("trashActionButton"));
    // The click returns while the box is still open, so it is not run with a blocking exec();
    // otherwise the test could not reach the button in it.
    QMessageBox *confirmation = view->trashConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), u"Move this message to Trash?");
    EXPECT_EQ(confirmation->textFormat(), Qt::PlainText);
    QTest::mouseClick(confirmation->findChild<QPushButton *>(QStringLiteral("moveToTrashButton")), Qt::LeftButton);
    // The service's own count is part of the condition, so the wait cannot end on a moment when
    // the store is idle but the trash request has not arrived.
    ASSERT_TRUE(waitUntil(model(), [&] { return fake.performedActions().size() == 2 && !store().busy(); }));
    EXPECT_EQ(fake.performedActions()[1].body.value("action").toString(), u"trash");
    EXPECT_EQ(fake.performedActions()[1].body.value("messageID").toString(), u"s2");
    EXPECT_FALSE(model().selectedMessageID());

    // The desktop locks: signed out, back on step 1 with the address kept.
    bus.announceScreenSaver(true);
    // The announcement travels over the bus and needs the event loop, unlike a driven phase, which
    // the other tests check without waiting.
    ASSERT_TRUE(waitUntil(model(), [&] { return !store().workspace(); }));
    EXPECT_TRUE(find(QStringLiteral("adminSignInScreen"))->isVisible());
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("adminEmailField"))->text(), test::adminEmail);
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("adminPasswordField"))->text().isEmpty());
    // The workspace disappears locally at once, while the logout request may still be on its way
    // to the service.
    awaitLogout(token);
}

TEST_F(AdminWorkspaceViewTest, ScreensTextsAndEnablingRules)
{
    // The test sets the phase directly, so no bus is needed and the effect can be checked right
    // after the call.
    test::DrivenPhaseSource phase;
    makeView(&phase);
    EXPECT_EQ(view->minimumSize(), QSize(980, 620));
    EXPECT_TRUE(find(QStringLiteral("adminSignInScreen"))->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("adminSignInTitle"))->text(), u"Pelmar Admin Sign-In");
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("findMyWorkspacesButton"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("forgotPasswordButton"))->isEnabled());
    // The address alone is enough to enable the password reset. The workspace search is checked
    // with both fields empty and with both filled.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("adminEmailField")), test::adminEmail);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("forgotPasswordButton"))->isEnabled());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("adminPasswordField")), test::adminPassword);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("findMyWorkspacesButton"))->isEnabled());
    // The macro must be a string literal, since it is joined to the next one at compile time. The
    // check is only that a picture was saved; nothing compares its contents.
    const QString shots = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");
    EXPECT_FALSE(saveScreenshot(view.get(), shots, QStringLiteral("admin-sign-in")).isEmpty());

    click(QStringLiteral("findMyWorkspacesButton"));
    ASSERT_TRUE(waitUntil(model(), [&] { return !model().choices().isEmpty(); }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("stepTwoPrompt"))->text(), u"Choose the owner's workspace you want to open.");
    // Typing in the password on step 2 goes back to step 1.
    model().setPassword(test::adminPassword + QStringLiteral("x"));
    EXPECT_TRUE(find(QStringLiteral("adminSignInStepOne"))->isVisible());
    model().setPassword(test::adminPassword);
    // The password was set on the model, so both sides are compared: the field must follow the
    // model, or the search below would start from a stale entry.
    ASSERT_EQ(model().password(), test::adminPassword);
    ASSERT_EQ(find<QLineEdit>(QStringLiteral("adminPasswordField"))->text(), test::adminPassword);
    // Changing the password dropped the choices, and restoring it does not bring them back, so the
    // search has to run again.
    click(QStringLiteral("findMyWorkspacesButton"));
    ASSERT_TRUE(waitUntil(model(), [&] { return !model().choices().isEmpty(); }));
    click(QStringLiteral("openWorkspaceButton1")); // Contoso: no mailboxes
    ASSERT_TRUE(waitUntil(model(), [&] { return store().workspace() && !store().busy(); }));
    EXPECT_TRUE(find(QStringLiteral("adminWorkspaceScreen"))->isVisible());
    EXPECT_TRUE(find<ContentUnavailableView>(QStringLiteral("noMailboxesPlaceholder"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("selectMessagePlaceholder"))->isVisible());
    click(QStringLiteral("signOutButton"));
    EXPECT_TRUE(find(QStringLiteral("adminSignInScreen"))->isVisible());

    // Northwind: levels, the disabled "No access" row, folders and paging. The sign-out
    // kept the address and emptied the password.
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("adminPasswordField"))->text().isEmpty());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("adminPasswordField")), test::adminPassword);
    click(QStringLiteral("findMyWorkspacesButton"));
    ASSERT_TRUE(waitUntil(model(), [&] { return !model().choices().isEmpty(); }));
    click(QStringLiteral("openWorkspaceButton0"));
    ASSERT_TRUE(waitUntil(model(), [&] { return store().workspace() && !store().busy(); }));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("mailboxRow3"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("mailboxRow2"))->isEnabled());
    const QStringList actions{"replyActionButton",    "composeActionButton", "forwardActionButton",
                              "markReadActionButton", "archiveActionButton", "trashActionButton"};
    // Before a mailbox is chosen there is no access level, and none of the six actions may appear.
    for (const QString &name : actions)
        EXPECT_FALSE(actionShown(name)) << name.toStdString();
    struct Row
    {
        int row;
        QStringList shown;
    };
    // Expected buttons for each mailbox: row 2 offers none, row 1 only reply, row 0 all six. An
    // action missing from a row's list must be hidden. Row 0 comes last because the checks below
    // continue in that mailbox.
    const Row rows[] = {{2, {}}, {1, {"replyActionButton"}}, {0, actions}};
    for (const Row &row : rows) {
        chooseMailbox(row.row);
        for (const QString &name : actions)
            EXPECT_EQ(actionShown(name), row.shown.contains(name)) << row.row << " " << name.toStdString();
    }
    // Nothing is selected yet: composing needs no message, whereas reply waits for one and is
    // enabled once a row is selected further down.
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("composeActionButton"))->isEnabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("replyActionButton"))->isEnabled());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("loadMoreButton"))->isVisible());
    click(QStringLiteral("loadMoreButton"));
    ASSERT_TRUE(waitUntil(model(), [&] { return !store().busy(); }));
    // Two messages from the first page and one from the second. With no further page the button
    // disappears.
    EXPECT_EQ(store().messages().size(), 3);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("loadMoreButton"))->isVisible());
    selectRow(0);
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("replyActionButton"))->isEnabled());
    EXPECT_FALSE(saveScreenshot(view.get(), shots, QStringLiteral("admin-workspace")).isEmpty());

    // The folder picker reloads the mailbox and clears the selection.
    auto *folders = find<QComboBox>(QStringLiteral("folderPicker"));
    folders->setCurrentIndex(1);
    // setCurrentIndex() from code does not emit activated(), which Qt reserves for a choice by the
    // user, so the signal is sent by hand.
    emit folders->activated(1);
    ASSERT_TRUE(waitUntil(model(), [&] { return !store().busy(); }));
    EXPECT_EQ(store().folder(), u"sent");
    EXPECT_FALSE(model().selectedMessageID());
    ASSERT_EQ(store().messages().size(), 1);
    EXPECT_EQ(store().messages()[0].id, u"t1");

    // A failed page shows the service's text in the strip.
    fake.answerNext(Call::listing, test::FakeHttpResponse::json(500, R"({"message":"Mailbox <busy>"})"));
    click(QStringLiteral("refreshButton"));
    ASSERT_TRUE(waitUntil(model(), [&] { return !store().busy(); }));
    // The angle brackets must survive, and the label is plain text for the same reason as the
    // owner title.
    EXPECT_EQ(statusText(), u"Mailbox <busy>");
    EXPECT_EQ(find<QLabel>(QStringLiteral("adminStatusMessage"))->textFormat(), Qt::PlainText);

    // Minimised (background): signed out, private fields cleared.
    phase.set(ScenePhase::background);
    EXPECT_TRUE(find(QStringLiteral("adminSignInScreen"))->isVisible());
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("adminPasswordField"))->text().isEmpty());
}

TEST_F(AdminWorkspaceViewTest, AttachmentsAtAndPastTheLimitCancelAFailedWriteAndASignOutDuringThePanel)
{
    // The limit is decimal: 10,000,000 bytes is the largest accepted size and 10,000,001 the
    // smallest refused one. The two attachments sit exactly on either side.
    const QByteArray limit(10'000'000, 'a');
    fake.addMessages(QStringLiteral("mb-sales"), QStringLiteral("starred"),
                     {FakeDelegationService::message(
                         QStringLiteral("big"), QStringLiteral("Scans"),
                         {FakeDelegationService::attachment(QStringLiteral("at"), QStringLiteral("at.bin"), 10'000'000),
                          FakeDelegationService::attachment(QStringLiteral("over"), QStringLiteral("over.bin"), 10'000'001)})});
    fake.addAttachment(QStringLiteral("big"), QStringLiteral("at"), limit);
    fake.addAttachment(QStringLiteral("big"), QStringLiteral("over"), QByteArray(10'000'001, 'b'));
    test::DrivenPhaseSource phase;
    makeView(&phase);
    signInThroughTheScreen();
    // Set before the mailbox is chosen, so that the click lists the folder holding the big
    // message.
    store().setFolder(QStringLiteral("starred"));
    chooseMailbox(0);
    selectRow(0);
    AdminMessageReader *reader = view->workspaceScreen()->reader();
    QSignalSpy opened(reader, &AdminMessageReader::savePanelOpened);
    QSignalSpy finished(reader, &AdminMessageReader::saveFinished);
    QTemporaryDir dir;

    // Past the limit: refused, no panel.
    click(QStringLiteral("saveAttachmentButton1"));
    // A refusal also ends with saveFinished, so the wait is on that signal and the panel's spy
    // must stay at zero.
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(statusText(), u"Attachment exceeds 10 MB.");

    // At the limit: saved whole; an existing file is replaced.
    const QString target = dir.filePath(QStringLiteral("at.bin"));
    {
        // The inner scope closes the file and flushes its contents before the save replaces it.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    click(QStringLiteral("saveAttachmentButton0"));
    ASSERT_TRUE(opened.wait(30000));
    // Without this option accept() would ask about the existing file in a modal box and block the
    // test.
    reader->savePanel()->setOption(QFileDialog::DontConfirmOverwrite);
    reader->savePanel()->selectFile(target);
    static_cast<QDialog *>(reader->savePanel())->accept();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.last().value(0).toBool());
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.size(), 10'000'000);
    EXPECT_EQ(saved.readAll(), limit);
    // The folder must hold the target alone, so a temporary file left beside it would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("at.bin")});

    // Cancelled: nothing written, no message.
    store().setErrorMessage(std::nullopt);
    click(QStringLiteral("saveAttachmentButton0"));
    ASSERT_TRUE(opened.wait(30000));
    reader->savePanel()->reject();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(finished.last().value(0).toBool());
    EXPECT_TRUE(statusText().isEmpty());

    // A write that cannot happen (the folder is a file) reports it and leaves nothing behind.
    click(QStringLiteral("saveAttachmentButton0"));
    ASSERT_TRUE(opened.wait(30000));
    // The target is a regular file, so no path below it can be created, whatever rights the test
    // runs with.
    reader->savePanel()->selectFile(target + QStringLiteral("/inside.bin"));
    static_cast<QDialog *>(reader->savePanel())->accept();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(finished.last().value(0).toBool());
    EXPECT_EQ(statusText(), AdminWorkspaceModel::saveFailedSentence);

    // Bytes fetched while signed in are still saved after a sign-out during the panel.
    ASSERT_TRUE(QFile::remove(target));
    click(QStringLiteral("saveAttachmentButton0"));
    ASSERT_TRUE(opened.wait(30000));
    QFileDialog *panel = reader->savePanel();
    // The workspace is gone as soon as this returns, yet the open panel must stay usable because
    // the attachment was fetched before it opened.
    phase.set(ScenePhase::background);
    EXPECT_FALSE(store().workspace());
    const QString late = target;
    panel->selectFile(late);
    static_cast<QDialog *>(panel)->accept();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(QFileInfo(late).size(), 10'000'000);
}

TEST_F(AdminWorkspaceViewTest, AToolbarActionRepeatedAfterItsAnswerWasLostIsTheSameRequest)
{
    test::DrivenPhaseSource phase;
    makeView(&phase);
    signInThroughTheScreen();
    chooseMailbox(0);
    // A confirmed action clears the selection and reloads the folder.
    const auto confirmed = [&] { return waitUntil(model(), [&] { return !store().busy() && !model().selectedMessageID(); }); };

    // Mark Read reaches the service, which acts, but its answer never comes back.
    selectRow(0);
    ASSERT_EQ(model().selectedMessageID(), u"s1");
    fake.setDropping(Call::action, true);
    clickInWindow(QStringLiteral("markReadActionButton"));
    // With no answer the store must report an error, although the service has already carried out
    // the action, as the count below shows.
    ASSERT_TRUE(waitUntil(model(), [&] { return !store().busy() && store().errorMessage(); }));
    fake.setDropping(Call::action, false);
    ASSERT_EQ(fake.performedActions().size(), 1);
    const QString lost = fake.performedActions()[0].body.value(QStringLiteral("requestID")).toString();

    // Another action on another message meanwhile is a request of its own.
    selectRow(1);
    clickInWindow(QStringLiteral("archiveActionButton"));
    ASSERT_TRUE(confirmed());
    ASSERT_EQ(fake.performedActions().size(), 2);
    // The lost id belongs to one action on one message, so it must not be used for a different
    // one, and this action must not make the store forget it.
    EXPECT_NE(fake.performedActions()[1].body.value(QStringLiteral("requestID")).toString(), lost);

    // Mark Read on the first message again: the service sees the repeat and acts once.
    selectRow(0);
    ASSERT_EQ(model().selectedMessageID(), u"s1");
    clickInWindow(QStringLiteral("markReadActionButton"));
    ASSERT_TRUE(confirmed()) << store().errorMessage().value_or(QString()).toStdString();
    // Three requests have arrived but only two were performed: the mark, whose answer was lost,
    // and the archive. The third carries the first one's id.
    EXPECT_EQ(fake.performedActions().size(), 2);
    EXPECT_EQ(actionRequestIDs().last(), lost);

    // Once it has succeeded, marking it read again is a new action.
    selectRow(0);
    clickInWindow(QStringLiteral("markReadActionButton"));
    ASSERT_TRUE(confirmed());
    ASSERT_EQ(fake.performedActions().size(), 3);
    EXPECT_NE(fake.performedActions()[2].body.value(QStringLiteral("requestID")).toString(), lost);
}

TEST_F(AdminWorkspaceViewTest, ClosingTheWindowSignsOutAndStopsTheChecks)
{
    test::DrivenPhaseSource phase;
    makeView(&phase);
    signInThroughTheScreen();
    const QString token = fake.issuedTokens().last();
    // Counted while signed in, so the sleep of the periodic check is included and must be missing
    // from the second count.
    const std::size_t sleepers = clock.sleeperCount();
    view->close();
    EXPECT_FALSE(store().workspace());
    // Awaited while the window object still exists, before the reset below destroys it and
    // everything it owns.
    awaitLogout(token);
    view.reset();
    // The loop's sleep is cancelled with the window; moving time on reaches nothing.
    clock.advance(std::chrono::seconds(60));
    // Fewer, not zero, because the clock is shared. If the check had survived the window it would
    // have gone back to sleep and kept the count up.
    EXPECT_LT(clock.sleeperCount(), sleepers);
}

} // namespace
} // namespace pelmar
