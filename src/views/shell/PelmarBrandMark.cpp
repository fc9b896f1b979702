// Brand mark sizes: icon 48 (compact 34) points with corner radius 13 (9), name 25 (18)
// points bold, tagline 8 points bold with 0.9 points of letter spacing.
#include "views/shell/PelmarBrandMark.h"

#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace pelmar {

// Builds the whole mark once, in the constructor: the icon first, then a column with the name and,
// in the regular form, the tagline. The compact flag sets sizes and spacing and decides whether
// the tagline exists at all; it is not changed afterwards, so another form needs another widget.
PelmarBrandMark::PelmarBrandMark(bool compact, QWidget *parent)
    : QWidget(parent)
    , m_compact(compact)
{
    setObjectName(QStringLiteral("brandMark"));
    const int iconSize = compact ? 34 : 48;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 9 : 12);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("brandIcon"));
    icon->setFixedSize(iconSize, iconSize);
    icon->setPixmap(PelmarIcons::applicationIcon().pixmap(QSize(iconSize, iconSize)));
    auto *shadow = new QGraphicsDropShadowEffect(icon);
    shadow->setColor(PelmarTheme::withOpacity(PelmarTheme::gold(), 0.28));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 3);
    // The label takes ownership of the effect, which works on this label alone, so the texts
    // beside it cast no shadow.
    icon->setGraphicsEffect(shadow);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(compact ? 0 : 2);
    auto *name = new QLabel(tr("Pelmar"), this);
    name->setObjectName(QStringLiteral("brandName"));
    QFont nameFont = font();
    nameFont.setPixelSize(compact ? 18 : 25);
    nameFont.setBold(true);
    name->setFont(nameFont);
    column->addWidget(name);
    if (!compact) {
        auto *tagline = new QLabel(tr("ALL YOUR GMAIL \u00B7 ONE INBOX"), this);
        tagline->setObjectName(QStringLiteral("brandTagline"));
        QFont taglineFont = font();
        taglineFont.setPixelSize(8);
        taglineFont.setBold(true);
        taglineFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
        tagline->setFont(taglineFont);
        // A palette role instead of a fixed colour lets the tagline follow light and dark
        // palettes.
        tagline->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(tagline);
    }
    row->addLayout(column);
    // Takes the spare width, so icon and texts stay together at the leading edge.
    row->addStretch(1);
}

} // namespace pelmar
