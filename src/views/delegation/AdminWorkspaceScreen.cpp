// Workspace screen widgets over the admin workspace model. The view keeps no mail state:
// it redraws from the store and the model on every change.
#include "views/delegation/AdminWorkspaceScreen.h"

#include "platform/Async.h"
#include "stores/delegation/AdminWorkspaceStore.h"
#include "views/delegation/AdminMessageListModel.h"
#include "views/delegation/AdminMessageReader.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarIcons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {
// Plain text format shows a name or address holding markup characters literally. The scale
// multiplies the default size: 0.85 turns 10 points into 8.5.
QLabel *plainLabel(const QString &text, QWidget *parent, qreal scale = 1.0, QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// Joins the action's service text with a fixed ending, so reply gives "replyActionButton".
QString actionObjectName(AdminWorkspaceModel::Action action)
{
    return AdminWorkspaceModel::actionValue(action) + QStringLiteral("ActionButton");
}

// A mailbox row: the address above its level, as one plain button.
QPushButton *mailboxRow(const AdminMailbox &mailbox, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    // The button has no text of its own, only labels laid over it, so assistive tools need the
    // address given here.
    button->setAccessibleName(mailbox.email);
    auto *column = new QVBoxLayout(button);
    column->setContentsMargins(8, 6, 8, 6);
    column->setSpacing(2);
    auto *address = plainLabel(mailbox.email, button);
    address->setWordWrap(false);
    address->setObjectName(QStringLiteral("mailboxRowEmail"));
    auto *level = plainLabel(AdminWorkspaceModel::levelTitle(mailbox.level), button, 0.85);
    level->setObjectName(QStringLiteral("mailboxRowLevel"));
    level->setForegroundRole(QPalette::PlaceholderText);
    // Lets clicks and hovering over the text reach the button beneath.
    for (QLabel *label : {address, level})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(address);
    column->addWidget(level);
    // A push button sizes itself by its own text and icon, not by a layout inside it, so the
    // height is set by hand. The 14 is the two margins of 6 plus the spacing of 2: labels 16 and
    // 13 high give 43.
    button->setMinimumHeight(address->sizeHint().height() + level->sizeHint().height() + 14);
    return button;
}
} // namespace

