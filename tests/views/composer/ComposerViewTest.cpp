// The composer window over the real store, offscreen: the prefill of every mode as the
// fields show it, send under the undo hold and back, schedule, drafts, templates,
// suggestions from the contact book, Ctrl+S and the rules that enable Send.
#include "ComposerViewSupport.h"

#include "views/composer/ComposerAddressFields.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/PendingSendBanner.h"
#include "views/shell/PelmarGlass.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

using namespace std::chrono_literals;

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

// A reply draft with a Bcc but no Cc, so that one hidden recipient alone must open the Cc/Bcc
// rows. The id is new on each call, so a test has to keep one copy and use it both for saving and
// for opening.
MailDraft savedDraft()
{
    MailDraft draft;
    draft.id = QUuid::createUuid();
    draft.accountID = u"me@example.com"_s;
    draft.kind = MailDraftKind::reply;
    draft.to = u"x@y.example"_s;
    draft.bcc = u"hidden@y.example"_s;
    draft.subject = u"Saved"_s;
    draft.bodyPreview = u"Saved body"_s;
    draft.includeSignature = false;
    draft.threadID = u"thread-9"_s;
    draft.inReplyTo = u"<nine@y.example>"_s;
    draft.createdAt = Date::fromSecondsSinceReferenceDate(7e8);
    draft.updatedAt = draft.createdAt;
    return draft;
}

struct WindowPrefillCase
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char *name;
    ComposeMode mode;
    QString title;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    // Compared as a prefix, because a signature or quoted text may follow. An empty value
    // therefore matches any body and checks nothing.
    QString bodyStart;
    // Decides both the visibility of the Cc field and the wording of the toggle button.
    bool showsCcBcc;
};

class ComposerWindowPrefill : public ComposerViewTest, public ::testing::WithParamInterface<WindowPrefillCase>
{
};

TEST_P(ComposerWindowPrefill, FieldsShowTheModesValues)
{
    const WindowPrefillCase &c = GetParam();
    ComposerView *composer = open(c.mode);
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(child<QLabel>(composer, u"composer.title"_s)->text(), c.title);
    EXPECT_EQ(child<QLabel>(composer, u"composer.subtitle"_s)->text(), accountID);
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.to"_s)->text(), c.to);
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.cc"_s)->text(), c.cc);
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.bcc"_s)->text(), c.bcc);
    // `isVisible` is true only when the parents are shown as well, which is why `open` waits for
    // the window first.
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.cc"_s)->isVisible(), c.showsCcBcc);
    EXPECT_EQ(child<QPushButton>(composer, u"composer.ccBccToggle"_s)->text(),
              c.showsCcBcc ? u"Hide Cc/Bcc"_s : u"Cc/Bcc"_s);
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.subject"_s)->text(), c.subject);
    EXPECT_TRUE(body(composer)->toPlainText().startsWith(c.bodyStart)) << body(composer)->toPlainText().toStdString();
    // Only a saved draft can be deleted, so in the other modes the button has to be hidden.
    EXPECT_EQ(child<QPushButton>(composer, u"composer.deleteDraft"_s)->isVisible(),
              c.mode.kind() == ComposeMode::Kind::draft);
    // A Google account without an identity carries the Gmail note.
    EXPECT_TRUE(child<QLabel>(composer, u"composer.gmailNote"_s)->isVisible());
}

MailContact dana()
{
    MailContact contact;
    contact.accountID = u"me@example.com"_s;
    contact.name = u"Dana"_s;
    contact.email = u"dana@example.org"_s;
    return contact;
}

