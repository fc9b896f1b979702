// Application state objects, windows and menu commands.
// Commands are QActions owned here and added to each main window's menus, so their
// enabled states are computed once for every window.
#include "app/PelmarApp.h"

#include "app/AuxiliaryWindows.h"
#include "app/Ed25519Signature.h"
#include "app/MainWindow.h"
#include "platform/QuietMemoryReturn.h"
#include "platform/SoftwareUpdater.h"
#include "platform/SystemClock.h"
#include "platform/UserDefaults.h"
#include "stores/MailCacheStore.h"
#include "views/delegation/AdminWorkspaceModel.h"
#include "views/delegation/AdminWorkspaceView.h"
#include "views/shell/Alerts.h"
#include "views/shell/OnboardingController.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarMenuBarView.h"
#include "views/shell/Shortcuts.h"
#include "views/shell/StartTaskRunner.h"
#include "views/shell/UpdateController.h"

#include <QAction>
#include <QApplication>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QWidget>

#ifndef PELMAR_VERSION
#define PELMAR_VERSION ""
#endif
#ifndef PELMAR_UPDATES_PUBLIC_KEY
#define PELMAR_UPDATES_PUBLIC_KEY ""
#endif

namespace pelmar {

namespace {

// The QPointer parameter is copied into the coroutine's frame and turns null when the store is
// deleted, so a call that comes after the store has gone ends at the check below.
QCoro::Task<void> releaseCacheMemory(QPointer<MailStore> store)
{
    if (!store || !store->mailCache())
        co_return;
    // Nothing after the await touches the store, so the single check above is enough for this
    // coroutine's own code.
    auto releasing = store->mailCache()->releaseMemory();
    co_await releasing;
}

// Reads a build table entry as a flag. Trimming and lower-casing make " YES " count as true; a
// missing value, "on" or "2" counts as false.
bool isTrueText(const std::optional<QString> &value)
{
    if (!value)
        return false;
    const QString text = value->trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

} // namespace

PelmarApp::PelmarApp()
    : PelmarApp(Dependencies{})
{
}

// The order of the steps matters. Defaults, clock and network are settled first because the stores
// and the updater are built on them; the appearance and update objects must exist before the
// commands that connect to them; the tray item and the first update check come last, as they use
// the finished store and controller.
PelmarApp::PelmarApp(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_configuration(std::move(dependencies.configuration))
    , m_adminService(std::move(dependencies.adminService))
{
    // A borrowed pointer in both cases: the caller's object has to outlive the application, and
    // the destructor does not delete it.
    m_defaults = dependencies.defaults ? dependencies.defaults : &UserDefaults::standard();
    if (dependencies.clock) {
        // A supplied clock stays the caller's property and m_ownClock stays empty; otherwise
        // m_ownClock owns the object and m_clock only points at it. The network manager below
        // follows the same pattern.
        m_clock = dependencies.clock;
    } else {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    if (dependencies.network) {
        m_network = dependencies.network;
    } else {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }

    AccountStoreServices accountServices = std::move(dependencies.accountServices);
    if (!accountServices.network)
        accountServices.network = m_network;
    // This reads dependencies.storeServices, which is moved from a few lines further down, so the
    // account store has to be set up before the mail store's services are taken.
    if (!accountServices.secrets)
        accountServices.secrets = dependencies.storeServices.secrets;
    // Unlike the two defaults above, this replaces whatever configuration the caller put into
    // accountServices, so both parts of the application work from the same one.
    accountServices.configuration = m_configuration;
    m_accountStore = std::make_unique<AccountStore>(std::move(accountServices));

    MailStoreServices storeServices = std::move(dependencies.storeServices);
    if (!storeServices.clock)
        storeServices.clock = m_clock;
    if (!storeServices.network)
        storeServices.network = m_network;
    m_store = std::make_unique<MailStore>(*m_defaults, dependencies.loadPersistedState, MailStore::ReadStateWriter{},
                                          std::move(storeServices));

    // Reading the cached lists, a refresh and each opened conversation build and drop
    // megabytes; what the cache's connection and the allocator keep of them goes back
    // once the store is quiet.
    m_memoryReturn = new QuietMemoryReturn(std::chrono::seconds(2), [store = QPointer<MailStore>(m_store.get())] {
        // The callback can outlast the store, since the destructor resets m_store without first
        // deleting m_memoryReturn. The QPointer then hands null to the coroutine instead of a
        // dangling pointer.
        return releaseCacheMemory(store);
    }, {}, this);
    // The loop variable has one deduced type, so the signals listed here must share one signature.
    // A signal with other arguments needs a connect call of its own.
    for (auto change : {&MailStore::startupFinished, &MailStore::messagesByAccountChanged,
                        &MailStore::sentMessagesByAccountChanged, &MailStore::messagesByMailboxKeyChanged,
                        &MailStore::conversationMessagesChanged, &MailStore::searchResultsChanged})
        connect(m_store.get(), change, m_memoryReturn, &QuietMemoryReturn::noteWork);

    m_appearance = new PelmarAppearance(*m_defaults, this);
    m_onboarding = new OnboardingController(*m_defaults, QString::fromLatin1(OnboardingController::defaultCompletionKey), this);

    // Updates: a feed address from the build's configuration and the build's public key;
    // without either there is no updater and checks say updates are not set up.
    UpdateController::BuildInfo build;
    build.isPreviewBuild = isTrueText(m_configuration.buildValue(QStringLiteral("PelmarPreviewBuild")));
    build.shortVersion = QString::fromLatin1(PELMAR_VERSION);
    // Both fields carry the same text: version "2.3" gives "2.3" twice, while an empty version
    // leaves buildVersion without a value rather than with an empty string.
    build.buildVersion = build.shortVersion.isEmpty() ? std::nullopt : std::optional<QString>(build.shortVersion);
    // A key from the dependencies is used as it comes, so the caller must hand over the 32 raw
    // bytes; only the build's text goes through the base64 decoder, which yields none for
    // malformed input.
    const std::optional<QByteArray> key = dependencies.updatesPublicKey
        ? dependencies.updatesPublicKey
        : Ed25519Signature::publicKeyFromBase64(QString::fromLatin1(PELMAR_UPDATES_PUBLIC_KEY));
    const std::optional<QString> feed = m_configuration.buildValue(QStringLiteral("PelmarUpdatesFeedURL"));
    std::unique_ptr<SoftwareUpdater> updater;
    if (key && feed) {
        SoftwareUpdater::Options options;
        // Strict parsing does not repair a malformed address; it produces an invalid QUrl instead.
        options.feedUrl = QUrl(*feed, QUrl::StrictMode);
        options.currentVersion = build.shortVersion;
        // The verifier runs long after this constructor has returned, so it captures the key by
        // value; a reference to the local would dangle.
        const QByteArray publicKey = *key;
        options.verifier = [publicKey](const QByteArray &payload, const QByteArray &signature) {
            return Ed25519Signature::verify(publicKey, payload, signature);
        };
        options.tls = dependencies.updatesTls;
        updater = std::make_unique<SoftwareUpdater>(*m_network, *m_defaults, *m_clock, std::move(options));
    }
    // The controller is created even when the updater is null, so updates() and the update command
    // have an object to work with in every build.
    m_updates = new UpdateController(std::move(updater), build, this);
    connect(m_updates, &UpdateController::userCheckFinished, this, &PelmarApp::presentUpdateCheckResult);

    // Has to run before the first refreshCommandStates(), which looks the actions up by name and
    // uses the results without a null check.
    createCommands();
    connect(m_appearance, &PelmarAppearance::changed, this, &PelmarApp::refreshCommandStates);
    connect(m_store.get(), &MailStore::accountsChanged, this, &PelmarApp::refreshCommandStates);
    connect(m_store.get(), &MailStore::selectedAccountIDChanged, this, &PelmarApp::refreshCommandStates);
    // The connections above only report later changes; this call sets the enabled states the menus
    // start with.
    refreshCommandStates();

    m_menuBarItem = new PelmarMenuBarView(*m_store,
                                          {[this] { showMainWindow(); }, [this] { openSettings(); },
                                           [] { QCoreApplication::quit(); }},
                                          this);
    // With a tray item the process outlives its last window, as the item can bring one
    // back; without one, closing the last window quits as usual.
    QApplication::setQuitOnLastWindowClosed(m_menuBarItem->trayIcon() == nullptr);
    // An admin window closed just before the quit (or by it) may still have its logout on
    // the way, and no event loop runs after this one.
    connect(qApp, &QCoreApplication::aboutToQuit, this,
            [] { AdminWorkspaceModel::waitForLogouts(AdminWorkspaceView::quitLogoutLimit); });
    // The first automatic update check waits for the store's start-up, which a main window
    // holds until its first frame shows the cached lists: that frame needs nothing from it.
    if (m_store->isStartupFinished())
        m_updates->start();
    else
        connect(m_store.get(), &MailStore::startupFinished, m_updates, &UpdateController::start,
                Qt::SingleShotConnection);
}

// The deletions are spelled out because QObject would delete its children only after this class's
// members, the stores among them, are already destroyed. Going by hand, the windows, the tray item
// and the update controller end while the stores, network and clock still exist.
PelmarApp::~PelmarApp()
{
    // Windows refer to the state objects: they go first.
    QList<QPointer<MainWindow>> windows;
    // The windows are collected first and deleted in a second loop, so the search is over before
    // anything is destroyed. A window that vanishes along with another leaves a null QPointer, and
    // deleting null does nothing.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            windows.append(window);
    }
    for (const QPointer<MainWindow> &window : windows)
        delete window.data();
    // These windows delete themselves on close, which clears the QPointer, so each line either
    // removes a window that still exists or does nothing.
    delete m_adminWindow.data();
    delete m_accountWindow.data();
    delete m_settingsWindow.data();
    delete m_menuBarItem;
    delete m_updates;
    // MainWindow's destructor calls store().releaseStartup(), so this must stay below the window
    // deletions. Left to member destruction, the account store would go first, as it is declared
    // later; the explicit resets end the mail store before it.
    m_store.reset();
    m_accountStore.reset();
}

namespace {

// The window's start tasks are coroutines of their own, not lambdas' bodies: a lambda's
// captures live in the task list, which goes with the window while the task still runs.
QCoro::Task<void> preloadAndBackgroundSync(QPointer<MailStore> store, StopToken stop)
{
    if (!store)
        co_return;
    auto preloading = store->preloadAccounts();
    co_await preloading;
    // While the preload was suspended the store may have been deleted or the window may have asked
    // for a stop. Without this second check the next line could call through a null pointer or
    // start a loop nobody wants.
    if (!store || stop.stopRequested())
        co_return;
    auto loop = store->runBackgroundSync(300, stop);
    co_await loop;
}

QCoro::Task<void> mailboxCountSync(QPointer<MailStore> store, StopToken stop)
{
    if (!store)
        co_return;
    // The token is not tested here; an early end depends on the loop itself heeding it. The same
    // holds for the pending send queue below.
    auto loop = store->runMailboxCountSync(stop);
    co_await loop;
}

QCoro::Task<void> pendingSendQueue(QPointer<MailStore> store, StopToken stop)
{
    if (!store)
        co_return;
    auto loop = store->runPendingSendQueue(stop);
    co_await loop;
}

} // namespace

QList<StartTask> PelmarApp::mainWindowTasks() const
{
    // Every long-running operation the store offers today; each window runs its own copy
    // and the store's guards keep two copies from doing the same work at once.
    QPointer<MailStore> store(m_store.get());
    // The factories capture the QPointer, not this, so a task started late finds a null store
    // instead of reaching through a destroyed application.
    return {
        {QStringLiteral("preloadAndBackgroundSync"),
         [store](StopToken stop) { return preloadAndBackgroundSync(store, std::move(stop)); }},
        {QStringLiteral("mailboxCountSync"),
         [store](StopToken stop) { return mailboxCountSync(store, std::move(stop)); }},
        {QStringLiteral("pendingSendQueue"),
         [store](StopToken stop) { return pendingSendQueue(store, std::move(stop)); }},
    };
}

// Each call makes another window; reuse is left to showMainWindow(). The window has no parent and
// deletes itself on close, and the destructor deletes those still open.
MainWindow *PelmarApp::openMainWindow()
{
    auto *window = new MainWindow(*this);
    window->show();
    emit mainWindowOpened(window);
    return window;
}

MainWindow *PelmarApp::existingMainWindow() const
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // A minimized window still counts as visible in Qt, so it is found here and
        // showMainWindow() can restore it. A closed window waiting for its deferred deletion is
        // hidden and is passed over.
        if (auto *window = qobject_cast<MainWindow *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

MainWindow *PelmarApp::showMainWindow()
{
    MainWindow *window = existingMainWindow();
    if (!window)
        window = openMainWindow();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
    return window;
}

AdminWorkspaceWindow *PelmarApp::openAdminWorkspace()
{
    // Closing the window deletes it and clears the QPointer, so the next call builds a new window
    // with a new view; while it exists, the call only brings it forward.
    if (!m_adminWindow) {
        m_adminWindow = new AdminWorkspaceWindow;
        m_adminWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Its own store and delegation client; nothing of the mail window's state.
        AdminWorkspaceView::Dependencies admin;
        // An injected service is copied, not moved, so that a workspace opened again later still
        // gets it.
        admin.service = m_adminService ? *m_adminService
                                       : AdminMailService(AdminMailService::configuredBaseURL(m_configuration));
        m_adminWindow->setContent(new AdminWorkspaceView(std::move(admin)));
    }
    m_adminWindow->show();
    if (m_adminWindow->isMinimized())
        m_adminWindow->showNormal();
    m_adminWindow->raise();
    m_adminWindow->activateWindow();
    return m_adminWindow;
}

AccountSignInWindow *PelmarApp::openAccountSignIn()
{
    if (!m_accountWindow) {
        // The callback captures this, so the window must not outlive the application; the
        // destructor deletes it explicitly.
        m_accountWindow = new AccountSignInWindow(*m_accountStore, [this] { openAdminWorkspace(); });
        m_accountWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_appearance->applyTo(m_accountWindow);
    }
    m_accountWindow->show();
    if (m_accountWindow->isMinimized())
        m_accountWindow->showNormal();
    m_accountWindow->raise();
    m_accountWindow->activateWindow();
    return m_accountWindow;
}

SettingsWindow *PelmarApp::openSettings(std::optional<SettingsTab> tab)
{
    if (!m_settingsWindow) {
        m_settingsWindow = new SettingsWindow(*this);
        m_settingsWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    // The pane is chosen before show(), so a new window appears on it directly. Without a tab, a
    // window that is already open keeps the pane it shows.
    if (tab)
        m_settingsWindow->selectTab(*tab);
    m_settingsWindow->show();
    if (m_settingsWindow->isMinimized())
        m_settingsWindow->showNormal();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return m_settingsWindow;
}

// Returns null for an unknown name. The names are a contract with refreshCommandStates() and
// MainWindow::buildMenus(), which use the result unchecked, so renaming a command means changing
// it there too.
QAction *PelmarApp::command(const QString &objectName) const
{
    for (QAction *action : m_commands) {
        if (action->objectName() == objectName)
            return action;
    }
    return nullptr;
}

void PelmarApp::createCommands()
{
    auto add = [this](const QString &title, const QString &name, const QKeySequence &shortcut = {}) {
        QAction *action = makeCommand(this, title, name, shortcut);
        // Membership in this list is what makes an action reachable: command() searches it, and
        // each main window adds its entries so that their shortcuts work there.
        m_commands.append(action);
        return action;
    };

    connect(add(tr("Check for Updates\u2026"), QStringLiteral("checkForUpdatesCommand")), &QAction::triggered,
            m_updates, &UpdateController::checkForUpdatesNow);

    QAction *increase = add(tr("Increase Text Size"), QStringLiteral("increaseTextSizeCommand"),
                            QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // "+" needs Shift on most layouts; Ctrl+= is the same key unshifted.
    increase->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(increase, &QAction::triggered, m_appearance, &PelmarAppearance::increaseTextSize);
    connect(add(tr("Decrease Text Size"), QStringLiteral("decreaseTextSizeCommand"), QKeySequence(Qt::CTRL | Qt::Key_Minus)),
            &QAction::triggered, m_appearance, &PelmarAppearance::decreaseTextSize);
    connect(add(tr("Actual Text Size"), QStringLiteral("actualTextSizeCommand"), QKeySequence(Qt::CTRL | Qt::Key_0)),
            &QAction::triggered, m_appearance, &PelmarAppearance::resetTextSize);

    connect(add(tr("Take the Pelmar Tour\u2026"), QStringLiteral("takeTourCommand")), &QAction::triggered, this,
            [this] { m_onboarding->setTourPresented(true); });
    connect(add(tr("Open Admin Workspace\u2026"), QStringLiteral("openAdminWorkspaceCommand")), &QAction::triggered,
            this, [this] { openAdminWorkspace(); });
    connect(add(tr("Pelmar Account\u2026"), QStringLiteral("pelmarAccountCommand")), &QAction::triggered, this,
            [this] { openAccountSignIn(); });
    connect(add(tr("New Message"), QStringLiteral("newMessageCommand"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)),
            &QAction::triggered, this, [this] {
                // The account is tested again at the moment of triggering, so the handler does
                // nothing without one, whatever the action's enabled state.
                if (m_store->selectedAccount())
                    m_store->setComposeMode(ComposeMode::new_());
            });
    // Always enabled; a second press starts another refresh and the store's own guards
    // against duplicate loads apply.
    connect(add(tr("Refresh Inbox"), QStringLiteral("refreshInboxCommand"), QKeySequence(Qt::CTRL | Qt::Key_R)),
            &QAction::triggered, this, [this] { startTask(m_store->refreshSelectedAccount()); });

    // The platform's standard window and application items.
    connect(add(tr("Settings\u2026"), QStringLiteral("settingsCommand"), QKeySequence(Qt::CTRL | Qt::Key_Comma)),
            &QAction::triggered, this, [this] { openSettings(); });
    // Close and Minimize get no handler here. Each main window connects its own to the shared
    // action, so one trigger reaches them all and only the active window responds.
    add(tr("Close Window"), QStringLiteral("closeWindowCommand"), QKeySequence(QKeySequence::Close));
    add(tr("Minimize"), QStringLiteral("minimizeCommand"), QKeySequence(Qt::CTRL | Qt::Key_M));
    QAction *quit = add(tr("Quit Pelmar"), QStringLiteral("quitCommand"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The role lets macOS move the item into the application menu.
    quit->setMenuRole(QAction::QuitRole);
    // The queued connection lets the trigger and its menu handling finish first; quit() then runs
    // from the event loop.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void PelmarApp::refreshCommandStates()
{
    command(QStringLiteral("increaseTextSizeCommand"))->setEnabled(m_appearance->canIncreaseTextSize());
    command(QStringLiteral("decreaseTextSizeCommand"))->setEnabled(m_appearance->canDecreaseTextSize());
    command(QStringLiteral("actualTextSizeCommand"))->setEnabled(m_appearance->canResetTextSize());
    command(QStringLiteral("newMessageCommand"))->setEnabled(m_store->selectedAccount().has_value());
    command(QStringLiteral("refreshInboxCommand"))->setEnabled(true);
}

// An error wins over a found version, and with neither the installed version is reported as the
// newest. For example, a found version "2.0" without an error gives the title "Pelmar 2.0 is
// available".
void PelmarApp::presentUpdateCheckResult(std::optional<QString> foundVersion, std::optional<QString> error)
{
    // Null when no main window is visible, as when only the tray item is left; the alert then has
    // no window to attach to.
    QWidget *anchor = existingMainWindow();
    if (error) {
        showAlert(anchor, tr("Update Check Failed"), *error);
        return;
    }
    if (foundVersion) {
        showAlert(anchor, tr("Pelmar %1 is available").arg(*foundVersion),
                  tr("Open the download page to get the new version. Pelmar does not download or install updates by itself."),
                  {{tr("Open Download Page"), AlertButton::Role::confirm, [this] { m_updates->openDownloadPage(); }, {}},
                   {tr("Later"), AlertButton::Role::cancel, {}, {}}});
        return;
    }
    showAlert(anchor, tr("You\u2019re up to date"),
              tr("Pelmar %1 is the newest version available.").arg(m_updates->currentVersion()));
}

} // namespace pelmar
