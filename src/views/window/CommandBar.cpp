/*
 * Builds the window's top bar with two copies of its action buttons, one with titles and one with
 * symbols only, and shows the copy that fits the width. Store signals lead to refresh(), which
 * derives one CommandBarState and applies it to both copies, then lets chooseForm() pick between
 * them. Clicks go either to the store as started tasks or to callbacks supplied by the host. The
 * More menu stands outside this cycle: it is rebuilt from the current state each time it opens.
 */
#include "views/window/CommandBar.h"

#include "platform/Async.h"
#include "stores/MailStore.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarWindowChrome.h"
#include "views/window/CommandBarState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// rowInset and itemSpacing shape the outer row and are summed again in chooseForm, so both uses
// must go through these constants.
constexpr int rowInset = 14;
constexpr int itemSpacing = 12;
constexpr int actionSpacing = 8;

// The object name is the given name plus "Button", the key that refresh() and control() search
// for. Both copies of the actions use the same names, so a search has to start from one copy and
// not from the bar.
QToolButton *commandButton(QWidget *parent, const QString &name, const QString &title, const QString &symbol,
                           const QString &help, bool titled)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name + QStringLiteral("Button"));
    button->setText(title);
    button->setIcon(PelmarIcons::icon(symbol));
    button->setToolTip(help);
    // The symbol form draws no text, so the title is also given to assistive technology.
    button->setAccessibleName(title);
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(titled ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// An empty symbol or object name is simply left unset. The handler keeps its own copy of run, so
// callers may pass temporary lambdas, and the connection ends with the menu or the action.
void addItem(QMenu *menu, const QString &title, const QString &symbol, bool enabled, std::function<void()> run,
             const QString &objectName = QString())
{
    QAction *action = menu->addAction(title);
    if (!symbol.isEmpty())
        action->setIcon(PelmarIcons::icon(symbol));
    action->setEnabled(enabled);
    if (!objectName.isEmpty())
        action->setObjectName(objectName);
    QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
}

} // namespace

// m_host has to be in place before the body runs, because buildActions reads its undo stack and
// its settings callback while creating the buttons. The store is held by reference and used by
// every refresh.
CommandBar::CommandBar(MailStore &store, Host host, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_host(std::move(host))
{
    setObjectName(QStringLiteral("commandBar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    // The bar may be narrower than its titled form: it then shows the symbols.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->setContentsMargins(rowInset, 0, rowInset, 0);
    row->setSpacing(itemSpacing);

    auto *minimize = new PelmarMinimizeButton(this);
    minimize->setFixedSize(86, 28);
    row->addWidget(minimize, 0, Qt::AlignVCenter);
    m_fixed[0] = minimize;

    auto *brand = new PelmarWindowDragRegion(this);
    brand->setObjectName(QStringLiteral("brandBlock"));
    auto *brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(9);
    auto *icon = new QLabel(brand);
    icon->setPixmap(PelmarIcons::applicationIcon().pixmap(32, 32));
    icon->setFixedSize(32, 32);
    brandRow->addWidget(icon);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto *title = new QLabel(QStringLiteral("Pelmar"), brand);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    titles->addWidget(title);
    m_context = new QLabel(brand);
    m_context->setObjectName(QStringLiteral("commandBarContext"));
    m_context->setTextFormat(Qt::PlainText);
    QFont caption = m_context->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_context->setFont(caption);
    m_context->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_context);
    brandRow->addLayout(titles);
    // Fixed in width, so spare room goes to the filler and the block stays at its size hint, which
    // chooseForm counts as taken.
    brand->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(brand, 0, Qt::AlignVCenter);
    m_fixed[1] = brand;

    // Takes the spare width and so pushes the actions to the right edge. It also fills the bar's
    // height, so the whole gap belongs to the drag region.
    auto *filler = new PelmarWindowDragRegion(this);
    filler->setObjectName(QStringLiteral("commandBarFiller"));
    filler->setMinimumWidth(8);
    filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(filler, 1);

    // Both forms exist from the start, and switching only swaps their visibility. The titled one
    // can be measured while hidden, which chooseForm relies on.
    m_titled = buildActions(true);
    m_symbols = buildActions(false);
    row->addWidget(m_titled, 0, Qt::AlignVCenter);
    row->addWidget(m_symbols, 0, Qt::AlignVCenter);
    m_symbols->hide();

    // The braces deduce a single pointer type, so a signal can join this list only if its
    // signature matches the others. These signals refresh the bar directly, without waiting for
    // the event loop.
    for (auto signal : {&MailStore::selectedMessageIDChanged, &MailStore::selectedMailboxChanged,
                        &MailStore::isLoadingChanged, &MailStore::accountsChanged,
                        &MailStore::selectedAccountIDChanged, &MailStore::loadingMailboxKeysChanged,
                        &MailStore::selectedSendingIdentityChanged, &MailStore::isUnifiedInboxSelectedChanged,
                        &MailStore::selectedUserLabelIDChanged, &MailStore::selectedUserLabelNameChanged})
        connect(&store, signal, this, &CommandBar::refresh);
    // Opening a message marks each message of its conversation read, one list change
    // apiece, and the bar's look at the selected message after a list change is a pass over
    // every row: list changes are read once, after the announcements.
    for (auto signal : {&MailStore::messagesByAccountChanged, &MailStore::messagesByMailboxKeyChanged,
                        &MailStore::searchResultsChanged})
        connect(&store, signal, this, [this] {
            // A pass is already queued and will read the final lists, so 20 announcements in a row
            // cost one refresh instead of 20.
            if (m_refreshPending)
                return;
            m_refreshPending = true;
            // Queued on the bar itself: the call runs once control returns to the event loop, and
            // Qt drops it if the bar is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Reset before refreshing, so a list change announced during the refresh
                    // queues another pass instead of being lost.
                    m_refreshPending = false;
                    refresh();
                },
                Qt::QueuedConnection);
        });
    // Sets the first state. Both action rows and the context label must exist by now, as refresh()
    // uses them unchecked.
    refresh();
}

