// Tests of the signature preview: shown only with content and the signature on, the text
// as stored, and the logo fitted into its frame or left out when it is no image.
#include "views/composer/ComposerSignaturePreview.h"

#include "ComposerFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the signature preview through a model and a stored preference that the test edits in
// place. The static isShown decides from the model whether there is anything to preview, while the
// widget's labels take up later edits through refresh.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

TEST(ComposerSignaturePreviewWidget, TextAsStoredAndLogoInItsFrame)
{
    ComposerFixture fixture;
    auto &preference = fixture.signatures->byKey[u"acct-1"_s];
    // Set before make so the model starts with the signature off; the text added below then
    // supplies content without showing the preview.
    preference.isEnabled = false;
    const auto model = fixture.make(ComposeMode::new_());
    EXPECT_FALSE(ComposerSignaturePreview::isShown(*model)) << "no content";
    preference.text = u" Best,\n<b>Me</b>\n"_s;
    EXPECT_FALSE(ComposerSignaturePreview::isShown(*model)) << "signature off";
    model->setIncludeSignature(true);
    EXPECT_TRUE(ComposerSignaturePreview::isShown(*model));

    preference.logoData = png(600, 100);
    preference.logoWidth = 300;
    ComposerSignaturePreview preview(*model);
    const auto *text = preview.findChild<QLabel *>(u"composer.signatureText"_s);
    const auto *logo = preview.findChild<QLabel *>(u"composer.signatureLogo"_s);
    EXPECT_EQ(text->text(), u" Best,\n<b>Me</b>\n"_s);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(logo->size(), QSize(260, 90)) << "a stored width of 300 is previewed 260 wide";
    // The frame's width is the limit: 600 by 100 scaled to 260 wide is 43.3 high, rounded to 43,
    // well inside the 90 available.
    EXPECT_EQ(logo->pixmap().size(), QSize(260, 43));

    preference.logoWidth.reset();
    preview.refresh();
    EXPECT_EQ(logo->size(), QSize(140, 90));

    // Bytes that do not decode hide only the logo label; the text stays.
    preference.logoData = QByteArray("not an image");
    preview.refresh();
    EXPECT_TRUE(logo->isHidden()) << "no image, no logo";
    EXPECT_FALSE(text->isHidden());
}

} // namespace