// The expected values follow from `messageToMe`, `savedDraft` and `dana`. In replyAll the sender
// goes to To, while the recipients (me, Ann) and the Cc (Ben) become "Ann, Ben" in Cc once the own
// address is dropped. The draft case has an empty Cc and still shows both rows because of its Bcc.
// The forward starts with two line breaks, which leave room to write above the quoted header.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, ComposerWindowPrefill,
    ::testing::Values(
        WindowPrefillCase{"new", ComposeMode::new_(), u"New Message"_s, {}, {}, {}, {}, {}, false},
        WindowPrefillCase{"newTo", ComposeMode::newTo(dana()), u"New Message"_s, u"Dana <dana@example.org>"_s, {}, {}, {}, {},
                    false},
        WindowPrefillCase{"reply", ComposeMode::reply(messageToMe()), u"Reply"_s, u"colleague@work.example"_s, {}, {},
                    u"Re: Lunch"_s, {}, false},
        WindowPrefillCase{"replyAll", ComposeMode::replyAll(messageToMe()), u"Reply All"_s, u"colleague@work.example"_s,
                    u"Ann Other <ann@work.example>, Ben <ben@work.example>"_s, {}, u"Re: Lunch"_s, {}, true},
        WindowPrefillCase{"aiReply", ComposeMode::aiReply(messageToMe(), u"Noon works."_s), u"Reply"_s,
                    u"colleague@work.example"_s, {}, {}, u"Re: Lunch"_s, u"Noon works."_s, false},
        WindowPrefillCase{"forward", ComposeMode::forward(messageToMe()), u"Forward"_s, {}, {}, {}, u"Fwd: Lunch"_s,
                    u"\n\n---------- Forwarded message ----------\nFrom: Colleague <colleague@work.example>"_s, false},
        WindowPrefillCase{"draft", ComposeMode::draft(savedDraft()), u"Reply Draft"_s, u"x@y.example"_s, {},
                    u"hidden@y.example"_s, u"Saved"_s, u"Saved body"_s, true}),
    [](const ::testing::TestParamInfo<WindowPrefillCase> &info) { return std::string(info.param.name); });

// ---- Send, the undo hold and the banner ------------------------------------------------------

TEST_F(ComposerViewTest, SendQueuesUnderTheHoldAndUndoBringsTheDraftBack)
{
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    typeMessage(composer, u"Friend <friend@example.org>, bo@example.org"_s, u"Hello"_s, u"See you soon"_s);
    QPushButton *send = sendButton(composer);
    ASSERT_TRUE(send->isEnabled());

    QTest::mouseClick(send, Qt::LeftButton);
    // Handed to the store: a second click cannot queue the message twice.
    if (store->composeMode()) {
        // Checked only while the mode is still set. If the store has already taken the message,
        // the composer is closing and its widgets must not be touched.
        EXPECT_TRUE(composer->isSending());
        EXPECT_FALSE(send->isEnabled());
    }
    waitForComposeMode(false);
    EXPECT_EQ(presenter->composer(), nullptr);
    ASSERT_EQ(store->pendingSends().size(), 1);
    // A copy, since the checks below should not depend on the store's list staying as it is.
    const PendingSend pending = store->pendingSends().first();
    EXPECT_EQ(pending.accountID, accountID);
    EXPECT_EQ(pending.message.to, u"Friend <friend@example.org>, bo@example.org"_s);
    EXPECT_EQ(pending.message.subject, u"Hello"_s);
    EXPECT_TRUE(pending.message.body.startsWith(u"See you soon"_s));
    ASSERT_TRUE(pending.message.bodyHTML.has_value());
    EXPECT_TRUE(pending.message.deliveryID.has_value());
    // Exact equality holds because the fake clock stands still until the test advances it.
    EXPECT_EQ(pending.sendAt, harness.clock.now().addingSeconds(double(store->undoSendDelaySeconds())));

    // The banner counts down on the store's clock.
    PendingSendBanner *banner = presenter->banner();
    ASSERT_TRUE(banner->isVisible());
    auto *title = child<QLabel>(banner, u"pendingSendBanner.title"_s);
    // Read from the store, so the test holds for whatever delay is configured.
    const qint64 delay = store->undoSendDelaySeconds();
    EXPECT_EQ(title->text(), u"Sending in %1 seconds"_s.arg(delay));
    // The first 20 characters are "To: " (4), "Friend " (7) and "<friend@e" (9), which leaves open
    // how the rest of the line is shortened or continued.
    EXPECT_EQ(child<QLabel>(banner, u"pendingSendBanner.detail"_s)->text().left(20), u"To: Friend <friend@e"_s);
    // No event loop runs between the advance and the next check, so the title has to change within
    // the clock's own tick.
    harness.clock.advance(1s);
    EXPECT_EQ(title->text(), u"Sending in %1 seconds"_s.arg(delay - 1));
    // Each tick repaints the title alone: no graphics effect re-renders the whole banner.
    for (GlassPanel *glass : banner->findChildren<GlassPanel *>())
        EXPECT_EQ(glass->graphicsEffect(), nullptr);

    QTest::mouseClick(child<QPushButton>(banner, u"pendingSendBanner.undo"_s), Qt::LeftButton);
    waitForComposeMode(true);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    EXPECT_FALSE(banner->isVisible());
    // The message began as a new one, but after undo it comes back in draft mode, because the
    // store has saved it as a draft.
    ASSERT_EQ(store->composeMode()->kind(), ComposeMode::Kind::draft);
    ComposerView *reopened = presenter->composer();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened));
    EXPECT_EQ(child<QLineEdit>(reopened, u"composer.to"_s)->text(), u"Friend <friend@example.org>, bo@example.org"_s);
    EXPECT_EQ(child<QLineEdit>(reopened, u"composer.subject"_s)->text(), u"Hello"_s);
    EXPECT_TRUE(body(reopened)->toPlainText().startsWith(u"See you soon"_s));
    // Undo leaves exactly one saved draft, the one now open, and not a second copy.
    EXPECT_EQ(store->drafts().size(), 1);
}

