// Main window frame: the themed root takes the accent and text size; the update banner and
// the chrome probe stand outside that scope and keep the platform's defaults.
#include "app/MainWindow.h"

#include "app/PelmarApp.h"
#include "platform/UserDefaults.h"
#include "services/imap/TrustedCertificates.h"
#include "views/shell/MainWindowRootView.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarWindowChrome.h"
#include "views/shell/StartTaskRunner.h"
#include "views/shell/UpdateAvailableBanner.h"
#include "views/window/MainWindowContent.h"
#include "views/account/AccountSidebarEntry.h"
#include "views/reader/MessageBodyPanel.h"
#include "stores/account/AccountStore.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>

namespace pelmar {

MainWindow::MainWindow(PelmarApp &app, QWidget *parent)
    : QMainWindow(parent)
    , m_app(app)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Pelmar"));
    setWindowIcon(PelmarIcons::applicationIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("mainWindowFrame"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_root = new MainWindowRootView(app.onboarding(), app.defaults(), app.mainWindowTasks(), frame);
    app.appearance().applyTo(m_root);
    m_undoStack = new QUndoStack(this);
    MainWindowPanes panes = standardMainWindowPanes([&app](std::optional<SettingsTab> tab) { app.openSettings(tab); });
    panes.sidebarFooter = [&app](QWidget *parent) -> QWidget * {
        return new AccountSidebarEntry(app.accountStore(), [&app] { app.openAccountSignIn(); }, parent);
    };
    // The cached lists are painted first; the store's Keychain read, the sync loops, the
    // account check and anything that opens a connection wait for that frame.
    MailStore &store = app.store();
    store.holdStartupAfterCachedLists();
    m_root->holdStartUntilContentPainted();
    auto *content = new MainWindowContent(store, app.onboarding(), std::move(panes), m_undoStack, m_root);
    m_root->setContent(content);
    connect(content, &MainWindowContent::cachedListsPainted, m_root, &MainWindowRootView::contentPainted);
    connect(m_root, &MainWindowRootView::startingWork, &store, &MailStore::releaseStartup);
    // The connections the start-up is about to open find the system's certificates read.
    connect(content, &MainWindowContent::cachedListsPainted, this, [] { TrustedCertificates::prepare(); });
    // The web engine's start holds this thread for most of a second: it comes once the
    // first list is painted and the store's start-up is through, not with the first
    // message the user opens.
    connect(m_root, &MainWindowRootView::startingWork, this, [this, &store] {
        const auto warmUp = [this] { QTimer::singleShot(engineWarmUpDelayMs, this, &MessageBodyPanel::keepStandbyViews); };
        if (store.isStartupFinished())
            warmUp();
        else
            connect(&store, &MailStore::startupFinished, this, warmUp, Qt::SingleShotConnection);
    }, Qt::SingleShotConnection);
    column->addWidget(m_root, 1);
    AccountStore &account = app.accountStore();
    m_root->setAccountHooks({[&account] { return account.bootstrap(); },
                             [&account] { return account.errorMessage(); }, [&account] { return account.isChecking(); },
                             [&account] { account.setErrorMessage(std::nullopt); }});
    connect(&account, &AccountStore::changed, m_root, &MainWindowRootView::accountStateChanged);
    m_banner = new UpdateAvailableBanner(app.updates(), frame);
    column->addWidget(m_banner, 0);
    new PelmarWindowChrome(frame);
    setCentralWidget(frame);

    buildMenus();
    resize(defaultWidth, defaultHeight);
}

MainWindow::~MainWindow()
{
    // A window gone before its first frame must not leave the store's start-up held.
    m_app.store().releaseStartup();
}

void MainWindow::buildMenus()
{
    auto command = [this](const char *name) { return m_app.command(QString::fromLatin1(name)); };

    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(command("pelmarAccountCommand"));
    file->addAction(command("openAdminWorkspaceCommand"));
    file->addSeparator();
    file->addAction(command("newMessageCommand"));
    file->addAction(command("refreshInboxCommand"));
    file->addSeparator();
    file->addAction(command("settingsCommand"));
    file->addSeparator();
    file->addAction(command("closeWindowCommand"));
    file->addAction(command("quitCommand"));

    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    QAction *undo = m_undoStack->createUndoAction(edit, tr("Undo"));
    undo->setShortcut(QKeySequence::Undo);
    edit->addAction(undo);
    QAction *redo = m_undoStack->createRedoAction(edit, tr("Redo"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(redo);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("viewMenu"));
    view->addSeparator();
    view->addAction(command("increaseTextSizeCommand"));
    view->addAction(command("decreaseTextSizeCommand"));
    view->addAction(command("actualTextSizeCommand"));

    QMenu *window = menuBar()->addMenu(tr("&Window"));
    window->setObjectName(QStringLiteral("windowMenu"));
    window->addAction(command("minimizeCommand"));

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(command("takeTourCommand"));
    help->addSeparator();
    help->addAction(command("checkForUpdatesCommand"));

    // The app's actions live on the application object; a window's shortcuts only work for
    // actions added to that window, and the window-level ones act on this window.
    for (QAction *action : m_app.commands())
        addAction(action);
    connect(command("closeWindowCommand"), &QAction::triggered, this, [this] {
        if (isActiveWindow())
            close();
    });
    connect(command("minimizeCommand"), &QAction::triggered, this, [this] {
        if (isActiveWindow())
            showMinimized();
    });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing cancels this window's store tasks; pending sends wait for the next window.
    m_root->stopTasks();
    QMainWindow::closeEvent(event);
}

} // namespace pelmar
