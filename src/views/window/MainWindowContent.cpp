/*
 * Builds the content of one main window and keeps it in step with the mail store. The constructor
 * lays out the command bar and the three workspace panes, then gives most sheets and alerts one
 * closure that reads the state they show, one that builds the dialog and one that clears the
 * state. That state lives partly in the store, whose change signals drive the syncing, and partly
 * in members here, whose setters sync by hand. A change of mailbox kind swaps the list and reader
 * widgets. An application event filter waits for the first paint of the cached lists and reports
 * it once.
 */
#include "views/window/MainWindowContent.h"

#include "platform/Async.h"
#include "stores/MailStore.h"
#include "views/ai/LinkedInCompanionView.h"
#include "views/delegation/AdminAnnouncementBubble.h"
#include "views/reader/AttachmentPrompts.h"
#include "views/shell/Alerts.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Shortcuts.h"
#include "views/shell/ViewEnvironment.h"
#include "views/shell/WindowSheet.h"
#include "views/window/BoundAlert.h"
#include "views/window/CommandBar.h"
#include "views/window/CommandPaletteView.h"
#include "views/window/SidebarView.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QSplitter>
#include <QUndoStack>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Unscoped so that a value converts to the int m_paneCategory, whose starting -1 equals none of
// these.
enum PaneCategory { mail, drafts, scheduled, contacts };

// Kinds without panes of their own fall to mail, so they share one list and one reader, and moving
// between two of them rebuilds nothing.
PaneCategory categoryOf(MailboxKind kind)
{
    switch (kind) {
    case MailboxKind::drafts: return drafts;
    case MailboxKind::scheduled: return scheduled;
    case MailboxKind::contacts: return contacts;
    default: return mail;
    }
}

// The result is never null, which rebuildPanes() relies on when it names the widgets. An empty
// factory and a factory that returns null both end at the placeholder.
QWidget *makePane(const MainWindowPanes::Pane &factory, MailStore &store, QWidget *parent, const QString &title,
                  const QString &symbol, const QString &description)
{
    if (factory) {
        if (QWidget *pane = factory(store, parent))
            return pane;
    }
    return new ContentUnavailableView(title, symbol, description, parent);
}

// The parameters are taken by value because a coroutine keeps its own copies across a suspension,
// where a reference to the alert's captured ID could dangle. The store is checked once, before the
// work starts.
QCoro::Task<void> reconnect(QPointer<MailStore> store, QString accountID)
{
    if (!store)
        co_return;
    auto task = store->reconnectAccount(accountID);
    co_await task;
}

// The store's delete takes no IDs and works on the current selection, so the confirmed IDs have to
// be put back first. If the alert opened on A and B and the selection has since moved to C, the
// selection returns to A and B before the delete runs.
QCoro::Task<void> deletePermanently(QPointer<MailStore> store, QSet<MessageKey> ids)
{
    if (!store)
        co_return;
    // The confirmation names what was selected when it opened; act on exactly that.
    if (store->selectedMessageIDs() != ids)
        store->updateMessageSelection(ids);
    auto task = store->permanentlyDeleteSelected();
    co_await task;
}

} // namespace

QString AccountReauthenticationRequest::providerDisplayName() const
{
    switch (provider) {
    case MailProvider::google: return QStringLiteral("Google");
    case MailProvider::microsoft365: return QStringLiteral("Microsoft 365");
    case MailProvider::yahoo: return QStringLiteral("Yahoo Mail");
    case MailProvider::imap: return QStringLiteral("IMAP / SMTP");
    }
    // Reached only when provider holds a value outside the four cases; the name is then empty.
    return {};
}

// The email is set into the middle of a sentence, so the fallback text "this account" from
// reauthenticationRequest() has to read naturally there too.
QString AccountReauthenticationRequest::message() const
{
    return providerDisplayName() + QStringLiteral(" needs you to reconnect ") + email +
           QStringLiteral(" on this Mac. Click Reconnect, then choose that email in your browser. This is your mailbox "
                          "connection, not your Pelmar login. Your mail and drafts are preserved.");
}

