// The Drafts mailbox's list column.
#include "views/outbox/DraftsView.h"

#include "platform/Async.h"
#include "stores/MailStore.h"
#include "views/outbox/LocalListRows.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarHints.h"
#include "views/shell/Shell.h"

#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pelmar {

namespace {

constexpr int cardMarginH = 10, cardMarginV = 4, padding = 10, lineGap = 5;

struct DraftCardMetrics
{
    int toHeight, subjectHeight, captionHeight;

    static DraftCardMetrics from(const LocalRowFonts &fonts)
    {
        return {QFontMetrics(fonts.medium).height(), QFontMetrics(fonts.body).height(),
                QFontMetrics(fonts.caption).height()};
    }
};

int previewLines(const QFont &caption, const QString &preview, int width)
{
    return QFontMetrics(caption).horizontalAdvance(preview) > width ? 2 : 1;
}

QColor cardFill(const QPalette &palette)
{
    // The thin material: the base colour, mostly see-through.
    QColor fill = palette.color(QPalette::Base);
    fill.setAlphaF(palette.color(QPalette::Window).lightnessF() < 0.5 ? 0.35 : 0.6);
    return fill;
}

} // namespace

void DraftRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    const DraftCardMetrics metrics = DraftCardMetrics::from(fonts);
    const QRect card = option.rect.adjusted(cardMarginH, cardMarginV, -cardMarginH, -cardMarginV);
    const bool hovered = option.state & QStyle::State_MouseOver;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    QColor fill = cardFill(option.palette);
    if (hovered)
        fill = fill.lighter(104);
    painter->fillPath(path, fill);
    QColor outline = option.palette.color(QPalette::Text);
    outline.setAlphaF(0.08);
    painter->setPen(QPen(outline, 1));
    painter->drawPath(path);

    const QColor primary = option.palette.color(QPalette::Text);
    const QColor secondary = secondaryTextColor(option.palette);
    const QRect inner = card.adjusted(padding, padding, -padding, -padding);
    int y = inner.top();

    const QString date = index.data(DraftsListModel::DateRole).toString();
    const int dateWidth = QFontMetrics(fonts.caption).horizontalAdvance(date);
    painter->setFont(fonts.caption);
    painter->setPen(secondary);
    painter->drawText(QRect(inner.right() - dateWidth, y, dateWidth + 1, metrics.toHeight),
                      Qt::AlignRight | Qt::AlignVCenter, date);
    drawLine(*painter, QRect(inner.left(), y, inner.width() - dateWidth - 8, metrics.toHeight), fonts.medium, primary,
             index.data(DraftsListModel::ToLineRole).toString());
    y += metrics.toHeight + lineGap;

    y += drawLine(*painter, QRect(inner.left(), y, inner.width(), metrics.subjectHeight), fonts.body, primary,
                  index.data(DraftsListModel::SubjectRole).toString());
    y += lineGap;

    y += drawLines(*painter, QRect(inner.left(), y, inner.width(), 0), fonts.caption, secondary,
                   index.data(DraftsListModel::PreviewRole).toString(), 2);

    const QString attachments = index.data(DraftsListModel::AttachmentsRole).toString();
    if (!attachments.isEmpty()) {
        y += lineGap;
        const int iconSize = metrics.captionHeight;
        PelmarIcons::icon(QStringLiteral("paperclip"))
            .paint(painter, QRect(inner.left(), y, iconSize, iconSize), Qt::AlignCenter, QIcon::Disabled);
        drawLine(*painter, QRect(inner.left() + iconSize + 4, y, inner.width() - iconSize - 4, iconSize), fonts.caption,
                 secondary, attachments);
    }
    painter->restore();
}

QSize DraftRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LocalRowFonts fonts = LocalRowFonts::from(option.font);
    const DraftCardMetrics metrics = DraftCardMetrics::from(fonts);
    const int width = option.widget ? option.widget->width() : 360;
    const int textWidth = width - 2 * (cardMarginH + padding);
    int height = metrics.toHeight + lineGap + metrics.subjectHeight + lineGap
                 + metrics.captionHeight
                       * previewLines(fonts.caption, index.data(DraftsListModel::PreviewRole).toString(), textWidth);
    if (!index.data(DraftsListModel::AttachmentsRole).toString().isEmpty())
        height += lineGap + metrics.captionHeight;
    return QSize(width, height + 2 * (padding + cardMarginV));
}

DraftsView::DraftsView(MailStore &store, QWidget *parent) : QWidget(parent), m_store(store), m_model(store)
{
    setObjectName(QStringLiteral("draftsView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *hintBox = new QWidget(this);
    auto *hintLayout = new QVBoxLayout(hintBox);
    hintLayout->setContentsMargins(12, 12, 12, 12);
    hintLayout->addWidget(new ContextualHintBanner(PelmarHint::drafts, store.defaults(), hintBox));
    column->addWidget(hintBox);

    m_content = new QStackedWidget(this);
    m_empty = new ContentUnavailableView(
        QStringLiteral("No Saved Drafts"), QStringLiteral("doc.text"),
        QStringLiteral("Choose Save Draft or press %1 while writing to keep an unfinished email here.")
            .arg(nativeShortcutText(QKeySequence(Qt::CTRL | Qt::Key_S))),
        m_content);
    m_empty->setObjectName(QStringLiteral("draftsEmpty"));
    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("draftsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setModel(&m_model);
    m_list->setItemDelegate(new DraftRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_content->addWidget(m_empty);
    m_content->addWidget(m_list);
    column->addWidget(m_content, 1);

    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) { open(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid())
            return;
        if (QMenu *menu = contextMenuForRow(index.row()))
            menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    connect(&m_model, &QAbstractItemModel::modelReset, this, &DraftsView::refresh);
    for (auto signal : {&MailStore::selectedAccountIDChanged, &MailStore::accountsChanged})
        connect(&store, signal, this, [this] { emit navigationTitleChanged(navigationTitle()); });

    // The relative dates keep counting while the list is on screen.
    m_ticker = new QTimer(this);
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, &m_model, &DraftsListModel::tick);
    refresh();
}

QString DraftsView::navigationTitle() const
{
    return DraftsListModel::navigationTitle(m_store);
}

QMenu *DraftsView::contextMenuForRow(int row)
{
    const std::optional<MailDraft> draft = m_model.draftAt(row);
    if (!draft)
        return nullptr;
    const MailDraft shown = *draft;
    return makeRowMenu(m_list, {
                                   {QStringLiteral("Open Draft"), false, [this, shown] { m_store.openDraft(shown); }},
                                   {},
                                   {QStringLiteral("Delete Draft"), true,
                                    [this, shown] {
                                        startTask([](MailStore &store, MailDraft draft) -> QCoro::Task<void> {
                                            auto deletion = store.deleteDraft(std::move(draft));
                                            co_await deletion;
                                        }(m_store, shown));
                                    }},
                               });
}

void DraftsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.tick();
    m_ticker->start();
}

void DraftsView::hideEvent(QHideEvent *event)
{
    m_ticker->stop();
    QWidget::hideEvent(event);
}

void DraftsView::refresh()
{
    m_content->setCurrentWidget(m_model.rows().isEmpty() ? static_cast<QWidget *>(m_empty)
                                                          : static_cast<QWidget *>(m_list));
}

void DraftsView::open(int row)
{
    if (const std::optional<MailDraft> draft = m_model.draftAt(row))
        m_store.openDraft(*draft);
}

} // namespace pelmar
