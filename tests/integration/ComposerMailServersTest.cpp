// The composer window end to end, against the real Dovecot and aiosmtpd servers: a message
// typed into the window with Cc, Bcc, a signature and a file attached through the file
// panel is queued under the undo hold, undone from the banner (nothing reaches the SMTP
// server), sent again from the reopened draft, and arrives once with its recipients,
// subject, body, signature and the file's exact bytes.
#include "../stores/StoreTestSupport.h"
#include "integration/MailServersFixture.h"
#include "views/composer/ComposerAttachmentPanel.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/ComposerPresenter.h"
#include "views/composer/ComposerView.h"
#include "views/composer/PendingSendBanner.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

using namespace Qt::StringLiterals;

// Puts a MailStore that talks through the transport of MailServersFixture behind a
// ComposerPresenter in a shown window, and acts on the widgets as a user would. The store is the
// shared state: its compose mode decides whether there is a composer to look up, and its pending
// sends hold a message until a delivery pass finds it due. The test keeps time with harness.clock,
// so it crosses a hold by advancing the clock and then calling deliverDue. What really left is
// read back through deliveries(), by a subject that carries the fixture's user.
class IntegrationMailServersComposer : public MailServersFixture
{
protected:
    IntegrationMailServersComposer() : MailServersFixture(u"composer"_s) {}

    void SetUp() override
    {
        MailServersFixture::SetUp();
        // A failed ASSERT inside the base SetUp returns only from that method, so the failure has
        // to be looked for here before its transport is used. The same holds after addAccount
        // below.
        if (HasFatalFailure())
            return;
        MailStoreServices s = harness.services();
        s.imapOptions.transport = transport;
        store = harness.start(true, s);
        addAccount(*store);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(store->selectedAccountID(), accountID);

        window = std::make_unique<QWidget>();
        window->resize(1100, 780);
        presenter = new ComposerPresenter(*store, window.get());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The presenter in the window was given a reference to the store, so the window goes first and
    // the store after it.
    void TearDown() override
    {
        window.reset();
        store.reset();
    }

    // Finds a descendant widget by object name. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value; a null root or an unknown name records a failure with the
    // name and yields nullptr.
    template <typename T>
    static T *child(QWidget *root, const QString &name)
    {
        T *found = root ? root->findChild<T *>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // The composer the store's compose mode presents, once shown and active.
    ComposerView *shownComposer()
    {
        ComposerView *composer = presenter->composer();
        EXPECT_NE(composer, nullptr);
        if (!composer)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(composer));
        // The editor is given the focus later on, and Qt grants setFocus at once only inside the
        // active window.
        QApplication::setActiveWindow(composer);
        EXPECT_TRUE(QTest::qWaitForWindowActive(composer));
        return composer;
    }

    // Returns at once when the mode already is as wanted. Otherwise each signal leads to a new
    // check, since a change need not be the wanted one, and 30 seconds without a signal fail the
    // test. That ASSERT ends only this method.
    void waitForComposeMode(bool wanted)
    {
        QSignalSpy changed(store.get(), &MailStore::composeModeChanged);
        while (store->composeMode().has_value() != wanted)
            ASSERT_TRUE(changed.wait(30000));
    }

    // Runs the store's delivery pass as the window's queue loop would at `now`.
    void deliverDue(Date now) { pelmar::test::waitFor(store->deliverDuePendingSends(now), 60s); }

    // Declared before the store and so destroyed after it, because the store was started from the
    // harness's services.
    StoreHarness harness;
    std::unique_ptr<MailStore> store;
    std::unique_ptr<QWidget> window;
    // Created under the window and not deleted here; it must not be used once TearDown has dropped
    // the window.
    ComposerPresenter *presenter = nullptr;
};

// The bytes of the attachment named `fileName` in a message as received: its base64 body,
// up to the next boundary line.
QByteArray attachmentBytes(const QByteArray &data, const QByteArray &fileName)
{
    // Works by position: the part's filename parameter, then the first blank line after it, which
    // ends that part's headers, then the next line that begins with two dashes. Base64 has no dash
    // in its standard alphabet, so that line cannot belong to the file. If one of the three is not
    // found the result is empty.
    const qsizetype disposition = data.indexOf("filename=\"" + fileName + "\"");
    if (disposition < 0)
        return {};
    const qsizetype start = data.indexOf("\r\n\r\n", disposition);
    if (start < 0)
        return {};
    const qsizetype end = data.indexOf("\r\n--", start + 4);
    if (end < 0)
        return {};
    QByteArray encoded = data.mid(start + 4, end - start - 4);
    encoded.replace("\r\n", "");
    // This mode fails on any character outside the alphabet instead of skipping it, which is why
    // the line breaks are taken out first. A failure returns a readable text, so the comparison
    // shows it apart from an attachment that was not found.
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray("<not base64>");
}

// Counting the clock advances from the first send, with a hold of 10 seconds: passes at 0 and 4
// deliver nothing, the undo comes at 4, and a pass at 34 still delivers nothing. The second send
// is at 34, the pass at 44 delivers it, and a last pass at 104 must not deliver it again.
TEST_F(IntegrationMailServersComposer, AMessageWrittenInTheWindowIsHeldUndoneSentAgainAndArrivesWhole)
{
    SignaturePreference signature;
    signature.text = u"Mara Quill\nField Office, Quay 4"_s;
    store->setSignaturePreferences({{accountID, signature}});
    store->setUndoSendDelaySeconds(10);
    const QString marker = u"Survey plan "_s + user;
    // Every byte value, so a wrong transfer encoding cannot go unnoticed.
    QByteArray fileBytes;
    for (int round = 0; round < 12; ++round)
        for (int value = 0; value < 256; ++value)
            fileBytes.append(char(value));
    const QString filePath = files.filePath(u"survey-plan.bin"_s);
    {
        // The block ends the life of the QFile, which flushes and closes it before the panel reads
        // the path. The content is 12 rounds of 256 values, 3072 bytes.
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fileBytes);
    }

