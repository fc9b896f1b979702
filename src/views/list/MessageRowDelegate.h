// Paints one message of the list from the model's roles — no widget per row — with the
// list's decoration (card, unread tint, leading bar) and the inline mark-read button.
#pragma once

#include "views/rows/MessageRowContent.h"

#include <QFont>
#include <QRectF>
#include <QStyledItemDelegate>

namespace pelmar {

// The text styles of a row, all derived from the view's font so the row follows the
// text size the window sets.
struct MessageRowFonts
{
    QFont body;
    QFont bodyBold;
    QFont callout;
    QFont caption;
    QFont caption2;

    static MessageRowFonts from(const QFont &base);
};

// Where everything of one row goes, in the view's coordinates.
struct MessageRowLayout
{
    QRectF card;       // the rounded background, inside the row insets
    QRectF leadingBar; // unread and not selected only; empty otherwise
    QRectF dot;        // empty when read
    QRectF name;
    QRectF priority;   // empty without a priority
    QRectF star;       // empty when not starred
    QRectF markRead;   // empty when read
    QRectF time;
    QRectF subject;
    QRectF preview;
    QRectF account;    // empty outside the unified inbox
    QString elidedName;
    QString elidedSubject;
    QStringList previewLines; // at most two, the second elided
    QString elidedAccount;
};

class MessageRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit MessageRowDelegate(QObject *parent = nullptr);

    // The user's accent colour; the palette's highlight until set.
    void setAccentColor(const QColor &color) { m_accent = color; }
    QColor accentColor(const QPalette &palette) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    static MessageRowLayout layout(const QRect &rowRect, const MessageRowFonts &fonts, const MessageRowContent &row);
    // The first line of `text` and, when more follows, a second line elided at its end.
    static QStringList previewLines(const QString &text, const QFont &font, qreal width);
    // The help text under a point of the row, or empty.
    static QString toolTipAt(const MessageRowLayout &layout, const MessageRowContent &row, const QPointF &point);

    static bool isDarkScheme(const QPalette &palette);

signals:
    // The inline button of an unread row was clicked.
    void markReadRequested(const QModelIndex &index);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QColor m_accent;
};

} // namespace pelmar