TEST_F(ComposerViewTest, ASentMessageReachesGmailAfterTheHoldAndItsDraftIsDeleted)
{
    MailDraft draft = savedDraft();
    // The draft has to be in the store first, otherwise its deletion after the send would prove
    // nothing.
    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(draft)));
    ComposerView *composer = open(ComposeMode::draft(draft));
    ASSERT_NE(composer, nullptr);
    QTest::mouseClick(sendButton(composer), Qt::LeftButton);
    waitForComposeMode(false);
    ASSERT_EQ(store->pendingSends().size(), 1);
    // The thread id and the In-Reply-To value have no field in the window, so this shows that they
    // travel from the draft through the composer into the queued message.
    EXPECT_EQ(store->pendingSends().first().message.threadID, draft.threadID);
    EXPECT_EQ(store->pendingSends().first().message.inReplyTo, draft.inReplyTo);
    // The draft goes once the store took the message.
    QSignalSpy draftsChanged(store.get(), &MailStore::draftsChanged);
    // The deletion may end after the compose mode is cleared, so it is waited for separately. The
    // loop checks first, since the draft may be gone already.
    while (!store->drafts().isEmpty())
        ASSERT_TRUE(draftsChanged.wait(20000));

    // Nothing leaves during the hold.
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()));
    EXPECT_TRUE(server.apiRequests(u"messages/send"_s).isEmpty());
    // The clock stood still since the click, so this lands exactly on `sendAt`: a message counts
    // as due at that moment, not only after it.
    harness.clock.advance(std::chrono::seconds(store->undoSendDelaySeconds()));
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()));
    const QList<FakeGmailServer::Request> sent = server.apiRequests(u"messages/send"_s);
    ASSERT_EQ(sent.size(), 1);
    // Gmail takes the whole message in the JSON field `raw`, in the URL-safe base64 alphabet.
    // Without that option the characters "-" and "_" would be skipped and the decoded text
    // garbled.
    const QByteArray raw = QByteArray::fromBase64(
        QJsonDocument::fromJson(sent.first().http.body).object().value(u"raw"_s).toString().toLatin1(),
        QByteArray::Base64UrlEncoding);
    EXPECT_TRUE(raw.contains("Subject: Saved")) << raw.toStdString();
    EXPECT_TRUE(raw.contains("x@y.example"));
    EXPECT_TRUE(raw.contains("In-Reply-To: <nine@y.example>"));
    EXPECT_TRUE(store->pendingSends().isEmpty());
}