// The store is kept by reference and read by the closures below, so it must outlive this widget.
// The undo stack may be null. The order matters: the layout and panes exist before the sheets and
// alerts, and those exist before the queued sync at the end uses them.
MainWindowContent::MainWindowContent(MailStore &store, OnboardingController &onboarding, MainWindowPanes panes,
                                     QUndoStack *undoStack, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_onboarding(onboarding)
    , m_panes(std::move(panes))
    , m_undoStack(undoStack)
{
    setObjectName(QStringLiteral("mainWindowContent"));
    setEnvironmentObject(this, &onboarding);
    // The reader's bars reach the window's undo stack here, so their archive and trash
    // register the same undo step as the command bar's.
    if (undoStack)
        setEnvironmentObject(this, undoStack);
    installAttachmentPrompts(store, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The bar keeps no window state of its own for these actions: it asks and acts through the
    // closures, which may capture this because the bar is a child of this widget.
    CommandBar::Host host;
    host.isSidebarVisible = [this] { return m_isSidebarVisible; };
    host.toggleSidebar = [this] { setSidebarVisible(!m_isSidebarVisible); };
    host.showCommandCenter = [this] { setShowingCommandPalette(true); };
    // Only opens the confirmation; the delete starts from the alert's own button.
    host.confirmPermanentDelete = [this] { confirmPermanentDelete(); };
    // Read from m_panes because the panes parameter was moved from in the initialiser list.
    host.openSettings = m_panes.openSettings;
    host.undoStack = undoStack;
    m_commandBar = new CommandBar(store, host, this);
    column->addWidget(m_commandBar);
    auto *hairline = new QFrame(this);
    hairline->setObjectName(QStringLiteral("commandBarDivider"));
    hairline->setFixedHeight(1);
    // The frame draws no shape, so the visible line is its one-pixel background, filled with the
    // Window colour set below: the text colour at 12 percent opacity.
    hairline->setAutoFillBackground(true);
    QPalette linePalette = hairline->palette();
    linePalette.setColor(QPalette::Window,
                         PelmarTheme::withOpacity(palette().color(QPalette::WindowText), 0.12));
    hairline->setPalette(linePalette);
    column->addWidget(hairline);
    // Above the workspace until dismissed; hidden, it leaves no gap.
    column->addWidget(new AdminAnnouncementBubble(store.defaults(), this));

    m_workspace = new QSplitter(Qt::Horizontal, this);
    m_workspace->setObjectName(QStringLiteral("workspace"));
    // Dragging a handle stops at a pane's minimum width instead of folding the pane away, which
    // leaves setSidebarVisible() as the way to hide the sidebar.
    m_workspace->setChildrenCollapsible(false);
    m_workspace->setHandleWidth(1);
    m_sidebar = new SidebarView(store, m_panes.accountSetup, m_workspace);
    m_sidebar->setMinimumWidth(sidebarMinimum);
    m_sidebar->setMaximumWidth(sidebarMaximum);
    if (m_panes.sidebarFooter)
        m_sidebar->setFooter(m_panes.sidebarFooter(m_sidebar));
    m_listPane = new QWidget(m_workspace);
    m_listPane->setObjectName(QStringLiteral("listPane"));
    m_listPane->setMinimumWidth(listMinimum);
    m_listPane->setMaximumWidth(listMaximum);
    // Constructing the layout with the pane installs it there. It stays empty until
    // rebuildPanes(), which expects both panes to have a layout already.
    new QVBoxLayout(m_listPane);
    m_listPane->layout()->setContentsMargins(0, 0, 0, 0);
    m_readerPane = new QWidget(m_workspace);
    m_readerPane->setObjectName(QStringLiteral("readerPane"));
    m_readerPane->setMinimumWidth(readerMinimum);
    new QVBoxLayout(m_readerPane);
    m_readerPane->layout()->setContentsMargins(0, 0, 0, 0);
    // The order of these calls fixes the indexes: 0 is the sidebar, 1 the list, 2 the reader. The
    // stretch factors, the sizes and the sizes[0] test in setSidebarVisible() depend on it.
    m_workspace->addWidget(m_sidebar);
    m_workspace->addWidget(m_listPane);
    m_workspace->addWidget(m_readerPane);
    // With only the reader stretching, a wider window gives its extra width to the reader and
    // leaves the sidebar and list as the user set them.
    m_workspace->setStretchFactor(0, 0);
    m_workspace->setStretchFactor(1, 0);
    m_workspace->setStretchFactor(2, 1);
    m_workspace->setSizes({sidebarIdeal, listIdeal, 10000});
    column->addWidget(m_workspace, 1);
    connect(&store, &MailStore::selectedMailboxChanged, this, &MainWindowContent::rebuildPanes);
    // The signal reports later changes only, so the first panes are built by a direct call.
    rebuildPanes();

    addWindowShortcut(this, QKeySequence(Qt::CTRL | Qt::Key_K), [this] { setShowingCommandPalette(true); });

    // Sheets
    if (m_panes.composerPresenter) {
        m_composerPresenter = m_panes.composerPresenter(store, this);
        // The presenter may be null. One that comes without a parent is adopted here so that it is
        // deleted with the window; one that has a parent keeps it.
        if (m_composerPresenter && !m_composerPresenter->parent())
            m_composerPresenter->setParent(this);
    }

    // The string only identifies what is presented; nullopt means nothing is. The last closure
    // must clear the flag, or the next request to open would look like no change and
    // setShowingCommandPalette() would return early.
    m_paletteSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            return m_isShowingCommandPalette ? std::optional<QString>(QStringLiteral("commandCenter")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new CommandPaletteView(m_store, m_undoStack, anchor); },
        [this] { setShowingCommandPalette(false); });

    // This flag lives in the store, so the store's signal triggers the sync, where the palette's
    // setter calls it directly.
    m_linkedInSheet = new WindowSheet(
        this,
        [this]() -> std::optional<QString> {
            return m_store.isLinkedInCompanionPresented() ? std::optional<QString>(QStringLiteral("linkedIn"))
                                                          : std::nullopt;
        },
        [this](QWidget *anchor) -> QDialog * { return new LinkedInCompanionView(m_store, anchor); },
        [this] { m_store.setIsLinkedInCompanionPresented(false); });
    connect(&store, &MailStore::isLinkedInCompanionPresentedChanged, m_linkedInSheet, &WindowSheet::sync);

    m_editorSheet = new WindowSheet(
        this, [this]() { return m_store.imapAccountEditingID(); },
        [this](QWidget *anchor) -> QDialog * {
            // The ID and account are looked up again when the dialog is built, and a null result
            // means there is nothing to present.
            const std::optional<QString> id = m_store.imapAccountEditingID();
            if (!id || !m_panes.accountSetup)
                return nullptr;
            const std::optional<MailAccount> account = m_store.accountWithID(*id);
            if (!account)
                return nullptr;
            return m_panes.accountSetup(m_store, account->provider, *id, anchor);
        },
        [this] { m_store.setImapAccountEditingID(std::nullopt); });
    // Goes through syncEditor() rather than straight to the sheet, so that an ID without an
    // account is cleared first.
    connect(&store, &MailStore::imapAccountEditingIDChanged, this, &MainWindowContent::syncEditor);

    // Alerts
    m_errorAlert = new AlertBinding(
        this, QStringLiteral("Pelmar"), [this] { return m_store.errorMessage(); },
        [this] { m_store.setErrorMessage(std::nullopt); });
    connect(&store, &MailStore::errorMessageChanged, m_errorAlert, &AlertBinding::sync);

    m_reconnectAlert = new BoundAlert(
        this, [this] { return m_store.accountRequiringReauthenticationID(); },
        [this](QWidget *anchor) -> QMessageBox * {
            const std::optional<AccountReauthenticationRequest> request = reauthenticationRequest();
            if (!request)
                return nullptr;
            // The button's handler gets its own guarded store pointer and a copy of the ID. It
            // does not depend on this window, nor on the store's request, which is cleared when
            // the alert is done.
            QPointer<MailStore> store(&m_store);
            const QString id = request->accountID;
            return showAlert(anchor, QStringLiteral("Reconnect Email Account"), request->message(),
                             {{QStringLiteral("Cancel"), AlertButton::Role::cancel, {}, {}},
                              {QStringLiteral("Reconnect ") + request->providerDisplayName(),
                               AlertButton::Role::confirm, [store, id] { startTask(reconnect(store, id)); },
                               QStringLiteral("reconnectButton")}});
        },
        [this] { m_store.setAccountRequiringReauthenticationID(std::nullopt); });
    connect(&store, &MailStore::accountRequiringReauthenticationIDChanged, m_reconnectAlert, &BoundAlert::sync);

    m_deleteAlert = new BoundAlert(
        this,
        [this]() -> std::optional<QString> {
            return m_permanentDeleteIDs ? std::optional<QString>(QStringLiteral("permanentDelete")) : std::nullopt;
        },
        [this](QWidget *anchor) -> QMessageBox * {
            QPointer<MailStore> store(&m_store);
            // Dereferenced without a test, so this builder may run only while the closure above
            // returns a value. The copy lets the button's handler keep the IDs after the member is
            // reset.
            const QSet<MessageKey> ids = *m_permanentDeleteIDs;
            return showAlert(anchor, QStringLiteral("Delete permanently?"),
                             QStringLiteral("This cannot be undone. The selected message will be permanently removed "
                                            "from its email provider."),
                             {{QStringLiteral("Delete Permanently"), AlertButton::Role::destructive,
                               [store, ids] { startTask(deletePermanently(store, ids)); }, {}},
                              {QStringLiteral("Cancel"), AlertButton::Role::cancel, {}, {}}});
        },
        [this] { m_permanentDeleteIDs.reset(); });

    // The list pane's paints are watched until one shows the cached lists. Any widget in
    // the pane may be the one repainted (the list's viewport alone, when only rows changed),
    // so the application's events are filtered rather than one widget's; and the pane is
    // marked for repainting when the lists arrive, for lists that change nothing on screen.
    qApp->installEventFilter(this);
    connect(&store, &MailStore::cachedListsLoaded, m_listPane, qOverload<>(&QWidget::update));

    // Requests raised before the window was built are shown at once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The palette and the delete confirmation are left out because their state is held
            // here and starts out clear. Being queued on this object, the call is dropped if the
            // window is destroyed first.
            m_linkedInSheet->sync();
            syncEditor();
            m_errorAlert->sync();
            m_reconnectAlert->sync();
        },
        Qt::QueuedConnection);
}

