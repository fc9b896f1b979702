// Small pieces the local-item lists (contacts, drafts, scheduled) share: the text styles of
// their rows and the context menu that acts on one row.
#pragma once

#include <QFont>
#include <QList>
#include <QPalette>
#include <QString>

#include <functional>

class QMenu;
class QWidget;
class QPainter;
class QRect;
class QStyleOptionViewItem;

namespace pelmar {

struct LocalRowFonts
{
    QFont body;
    QFont semibold;
    QFont medium;
    QFont subheadline;
    QFont caption;
    QFont title2;

    static LocalRowFonts from(const QFont &base);
};

QColor secondaryTextColor(const QPalette &palette);
// Draws `text` on one line (elided) in `rect`; returns the height used.
int drawLine(QPainter &painter, const QRect &rect, const QFont &font, const QColor &color, const QString &text);
// Draws `text` on up to `maxLines` lines, the last elided; returns the height used.
int drawLines(QPainter &painter, const QRect &rect, const QFont &font, const QColor &color, const QString &text,
              int maxLines);

// One item of a row's context menu.
struct RowMenuItem
{
    QString text;          // empty: a divider
    bool destructive = false;
    std::function<void()> action;
};
// A context menu the caller pops up (never exec'd); destructive items carry the property
// "destructive" so the style and tests can tell them apart.
QMenu *makeRowMenu(QWidget *parent, const QList<RowMenuItem> &items);

} // namespace pelmar
