// Pictures of the composer for people to look at, under the build folder's "screenshots":
// a new message with a suggestion list, an attachment and the signature, a reply all, the
// schedule sheet and the undo-send banner in both its states.
#include "ComposerViewSupport.h"

#include "views/composer/ComposerAddressFields.h"
#include "views/composer/ComposerModel.h"
#include "views/composer/PendingSendBanner.h"
#include "views/shell/Screenshot.h"

#include <QFileInfo>
#include <QLabel>
#include <QLayout>

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

const QString kFolder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots");

// Nested layouts pass a new size up one level per delivery of their requests; a picture
// taken right after a change shows them as the event loop would have left them.
void settleLayouts()
{
    for (int pass = 0; pass < 6; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void expectDrawn(const QString &path)
{
    ASSERT_FALSE(path.isEmpty());
    EXPECT_GT(QFileInfo(path).size(), 1000) << path.toStdString();
}

TEST_F(ComposerViewTest, Screenshots)
{
    SignaturePreference signature;
    signature.text = u"Mara Quill\nPelmar Field Office"_s;
    store->setSignaturePreferences({{accountID, signature}});
    ASSERT_TRUE(store->addContact(u"Ann Example"_s, u"ann@example.org"_s, accountID));
    ASSERT_TRUE(store->addContact(u"Annette Lowe"_s, u"annette@example.org"_s, accountID));

    ComposerView *composer = open(ComposeMode::new_());
    ASSERT_NE(composer, nullptr);
    typeMessage(composer, {}, u"Field notes for Thursday"_s, u"Hi all,\n\nThe notes from the visit are attached."_s);
    MailAttachment file;
    file.id = QUuid::createUuid();
    file.fileName = u"field-notes.pdf"_s;
    file.mimeType = u"application/pdf"_s;
    file.data = QByteArray(48'000, 'x');
    ASSERT_TRUE(composer->model().addAttachments({file}));
    auto *to = child<QLineEdit>(composer, u"composer.to"_s);
    to->setFocus();
    QTest::keyClicks(to, u"an"_s);
    // The list floats below the To field, over the rows beneath it.
    auto *list = child<QWidget>(composer, u"composer.suggestions"_s);
    ASSERT_TRUE(list->isVisible());
    EXPECT_GE(list->geometry().top(), to->mapTo(composer, QPoint(0, to->height())).y());
    settleLayouts();
    expectDrawn(saveScreenshot(composer, kFolder, u"composer-new-message"_s));

    QTest::mouseClick(child<QToolButton>(composer, u"composer.schedule"_s), Qt::LeftButton);
    settleLayouts();
    expectDrawn(saveScreenshot(child<QDialog>(composer, u"scheduleEditor"_s), kFolder, u"composer-schedule-sheet"_s));
    composer->model().setShowingSchedule(false);
    composer->reject();
    waitForComposeMode(false);

    composer = open(ComposeMode::replyAll(messageToMe()));
    ASSERT_NE(composer, nullptr);
    settleLayouts();
    expectDrawn(saveScreenshot(composer, kFolder, u"composer-reply-all"_s));

    PendingSend waiting;
    waiting.id = QUuid::createUuid();
    waiting.accountID = accountID;
    waiting.message.to = u"Ann Example <ann@example.org>"_s;
    waiting.message.subject = u"Field notes for Thursday"_s;
    waiting.sendAt = harness.clock.now().addingSeconds(7.5);
    PendingSend failed = waiting;
    failed.id = QUuid::createUuid();
    failed.deliveryError = u"The SMTP server refused the message: mailbox unavailable."_s;
    store->setPendingSends({waiting, failed});
    settleLayouts();
    expectDrawn(saveScreenshot(presenter->banner(), kFolder, u"undo-send-banner-countdown"_s));
    store->setPendingSends({failed});
    settleLayouts();
    expectDrawn(saveScreenshot(presenter->banner(), kFolder, u"undo-send-banner-failed"_s));
}

} // namespace
} // namespace pelmar::test
