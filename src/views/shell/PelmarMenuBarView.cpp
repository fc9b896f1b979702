// Tray menu over the mail store: enabled states follow the store's selection and loading
// flags; the actions change only store flags or ask the application to show windows.
#include "views/shell/PelmarMenuBarView.h"

#include "stores/MailStore.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/Shortcuts.h"

#include <QAction>
#include <QSystemTrayIcon>

namespace pelmar {

PelmarMenuBarView::PelmarMenuBarView(MailStore &store, Actions actions, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    QAction *open = m_menu->addAction(tr("Open Pelmar"));
    open->setObjectName(QStringLiteral("trayOpenPelmar"));
    connect(open, &QAction::triggered, this, [this] {
        if (m_actions.showMainWindow)
            m_actions.showMainWindow();
    });
    m_newMessage = m_menu->addAction(tr("New Message"));
    m_newMessage->setObjectName(QStringLiteral("trayNewMessage"));
    connect(m_newMessage, &QAction::triggered, this, [this] {
        if (m_actions.showMainWindow)
            m_actions.showMainWindow();
        // Set in the same event; the main window shows the composer from the store.
        m_store.setComposeMode(ComposeMode::new_());
    });
    m_refresh = m_menu->addAction(tr("Refresh"));
    m_refresh->setObjectName(QStringLiteral("trayRefresh"));
    // The refresh is not tied to the menu: it runs to its end after the menu closes, and
    // the window is not shown.
    connect(m_refresh, &QAction::triggered, this, [this] { startTask(m_store.refreshSelectedAccount()); });
    m_menu->addSeparator();
    QAction *settings = m_menu->addAction(tr("Settings\u2026"));
    settings->setObjectName(QStringLiteral("traySettings"));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(tr("Quit Pelmar"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setObjectName(QStringLiteral("trayIcon"));
        m_tray->setToolTip(QStringLiteral("Pelmar"));
        m_tray->setContextMenu(m_menu.get());
        // A plain click on a tray icon opens the program on most Linux desktops.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_actions.showMainWindow)
                m_actions.showMainWindow();
        });
        m_tray->show();
    }

    connect(&m_store, &MailStore::accountsChanged, this, &PelmarMenuBarView::refresh);
    connect(&m_store, &MailStore::selectedAccountIDChanged, this, &PelmarMenuBarView::refresh);
    connect(&m_store, &MailStore::isLoadingChanged, this, &PelmarMenuBarView::refresh);
    refresh();
}

PelmarMenuBarView::~PelmarMenuBarView()
{
    if (m_tray)
        m_tray->setContextMenu(nullptr);
}

qint64 PelmarMenuBarView::totalUnreadCount() const
{
    qint64 total = 0;
    for (const MailAccount &account : m_store.accounts())
        total += account.unreadCount;
    return total;
}

QString PelmarMenuBarView::symbolName() const
{
    return totalUnreadCount() < 1 ? QStringLiteral("envelope.fill") : QStringLiteral("envelope.badge.fill");
}

void PelmarMenuBarView::refresh()
{
    const std::optional<MailAccount> selected = m_store.selectedAccount();
    m_newMessage->setEnabled(selected.has_value());
    m_refresh->setEnabled(selected.has_value() && !selected->isDemo && !m_store.isLoading());
    if (m_tray)
        m_tray->setIcon(PelmarIcons::icon(symbolName()));
}

} // namespace pelmar