// Called once for each form. The sidebar toggle is a symbol in both; the other buttons follow the
// titles argument.
QWidget *CommandBar::buildActions(bool titles)
{
    auto *box = new QWidget(this);
    box->setObjectName(titles ? QStringLiteral("titledActions") : QStringLiteral("symbolActions"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(actionSpacing);
    // The click handlers hold a guarded pointer, so a click after the store is gone does nothing.
    QPointer<MailStore> store(&m_store);
    // Read once, while the buttons are built, and captured as a plain pointer: the host must set
    // it beforehand and keep the stack alive as long as the bar.
    QUndoStack *undo = m_host.undoStack;

    QToolButton *sidebar = commandButton(box, QStringLiteral("sidebar"), QStringLiteral("Sidebar"),
                                         QStringLiteral("sidebar.left"), QString(), false);
    // The sidebar's visibility belongs to the host, and none of the connected store signals
    // reports it, so the handler refreshes the bar itself to update the help text.
    connect(sidebar, &QToolButton::clicked, this, [this] {
        if (m_host.toggleSidebar)
            m_host.toggleSidebar();
        refresh();
    });
    row->addWidget(sidebar);

    QToolButton *refreshButton = commandButton(box, QStringLiteral("refresh"), QStringLiteral("Refresh"),
                                               QStringLiteral("arrow.clockwise"),
                                               QStringLiteral("Refresh this mailbox"), titles);
    connect(refreshButton, &QToolButton::clicked, this, [store] {
        if (store)
            startTask(store->refreshSelectedAccount());
    });
    row->addWidget(refreshButton);

    // Shares its place with Archive: refresh() shows exactly one of the two, depending on
    // showsNotSpam.
    QToolButton *notSpam = commandButton(
        box, QStringLiteral("notSpam"), QStringLiteral("Not Spam"), QStringLiteral("checkmark.shield"),
        QStringLiteral("Move the selected message to Inbox and tell the email provider it is not spam"), titles);
    connect(notSpam, &QToolButton::clicked, this, [store] {
        if (store)
            startTask(store->restoreSelectedFromSpam());
    });
    row->addWidget(notSpam);
    QToolButton *archive = commandButton(box, QStringLiteral("archive"), QStringLiteral("Archive"),
                                         QStringLiteral("archivebox"),
                                         QStringLiteral("Archive the selected message"), titles);
    connect(archive, &QToolButton::clicked, this, [store, undo] {
        if (store)
            startTask(store->archiveSelectedMessage(undo));
    });
    row->addWidget(archive);

    QToolButton *more = commandButton(box, QStringLiteral("more"), QStringLiteral("More"),
                                      QStringLiteral("ellipsis.circle"),
                                      QStringLiteral("Reply, forward, or move the selected message to Trash"), titles);
    // The button has no action of its own, so a press opens the menu straight away.
    more->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("moreMenu"));
    // Filled on opening, so the entries match the selection at that moment and refresh() need not
    // keep the menu up to date.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillMoreMenu(menu); });
    more->setMenu(menu);
    row->addWidget(more);

    QToolButton *center = commandButton(box, QStringLiteral("commandCenter"), QStringLiteral("Command Center"),
                                        QStringLiteral("command"), QStringLiteral("Open Command Center (Ctrl+K)"),
                                        titles);
    connect(center, &QToolButton::clicked, this, [this] {
        if (m_host.showCommandCenter)
            m_host.showCommandCenter();
    });
    row->addWidget(center);

    QToolButton *settings = commandButton(box, QStringLiteral("settings"), QStringLiteral("Settings"),
                                          QStringLiteral("gearshape"), QStringLiteral("Open Pelmar Settings"), titles);
    // Decided once from whether the host supplied a callback; refresh() does not touch it again.
    settings->setEnabled(bool(m_host.openSettings));
    connect(settings, &QToolButton::clicked, this, [this] {
        if (m_host.openSettings)
            m_host.openSettings();
    });
    row->addWidget(settings);
    return box;
}

// Looks only in the form now in use, so the button returned for a name changes when the bar
// switches form. The result is null when no button has that name.
QAbstractButton *CommandBar::control(const QString &name) const
{
    QWidget *row = m_showsTitles ? m_titled : m_symbols;
    return row->findChild<QAbstractButton *>(name + QStringLiteral("Button"));
}

// The first match wins, from the most specific: a chosen sending identity gives its address even
// while the unified inbox is selected, then come the unified inbox and the account, and the
// mailbox name is the fallback.
QString CommandBar::contextText(MailStore &store)
{
    if (const auto &identity = store.selectedSendingIdentity())
        return identity->email;
    if (store.isUnifiedInboxSelected())
        return QStringLiteral("All Inboxes");
    if (const std::optional<MailAccount> account = store.selectedAccount())
        return account->displayName;
    return store.selectedMailboxDisplayName();
}

void CommandBar::refresh()
{
    // One snapshot serves both forms. The hidden one is kept current too, so chooseForm can swap
    // them without another update.
    const CommandBarState state = CommandBarState::from(m_store);
    m_context->setText(contextText(m_store));
    // A host that cannot report the sidebar's state is treated as showing it, so the toggle then
    // reads as "Hide".
    const bool sidebarVisible = !m_host.isSidebarVisible || m_host.isSidebarVisible();
    for (QWidget *row : {m_titled, m_symbols}) {
        // The result is used without a null check, so the names below must match those given in
        // buildActions.
        auto button = [row](const char *name) {
            return row->findChild<QToolButton *>(QString::fromLatin1(name) + QStringLiteral("Button"));
        };
        // Drawn as a symbol only, the toggle says what it does to the tool tip and to
        // assistive technology alike.
        const QString sidebarHelp =
            sidebarVisible ? QStringLiteral("Hide account sidebar") : QStringLiteral("Show account sidebar");
        button("sidebar")->setToolTip(sidebarHelp);
        button("sidebar")->setAccessibleName(sidebarHelp);
        button("refresh")->setEnabled(state.refreshEnabled);
        button("notSpam")->setVisible(state.showsNotSpam);
        button("notSpam")->setEnabled(state.notSpamEnabled);
        button("archive")->setVisible(!state.showsNotSpam);
        button("archive")->setEnabled(state.archiveEnabled);
    }
    // Comes last because showing Not Spam in place of Archive changes the titled row's size hint,
    // and a new context text changes the brand block's; either can tip the choice of form.
    chooseForm();
}

void CommandBar::fillMoreMenu(QMenu *menu)
{
    menu->clear();
    const CommandBarState s = CommandBarState::from(m_store);
    QPointer<MailStore> store(&m_store);
    QUndoStack *undo = m_host.undoStack;
    const bool has = s.hasSelectedMessage;
    // Turns a ComposeMode maker into a menu handler. The message is looked up when the entry is
    // chosen, not when the menu is filled; if none is selected by then, nothing happens.
    auto compose = [store](ComposeMode (*make)(const MailMessage &)) {
        return [store, make] {
            if (!store)
                return;
            if (const std::optional<MailMessage> message = store->selectedMessage())
                store->setComposeMode(make(*message));
        };
    };
    // Wraps a store operation that returns a task: the handler checks that the store still exists,
    // then runs the operation and starts its task.
    auto task = [store](auto operation) {
        return [store, operation] {
            if (store)
                startTask(operation(*store));
        };
    };

    addItem(menu, QStringLiteral("Reply"), QStringLiteral("arrowshape.turn.up.left"), has, compose(&ComposeMode::reply),
            QStringLiteral("replyItem"));
    addItem(menu, QStringLiteral("Reply All"), QStringLiteral("arrowshape.turn.up.left.2"), has,
            compose(&ComposeMode::replyAll), QStringLiteral("replyAllItem"));
    addItem(menu, QStringLiteral("Forward"), QStringLiteral("arrowshape.turn.up.right"), has,
            compose(&ComposeMode::forward), QStringLiteral("forwardItem"));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Mark as Unread"), QStringLiteral("envelope.badge"), has,
            task([](MailStore &st) { return st.markSelectedAsUnread(); }), QStringLiteral("markUnreadItem"));
    addItem(menu, s.starTitle, QStringLiteral("star"), has,
            task([](MailStore &st) { return st.toggleStar(std::nullopt); }), QStringLiteral("starItem"));

    QMenu *snooze = menu->addMenu(PelmarIcons::icon(QStringLiteral("clock")), QStringLiteral("Snooze"));
    snooze->setObjectName(QStringLiteral("snoozeMenu"));
    // Disabling the submenu's own action closes off the whole submenu, so the entries inside can
    // be added as enabled.
    snooze->menuAction()->setEnabled(s.snoozeEnabled);
    // The time is worked out from the store's clock when the entry is clicked, so a menu left open
    // for a while does not shorten the delay.
    auto snoozeAt = [store](std::function<Date(Date)> when) {
        return [store, when] {
            if (!store)
                return;
            const Date until = when(store->clock().now());
            startTask(store->snoozeSelected(until));
        };
    };
    // Three hours in seconds, 10800: chosen at 14:00, it gives 17:00. "Next Week" is likewise 7 x
    // 86400 = 604800 seconds on from the click, not the start of a calendar week.
    addItem(snooze, QStringLiteral("Later Today"), {}, true, snoozeAt([](Date now) { return now.addingSeconds(3 * 3600); }));
    addItem(snooze, QStringLiteral("Tomorrow Morning"), {}, true, snoozeAt(&nextMorning));
    addItem(snooze, QStringLiteral("Next Week"), {}, true, snoozeAt([](Date now) { return now.addingSeconds(7 * 86400); }));

    QMenu *remind = menu->addMenu(PelmarIcons::icon(QStringLiteral("bell")), QStringLiteral("Remind Me"));
    remind->setObjectName(QStringLiteral("remindMenu"));
    remind->menuAction()->setEnabled(has);
    // Works like snoozeAt, except that the store call is made directly and starts no task. The
    // offsets below equal the snooze ones, written out as totals.
    auto remindAt = [store](std::function<Date(Date)> when) {
        return [store, when] {
            if (store)
                store->remindAboutSelectedMessage(when(store->clock().now()));
        };
    };
    addItem(remind, QStringLiteral("Later Today"), {}, true, remindAt([](Date now) { return now.addingSeconds(10800); }));
    addItem(remind, QStringLiteral("Tomorrow Morning"), {}, true, remindAt(&nextMorning));
    addItem(remind, QStringLiteral("Next Week"), {}, true, remindAt([](Date now) { return now.addingSeconds(604800); }));

    QMenu *label = menu->addMenu(PelmarIcons::icon(QStringLiteral("tag")), QStringLiteral("Label"));
    label->setObjectName(QStringLiteral("labelMenu"));
    label->menuAction()->setEnabled(has);
    // A disabled line stands in when there are no names, so the submenu does not open empty. The
    // Move submenu does the same with its own list.
    if (s.labelNames.isEmpty()) {
        label->addAction(QStringLiteral("No common labels"))->setEnabled(false);
    } else {
        // The name is captured by value because the list belongs to the local state, which is gone
        // by the time an entry is clicked. The false is what sets this call apart from the one
        // under Move, which passes true.
        for (const QString &name : s.labelNames)
            addItem(label, name, {}, true,
                    task([name](MailStore &st) { return st.performLabelAction(name, false); }));
    }
    if (!s.appliedLabelNames.isEmpty()) {
        label->addSeparator();
        QMenu *removeMenu = label->addMenu(QStringLiteral("Remove Label"));
        removeMenu->setObjectName(QStringLiteral("removeLabelMenu"));
        for (const QString &name : s.appliedLabelNames)
            addItem(removeMenu, name, {}, true, task([name](MailStore &st) { return st.removeLabel(name); }));
    }

    QMenu *move = menu->addMenu(PelmarIcons::icon(QStringLiteral("folder")), QStringLiteral("Move"));
    move->setObjectName(QStringLiteral("moveMenu"));
    move->menuAction()->setEnabled(s.moveEnabled);
    if (s.moveLabelNames.isEmpty()) {
        move->addAction(QStringLiteral("No common labels"))->setEnabled(false);
    } else {
        for (const QString &name : s.moveLabelNames)
            addItem(move, name, {}, true, task([name](MailStore &st) { return st.performLabelAction(name, true); }));
    }
    menu->addSeparator();
    addItem(menu, QStringLiteral("Report Spam"), QStringLiteral("exclamationmark.shield"), s.reportSpamEnabled,
            [store, undo] {
                if (store)
                    startTask(store->reportSelectedAsSpam(undo));
            },
            QStringLiteral("reportSpamItem"));
    // Depends on the same flag as the bar's Not Spam button, so the two appear and disappear
    // together.
    if (s.showsNotSpam)
        addItem(menu, QStringLiteral("Not Spam"), QStringLiteral("checkmark.shield"), s.notSpamEnabled,
                task([](MailStore &st) { return st.restoreSelectedFromSpam(); }), QStringLiteral("notSpamItem"));
    // One flag brings in both entries, while each has its own enabled state. Move to Trash below
    // is listed either way.
    if (s.showsRestoreFromTrash) {
        addItem(menu, QStringLiteral("Restore from Trash"), QStringLiteral("arrow.uturn.backward"),
                s.restoreFromTrashEnabled, task([](MailStore &st) { return st.restoreSelectedFromTrash(); }),
                QStringLiteral("restoreFromTrashItem"));
        // Goes to the host's confirmation callback instead of the store, so this menu never
        // deletes for good by itself. Without that callback the entry does nothing.
        addItem(menu, QStringLiteral("Delete Permanently"), QStringLiteral("trash.slash"), s.deletePermanentlyEnabled,
                [this] {
                    if (m_host.confirmPermanentDelete)
                        m_host.confirmPermanentDelete();
                },
                QStringLiteral("deletePermanentlyItem"));
    }
    // The undo stack is handed to the store with the deletion, as it is for spam reports and
    // archiving; the task helper passes only the store, so these handlers are written out.
    addItem(menu, QStringLiteral("Move to Trash"), QStringLiteral("trash"), s.moveToTrashEnabled,
            [store, undo] {
                if (store)
                    startTask(store->deleteSelectedMessage(undo));
            },
            QStringLiteral("moveToTrashItem"));
}

void CommandBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    chooseForm();
}

// Measures against the titled row whichever form is showing, so the answer does not depend on the
// present form and the bar cannot flip back and forth at one width.
void CommandBar::chooseForm()
{
    // Two insets and the three gaps between the minimize button, brand, filler and visible row
    // make 28 + 36 = 64. With size hints of 86 and 110, for example, the fixed part is 260.
    const int fixed = 2 * rowInset + 3 * itemSpacing + m_fixed[0]->sizeHint().width() + m_fixed[1]->sizeHint().width();
    const bool titles = commandBarShowsTitles(width(), fixed, m_titled->sizeHint().width());
    // Both tests are needed: the stored choice may already agree while the row's visibility does
    // not. isVisibleTo also answers before the window is shown, when isVisible would be false.
    if (titles == m_showsTitles && m_titled->isVisibleTo(this) == titles)
        return;
    m_showsTitles = titles;
    m_titled->setVisible(titles);
    m_symbols->setVisible(!titles);
}

} // namespace pelmar