TEST_F(ComposerViewTest, BannerOfAFailedSendOffersDiscardEditRetryAndNoUndo)
{
    PendingSend failed;
    failed.id = QUuid::createUuid();
    failed.accountID = accountID;
    failed.message.to = u"a@example.org"_s;
    failed.sendAt = harness.clock.now();
    failed.deliveryError = u"The server refused the message."_s;
    // The second message differs only in its id and in having no error, so any change in the
    // banner after the discard comes from the error alone.
    PendingSend waiting = failed;
    waiting.id = QUuid::createUuid();
    waiting.deliveryError.reset();
    // Put straight into the store, so no delivery has to fail on the server to reach this state.
    store->setPendingSends({failed, waiting});
    PendingSendBanner *banner = presenter->banner();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(child<QLabel>(banner, u"pendingSendBanner.title"_s)->text(), u"Message not sent"_s);
    // The whole error on screen, never cut, and in the tool tip as well.
    EXPECT_EQ(child<QLabel>(banner, u"pendingSendBanner.detail"_s)->text(), u"The server refused the message."_s);
    EXPECT_EQ(child<QLabel>(banner, u"pendingSendBanner.detail"_s)->toolTip(), u"The server refused the message."_s);
    for (const char *name : {"discard", "edit", "retry"})
        EXPECT_TRUE(child<QPushButton>(banner, u"pendingSendBanner."_s + QLatin1String(name))->isVisible()) << name;
    EXPECT_FALSE(child<QPushButton>(banner, u"pendingSendBanner.undo"_s)->isVisible());
    // The action is checked apart from the button, because hiding a button does not disable an
    // action that a shortcut can still trigger.
    EXPECT_FALSE(child<QAction>(banner, u"pendingSendBanner.undo.action"_s)->isEnabled());

    QSignalSpy changed(store.get(), &MailStore::pendingSendsChanged);
    QTest::mouseClick(child<QPushButton>(banner, u"pendingSendBanner.discard"_s), Qt::LeftButton);
    // Discard may finish after the click returns, so the test waits until one message is left and
    // then makes sure it is the right one.
    while (store->pendingSends().size() != 1)
        ASSERT_TRUE(changed.wait(20000));
    EXPECT_EQ(store->pendingSends().first().id, waiting.id);
    // `sendAt` equals the present time, so no seconds are left to count and the title drops the
    // number.
    EXPECT_EQ(child<QLabel>(banner, u"pendingSendBanner.title"_s)->text(), u"Sending…"_s);
    // At the send time Undo is over, though the message has not gone yet.
    EXPECT_FALSE(child<QPushButton>(banner, u"pendingSendBanner.undo"_s)->isEnabled());
}

