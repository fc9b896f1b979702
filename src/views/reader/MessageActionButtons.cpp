// The reader's action bar.
#include "views/reader/MessageActionButtons.h"

#include "views/reader/MessageActionsState.h"
#include "views/shell/Shell.h"

#include "stores/MailStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QUndoStack>

namespace pelmar {

namespace {

// Keeps two copies of the action bar, a titled row and an icon-only row inside a scroll area, and
// shows the one that fits the width. Store signals and a changed message lead to refresh(), which
// relabels both rows from one MessageActionsState calculation, refills both More menus and ends in
// arrange(); a resize runs arrange() alone. Clicks and menu actions start work on the store, and
// permanent deletion goes through a confirmation first. Both rows and the scroll area must exist
// before the first refresh(), which dereferences them unchecked.
QToolButton *actionButton(QWidget *parent, const QString &objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The title is set even when only the icon is drawn, so an icon-only button still carries its
// text.
void label(QToolButton *button, const QString &title, const QString &symbol, bool showsTitle)
{
    button->setIcon(PelmarIcons::icon(symbol));
    button->setText(title);
    button->setToolButtonStyle(showsTitle ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

} // namespace

MessageActionButtons::MessageActionButtons(MailStore &store, const MailMessage &message, QWidget *parent)
    : QWidget(parent), m_store(store), m_message(message)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titled = buildRow(true, QString());
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("actionScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The symbol row keeps the size that adjustSize() gives it in refresh(). A resizable widget
    // would be fitted to the viewport instead of keeping its own width.
    m_scroll->setWidgetResizable(false);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The suffix keeps object names distinct between the rows: "replyButton" in the titled one,
    // "replyButtonSymbol" here.
    m_symbols = buildRow(false, QStringLiteral("Symbol"));
    m_scroll->setWidget(m_symbols.widget);
    layout->addWidget(m_titled.widget);
    layout->addWidget(m_scroll);
    layout->addStretch();
    // The braced list needs a single element type, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&MailStore::selectedMailboxChanged, &MailStore::isLoadingChanged, &MailStore::composeModeChanged})
        connect(&store, signal, this, &MessageActionButtons::refresh);
    refresh();
}

// Creates the widgets and connections of one row, leaving titles, icons and enabled states to
// refreshRow(). The Row holds plain pointers; Qt parentage owns the widgets, so copying a Row
// copies no buttons.
MessageActionButtons::Row MessageActionButtons::buildRow(bool showsTitles, const QString &suffix)
{
    Row row;
    row.widget = new QWidget(this);
    row.widget->setObjectName(showsTitles ? QStringLiteral("titledActions") : QStringLiteral("symbolActions"));
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto make = [&](const QString &name) {
        QToolButton *button = actionButton(row.widget, name + suffix);
        layout->addWidget(button);
        return button;
    };
    row.reply = make(QStringLiteral("replyButton"));
    row.replyAll = make(QStringLiteral("replyAllButton"));
    row.forward = make(QStringLiteral("forwardButton"));
    auto *divider = new QFrame(row.widget);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(18);
    layout->addWidget(divider);
    row.readState = make(QStringLiteral("readStateButton"));
    row.notSpam = make(QStringLiteral("notSpamButton"));
    row.notSpam->setToolTip(
        QStringLiteral("Move this message to Inbox and tell the email provider it is not spam"));
    row.archive = make(QStringLiteral("archiveButton"));
    row.trash = make(QStringLiteral("trashButton"));
    row.more = make(QStringLiteral("moreButton"));
    row.more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(row.more);
    menu->setObjectName(QStringLiteral("moreMenu") + suffix);
    row.more->setMenu(menu);
    // Refilled just before it opens, so its actions match the store at that moment even if no
    // refresh came before.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMoreMenu(menu); });

    // The handlers capture this rather than a message, so they read m_message at the click and
    // setMessage() has nothing to reconnect.
    connect(row.reply, &QToolButton::clicked, this, [this] { m_store.setComposeMode(ComposeMode::reply(m_message)); });
    connect(row.replyAll, &QToolButton::clicked, this,
            [this] { m_store.setComposeMode(ComposeMode::replyAll(m_message)); });
    connect(row.forward, &QToolButton::clicked, this,
            [this] { m_store.setComposeMode(ComposeMode::forward(m_message)); });
    // Branches on the same isUnread flag that chose the button's title: an unread message shows
    // "Mark Read" and is marked as read.
    connect(row.readState, &QToolButton::clicked, this, [this] {
        if (m_message.isUnread)
            startTask(m_store.markAsRead(m_message));
        else
            startTask(m_store.markAsUnread(m_message));
    });
    connect(row.notSpam, &QToolButton::clicked, this, [this] { startTask(m_store.restoreSelectedFromSpam()); });
    // The undo stack is looked up at the click, not while the row is being built inside the
    // constructor.
    connect(row.archive, &QToolButton::clicked, this,
            [this] { startTask(m_store.archiveSelectedMessage(undoStack())); });
    connect(row.trash, &QToolButton::clicked, this,
            [this] { startTask(m_store.deleteSelectedMessage(undoStack())); });
    return row;
}

// An equal message returns early, which spares the relabelling and leaves the current menu actions
// alive.
void MessageActionButtons::setMessage(const MailMessage &message)
{
    if (message == m_message)
        return;
    m_message = message;
    refresh();
}

// The order matters: titles and visibility change the rows' size hints, adjustSize() applies them,
// and arrange() compares them with the width. Filling the menus here as well gives moreMenu() its
// actions before a menu has ever been opened.
void MessageActionButtons::refresh()
{
    refreshRow(m_titled, true);
    refreshRow(m_symbols, false);
    fillMoreMenu(m_titled.more->menu());
    fillMoreMenu(m_symbols.more->menu());
    m_titled.widget->adjustSize();
    m_symbols.widget->adjustSize();
    arrange();
}

void MessageActionButtons::refreshRow(Row &row, bool showsTitles)
{
    const MessageActionsState state = MessageActionsState::make(
        m_store.selectedMailbox(), m_store.isLoading(), m_store.composeMode().has_value(), m_message);
    label(row.reply, QStringLiteral("Reply"), QStringLiteral("arrowshape.turn.up.left"), showsTitles);
    // Starts from the button's own palette so that only the text colour changes.
    QPalette tinted = row.reply->palette();
    tinted.setColor(QPalette::ButtonText, accentColor(this));
    row.reply->setPalette(tinted);
    label(row.replyAll, QStringLiteral("Reply All"), QStringLiteral("arrowshape.turn.up.left.2"), showsTitles);
    label(row.forward, QStringLiteral("Forward"), QStringLiteral("arrowshape.turn.up.right"), showsTitles);
    label(row.readState, state.readTitle, state.readSymbol, showsTitles);
    label(row.notSpam, QStringLiteral("Not Spam"), QStringLiteral("checkmark.shield"), showsTitles);
    // "Not Spam" and "Archive" take turns: exactly one is visible, chosen by showsNotSpam. Outside
    // the inbox and spam, Archive stays visible but disabled.
    row.notSpam->setVisible(state.showsNotSpam);
    row.notSpam->setEnabled(state.notSpamEnabled);
    label(row.archive, QStringLiteral("Archive"), QStringLiteral("archivebox"), showsTitles);
    row.archive->setVisible(!state.showsNotSpam);
    row.archive->setEnabled(state.archiveEnabled);
    label(row.trash, QStringLiteral("Trash"), QStringLiteral("trash"), showsTitles);
    row.trash->setEnabled(state.trashEnabled);
    label(row.more, QStringLiteral("More"), QStringLiteral("ellipsis.circle"), showsTitles);
    row.more->setEnabled(state.moreEnabled);
}

void MessageActionButtons::fillMoreMenu(QMenu *menu)
{
    // clear() deletes the actions the menu owns, and their connections go with them, so repeated
    // filling neither piles up entries nor triggers a command twice. Pointers to earlier actions
    // are dead after this.
    menu->clear();
    const MessageActionsState state = MessageActionsState::make(
        m_store.selectedMailbox(), m_store.isLoading(), m_store.composeMode().has_value(), m_message);
    QAction *recover = menu->addAction(QStringLiteral("Recover as Draft"));
    recover->setObjectName(QStringLiteral("recoverAsDraftAction"));
    recover->setEnabled(state.recoverEnabled);
    connect(recover, &QAction::triggered, this, [this] { startTask(m_store.recoverAsDraft(m_message)); });
    menu->addSeparator();
    QAction *star = menu->addAction(PelmarIcons::icon(state.starSymbol), state.starTitle);
    star->setObjectName(QStringLiteral("starAction"));
    connect(star, &QAction::triggered, this,
            [this] { startTask(m_store.toggleStar(std::optional<MailMessage>(m_message))); });
    menu->addSeparator();
    // Only the ending varies by mailbox: spam gets "Not Spam", trash gets restore and permanent
    // deletion, and the rest, such as the inbox, get "Move to Trash".
    switch (state.menuTail) {
    case MessageActionsState::MenuTail::notSpam: {
        QAction *notSpam = menu->addAction(PelmarIcons::icon(QStringLiteral("checkmark.shield")), QStringLiteral("Not Spam"));
        notSpam->setObjectName(QStringLiteral("notSpamAction"));
        connect(notSpam, &QAction::triggered, this, [this] { startTask(m_store.restoreSelectedFromSpam()); });
        break;
    }
    case MessageActionsState::MenuTail::trash: {
        QAction *restore = menu->addAction(PelmarIcons::icon(QStringLiteral("arrow.uturn.backward")),
                                           QStringLiteral("Restore from Trash"));
        restore->setObjectName(QStringLiteral("restoreFromTrashAction"));
        connect(restore, &QAction::triggered, this, [this] { startTask(m_store.restoreSelectedFromTrash()); });
        QAction *erase = menu->addAction(PelmarIcons::icon(QStringLiteral("trash.slash")),
                                         QStringLiteral("Delete Permanently"));
        erase->setObjectName(QStringLiteral("deletePermanentlyAction"));
        // Unlike its neighbours this starts no task itself; the store is called only from the
        // confirmation's destructive button.
        connect(erase, &QAction::triggered, this, &MessageActionButtons::confirmPermanentDelete);
        break;
    }
    case MessageActionsState::MenuTail::moveToTrash: {
        QAction *trash = menu->addAction(PelmarIcons::icon(QStringLiteral("trash")), QStringLiteral("Move to Trash"));
        trash->setObjectName(QStringLiteral("moveToTrashAction"));
        connect(trash, &QAction::triggered, this,
                [this] { startTask(m_store.deleteSelectedMessage(undoStack())); });
        break;
    }
    }
}

// The symbols and scrolling arrangements share the icon-only row, so both answer with its menu.
QMenu *MessageActionButtons::moreMenu() const
{
    return (m_arrangement == Arrangement::titled ? m_titled.more : m_symbols.more)->menu();
}

void MessageActionButtons::confirmPermanentDelete()
{
    // One confirmation at a time: a second request while the box is up is ignored.
    if (m_confirmation)
        return;
    // The destructive handler captures the store and not this bar, so it uses none of the bar's
    // members. The store has to outlive the box.
    m_confirmation = showAlert(this, QStringLiteral("Delete permanently?"), QStringLiteral("This cannot be undone."),
                               {{QStringLiteral("Delete Permanently"), AlertButton::Role::destructive,
                                 [store = &m_store] { startTask(store->permanentlyDeleteSelected()); }},
                                {QStringLiteral("Cancel"), AlertButton::Role::cancel, {}}});
    // Answered or dismissed, the confirmation is over at once, whenever the box goes.
    connect(m_confirmation, &QDialog::finished, this, [this] { m_confirmation = nullptr; });
}

QUndoStack *MessageActionButtons::undoStack() const { return environmentObject<QUndoStack>(this); }

// Asks for the titled row's size whatever is shown now. Reporting the visible row instead would
// let a layout keep the bar narrow after it had once switched to symbols.
QSize MessageActionButtons::sizeHint() const
{
    return {m_titled.widget->sizeHint().width(), m_titled.widget->sizeHint().height()};
}

// A minimum width of 0 lets a layout squeeze the bar below the icon row, which is what makes the
// scrolling arrangement reachable. The height grows by the scroll bar only in that arrangement.
QSize MessageActionButtons::minimumSizeHint() const
{
    const int scrollBar = m_scroll->horizontalScrollBar()->sizeHint().height();
    return {0, m_symbols.widget->sizeHint().height() + (m_arrangement == Arrangement::scrolling ? scrollBar : 0)};
}

void MessageActionButtons::arrange()
{
    const int available = width();
    // Picks the first form that fits, an exact fit included. With a titled row of 600 and a symbol
    // row of 300, a width of 640 gives titled, 400 gives symbols and 200 gives scrolling. A hidden
    // row still reports its size hint, so titles return when the bar widens.
    const Arrangement next = m_titled.widget->sizeHint().width() <= available    ? Arrangement::titled
                             : m_symbols.widget->sizeHint().width() <= available ? Arrangement::symbols
                                                                                 : Arrangement::scrolling;
    // Stored before updateGeometry() below, because minimumSizeHint() reads it when the parent
    // layout asks again.
    m_arrangement = next;
    m_titled.widget->setVisible(next == Arrangement::titled);
    m_scroll->setVisible(next != Arrangement::titled);
    m_scroll->setHorizontalScrollBarPolicy(next == Arrangement::scrolling ? Qt::ScrollBarAlwaysOn
                                                                          : Qt::ScrollBarAlwaysOff);
    const int scrollBar = next == Arrangement::scrolling ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    // Room for the scroll bar is added to the row's height, so the bar does not cover the icons: a
    // row of 30 with a scroll bar of 14 gives 44.
    m_scroll->setFixedHeight(m_symbols.widget->sizeHint().height() + scrollBar);
    updateGeometry();
}

void MessageActionButtons::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

} // namespace pelmar
