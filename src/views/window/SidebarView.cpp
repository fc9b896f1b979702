/*
 * Builds the sidebar column from top to bottom: the row list, the tips box, the add-account button
 * and, once setFooter is called, a footer. Clicks and menu choices go to SidebarModel, which holds
 * requests such as the account to rename or the label to delete. Its requestsChanged signal runs
 * syncRequests, which has three sheets and one alert read the model again. Those four are built
 * alike from closures: one gives the pending request's id or nullopt, one builds the dialog and
 * one clears the request. The view keeps no copy of a request, so the model is the one place to
 * change it.
 */
#include "views/window/SidebarView.h"

#include "stores/MailStore.h"
#include "views/shell/Alerts.h"
#include "views/shell/ContextualHintBanner.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/WindowSheet.h"
#include "views/window/BoundAlert.h"
#include "views/window/NavigationRowDelegate.h"
#include "views/window/SidebarModel.h"

#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

// Lets the header name the member's type by a nested forward declaration, without including
// BoundAlert.h. It inherits the constructors and adds no behaviour.
class SidebarView::DeleteConfirmation : public BoundAlert
{
public:
    using BoundAlert::BoundAlert;
};

namespace {

// Appends to whatever the menu holds already and clears nothing. A separator becomes an action
// too, so in a menu that started empty an item's index in the list is also its index in
// menu->actions(); the constructor relies on that.
void fillMenu(QMenu *menu, const QList<SidebarMenuItem> &items)
{
    for (const SidebarMenuItem &item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.title);
        if (!item.symbol.isEmpty())
            action->setIcon(PelmarIcons::icon(item.symbol));
        action->setObjectName(buttonObjectName(item.title));
        // Copied out of the item because the slot runs after fillMenu has returned, when the
        // caller's list may be gone: the one in showContextMenu is a local, and popup() does not
        // block.
        const auto run = item.action;
        QObject::connect(action, &QAction::triggered, menu, [run] {
            // An item without an action is still listed; choosing it does nothing.
            if (run)
                run();
        });
    }
}

// A section title drawn like the list's own headers (caption size, bold, secondary colour)
// for the section that sits below the list. It keeps no font of its own, so it follows the
// window's text size.
class SectionHeader : public QLabel
{
public:
    SectionHeader(const QString &title, QWidget *parent) : QLabel(title, parent) { setTextFormat(Qt::PlainText); }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(captionFont());
        return {metrics.horizontalAdvance(text()) + 2 * inset, metrics.height() + 8};
    }
    // No minimum width, so a long title cannot keep the column wide; paintEvent elides it instead.
    // The full height stays, or the text would be cut off.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(captionFont());
        painter.setPen(PelmarTheme::withOpacity(palette().color(QPalette::WindowText), 0.6));
        const QRect box = rect().adjusted(inset, 0, -inset, -2);
        // fontMetrics() measures the caption font only because setFont came first; with the wrong
        // font the title would be elided too early or too late.
        painter.drawText(box, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }

private:
    // Lines the title up with the list's own headers above it.
    static constexpr int inset = 2;

    // Worked out anew on each call from the inherited font, so there is nothing to refresh when
    // that changes: 13 pt gives 11.05 pt. A font sized in pixels reports a point size of -1, and
    // then a fixed 9 pt is used.
    QFont captionFont() const
    {
        QFont caption = font();
        caption.setPointSizeF(caption.pointSizeF() > 0 ? caption.pointSizeF() * 0.85 : 9);
        caption.setBold(true);
        return caption;
    }
};

} // namespace