// Builds the widgets once and leaves them mostly empty; the refresh call at the end fills them in.
// The file worker is only handed on to the reader.
AdminWorkspaceScreen::AdminWorkspaceScreen(AdminWorkspaceModel &model, SerialWorker &fileWorker, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("adminWorkspaceScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Toolbar: Refresh, then the actions in their fixed order.
    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("adminWorkspaceToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_refresh = new QToolButton(toolbar);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setText(QStringLiteral("Refresh"));
    m_refresh->setIcon(PelmarIcons::icon(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addWidget(m_refresh);
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        // The state is asked again at the click, not taken from how the button was last drawn.
        if (m_model.canRefresh())
            startTask(m_model.refresh());
    });
    const QHash<AdminWorkspaceModel::Action, QString> symbols{
        {AdminWorkspaceModel::Action::reply, QStringLiteral("arrowshape.turn.up.left")},
        {AdminWorkspaceModel::Action::compose, QStringLiteral("square.and.pencil")},
        {AdminWorkspaceModel::Action::forward, QStringLiteral("arrowshape.turn.up.right")},
        {AdminWorkspaceModel::Action::markRead, QStringLiteral("envelope.open")},
        {AdminWorkspaceModel::Action::archive, QStringLiteral("archivebox")},
        {AdminWorkspaceModel::Action::trash, QStringLiteral("trash")},
    };
    // Buttons are made once, from the manageMail set, and refresh only shows or hides them. An
    // action missing from that set would have no button at any level.
    for (AdminWorkspaceModel::Action action : AdminWorkspaceModel::visibleActions(AdminMailboxAccess::manageMail)) {
        auto *button = new QToolButton(toolbar);
        button->setObjectName(actionObjectName(action));
        button->setText(AdminWorkspaceModel::actionTitle(action));
        button->setIcon(PelmarIcons::icon(symbols.value(action)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // A hidden widget in a toolbar needs its action hidden too.
        QAction *slot = toolbar->addWidget(button);
        // Kept on the button as a QObject pointer so refresh can find the action and cast it back.
        button->setProperty("toolbarAction", QVariant::fromValue(static_cast<QObject *>(slot)));
        m_actions.insert(action, button);
        // The action is captured by value because the loop variable changes with each button.
        connect(button, &QToolButton::clicked, this, [this, action] {
            if (!m_model.isActionEnabled(action))
                return;
            // Three ways on: writing actions open the composer, markRead and archive run at once,
            // and trash only raises the confirmation flag without sending anything.
            switch (action) {
            case AdminWorkspaceModel::Action::reply:
            case AdminWorkspaceModel::Action::compose:
            case AdminWorkspaceModel::Action::forward:
                m_model.beginCompose(AdminWorkspaceModel::actionValue(action));
                break;
            case AdminWorkspaceModel::Action::markRead:
            case AdminWorkspaceModel::Action::archive:
                startTask(m_model.perform(AdminWorkspaceModel::actionValue(action)));
                break;
            case AdminWorkspaceModel::Action::trash:
                m_model.setConfirmTrash(true);
                break;
            }
        });
    }
    outer->addWidget(toolbar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("adminWorkspaceSplit"));
    // Keeps a pane from being dragged shut, which would hide the sidebar or the list.
    split->setChildrenCollapsible(false);
    outer->addWidget(split, 1);

    // Sidebar.
    auto *sidebar = new QWidget(split);
    sidebar->setObjectName(QStringLiteral("adminSidebar"));
    sidebar->setMinimumWidth(230);
    auto *side = new QVBoxLayout(sidebar);
    side->setSpacing(12);
    m_owner = plainLabel(QString(), sidebar, 1.05, QFont::DemiBold);
    m_owner->setObjectName(QStringLiteral("adminOwnerTitle"));
    side->addWidget(m_owner);
    auto *accessRow = new QHBoxLayout;
    auto *shield = new QLabel(sidebar);
    shield->setPixmap(PelmarIcons::icon(QStringLiteral("person.badge.shield.checkmark")).pixmap(16, 16));
    accessRow->addWidget(shield);
    accessRow->addWidget(plainLabel(QStringLiteral("Admin access"), sidebar), 1);
    side->addLayout(accessRow);
    auto *only = plainLabel(QStringLiteral("Owner\u2019s accounts only"), sidebar, 0.85);
    only->setForegroundRole(QPalette::PlaceholderText);
    side->addWidget(only);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(plainLabel(QStringLiteral("Folder"), sidebar));
    m_folder = new QComboBox(sidebar);
    m_folder->setObjectName(QStringLiteral("folderPicker"));
    // Each entry carries the folder's service value as its data. The choice below sends that
    // value, and refresh uses it to find the entry again.
    for (const AdminWorkspaceModel::Folder &folder : AdminWorkspaceModel::folders())
        m_folder->addItem(folder.title, folder.value);
    folderRow->addWidget(m_folder, 1);
    side->addLayout(folderRow);
    // The activated signal comes only from a choice by the user, so the index set in refresh
    // doesn't return here as a folder change.
    connect(m_folder, &QComboBox::activated, this,
            [this](int index) { m_model.chooseFolder(m_folder->itemData(index).toString()); });
    auto *mailboxScroll = new QScrollArea(sidebar);
    mailboxScroll->setObjectName(QStringLiteral("mailboxList"));
    mailboxScroll->setWidgetResizable(true);
    mailboxScroll->setFrameShape(QFrame::NoFrame);
    auto *mailboxHolder = new QWidget(mailboxScroll);
    m_mailboxBox = new QVBoxLayout(mailboxHolder);
    m_mailboxBox->setContentsMargins(0, 0, 0, 0);
    m_mailboxBox->setSpacing(2);
    // The stretch stays last and pushes the rows to the top; rebuildMailboxes inserts in front of
    // it.
    m_mailboxBox->addStretch();
    mailboxScroll->setWidget(mailboxHolder);
    side->addWidget(mailboxScroll, 1);
    auto *signOut = new QPushButton(QStringLiteral("Sign Out"), sidebar);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    // The screen only passes the request on and doesn't sign out by itself.
    connect(signOut, &QPushButton::clicked, this, &AdminWorkspaceScreen::signOutRequested);
    side->addWidget(signOut, 0, Qt::AlignLeft);

    // Message list.
    m_listStack = new QStackedWidget(split);
    m_listStack->setMinimumWidth(250);
    auto *listPane = new QWidget(m_listStack);
    auto *listBox = new QVBoxLayout(listPane);
    listBox->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(listPane);
    m_list->setObjectName(QStringLiteral("adminMessageList"));
    m_listModel = new AdminMessageListModel(m_model.store(), m_list);
    m_list->setModel(m_listModel);
    // A view doesn't take ownership of its delegate, so the list is given as its parent to have it
    // deleted along.
    m_list->setItemDelegate(new AdminMessageRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    listBox->addWidget(m_list, 1);
    m_loadMore = new QPushButton(QStringLiteral("Load More"), listPane);
    m_loadMore->setObjectName(QStringLiteral("loadMoreButton"));
    listBox->addWidget(m_loadMore, 0, Qt::AlignHCenter);
    connect(m_loadMore, &QPushButton::clicked, this, [this] {
        if (m_model.canLoadMore())
            startTask(m_model.loadMore());
    });
    // The order matters: this page is index 0 and the placeholder added next is index 1, the
    // numbers refresh switches between.
    m_listStack->addWidget(listPane);
    auto *empty = new ContentUnavailableView(QStringLiteral("You\u2019re signed in \u2014 no shared mailboxes yet"),
                                             QStringLiteral("checkmark.circle"),
                                             QStringLiteral("The owner has not connected any mailboxes available to this admin."),
                                             m_listStack);
    empty->setObjectName(QStringLiteral("noMailboxesPlaceholder"));
    m_listStack->addWidget(empty);
    // Must come after setModel, which gives the view a new selection model; a connection made
    // earlier would be on the wrong object.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // Changes made by syncListSelection itself must not be written back to the model.
        if (m_syncingSelection)
            return;
        m_model.setSelectedMessageID(current.isValid() ? std::optional(current.data(AdminMessageListModel::idRole).toString())
                                                       : std::nullopt);
    });
    // A reset drops the list's current row, so it is set again from the model's id. Connected
    // after setModel, this runs once the view has handled the reset.
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &AdminWorkspaceScreen::syncListSelection);

    // Reader.
    m_reader = new AdminMessageReader(m_model, fileWorker, split);

    split->addWidget(sidebar);
    split->addWidget(m_listStack);
    split->addWidget(m_reader);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 0);
    // Only the reader has a stretch factor, so it takes the extra width when the window grows.
    split->setStretchFactor(2, 1);
    // These act as proportions when the splitter isn't 1240 wide.
    split->setSizes({280, 330, 630});

    // The signal doesn't say what changed, so refresh recomputes the whole screen. The direct call
    // below draws the first state.
    connect(&m_model, &AdminWorkspaceModel::changed, this, &AdminWorkspaceScreen::refresh);
    refresh();
}

void AdminWorkspaceScreen::rebuildMailboxes()
{
    const AdminWorkspaceStore &store = m_model.store();
    const QList<AdminMailbox> mailboxes = store.workspace() ? store.workspace()->mailboxes : QList<AdminMailbox>();
    // This runs on every change, so equal lists stop here. Otherwise the rows would be replaced
    // while the user points at or clicks them.
    if (mailboxes == m_shownMailboxes)
        return;
    m_shownMailboxes = mailboxes;
    for (const auto &[button, level] : std::as_const(m_mailboxButtons))
        button->deleteLater();
    m_mailboxButtons.clear();
    int index = 0;
    for (const AdminMailbox &mailbox : mailboxes) {
        QPushButton *button = mailboxRow(mailbox, m_mailboxBox->parentWidget());
        button->setObjectName(QStringLiteral("mailboxRow%1").arg(index));
        // A copy for the click handler, which outlives the list this loop runs over.
        const QString id = mailbox.id;
        connect(button, &QPushButton::clicked, this, [this, id] { startTask(m_model.chooseMailbox(id)); });
        // Old rows stay in the layout until they are really deleted. Inserting from index 0
        // upwards puts the new ones in front of them, in the workspace's order.
        m_mailboxBox->insertWidget(index, button);
        button->show();
        // The level is kept beside the button so refresh can enable it without looking up the
        // mailbox.
        m_mailboxButtons.append({button, mailbox.level});
        ++index;
    }
}

void AdminWorkspaceScreen::syncListSelection()
{
    // The list follows the model's selection; a reload that drops the message clears it
    // in the list only, as the selection keeps its id.
    m_syncingSelection = true;
    // Without the flag set above, clearing the list would report an invalid row and wipe the id
    // this line reads.
    const std::optional<QString> &id = m_model.selectedMessageID();
    // Minus one stands both for no selection and for an id the list doesn't hold; either way the
    // list shows nothing selected.
    const int row = id ? m_listModel->row(*id) : -1;
    if (row >= 0)
        m_list->selectionModel()->setCurrentIndex(m_listModel->index(row), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_syncingSelection = false;
}

void AdminWorkspaceScreen::refresh()
{
    const AdminWorkspaceStore &store = m_model.store();
    const bool busy = store.busy();
    // Without a workspace the title ends after the dash.
    m_owner->setText(QStringLiteral("Pelmar \u2014 ") + (store.workspace() ? store.workspace()->ownerName : QString()));
    // A folder value with no entry gives -1, which leaves the box with no choice shown.
    const int folderIndex = m_folder->findData(store.folder());
    if (folderIndex != m_folder->currentIndex())
        m_folder->setCurrentIndex(folderIndex);
    m_folder->setEnabled(m_model.canChangeFolder());
    // Must run before the lines below, which read the row buttons and the shown mailboxes it
    // updates.
    rebuildMailboxes();
    for (const auto &[button, level] : std::as_const(m_mailboxButtons))
        button->setEnabled(m_model.canChooseMailbox(level));
    // No workspace counts as no mailboxes here, so it shows the placeholder too.
    m_listStack->setCurrentIndex(m_shownMailboxes.isEmpty() ? 1 : 0);
    m_loadMore->setVisible(m_model.showsLoadMore());
    m_loadMore->setEnabled(m_model.canLoadMore());
    m_refresh->setEnabled(m_model.canRefresh());
    const QList<AdminWorkspaceModel::Action> visible = m_model.visibleActions();
    // Shown follows the access level, enabled also the busy state and the selection. With no
    // message selected, a visible reply button is greyed out while compose still works.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        const bool shown = visible.contains(it.key());
        if (auto *slot = qobject_cast<QAction *>(it.value()->property("toolbarAction").value<QObject *>()))
            slot->setVisible(shown);
        it.value()->setEnabled(m_model.isActionEnabled(it.key()));
    }
    // Runs on each refresh because a change may be a new selection with no list reset. It emits
    // nothing back to the model, so refresh doesn't call itself again.
    syncListSelection();
}

} // namespace pelmar
