// Update banner: the preview notice is inset 8 points, the update row 16 by 10 with 12
// between its items, both on the regular material of the window.
#include "views/shell/UpdateAvailableBanner.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/UpdateController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace pelmar {

namespace {
// Shows one of two rows, a notice for preview builds or an offer to open the download page of a
// found version, and hides itself when neither applies. Both rows are built once in the
// constructor; after that refresh() only switches visibility and text from the controller's
// getters, each time the controller signals a change. The controller is held by reference and not
// owned, so it has to outlive the banner.
QWidget *iconLabel(const QString &symbol, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(PelmarIcons::icon(symbol).pixmap(16, 16));
    return label;
}
} // namespace

UpdateAvailableBanner::UpdateAvailableBanner(UpdateController &updates, QWidget *parent)
    : QWidget(parent)
    , m_updates(updates)
{
    setObjectName(QStringLiteral("updateBanner"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_previewRow = new QWidget(this);
    m_previewRow->setObjectName(QStringLiteral("updatePreviewNotice"));
    auto *preview = new QHBoxLayout(m_previewRow);
    preview->setContentsMargins(8, 8, 8, 8);
    preview->addStretch(1);
    preview->addWidget(iconLabel(QStringLiteral("hammer"), m_previewRow));
    auto *previewText = new QLabel(tr("Pelmar test build \u00B7 Admin setup preview \u00B7 Software updates disabled"), m_previewRow);
    QFont caption = previewText->font();
    // The caption is 10/13 of the label's font, so 13 points become 10.
    caption.setPointSizeF(caption.pointSizeF() * 10.0 / 13.0);
    previewText->setFont(caption);
    preview->addWidget(previewText);
    preview->addStretch(1);
    stack->addWidget(m_previewRow);

    m_updateRow = new QWidget(this);
    m_updateRow->setObjectName(QStringLiteral("updateAvailableRow"));
    m_updateRow->setAccessibleName(tr("Update available"));
    auto *row = new QHBoxLayout(m_updateRow);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(iconLabel(QStringLiteral("arrow.down.circle"), m_updateRow));
    m_updateText = new QLabel(m_updateRow);
    m_updateText->setObjectName(QStringLiteral("updateAvailableText"));
    // Plain text keeps any markup characters in the version string from being interpreted.
    m_updateText->setTextFormat(Qt::PlainText);
    row->addWidget(m_updateText);
    row->addStretch(1);
    auto *button = new QPushButton(tr("Click here to update"), m_updateRow);
    button->setObjectName(QStringLiteral("updateButton"));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this] { m_updates.openDownloadPage(); });
    row->addWidget(button);
    stack->addWidget(m_updateRow);

    connect(&m_updates, &UpdateController::changed, this, &UpdateAvailableBanner::refresh);
    refresh();
}

// Everything is read afresh from the controller, so repeated change signals for one check do no
// harm.
void UpdateAvailableBanner::refresh()
{
    const bool preview = m_updates.isPreviewBuild();
    const auto version = m_updates.availableVersion();
    m_previewRow->setVisible(preview);
    // The preview notice wins: in a preview build the update row stays hidden even if a version is
    // known.
    m_updateRow->setVisible(!preview && version.has_value());
    if (version)
        m_updateText->setText(tr("Pelmar %1 is available").arg(*version));
    // A hidden widget takes no room in its parent's layout, so the strip closes up.
    setVisible(preview || version.has_value());
}

void UpdateAvailableBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A factor of 104 makes the window colour about 4% darker. The palette is read on every paint,
    // so no stored colour can go stale, and the hairline must follow the fill or it would be
    // covered.
    painter.fillRect(rect(), PelmarTheme::withOpacity(palette().color(QPalette::Window).darker(104), 0.92));
    painter.setPen(PelmarTheme::hairline(this));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

} // namespace pelmar
