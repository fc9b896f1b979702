// The application: owns the long-lived state objects for the life of the process, opens
// the main, admin workspace and settings windows and the tray item, and carries the menu
// commands every main window shows.
#pragma once

#include "platform/Configuration.h"
#include "services/delegation/AdminMailService.h"
#include "stores/MailStore.h"
#include "stores/account/AccountStore.h"
#include "views/settings/SettingsTab.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <memory>
#include <optional>

class QAction;
class QNetworkAccessManager;

namespace pelmar {

class AccountSignInWindow;
class AdminWorkspaceWindow;
class Clock;
class MainWindow;
class OnboardingController;
class PelmarAppearance;
class PelmarMenuBarView;
class QuietMemoryReturn;
class SettingsWindow;
class UpdateController;
class UserDefaults;
struct StartTask;

class PelmarApp : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        UserDefaults *defaults = nullptr;                 // the standard defaults when null
        Configuration configuration;                      // environment + build table
        Clock *clock = nullptr;                           // the system clock when null
        QNetworkAccessManager *network = nullptr;         // one of the app's own when null
        std::optional<QByteArray> updatesPublicKey;       // the build's key when absent
        std::optional<QSslConfiguration> updatesTls;      // tests trust their feed's CA
        MailStoreServices storeServices;                  // the store's own services when empty
        // The account store's wiring; its network and secrets default to the app's and the
        // mail store's, its configuration is the app's.
        AccountStoreServices accountServices;
        // The admin workspace's delegation client: the one the app's configuration names when absent.
        std::optional<AdminMailService> adminService;
        bool loadPersistedState = true;
    };

    PelmarApp();
    explicit PelmarApp(Dependencies dependencies, QObject *parent = nullptr);
    ~PelmarApp() override;

    UserDefaults &defaults() const { return *m_defaults; }
    Clock &clock() const { return *m_clock; }
    const Configuration &configuration() const { return m_configuration; }
    PelmarAppearance &appearance() const { return *m_appearance; }
    OnboardingController &onboarding() const { return *m_onboarding; }
    UpdateController &updates() const { return *m_updates; }
    MailStore &store() const { return *m_store; }
    AccountStore &accountStore() const { return *m_accountStore; }
    // Null when the desktop offers no tray; closing the last window then quits.
    PelmarMenuBarView *menuBarItem() const { return m_menuBarItem; }

    // Opens a new main window (the "main" group) and shows it.
    MainWindow *openMainWindow();
    // The first main window in the application's window list, found by its type.
    MainWindow *existingMainWindow() const;
    // Brings a main window forward (restoring it when minimized), opening one when none is.
    MainWindow *showMainWindow();
    // The single admin workspace window, shown or brought forward.
    AdminWorkspaceWindow *openAdminWorkspace();
    // The single Pelmar account sign-in window, shown or brought forward.
    AccountSignInWindow *openAccountSignIn();
    // The single settings window, shown or brought forward; a new window starts on the
    // Account tab. With a tab (the reader's "Set Up AI", the composer's "Edit Signature"),
    // the window shows that pane.
    SettingsWindow *openSettings(std::optional<SettingsTab> tab = std::nullopt);

    // The store tasks each main window runs while it is on screen.
    QList<StartTask> mainWindowTasks() const;

    // Menu commands, shared by every main window's menus.
    QAction *command(const QString &objectName) const;
    QList<QAction *> commands() const { return m_commands; }

    // Shows the outcome of a user-initiated update check over the active main window.
    void presentUpdateCheckResult(std::optional<QString> foundVersion, std::optional<QString> error);

signals:
    void mainWindowOpened(pelmar::MainWindow *window);

private:
    void createCommands();
    void refreshCommandStates();

    std::unique_ptr<UserDefaults> m_ownDefaults;
    UserDefaults *m_defaults = nullptr;
    Configuration m_configuration;
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QNetworkAccessManager *m_network = nullptr;
    PelmarAppearance *m_appearance = nullptr;
    OnboardingController *m_onboarding = nullptr;
    UpdateController *m_updates = nullptr;
    std::unique_ptr<MailStore> m_store;
    std::unique_ptr<AccountStore> m_accountStore;
    QuietMemoryReturn *m_memoryReturn = nullptr;
    PelmarMenuBarView *m_menuBarItem = nullptr;
    QList<QAction *> m_commands;
    std::optional<AdminMailService> m_adminService;
    QPointer<AdminWorkspaceWindow> m_adminWindow;
    QPointer<AccountSignInWindow> m_accountWindow;
    QPointer<SettingsWindow> m_settingsWindow;
};

} // namespace pelmar
