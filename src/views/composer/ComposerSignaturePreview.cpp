// The preview reads the signature afresh on every refresh; a logo whose data makes no
// image is left out and the rest is still shown.
#include "views/composer/ComposerSignaturePreview.h"

#include "views/composer/ComposerModel.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace pelmar {

using namespace Qt::StringLiterals;

// Builds a caption, a text label and a logo label once, and refresh() fills the last two from the
// model's signature preference. That happens on construction and on each changed(), and the
// composer asks for it again when stored signatures change. refresh() decides only which of the
// two labels is visible; the owner shows or hides the whole preview by what isShown() answers.
ComposerSignaturePreview::ComposerSignaturePreview(ComposerModel &model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setObjectName(u"composer.signaturePreview"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto *caption = new QLabel(u"Signature"_s, this);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);
    m_text = new QLabel(this);
    m_text->setObjectName(u"composer.signatureText"_s);
    // Markup typed into a signature is shown as characters and not interpreted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    column->addWidget(m_text);
    m_logo = new QLabel(this);
    m_logo->setObjectName(u"composer.signatureLogo"_s);
    m_logo->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    column->addWidget(m_logo, 0, Qt::AlignLeading);

    connect(&m_model, &ComposerModel::changed, this, &ComposerSignaturePreview::refresh);
    refresh();
}

bool ComposerSignaturePreview::isShown(const ComposerModel &model)
{
    return model.includeSignature() && model.hasSignatureContent();
}

void ComposerSignaturePreview::refresh()
{
    const SignaturePreference preference = m_model.signaturePreference();
    m_text->setText(preference.text);
    // A blank text gives up its row, so a signature of a logo alone has no gap above it.
    m_text->setVisible(!preference.text.trimmed().isEmpty());

    QImage image;
    if (preference.logoData && !preference.logoData->isEmpty()) {
        // A copy of its own, because QBuffer takes a pointer to changeable data that must outlive
        // the reading.
        QByteArray data = *preference.logoData;
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        image = reader.read();
    }
    if (image.isNull()) {
        m_logo->clear();
        m_logo->hide();
        return;
    }
    // Fitted into a frame 90 points high and as wide as the message will draw it.
    const QSize frame(m_model.signaturePreviewLogoWidth(), 90);
    // In a frame of 140 by 90, an image of 400 by 100 is drawn at 140 by 35 and one of 100 by 200
    // at 45 by 90. Smaller images are enlarged to fit as well.
    m_logo->setPixmap(QPixmap::fromImage(image.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_logo->setFixedSize(frame);
    m_logo->show();
}

} // namespace pelmar