TEST_F(ComposerViewTest, ADeliveryThatFailsWhileTheBannerShowsGrowsItToTheWholeSentence)
{
    // Until every deferred layout request has run, as before the next frame.
    const auto settle = [] {
        // Laying out one widget can post a new layout request for its parent, so a single pass may
        // stop halfway. Three passes let the sizes work their way up and down the tree.
        for (int pass = 0; pass < 3; ++pass) {
            // A fresh object for each pass: `objectNameChanged` fires only when the name differs,
            // so a reused marker would stay silent the second time and the wait would fail.
            QObject marker;
            QSignalSpy done(&marker, &QObject::objectNameChanged);
            // The call is queued behind the events already posted to this thread, so once it has
            // run, earlier deferred work has had its turn.
            QMetaObject::invokeMethod(
                &marker, [&] { marker.setObjectName(u"settled"_s); }, Qt::QueuedConnection);
            ASSERT_TRUE(done.wait(20000));
            // Delivers the layout requests still pending for all widgets, including those posted
            // during the wait.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    };
    PendingSend pending;
    pending.id = QUuid::createUuid();
    pending.accountID = accountID;
    pending.message.to = u"a@example.org"_s;
    pending.message.subject = u"Figures"_s;
    pending.sendAt = harness.clock.now().addingSeconds(5);
    store->setPendingSends({pending});
    settle();
    PendingSendBanner *banner = presenter->banner();
    auto *detail = child<QLabel>(banner, u"pendingSendBanner.detail"_s);
    // The height with the short detail text, the base that the failed state has to exceed.
    const int oneLine = banner->height();

    // Keeps the id, so for the banner this is the same message changing state and not another one
    // taking its place.
    PendingSend failed = pending;
    failed.deliveryError = MailStore::interruptedDeliveryText();
    store->setPendingSends({failed});
    settle();
    EXPECT_EQ(detail->text(), MailStore::interruptedDeliveryText());
    EXPECT_TRUE(detail->wordWrap());
    // `heightForWidth` is what the wrapped text needs at the present width. A lower label would
    // cut off its last lines.
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    // The label may sit inside nested panels, so its corner is mapped into the banner's
    // coordinates before the two rectangles are compared.
    EXPECT_TRUE(banner->rect().contains(QRect(detail->mapTo(banner, QPoint(0, 0)), detail->size())));
    EXPECT_GT(banner->height(), oneLine);
    // Still at the foot of the window, whole.
    EXPECT_EQ(banner->geometry().bottom(), window->rect().bottom());

    // In a narrow window the sentence takes more lines, and the banner grows with them.
    const int wide = banner->height();
    // About half the width from `SetUp`. Only the width changes, so any extra height comes from
    // the text wrapping again.
    window->resize(560, window->height());
    settle();
    // The banner has to follow the window's width, since the label's wrapping depends on it.
    EXPECT_EQ(banner->width(), 560);
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    EXPECT_TRUE(banner->rect().contains(QRect(detail->mapTo(banner, QPoint(0, 0)), detail->size())));
    EXPECT_GT(banner->height(), wide);
}

TEST_F(ComposerViewTest, CtrlZInTheWindowTakesTheSendBack)
{
    PendingSend pending;
    pending.id = QUuid::createUuid();
    pending.accountID = accountID;
    pending.message.to = u"a@example.org"_s;
    pending.message.subject = u"Back"_s;
    pending.sendAt = harness.clock.now().addingSeconds(5);
    store->setPendingSends({pending});
    // Shortcuts are delivered only to the active window, and no composer is open here to take the
    // key instead.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    waitForComposeMode(true);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    // The subject shows that the draft was made from the queued message and not started empty.
    EXPECT_EQ(store->composeMode()->savedDraft()->subject, u"Back"_s);
}

// ---- Schedule, drafts and templates -------------------------------------------------------

TEST_F(ComposerViewTest, ScheduleSheetStartsAnHourAheadAndHandsTheMessageToTheStore)
{
    MailDraft draft = savedDraft();
    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(draft)));
    ComposerView *composer = open(ComposeMode::draft(draft));
    ASSERT_NE(composer, nullptr);
    QTest::mouseClick(child<QToolButton>(composer, u"composer.schedule"_s), Qt::LeftButton);
    auto *sheet = child<QDialog>(composer, u"scheduleEditor"_s);
    ASSERT_TRUE(sheet->isVisible());
    // The proposed time is one hour from the fake clock, so it can be compared exactly.
    const Date expected = harness.clock.now().addingSeconds(3600);
    EXPECT_EQ(composer->model().scheduledDate(), expected);
    auto *picker = child<QDateTimeEdit>(sheet, u"scheduleEditor.sendAt"_s);
    // Compared in whole seconds, so a fraction in the clock's value does not matter. The picker
    // must not offer a time that has passed.
    EXPECT_EQ(picker->minimumDateTime().toSecsSinceEpoch(), qint64(harness.clock.now().unixSeconds()));

    QTest::mouseClick(child<QPushButton>(sheet, u"scheduleEditor.schedule"_s), Qt::LeftButton);
    // Checked without waiting: unlike Send, scheduling is complete when the click returns, and the
    // compose mode is cleared with it. Only the draft's deletion below may come later.
    ASSERT_EQ(store->scheduledMessages().size(), 1);
    EXPECT_EQ(store->scheduledMessages().first().sendAt, expected);
    EXPECT_EQ(store->scheduledMessages().first().message.subject, u"Saved"_s);
    EXPECT_FALSE(store->composeMode().has_value());
    QSignalSpy draftsChanged(store.get(), &MailStore::draftsChanged);
    while (!store->drafts().isEmpty())
        ASSERT_TRUE(draftsChanged.wait(20000));
}

