// The admin workspace window's content: its own store, the sign-in or workspace screen as
// the store's workspace says, the status strip, the composer sheet, the trash confirmation
// and the session guard (access checks, phase rule, sign-out on close and quit).
#pragma once

#include "platform/Async.h"
#include "services/delegation/AdminMailService.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
#include <QMessageBox>
class QStackedWidget;

namespace pelmar {

class AdminSignInView;
class AdminWorkspaceModel;
class AdminWorkspaceScreen;
class AdminWorkspaceStore;
class BusyIndicator;
class Clock;
class DesktopSessionLock;
class ScenePhaseSource;
class SerialWorker;
class WindowSheet;

class AdminWorkspaceView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumContentWidth = 980;
    static constexpr int minimumContentHeight = 620;
    // How long quitting waits for the service to take the logout.
    static constexpr std::chrono::milliseconds quitLogoutLimit{2000};

    struct Dependencies
    {
        // The configured delegation service when absent.
        std::optional<AdminMailService> service;
        // The system clock when null; must outlive the view.
        Clock *clock = nullptr;
        // The window's own phase (shown, minimised, active, session lock) when null.
        ScenePhaseSource *phaseSource = nullptr;
        // The session lock that phase follows: the desktop's buses when null. Must outlive the view.
        DesktopSessionLock *sessionLock = nullptr;
    };

    AdminWorkspaceView();
    explicit AdminWorkspaceView(Dependencies dependencies, QWidget *parent = nullptr);
    ~AdminWorkspaceView() override;

    AdminWorkspaceStore &store() const { return *m_store; }
    AdminWorkspaceModel &model() const { return *m_model; }
    AdminWorkspaceScreen *workspaceScreen() const { return m_workspaceScreen; }
    QWidget *composerSheet() const;
    QMessageBox *trashConfirmation() const { return m_trashConfirmation; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void syncTrashConfirmation();
    void startAccessChecks();
    void stopAccessChecks();
    void attachPhaseSource(ScenePhaseSource *source);

    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock = nullptr;
    std::unique_ptr<SerialWorker> m_fileWorker;
    std::unique_ptr<AdminWorkspaceStore> m_store;
    std::unique_ptr<AdminWorkspaceModel> m_model;
    QPointer<ScenePhaseSource> m_phaseSource;
    bool m_phaseInjected = false;
    DesktopSessionLock *m_lock = nullptr;
    std::optional<StopSource> m_accessChecks;

    QStackedWidget *m_screens;
    AdminSignInView *m_signInScreen;
    AdminWorkspaceScreen *m_workspaceScreen;
    QLabel *m_status;
    BusyIndicator *m_progress;
    WindowSheet *m_composer;
    QPointer<QMessageBox> m_trashConfirmation;
};

} // namespace pelmar
