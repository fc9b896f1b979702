// The composer's rows at its default size: a reply all with Cc, Bcc and a tall signature
// keeps every row at the height its text needs, the column scrolling instead; a short
// message leaves the editor the rest of the window.
#include "ComposerViewSupport.h"

#include "views/composer/ComposerModel.h"

#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

namespace pelmar::test {
namespace {

using namespace Qt::StringLiterals;

// Nested layouts pass a new size up one level per delivery of their requests.
void settleLayouts()
{
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QByteArray pngLogo()
{
    QImage logo(300, 120, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return png;
}

TEST_F(ComposerViewTest, ReplyAllWithCcBccAndSignatureSqueezesNoRowAtTheDefaultSize)
{
    SignaturePreference signature;
    signature.text = u"Mara Quill\nPelmar Field Office\n12 Harbour Road\nNorth Quay"_s;
    signature.logoData = pngLogo();
    signature.logoMimeType = u"image/png"_s;
    store->setSignaturePreferences({{accountID, signature}});
    ComposerView *composer = open(ComposeMode::replyAll(messageToMe()));
    ASSERT_NE(composer, nullptr);
    ASSERT_TRUE(composer->model().showsCcBcc());
    ASSERT_TRUE(composer->model().includeSignature());
    settleLayouts();
    EXPECT_EQ(composer->size(), QSize(800, 620));

    for (const QString &name : {u"composer.header"_s, u"composer.formattingToolbar"_s, u"composer.addressFields"_s,
                                u"composer.from"_s, u"composer.to"_s, u"composer.ccBccToggle"_s, u"composer.cc"_s,
                                u"composer.bcc"_s, u"composer.subject"_s, u"composer.signaturePreview"_s,
                                u"composer.signatureText"_s, u"composer.signatureLogo"_s}) {
        QWidget *row = child<QWidget>(composer, name);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isVisible()) << name.toStdString();
        EXPECT_GE(row->height(), row->sizeHint().height()) << name.toStdString();
    }
    // Wrapped lines: the height they need at the width they have.
    for (const QString &name : {u"contextualHintBanner"_s, u"composer.gmailNote"_s}) {
        QWidget *row = child<QWidget>(composer, name);
        ASSERT_NE(row, nullptr);
        EXPECT_GE(row->height(), row->heightForWidth(row->width())) << name.toStdString();
    }
    EXPECT_GE(child<QTextEdit>(composer, u"richTextEditor.textView"_s)->height(), 60);

    // What does not fit scrolls, and the signature's last line can be reached.
    auto *scroll = child<QScrollArea>(composer, u"composer.scrollArea"_s);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    auto *logo = child<QWidget>(composer, u"composer.signatureLogo"_s);
    scroll->ensureWidgetVisible(logo, 0, 0);
    const QRect shown = QRect(logo->mapTo(scroll->viewport(), QPoint(0, 0)), logo->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << "the logo lies out of reach";

    // Rows hidden again give their room back to the editor, and nothing scrolls.
    QTest::mouseClick(child<QPushButton>(composer, u"composer.ccBccToggle"_s), Qt::LeftButton);
    composer->model().setIncludeSignature(false);
    settleLayouts();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    auto *area = child<QWidget>(composer, u"composer.editorArea"_s);
    EXPECT_GE(area->mapTo(composer, QPoint(0, area->height())).y(), composer->height() - 16 - 1)
        << "the editor reaches the foot of the window";
    EXPECT_GE(child<QLineEdit>(composer, u"composer.subject"_s)->height(),
              child<QLineEdit>(composer, u"composer.subject"_s)->sizeHint().height());
}

} // namespace
} // namespace pelmar::test