// eventFilter() takes the filter off itself at the first matching paint. A window closed before
// that still has it on the application, so it is removed here.
MainWindowContent::~MainWindowContent()
{
    if (!m_paintedCachedLists)
        qApp->removeEventFilter(this);
}

// Sees the events of the whole application, so the cheap type test comes first. Paints before the
// store has its lists do not count. It returns false on each path, so no event is held back.
bool MainWindowContent::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || m_paintedCachedLists || !m_store.hasLoadedCachedLists() ||
        !watched->isWidgetType())
        return false;
    // The isWidgetType() test above makes this cast valid; an application filter also receives
    // events for objects that are not widgets.
    auto *widget = static_cast<QWidget *>(watched);
    // isAncestorOf() is false for the pane itself, hence the separate comparison.
    if (widget != m_listPane && !m_listPane->isAncestorOf(widget))
        return false;
    m_paintedCachedLists = true;
    qApp->removeEventFilter(this);
    // The paint is about to happen; the signal waits until the whole frame is done.
    QMetaObject::invokeMethod(this, &MainWindowContent::cachedListsPainted, Qt::QueuedConnection);
    return false;
}

void MainWindowContent::syncEditor()
{
    const std::optional<QString> id = m_store.imapAccountEditingID();
    if (id && !m_store.accountWithID(*id)) {
        // A request for an account that is gone presents nothing and ends.
        m_store.setImapAccountEditingID(std::nullopt);
        // The sheet is not synced on this path. If the store signals the cleared ID, this slot
        // runs again without one and reaches the sync below.
        return;
    }
    m_editorSheet->sync();
}

