// The content of every main window: the mail interface (plugged in by the main window's
// layout), the welcome tour sheet, and the store's preload and loops, which run exactly
// while this root is on screen.
#pragma once

#include "views/shell/StartTaskRunner.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace pelmar {

class AlertBinding;
class OnboardingController;
class UserDefaults;
class WindowSheet;

// What the root needs of the user's account with the maker's service: its one-pass start-up
// load and its error text, shown in the "Pelmar Account" alert once it is not checking.
struct AccountHooks
{
    std::function<QCoro::Task<void>()> bootstrap;
    std::function<std::optional<QString>()> errorMessage;
    std::function<bool()> isChecking;
    std::function<void()> clearError;
};

class MainWindowRootView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumContentWidth = 980;
    static constexpr int minimumContentHeight = 620;

    // `storeTasks` are the store's long-running operations this window keeps going;
    // `defaults` holds the tour's completion and the hints switch.
    MainWindowRootView(OnboardingController &onboarding, UserDefaults &defaults, QList<StartTask> storeTasks,
                       QWidget *parent = nullptr);
    ~MainWindowRootView() override;

    // Plug-in point of the main window's layout (command bar, sidebar, list, reader):
    // replaces the empty content area. The root keeps the tour and the tasks either way.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    const StartTaskRunner &taskRunner() const { return m_tasks; }
    WindowSheet *tourSheet() const { return m_tourSheet; }

    // Cancels the store tasks; the window calls it when it closes.
    void stopTasks();

    // Holds the start-up work of the next show (the store tasks, the account bootstrap)
    // until contentPainted(), so the content's first frame comes before any of it. A
    // content that never paints (a window never exposed) lets it go after startDeadline.
    void holdStartUntilContentPainted();
    // The content has painted its first frame: held work starts on the next event-loop turn.
    void contentPainted();
    bool isStartHeld() const { return m_startPending; }
    static constexpr std::chrono::milliseconds defaultStartDeadline{5000};
    void setStartDeadline(std::chrono::milliseconds deadline) { m_startDeadline = deadline; }

    // Plug-in point of the account store: its bootstrap runs each time the root comes on
    // screen, and accountStateChanged() must be called whenever its error text or checking
    // flag changes.
    void setAccountHooks(AccountHooks hooks);
    void accountStateChanged();
    AlertBinding *accountAlert() const { return m_accountAlert; }

signals:
    // The start-up work is about to start (the store tasks, then the account bootstrap).
    void startingWork();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startWork();

    OnboardingController &m_onboarding;
    UserDefaults &m_defaults;
    StartTaskRunner m_tasks;
    QPointer<QWidget> m_content;
    WindowSheet *m_tourSheet;
    AccountHooks m_account;
    AlertBinding *m_accountAlert = nullptr;
    bool m_holdsStart = false;
    bool m_contentPainted = false;
    bool m_startPending = false;
    std::chrono::milliseconds m_startDeadline = defaultStartDeadline;
    QTimer *m_startDeadlineTimer = nullptr;
};

} // namespace pelmar
