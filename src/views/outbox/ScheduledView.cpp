// The Scheduled mailbox's list column.
#include "views/outbox/ScheduledView.h"

#include "stores/MailStore.h"
#include "views/outbox/LocalListRows.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/Shell.h"

#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Paints the rows of scheduled sends and reminders, and cancels an item from its context menu. The
// view owns the model and shows it in a plain list; the list gets a row's height and painting from
// the delegate, which branches on the kind it reads through the model's roles. A right click runs
// the other way: position to index, index to model row, row to a menu whose action calls the
// store. Both delegate methods use these spacings, so a change to the layout in one has to be
// matched in the other.
constexpr int rowInsetH = 14, rowInsetV = 6, itemGap = 4;

// Missing data converts to 0, which is RowKind::header, so an index without a kind is handled as a
// header.
ScheduledListModel::RowKind kindOf(const QModelIndex &index)
{
    return ScheduledListModel::RowKind(index.data(ScheduledListModel::KindRole).toInt());
}

} // namespace

void ScheduledRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    const QColor primary = option.palette.color(QPalette::Text);
    const QColor secondary = secondaryTextColor(option.palette);
    const QRect inner = option.rect.adjusted(rowInsetH, rowInsetV, -rowInsetH, -rowInsetV);
    const QString title = index.data(ScheduledListModel::TitleRole).toString();
    // The list paints its rows with one painter, so the pen and font set here must not leak into
    // the next row.
    painter->save();
    switch (kindOf(index)) {
    case ScheduledListModel::RowKind::header: {
        QFont font = fonts.subheadline;
        font.setWeight(QFont::DemiBold);
        // Sits on the bottom edge, leaving the header's 10 extra pixels above it as a gap to the
        // previous section. QRect::bottom() is top + height - 1, hence the + 1: with a bottom of
        // 35 and a font height of 16 the text starts at 20 and fills 20 to 35.
        drawLine(*painter, QRect(inner.left(), inner.bottom() - QFontMetrics(font).height() + 1, inner.width(), 0), font,
                 secondary, title);
        break;
    }
    case ScheduledListModel::RowKind::emptyText:
        drawLine(*painter, QRect(inner.left(), inner.top(), inner.width(), 0), fonts.body, secondary, title);
        break;
    case ScheduledListModel::RowKind::scheduled:
    case ScheduledListModel::RowKind::reminder: {
        // y advances by the height drawLine returns, so the secondary lines stack under the title
        // whatever the font sizes are.
        int y = inner.top();
        y += drawLine(*painter, QRect(inner.left(), y, inner.width(), 0), fonts.semibold, primary, title);
        for (const QString &line : index.data(ScheduledListModel::LinesRole).toStringList()) {
            y += itemGap;
            y += drawLine(*painter, QRect(inner.left(), y, inner.width(), 0), fonts.caption, secondary, line);
        }
        QColor separator = primary;
        separator.setAlphaF(0.08);
        painter->setPen(separator);
        // Drawn on the last pixel row of the full rect, inside the vertical inset that the text
        // leaves free.
        painter->drawLine(option.rect.left() + rowInsetH, option.rect.bottom(), option.rect.right() - rowInsetH,
                          option.rect.bottom());
        break;
    }
    }
    painter->restore();
}

QSize ScheduledRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    int height = 0;
    switch (kindOf(index)) {
    case ScheduledListModel::RowKind::header:
        height = QFontMetrics(fonts.subheadline).height() + 10;
        break;
    case ScheduledListModel::RowKind::emptyText:
        height = QFontMetrics(fonts.body).height();
        break;
    case ScheduledListModel::RowKind::scheduled:
    case ScheduledListModel::RowKind::reminder:
        // One title line plus a gap and a caption line per entry: with heights of 16 and 13, two
        // entries give 16 + 2 * (4 + 13) = 50, and the insets make it 62.
        height = QFontMetrics(fonts.semibold).height()
                 + int(index.data(ScheduledListModel::LinesRole).toStringList().size())
                       * (itemGap + QFontMetrics(fonts.caption).height());
        break;
    }
    return QSize(200, height + 2 * rowInsetV);
}

ScheduledView::ScheduledView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store), m_model(store)
{
    setObjectName(QStringLiteral("scheduledView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *hintBox = new QWidget(this);
    auto *hintLayout = new QVBoxLayout(hintBox);
    hintLayout->setContentsMargins(12, 12, 12, 12);
    hintLayout->addWidget(new ContextualHintBanner(PelmarHint::scheduled, store.defaults(), hintBox));
    column->addWidget(hintBox);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("scheduledList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // The list does not own the model. As a member, the model is destroyed before the child list,
    // which then falls back to an empty model.
    m_list->setModel(&m_model);
    m_list->setItemDelegate(new ScheduledRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(m_list, 1);

    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid())
            return;
        // Headers and empty texts give no menu. The position is in viewport coordinates, as
        // indexAt() expects, so the viewport also has to map it to the screen.
        if (QMenu *menu = contextMenuForRow(index.row()))
            menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
}

QMenu *ScheduledView::contextMenuForRow(int row)
{
    const std::optional<ScheduledListModel::Row> item = m_model.rowAt(row);
    if (!item)
        return nullptr;
    if (item->scheduled) {
        // The action captures a copy, not the row number: if the list reloads while the menu is
        // open, it still cancels the item that was clicked.
        const ScheduledMessage message = *item->scheduled;
        return makeRowMenu(m_list, {{QStringLiteral("Cancel Scheduled Send"), true,
                                     [this, message] { m_store.cancelScheduledMessage(message); }}});
    }
    if (item->reminder) {
        const FollowUpReminder reminder = *item->reminder;
        return makeRowMenu(
            m_list, {{QStringLiteral("Cancel Reminder"), true, [this, reminder] { m_store.cancelFollowUp(reminder); }}});
    }
    return nullptr;
}

} // namespace pelmar