// Works by category, not mailbox: going from one mail mailbox to another returns early and keeps
// both widgets, while going from mail to drafts replaces both.
void MainWindowContent::rebuildPanes()
{
    const int category = categoryOf(m_store.selectedMailbox());
    if (category == m_paneCategory)
        return;
    // Recorded before anything is built, so a nested call for the same category returns at once.
    m_paneCategory = category;
    for (QWidget *pane : {m_listPane, m_readerPane}) {
        while (QLayoutItem *item = pane->layout()->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                // Out of the pane at once; deleted once its own events are done.
                w->hide();
                // Detaching also stops a lookup by object name in the pane from finding the
                // outgoing widget, which may share its name with the new one.
                w->setParent(nullptr);
                w->deleteLater();
            }
            // takeAt() hands over the layout item, and deleting that item does not delete its
            // widget.
            delete item;
        }
    }
    QWidget *list = nullptr;
    QWidget *reader = nullptr;
    switch (category) {
    case drafts:
        list = makePane(m_panes.drafts, m_store, m_listPane, QStringLiteral("Drafts"), QStringLiteral("doc.text"),
                        QString());
        // This side has no factory: the reader pane holds a fixed hint while the list pane does
        // the work.
        reader = new ContentUnavailableView(QStringLiteral("Drafts"), QStringLiteral("doc.text"),
                                            QStringLiteral("Open a saved draft from the list to continue writing."),
                                            m_readerPane);
        break;
    case scheduled:
        list = makePane(m_panes.scheduled, m_store, m_listPane, QStringLiteral("Scheduled"),
                        QStringLiteral("clock.badge"), QString());
        reader = new ContentUnavailableView(QStringLiteral("Scheduled"), QStringLiteral("clock.badge"),
                                            QStringLiteral("Manage scheduled messages and reminders in the center "
                                                           "column."),
                                            m_readerPane);
        break;
    case contacts:
        list = makePane(m_panes.contacts, m_store, m_listPane, QStringLiteral("Contacts"),
                        QStringLiteral("person.crop.circle"), QString());
        reader = makePane(m_panes.contactDetail, m_store, m_readerPane, QStringLiteral("Contacts"),
                          QStringLiteral("person.crop.circle"), QString());
        break;
    default:
        list = makePane(m_panes.messageList, m_store, m_listPane, QStringLiteral("Messages"),
                        QStringLiteral("tray.full"), QString());
        reader = makePane(m_panes.reader, m_store, m_readerPane, QStringLiteral("No Message Selected"),
                          QStringLiteral("envelope.open"), QString());
        break;
    }
    // A name chosen by the factory is kept; the fallback gives unnamed content a name it can be
    // found by.
    list->setObjectName(list->objectName().isEmpty() ? QStringLiteral("listContent") : list->objectName());
    reader->setObjectName(reader->objectName().isEmpty() ? QStringLiteral("readerContent") : reader->objectName());
    m_listPane->layout()->addWidget(list);
    m_readerPane->layout()->addWidget(reader);
}