// Widgets join the column in the order they appear, and only the list stretches. An empty
// `accountSetup` is allowed: the menu items that need the form are disabled and the set-up sheet
// is given no dialog. requestsChanged is connected last, when the four presenters that
// syncRequests uses exist.
SidebarView::SidebarView(MailStore &store, AccountSetupFactory accountSetup, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("sidebar"));
    m_model = new SidebarModel(store, this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NavigationRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Qt's own selection stays off; a click only hands its row to the model's activate().
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setContentsMargins(6, 6, 6, 6);
    column->addWidget(m_list, 1);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { m_model->activate(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);

    auto *tips = new ContextualHintBanner({PelmarHint::accounts, PelmarHint::mailboxes}, store.defaults(), this);
    tips->setObjectName(QStringLiteral("sidebarTips"));
    m_tips = tips;
    auto *tipsBox = new QWidget(this);
    auto *tipsLayout = new QVBoxLayout(tipsBox);
    tipsLayout->setContentsMargins(8, 6, 8, 8);
    auto *tipsHeader = new SectionHeader(QStringLiteral("Tips"), tipsBox);
    tipsHeader->setObjectName(QStringLiteral("sidebarTipsHeader"));
    tipsLayout->addWidget(tipsHeader);
    tipsLayout->addWidget(tips);
    column->addWidget(tipsBox);
    // Hides the whole box, header included, while there are no accounts. The direct call below
    // sets the first state, as the signal reports only later changes.
    auto updateTips = [this, tipsBox] { tipsBox->setVisible(!m_store.accounts().isEmpty()); };
    connect(&store, &MailStore::accountsChanged, tipsBox, updateTips);
    updateTips();

    m_addAccount = new QToolButton;
    m_addAccount->setObjectName(QStringLiteral("addAccountButton"));
    m_addAccount->setText(QStringLiteral("Add Email Account"));
    m_addAccount->setIcon(PelmarIcons::icon(QStringLiteral("plus")));
    m_addAccount->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addAccount->setPopupMode(QToolButton::InstantPopup);
    m_addAccount->setAutoRaise(true);
    m_addAccount->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *menu = new QMenu(m_addAccount);
    menu->setObjectName(QStringLiteral("addAccountMenu"));
    fillMenu(menu, m_model->addAccountMenu());
    // Yahoo and other IMAP accounts are added in the set-up form; without one the items wait.
    const QList<QAction *> items = menu->actions();
    // Entries 0 and 1 stay enabled and the rest are disabled: of five, that is 2, 3 and 4.
    // Separators count, so changing the order in addAccountMenu() changes which entries this
    // reaches. With a factory the loop makes no pass.
    for (int i = 2; i < items.size() && !accountSetup; ++i)
        items[i]->setEnabled(false);
    m_addAccount->setMenu(menu);
    auto *addBox = new QWidget(this);
    auto *addLayout = new QVBoxLayout(addBox);
    addLayout->setContentsMargins(12, 12, 12, 12);
    addLayout->addWidget(pelmarGlass(m_addAccount, 12, true));
    column->addWidget(addBox);
    auto updateAdd = [this] { m_addAccount->setEnabled(!m_store.isAddingAccount()); };
    connect(&store, &MailStore::isAddingAccountChanged, m_addAccount, updateAdd);
    updateAdd();

    // The closures below outlive this constructor. They copy the model pointer, and `&store`
    // refers to the caller's MailStore, which therefore has to outlive the view.
    SidebarModel *model = m_model;
    m_renameSheet = new WindowSheet(
        this,
        [model]() -> std::optional<QString> {
            if (!model->accountToRename())
                return std::nullopt;
            return model->accountToRename()->id;
        },
        [model, &store](QWidget *anchor) -> QDialog * {
            // Dereferences the request unchecked, so this may run only while the id closure above
            // gives a value. The label, set-up and delete builders have the same precondition.
            return new AccountRenameSheet(store, *model->accountToRename(), anchor);
        },
        [model] { model->setAccountToRename(std::nullopt); });
    m_labelSheet = new WindowSheet(
        this,
        [model]() -> std::optional<QString> {
            if (!model->labelEditor())
                return std::nullopt;
            // Either `create` or `rename-` with the label's id, so moving from one label to
            // another, or from renaming to creating, gives a different id.
            return model->labelEditor()->id();
        },
        [model, &store](QWidget *anchor) -> QDialog * {
            return new LabelEditorSheet(store, *model->labelEditor(), anchor);
        },
        [model] { model->setLabelEditor(std::nullopt); });
    m_setupSheet = new WindowSheet(
        this,
        [model]() -> std::optional<QString> {
            if (!model->accountSetup())
                return std::nullopt;
            return model->accountSetup()->id();
        },
        [model, &store, accountSetup](QWidget *anchor) -> QDialog * {
            if (!accountSetup)
                return nullptr;
            // The nullopt stands for the existing account id: a form opened from here sets up a
            // new account and edits none.
            return accountSetup(store, model->accountSetup()->provider, std::nullopt, anchor);
        },
        [model] { model->setAccountSetup(std::nullopt); });
    m_deleteConfirmation = new DeleteConfirmation(
        this,
        [model]() -> std::optional<QString> {
            if (!model->labelToDelete())
                return std::nullopt;
            return model->labelToDelete()->id;
        },
        [model](QWidget *anchor) {
            // Copied so that the delete button acts on the label named in the alert, even if the
            // model's request has been changed or cleared by then.
            const GmailLabel label = *model->labelToDelete();
            const QString name = label.name;
            return showAlert(anchor, QStringLiteral("Delete Gmail label?"),
                             QStringLiteral("Messages will remain in Gmail, but the label will be removed from every "
                                            "message."),
                             {{QStringLiteral("Delete \u201C%1\u201D").arg(name), AlertButton::Role::destructive,
                               [model, label] { model->confirmLabelDeletion(label); }, QStringLiteral("deleteLabelButton")},
                              {QStringLiteral("Cancel"), AlertButton::Role::cancel,
                               [model] { model->setLabelToDelete(std::nullopt); }, {}}});
        },
        [model] { model->setLabelToDelete(std::nullopt); });
    connect(m_model, &SidebarModel::requestsChanged, this, &SidebarView::syncRequests);
}

SidebarView::~SidebarView() = default;

QMessageBox *SidebarView::deleteLabelConfirmation() const
{
    return m_deleteConfirmation->box();
}

// Null is ignored. Otherwise the footer gets a new box as its parent and so belongs to the column.
// The box has no top margin because the add-account box already leaves 12 below its button. A
// further call adds another box underneath and replaces nothing.
void SidebarView::setFooter(QWidget *footer)
{
    if (!footer)
        return;
    auto *box = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 0, 12, 12);
    footer->setParent(box);
    boxLayout->addWidget(footer);
    // The cast holds because the constructor installs a QVBoxLayout on this widget.
    static_cast<QVBoxLayout *>(layout())->addWidget(box);
}

// Takes no word of which request changed, so all four presenters check their own.
void SidebarView::syncRequests()
{
    m_renameSheet->sync();
    m_labelSheet->sync();
    m_setupSheet->sync();
    m_deleteConfirmation->sync();
}

void SidebarView::showContextMenu(const QPoint &position)
{
    // The list reports the position in viewport coordinates, which indexAt expects; the popup
    // below maps from the viewport for the same reason.
    const QModelIndex index = m_list->indexAt(position);
    if (!index.isValid())
        return;
    const QList<SidebarMenuItem> items = m_model->contextMenu(index.row());
    if (items.isEmpty())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sidebarContextMenu"));
    // popup() returns at once, so the menu has to live on after this method; it deletes itself
    // when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(menu, items);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

} // namespace pelmar