    // ---- Written in the window
    store->setComposeMode(ComposeMode::new_());
    ComposerView *composer = shownComposer();
    ASSERT_NE(composer, nullptr);
    EXPECT_EQ(child<QLabel>(composer, u"composer.subtitle"_s)->text(), configuration.email);
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.to"_s), u"Ann Example <ann@example.org>, bo@example.net"_s);
    QTest::mouseClick(child<QPushButton>(composer, u"composer.ccBccToggle"_s), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.cc"_s), u"cy@example.org"_s);
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.bcc"_s), u"hidden@example.net"_s);
    QTest::keyClicks(child<QLineEdit>(composer, u"composer.subject"_s), marker);
    auto *editor = child<QTextEdit>(composer, u"richTextEditor.textView"_s);
    editor->setFocus();
    QTest::keyClicks(editor, u"Hello all,"_s);
    // Return starts a new paragraph, which toPlainText gives back as a newline. The reopened draft
    // is therefore compared with \n between the lines, and the delivered message with \r\n.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, u"the plan for Thursday is attached."_s);
    ASSERT_TRUE(composer->model().includeSignature());

    // Attached through the toolbar's file panel; the file is read off the GUI thread.
    QTest::mouseClick(child<QToolButton>(composer, u"composer.attach"_s), Qt::LeftButton);
    QFileDialog *panel = composer->attachmentPanel()->filePanel();
    ASSERT_NE(panel, nullptr);
    // The spy exists before the panel is accepted, so a change reported by the reading thread's
    // result cannot slip by before the wait.
    QSignalSpy modelChanged(&composer->model(), &ComposerModel::changed);
    panel->setDirectory(files.path());
    panel->selectFile(filePath);
    // QFileDialog makes accept protected while QDialog has it public. The call through the base is
    // virtual and still runs the file dialog's own handling.
    static_cast<QDialog *>(panel)->accept(); // the panel's Attach button
    // An error ends the loop as well, so a file that could not be read fails at the next assertion
    // with its message and not by a time-out.
    while (composer->model().attachments().isEmpty() && !composer->model().attachmentError())
        ASSERT_TRUE(modelChanged.wait(20000));
    ASSERT_EQ(composer->model().attachments().size(), 1)
        << composer->model().attachmentError().value_or(QString()).toStdString();
    EXPECT_EQ(composer->model().attachments().first().data, fileBytes);

    // ---- Sent, held, and undone from the banner within the hold
    QTest::mouseClick(child<QPushButton>(composer, u"composer.send"_s), Qt::LeftButton);
    // Sending ends the compose mode. Only then is the message expected among the pending sends.
    waitForComposeMode(false);
    ASSERT_EQ(store->pendingSends().size(), 1);
    EXPECT_EQ(store->pendingSends().first().accountID, accountID);
    deliverDue(harness.clock.now());
    harness.clock.advance(4s);
    deliverDue(harness.clock.now());
    EXPECT_TRUE(deliveries(marker).isEmpty()) << "delivered during the hold";
    PendingSendBanner *banner = presenter->banner();
    ASSERT_TRUE(banner->isVisible());
    QTest::mouseClick(child<QPushButton>(banner, u"pendingSendBanner.undo"_s), Qt::LeftButton);
    waitForComposeMode(true);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    // Past the end of the hold the undone message still stays home.
    harness.clock.advance(30s);
    deliverDue(harness.clock.now());
    EXPECT_TRUE(deliveries(marker).isEmpty()) << "an undone message was delivered";

    // ---- The reopened draft holds everything, and is sent again
    ASSERT_EQ(store->composeMode()->kind(), ComposeMode::Kind::draft);
    // The composer is looked up again, because compose mode ended and started anew since the first
    // pointer was taken.
    ComposerView *reopened = shownComposer();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(child<QLineEdit>(reopened, u"composer.to"_s)->text(), u"Ann Example <ann@example.org>, bo@example.net"_s);
    EXPECT_EQ(child<QLineEdit>(reopened, u"composer.subject"_s)->text(), marker);
    ASSERT_EQ(reopened->model().attachments().size(), 1);
    const QString reopenedBody = child<QTextEdit>(reopened, u"richTextEditor.textView"_s)->toPlainText();
    EXPECT_TRUE(reopenedBody.startsWith(u"Hello all,\nthe plan for Thursday is attached."_s)) << reopenedBody.toStdString();
    // The draft was stored with the signature already in its text, so a second one added on
    // reopening would make this count 2.
    EXPECT_EQ(reopenedBody.count(u"Field Office, Quay 4"_s), 1) << "the signature once, in the body";
    QTest::mouseClick(child<QPushButton>(reopened, u"composer.send"_s), Qt::LeftButton);
    waitForComposeMode(false);
    ASSERT_EQ(store->pendingSends().size(), 1);
    deliverDue(harness.clock.now());
    EXPECT_TRUE(deliveries(marker).isEmpty()) << "delivered during the second hold";
    // The second hold counts from the second send. The pass comes exactly 10 seconds after it and
    // has to deliver, so the end of the hold counts as due.
    harness.clock.advance(10s);
    deliverDue(harness.clock.now());
    ASSERT_TRUE(store->pendingSends().isEmpty())
        << store->pendingSends().first().deliveryError.value_or(QString()).toStdString();
    // A pass one minute later would send the message again if it had stayed queued; the single
    // record below rules that out.
    deliverDue(harness.clock.now().addingSeconds(60));

    // ---- What the SMTP server received, once
    const QList<QJsonObject> found = deliveries(marker);
    ASSERT_EQ(found.size(), 1);
    const QJsonObject record = found.first();
    EXPECT_EQ(record.value(u"mail_from"_s).toString().toLower(), configuration.email.toLower());
    QStringList recipients;
    for (const QJsonValue &value : record.value(u"rcpt_tos"_s).toArray())
        recipients.append(value.toString());
    // Sorted because the order of the envelope recipients is not what is tested here.
    recipients.sort();
    EXPECT_EQ(recipients, QStringList({u"ann@example.org"_s, u"bo@example.net"_s, u"cy@example.org"_s,
                                       u"hidden@example.net"_s}));
    EXPECT_TRUE(record.value(u"tls"_s).toBool());

    const QByteArray data = record.value(u"data"_s).toString().toUtf8();
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    // Two more bytes keep the line break of the last header, so a search for a whole line between
    // two breaks also finds that last one.
    const QByteArray head = data.left(headEnd + 2);
    EXPECT_TRUE(head.contains("\r\nSubject: " + marker.toUtf8() + "\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("ann@example.org")) << head.toStdString();
    EXPECT_TRUE(head.contains("bo@example.net"));
    EXPECT_TRUE(head.contains("\r\nCc: cy@example.org\r\n")) << head.toStdString();
    // The Bcc address has to be among the envelope recipients above and nowhere in the message,
    // headers and body alike.
    EXPECT_FALSE(data.contains("hidden@example.net")) << "the Bcc address is in what the recipients get";
    EXPECT_TRUE(head.contains(configuration.email.toUtf8()));
    EXPECT_TRUE(data.contains("Hello all,\r\nthe plan for Thursday is attached.")) << data.left(3000).toStdString();
    EXPECT_TRUE(data.contains("Mara Quill\r\nField Office, Quay 4"));
    EXPECT_EQ(data.count("Field Office, Quay 4"), 2) << "once in the text part, once in the HTML part";
    EXPECT_EQ(attachmentBytes(data, "survey-plan.bin"), fileBytes);
}

} // namespace