void MainWindowContent::setSidebarVisible(bool visible)
{
    if (m_isSidebarVisible == visible)
        return;
    m_isSidebarVisible = visible;
    m_sidebar->setVisible(visible);
    if (visible) {
        QList<int> sizes = m_workspace->sizes();
        // A hidden pane counts as width 0 in a splitter and may come back too narrow. Sizes of 0,
        // 390 and 800 become 250, 390 and 800, which the splitter then fits to its real width.
        if (sizes.size() == 3 && sizes[0] < sidebarMinimum) {
            sizes[0] = sidebarIdeal;
            m_workspace->setSizes(sizes);
        }
    }
    // The bar reads the flag through its host closure, so it is refreshed after the flag has
    // changed.
    m_commandBar->refresh();
}

// The sheet's own closing also arrives here with false; the early return ends that round when the
// flag is already clear.
void MainWindowContent::setShowingCommandPalette(bool showing)
{
    if (m_isShowingCommandPalette == showing)
        return;
    m_isShowingCommandPalette = showing;
    m_paletteSheet->sync();
}

// Takes a snapshot of the messages at the moment of asking, and the alert's handler deletes by
// that snapshot even if the selection moves meanwhile.
void MainWindowContent::confirmPermanentDelete()
{
    QSet<MessageKey> ids;
    for (const MailMessage &message : m_store.messagesSelectedForAction())
        ids.insert(MessageKey::of(message));
    // The alert is bound to whether this optional holds a value, not to how many IDs are in it.
    m_permanentDeleteIDs = ids;
    m_deleteAlert->sync();
}

std::optional<AccountReauthenticationRequest> MainWindowContent::reauthenticationRequest() const
{
    const std::optional<QString> &id = m_store.accountRequiringReauthenticationID();
    if (!id)
        return std::nullopt;
    AccountReauthenticationRequest request;
    request.accountID = *id;
    // Stands in when no account in the store has the requested ID, so the alert can still be
    // worded.
    request.email = QStringLiteral("this account");
    for (const MailAccount &account : m_store.accounts()) {
        if (account.id == *id) {
            request.email = account.email;
            request.provider = account.provider;
            break;
        }
    }
    return request;
}

} // namespace pelmar
