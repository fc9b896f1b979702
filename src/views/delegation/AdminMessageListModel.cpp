// Rows of the admin message list and their painting: subject (semibold when unread),
// sender in the caption size, snippet cut to two lines in the secondary colour.
#include "views/delegation/AdminMessageListModel.h"

#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/shell/ElidedLines.h"

#include <QApplication>
#include <QPainter>

namespace pelmar {

namespace {
// paint() insets the row by these and sizeHint() adds them back, so both have to use the same two
// values or the last line is cut off.
constexpr int rowMargin = 8;
constexpr int lineGap = 4;

QFont captionFont(QFont font)
{
    // Scales the view's own font rather than naming a size: 13 pt becomes 11.05 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}
} // namespace

// m_count is the number of rows the views have been told about. It is kept apart from the store's
// size because the store changes first and the model announces the difference afterwards.
AdminMessageListModel::AdminMessageListModel(AdminWorkspaceStore &store, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_count(int(store.messages().size()))
{
    connect(&store, &AdminWorkspaceStore::messagesChanged, this, &AdminMessageListModel::storeMessagesChanged);
}

void AdminMessageListModel::storeMessagesChanged()
{
    // "Load More" only appends: keep the rows and the selection, add the new ones.
    const int count = int(m_store.messages().size());
    // Growing from 50 to 75 messages announces rows 50 to 74 and leaves the others alone. The
    // first fill, a shorter list and an equal count take the reset below, since equal counts can
    // still hold different messages.
    if (count > m_count && m_count > 0) {
        beginInsertRows({}, m_count, count - 1);
        // The count changes between begin and end, because views call rowCount() as soon as
        // endInsertRows() signals them.
        m_count = count;
        endInsertRows();
        return;
    }
    beginResetModel();
    m_count = count;
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int AdminMessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_count; }

QVariant AdminMessageListModel::data(const QModelIndex &index, int role) const
{
    // Tested against the store, not m_count: the store may already be shorter while the views
    // still hold indexes from before the reset.
    if (!index.isValid() || index.row() >= m_store.messages().size())
        return {};
    const AdminMessage &message = m_store.messages()[index.row()];
    switch (role) {
    case idRole:
        return message.id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case subjectRole:
        return message.subject;
    case fromRole:
        return message.from;
    case snippetRole:
        return message.snippet;
    case unreadRole:
        return message.unread;
    default:
        return {};
    }
}

QHash<int, QByteArray> AdminMessageListModel::roleNames() const
{
    return {{idRole, "id"}, {subjectRole, "subject"}, {fromRole, "from"}, {snippetRole, "snippet"}, {unreadRole, "unread"}};
}

// Linear search over the store; the first match wins.
int AdminMessageListModel::row(const QString &id) const
{
    for (int i = 0; i < m_store.messages().size(); ++i) {
        if (m_store.messages()[i].id == id)
            return i;
    }
    return -1;
}

// Both paint() and sizeHint() break the snippet here with the caption font, so the number of lines
// measured matches the number drawn at the same width.
QStringList AdminMessageRowDelegate::snippetLines(const QString &snippet, const QFont &font, qreal width)
{
    return elidedLines(snippet, font, width, 2);
}

void AdminMessageRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The style draws only the item's background and selection. initStyleOption() fills in the
    // subject through DisplayRole, so the text is cleared or it would appear beneath the lines
    // painted below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    // The transparency is applied to the primary colour, so the snippet stays readable on the
    // highlight of a selected row as well.
    secondary.setAlphaF(0.65);

    QRect area = option.rect.adjusted(rowMargin, rowMargin, -rowMargin, -rowMargin);
    // The view paints its rows with one painter; restore() keeps this row's pen and font from
    // leaking into the next.
    painter->save();
    QFont subjectFont = option.font;
    subjectFont.setWeight(index.data(AdminMessageListModel::unreadRole).toBool() ? QFont::DemiBold : QFont::Normal);
    const QFont caption = captionFont(option.font);

    painter->setPen(primary);
    painter->setFont(subjectFont);
    const QFontMetrics subjectMetrics(subjectFont);
    painter->drawText(QRect(area.left(), area.top(), area.width(), subjectMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      subjectMetrics.elidedText(index.data(AdminMessageListModel::subjectRole).toString(), Qt::ElideRight,
                                                area.width()));
    // y walks down the row. With a 16 px subject line and 13 px caption lines the sender starts 20
    // px below the area's top and the snippet 37 px below it.
    int y = area.top() + subjectMetrics.height() + lineGap;

    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    painter->drawText(QRect(area.left(), y, area.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(AdminMessageListModel::fromRole).toString(), Qt::ElideRight,
                                                area.width()));
    y += captionMetrics.height() + lineGap;

    painter->setPen(secondary);
    for (const QString &line :
         snippetLines(index.data(AdminMessageListModel::snippetRole).toString(), caption, area.width())) {
        painter->drawText(QRect(area.left(), y, area.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          line);
        y += captionMetrics.height();
    }
    painter->restore();
}

QSize AdminMessageRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QFontMetrics subject(option.font);
    const QFont caption = captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    // A view may ask before the row has a width. An empty rectangle is then treated as 250 px,
    // which leaves 234 px for text.
    const int width = std::max(option.rect.width(), 250) - 2 * rowMargin;
    const int snippetCount =
        int(snippetLines(index.data(AdminMessageListModel::snippetRole).toString(), caption, width).size());
    // The same steps as paint(): with a 16 px subject, 13 px caption lines and two snippet lines,
    // 16 + 16 + 4 + 13 + 4 + 26 = 79 px. Without a snippet its gap goes too, leaving 49 px.
    const int height = 2 * rowMargin + subject.height() + lineGap + captionMetrics.height()
        + (snippetCount > 0 ? lineGap + snippetCount * captionMetrics.height() : 0);
    return {width + 2 * rowMargin, height};
}

} // namespace pelmar