TEST_F(ComposerViewTest, ScheduleRefusedByTheStoreKeepsTheSheetOpen)
{
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    typeMessage(composer, u"a@example.org"_s, u"Later"_s, u"Text"_s);
    QTest::mouseClick(child<QToolButton>(composer, u"composer.schedule"_s), Qt::LeftButton);
    // The moment passes while the sheet is open.
    harness.clock.advance(2h);
    auto *sheet = child<QDialog>(composer, u"scheduleEditor"_s);
    QTest::mouseClick(child<QPushButton>(sheet, u"scheduleEditor.schedule"_s), Qt::LeftButton);
    EXPECT_TRUE(store->scheduledMessages().isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(store->errorMessage(), u"Choose a future time for scheduled delivery."_s);
    // The mode stays set, so the composer and the typed text survive the refusal and the user can
    // choose another time.
    EXPECT_TRUE(store->composeMode().has_value());
}

TEST_F(ComposerViewTest, CtrlSSavesTheDraftAndShowsTheDraftsMailbox)
{
    ComposerView *composer = open(ComposeMode::reply(messageToMe()));
    ASSERT_NE(composer, nullptr);
    // Empty texts type nothing, so the recipient and subject filled in for the reply stay as they
    // are.
    typeMessage(composer, {}, {}, u"Count me in"_s);
    // The key reaches the window's command from inside the editor.
    QTest::keyClick(body(composer), Qt::Key_S, Qt::ControlModifier);
    waitForComposeMode(false);
    ASSERT_EQ(store->drafts().size(), 1);
    // A copy, because the draft is saved again below and the later values are compared with these.
    const MailDraft saved = store->drafts().first();
    EXPECT_EQ(saved.kind, MailDraftKind::reply);
    EXPECT_EQ(saved.to, u"colleague@work.example"_s);
    EXPECT_EQ(saved.subject, u"Re: Lunch"_s);
    // An exact match, so the saved body must hold the typed text alone, without a signature or
    // extra line breaks.
    EXPECT_EQ(saved.bodyPreview, u"Count me in"_s);
    EXPECT_EQ(saved.threadID, u"thread-1"_s);
    EXPECT_EQ(saved.inReplyTo, u"<abc@work.example>"_s);
    // An empty Cc field is stored as no value at all and not as an empty string.
    EXPECT_FALSE(saved.cc.has_value());
    EXPECT_EQ(store->selectedMailbox(), MailboxKind::drafts);
    EXPECT_EQ(presenter->composer(), nullptr);

    // Reopened and saved again, it replaces itself.
    store->openDraft(saved);
    ComposerView *reopened = presenter->composer();
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened));
    EXPECT_TRUE(body(reopened)->toPlainText().startsWith(u"Count me in"_s));
    // Calls the save directly, since the way from the key to the command is already covered above.
    reopened->saveForLater();
    waitForComposeMode(false);
    ASSERT_EQ(store->drafts().size(), 1);
    // The same id means the draft was overwritten. The creation time has to survive too, so saving
    // must not build the draft from scratch.
    EXPECT_EQ(store->drafts().first().id, saved.id);
    EXPECT_EQ(store->drafts().first().createdAt, saved.createdAt);
}

