// The content of every main window: the mail interface (plugged in by the main window's
// layout), the welcome tour sheet, and the store's preload and loops, which run exactly
// while this root is on screen.
#pragma once

#include "views/shell/StartTaskRunner.h"

#include <QPointer>
#include <QWidget>

namespace pelmar {

class OnboardingController;
class UserDefaults;
class WindowSheet;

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

protected:
    void showEvent(QShowEvent *event) override;

private:
    OnboardingController &m_onboarding;
    UserDefaults &m_defaults;
    StartTaskRunner m_tasks;
    QPointer<QWidget> m_content;
    WindowSheet *m_tourSheet;
};

} // namespace pelmar
