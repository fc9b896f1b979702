// Paints the rows of the sidebar and the Command Center: a symbol, a title with an optional
// second line and badge, a trailing count or key hint, and the row's own highlight (the
// accent at 0.16 in a rounded rectangle). Texts are drawn as plain text.
#pragma once

#include <QStyledItemDelegate>

namespace pelmar {

namespace NavigationRole {
enum : int {
    Detail = Qt::UserRole + 1, // second line (QString)
    Symbol,                    // icon registry name (QString)
    Trailing,                  // count or key hint at the end (QString)
    Highlighted,               // bool
    Depth,                     // indentation level (int)
    Badge,                     // capsule text after the detail (QString)
    SymbolColor,               // QColor; the accent when absent
    Header,                    // bool: a section header
    Secondary,                 // bool: title drawn in the secondary colour
    Bold,                      // bool: title semibold
    Id,                        // the row's identity (QString)
    TrailingMonospace,         // bool: trailing text in a fixed-pitch font
};
}

class NavigationRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace pelmar