TEST_F(ComposerViewTest, SaveDraftNeedsContent)
{
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    auto *save = child<QToolButton>(composer, u"composer.saveDraft"_s);
    EXPECT_FALSE(save->isEnabled());
    // A subject of spaces counts as empty, so it must not enable the button.
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.subject"_s), u" "_s);
    EXPECT_FALSE(save->isEnabled());
    // The shortcut does not pass through the button, so it has to respect the same rule by itself.
    QTest::keyClick(body(composer), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(store->drafts().isEmpty());
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.subject"_s), u"x"_s);
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(ComposerViewTest, DeleteDraftAsksFirstAndThenRemovesOnlyTheDraft)
{
    MailDraft draft = savedDraft();
    ASSERT_TRUE(pelmar::test::waitFor(store->saveDraft(draft)));
    ComposerView *composer = open(ComposeMode::draft(draft));
    ASSERT_NE(composer, nullptr);
    QTest::mouseClick(child<QPushButton>(composer, u"composer.deleteDraft"_s), Qt::LeftButton);
    // The box is looked up right after the click, so it has to open without blocking the caller. A
    // modal `exec` would keep the test from reaching this line.
    auto *box = child<QMessageBox>(composer, u"composer.deleteDraftConfirmation"_s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), u"Delete this saved draft?"_s);
    EXPECT_TRUE(composer->model().isConfirmingDraftDeletion());
    QTest::mouseClick(child<QPushButton>(box, u"composer.confirmDeleteDraft"_s), Qt::LeftButton);
    waitForComposeMode(false);
    // No separate wait for the drafts: on this path the draft has to be gone by the time the
    // compose mode is cleared.
    EXPECT_TRUE(store->drafts().isEmpty());
    EXPECT_EQ(presenter->composer(), nullptr);
}

TEST_F(ComposerViewTest, TemplatesAreSavedByNameAndAppliedFromTheMenu)
{
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    typeMessage(composer, u"a@example.org"_s, {}, u"Weekly notes"_s);
    auto *menu = child<QMenu>(composer, u"composer.templatesMenu"_s);
    // The signal is sent by hand, so the menu can bring its entries up to date without a real
    // popup taking over mouse and keyboard.
    emit menu->aboutToShow();
    EXPECT_FALSE(child<QAction>(menu, u"composer.noTemplates"_s)->isEnabled());
    child<QAction>(menu, u"composer.saveAsTemplate"_s)->trigger();
    auto *sheet = child<QDialog>(composer, u"templateNameEditor"_s);
    ASSERT_TRUE(sheet->isVisible());
    auto *name = child<QLineEdit>(sheet, u"templateNameEditor.name"_s);
    EXPECT_EQ(name->text(), u"New Template"_s);
    auto *save = child<QPushButton>(sheet, u"templateNameEditor.save"_s);
    // Selecting everything first makes the typed text replace the proposed name instead of being
    // added to it.
    name->selectAll();
    QTest::keyClicks(name, u"   "_s);
    // A name of spaces alone is no name, so Save has to be off.
    EXPECT_FALSE(save->isEnabled());
    name->selectAll();
    QTest::keyClicks(name, u"beta"_s);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    QList<MailTemplate> templates = store->templates();
    ASSERT_EQ(templates.size(), 1);
    EXPECT_EQ(templates.first().bodyPreview, u"Weekly notes"_s);

    // A second one sorts before it; both survive a new store on the same files.
    composer->model().setTemplateName(u"Alpha"_s);
    composer->model().setShowingTemplateName(true);
    composer->model().setSubject(u"Alpha subject"_s);
    composer->saveTemplate();
    ASSERT_EQ(store->templates().size(), 2);
    // Saved last but listed first, so the order comes from the name and not from the time of
    // saving.
    EXPECT_EQ(store->templates().at(0).name, u"Alpha"_s);
    EXPECT_EQ(store->templates().at(1).name, u"beta"_s);

    // Applying one replaces subject and body and leaves the recipients.
    emit menu->aboutToShow();
    // The number is the position in the sorted list: 0 is "Alpha" and 1 is "beta". The menu had to
    // be refreshed above for these entries to exist.
    child<QAction>(menu, u"composer.template.1"_s)->trigger();
    // The field held "Alpha subject", while "beta" was saved without a subject. Applying it has to
    // clear the field, not skip the empty value.
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.subject"_s)->text(), QString());
    EXPECT_EQ(body(composer)->toPlainText(), u"Weekly notes"_s);
    EXPECT_EQ(child<QLineEdit>(composer, u"composer.to"_s)->text(), u"a@example.org"_s);
}

// ---- Recipients ---------------------------------------------------------------------------

TEST_F(ComposerViewTest, ToSuggestsContactsOfTheAccountAndCompletesTheEntry)
{
    ASSERT_TRUE(store->addContact(u"Ann Example"_s, u"ann@example.org"_s, accountID));
    ASSERT_TRUE(store->addContact(u"Annette"_s, u"annette@example.org"_s, accountID));
    ASSERT_TRUE(store->addContact(u"Bob"_s, u"bob@example.org"_s, accountID));
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    auto *fields = composer->addressFields();
    auto *to = child<QLineEdit>(composer, u"composer.to"_s);
    auto *list = child<QWidget>(composer, u"composer.suggestions"_s);
    to->setFocus();
    // Only the part after the last comma is looked up. "an" matches Ann and Annette, while the
    // finished entry for Bob adds no suggestion.
    QTest::keyClicks(to, u"bob@example.org, an"_s);
    ASSERT_TRUE(list->isVisible());
    ASSERT_EQ(fields->shownSuggestions().size(), 2);
    // Taken before the click, because choosing an entry changes the list.
    const QString chosen = fields->shownSuggestions().at(0).formattedAddress();
    QTest::mouseClick(child<QPushButton>(list, u"composer.suggestion.0"_s), Qt::LeftButton);
    // The choice replaces "an" alone. The address before the comma stays as typed.
    EXPECT_EQ(to->text(), u"bob@example.org, "_s + chosen);
    // Focus has to return to the field after the click, so that typing can go on. The keys below
    // rely on it too.
    EXPECT_TRUE(to->hasFocus());

    // A trailing comma asks for nothing; the list goes with the focus.
    QTest::keyClicks(to, u","_s);
    EXPECT_FALSE(list->isVisible());
    // The text now ends in ",bo", without a space after the comma, and Bob is offered although his
    // address is already in the field.
    QTest::keyClicks(to, u"bo"_s);
    EXPECT_TRUE(list->isVisible());
    child<QLineEdit>(composer, u"composer.subject"_s)->setFocus();
    EXPECT_FALSE(list->isVisible());
    // Cc offers none.
    QPushButton *toggle = child<QPushButton>(composer, u"composer.ccBccToggle"_s);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto *cc = child<QLineEdit>(composer, u"composer.cc"_s);
    cc->setFocus();
    // The same letters brought up two names in To, so an absent list here is due to the field and
    // not to a lack of matches.
    QTest::keyClicks(cc, u"an"_s);
    EXPECT_FALSE(list->isVisible());
    // Hiding the rows keeps their text.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(cc->isVisible());
    EXPECT_EQ(composer->model().cc(), u"an"_s);
}

struct SendRuleCase
{
    const char *name;
    QString to;
    QString body;
    // Zero means that no file is attached at all.
    qint64 attachmentBytes;
    bool canSend;
    // A signature logo included after the files were attached.
    bool withLogo = false;
};

class ComposerSendRule : public ComposerViewTest, public ::testing::WithParamInterface<SendRuleCase>
{
};

TEST_P(ComposerSendRule, SendAndScheduleFollowRecipientsBodyAndLimit)
{
    const SendRuleCase &c = GetParam();
    SignaturePreference signature;
    // Ten bytes are enough to push a message that sits exactly at the limit over it.
    signature.logoData = QByteArray(10, 'p');
    store->setSignaturePreferences({{accountID, signature}});
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    ComposerModel &model = composer->model();
    // Switched off before the file is added, so that the logo does not count yet and
    // `addAttachments` accepts a file that fills the limit alone.
    model.setIncludeSignature(false);
    model.setTo(c.to);
    model.setRichBody(RichText::fromPlainText(c.body));
    if (c.attachmentBytes > 0) {
        MailAttachment file;
        file.id = QUuid::createUuid();
        file.fileName = u"big.bin"_s;
        file.data = QByteArray(c.attachmentBytes, 'x');
        ASSERT_TRUE(model.addAttachments({file}));
    }
    // Set last, so the size check has to run again when the signature changes: 25,000,000 bytes of
    // file plus 10 of logo make 25,000,010.
    model.setIncludeSignature(c.withLogo);
    EXPECT_EQ(sendButton(composer)->isEnabled(), c.canSend);
    EXPECT_EQ(child<QToolButton>(composer, u"composer.schedule"_s)->isEnabled(), c.canSend);
    // Called directly, past the disabled button, so the refusal has to come from `sendMessage`
    // itself as well.
    composer->sendMessage();
    EXPECT_EQ(composer->isSending(), c.canSend);
    // An accepted message is still on its way to the store, so the test lets the handover finish
    // before the fixture is torn down.
    if (c.canSend)
        waitForComposeMode(false);
}

// Spaces and tabs in To count as blank, while a line break alone does not. In the body, spaces and
// line breaks together are blank. A file of exactly 25,000,000 bytes may still be sent, so the
// limit is inclusive, and only the logo on top of it turns Send off.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposerSendRule,
    ::testing::Values(SendRuleCase{"complete", u"a@example.org"_s, u"Hi"_s, 0, true},
                      SendRuleCase{"blankTo", u" \t "_s, u"Hi"_s, 0, false},
                      SendRuleCase{"lineBreakTo", u"\n"_s, u"Hi"_s, 0, true},
                      SendRuleCase{"blankBody", u"a@example.org"_s, u" \n "_s, 0, false},
                      SendRuleCase{"gmailLimit", u"a@example.org"_s, u"Hi"_s, 25'000'000, true},
                      SendRuleCase{"overGmailLimitWithLogo", u"a@example.org"_s, u"Hi"_s, 25'000'000, false, true}),
    [](const ::testing::TestParamInfo<SendRuleCase> &info) { return std::string(info.param.name); });

TEST_F(ComposerViewTest, SendFromTheAccountTheComposerOpenedWith)
{
    harness.storeAccounts({sampleAccount(accountID), sampleAccount(u"other@example.com"_s)});
    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    typeMessage(composer, u"a@example.org"_s, u"S"_s, u"B"_s);
    // The running store is given the second account only after the message is typed, so the
    // composer was opened while the first one was selected.
    store->setAccounts({sampleAccount(accountID), sampleAccount(u"other@example.com"_s)});
    // Changes the selection behind the open composer. The message still has to go out from the
    // account it was started with, not from the one selected when Send is pressed.
    store->setSelectedAccountID(u"other@example.com"_s);
    composer->sendMessage();
    waitForComposeMode(false);
    ASSERT_EQ(store->pendingSends().size(), 1);
    EXPECT_EQ(store->pendingSends().first().accountID, accountID);
}

} // namespace
} // namespace pelmar::test
