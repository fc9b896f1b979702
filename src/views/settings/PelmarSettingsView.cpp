// Settings panes and the pane each one is made with. Plugging in a pane is a change of its
// own factory file; this table only says which factory fills which place in the list.
#include "views/settings/PelmarSettingsView.h"

#include "stores/MailStore.h"
#include "views/settings/AppearanceSettingsView.h"
#include "views/settings/HelpSettingsView.h"
#include "views/settings/SendingSettingsView.h"
#include "views/settings/SettingsAIPane.h"
#include "views/settings/SettingsAccountPane.h"
#include "views/settings/SettingsAutomationPane.h"
#include "views/settings/SettingsSignaturesPane.h"
#include "views/settings/SettingsSupportPane.h"
#include "views/settings/UpdatesSettingsView.h"
#include "views/shell/PelmarIcons.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace pelmar {

namespace {
constexpr int listIconSize = 16;
// Room around an entry's icon and title inside its row.
constexpr int rowPadding = 6;

// Pane entries with room around them. The padding is added here rather than by a style
// sheet, which would fix the list's palette and leave the selection out of the accent colour.
class PaneEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * rowPadding, 2 * rowPadding);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem inset = option;
        inset.rect = option.rect.adjusted(rowPadding / 2, 0, -rowPadding / 2, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
};
} // namespace

PelmarSettingsView::PelmarSettingsView(SettingsPaneContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    setObjectName(QStringLiteral("pelmarSettingsView"));
    setFixedSize(fixedWidth, fixedHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Nine titles never fit across the fixed width as tabs (least of all at a large text
    // size), so the panes are listed down the side, every one a single click away.
    m_paneList = new QListWidget(this);
    m_paneList->setObjectName(QStringLiteral("settingsPaneList"));
    m_paneList->setFrameShape(QFrame::NoFrame);
    m_paneList->setIconSize(QSize(listIconSize, listIconSize));
    m_paneList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_paneList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_paneList->setTextElideMode(Qt::ElideNone);
    m_paneList->setUniformItemSizes(true);
    m_paneList->setSpacing(1);
    m_paneList->setItemDelegate(new PaneEntryDelegate(m_paneList));
    m_paneList->setAutoFillBackground(false);
    m_paneList->viewport()->setAutoFillBackground(false);
    row->addWidget(m_paneList);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);

    m_panes = new QStackedWidget(this);
    m_panes->setObjectName(QStringLiteral("settingsPanes"));
    row->addWidget(m_panes, 1);

    for (SettingsTab tab : SettingsTabs::allCases()) {
        new QListWidgetItem(PelmarIcons::icon(SettingsTabs::symbol(tab)), SettingsTabs::title(tab), m_paneList);
        m_panes->addWidget(makePane(tab));
    }
    connect(m_paneList, &QListWidget::currentRowChanged, m_panes, [this](int row) {
        if (row >= 0)
            m_panes->setCurrentIndex(row);
    });
    // The Account pane is updated in place, never rebuilt: it may hold a draft.
    connect(&m_context.store, &MailStore::accountsChanged, m_accountPane,
            [this] { m_accountPane->setAccounts(m_context.store.accounts()); });
    setCurrentIndex(0);
    fitPaneList();
}

QWidget *PelmarSettingsView::makePane(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::account:
        m_accountPane = makeSettingsAccountPane(m_context, this);
        return m_accountPane;
    case SettingsTab::appearance:
        return new AppearanceSettingsView(m_context.appearance, m_context.defaults, this);
    case SettingsTab::hints:
        return new HelpSettingsView(m_context.onboarding, m_context.defaults, this);
    case SettingsTab::signatures:
        return makeSettingsSignaturesPane(m_context, this);
    case SettingsTab::sending:
        return new SendingSettingsView(m_context, this);
    case SettingsTab::automation:
        return makeSettingsAutomationPane(m_context, this);
    case SettingsTab::ai:
        return makeSettingsAIPane(m_context, this);
    case SettingsTab::updates:
        return new UpdatesSettingsView(m_context, this);
    case SettingsTab::support:
        return makeSettingsSupportPane(m_context, this);
    }
    return new QWidget(this);
}

void PelmarSettingsView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitPaneList();
}

void PelmarSettingsView::fitPaneList()
{
    if (!m_paneList)
        return;
    const int widest = m_paneList->sizeHintForColumn(0);
    m_paneList->setFixedWidth(widest + 2 * m_paneList->frameWidth() + 2 * m_paneList->spacing() + rowPadding);
}

void PelmarSettingsView::selectTab(SettingsTab tab)
{
    setCurrentIndex(SettingsTabs::index(tab));
}

SettingsTab PelmarSettingsView::currentTab() const
{
    const int index = currentIndex();
    return index >= 0 && index < SettingsTabs::allCases().size() ? SettingsTabs::allCases().at(index) : SettingsTab::account;
}

QWidget *PelmarSettingsView::pane(SettingsTab tab) const
{
    return m_panes->widget(SettingsTabs::index(tab));
}

int PelmarSettingsView::count() const
{
    return m_panes->count();
}

QString PelmarSettingsView::tabText(int index) const
{
    const QListWidgetItem *item = m_paneList->item(index);
    return item ? item->text() : QString();
}

int PelmarSettingsView::currentIndex() const
{
    return m_panes->currentIndex();
}

void PelmarSettingsView::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_panes->count())
        return;
    m_paneList->setCurrentRow(index);
    m_panes->setCurrentIndex(index);
}

} // namespace pelmar
