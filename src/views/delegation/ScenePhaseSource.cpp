// The window phase on Linux: minimised, hidden or a locked session is the background; the
// active window is active; anything else (shown behind another window) is inactive.
#include "views/delegation/ScenePhaseSource.h"

#include "platform/DesktopSessionLock.h"

#include <QEvent>
#include <QWidget>

namespace pelmar {

WindowScenePhaseSource::WindowScenePhaseSource(QWidget *window, DesktopSessionLock *lock, QObject *parent)
    : ScenePhaseSource(parent)
    , m_window(window)
    , m_lock(lock)
{
    if (window)
        window->installEventFilter(this);
    if (lock)
        connect(lock, &DesktopSessionLock::lockedChanged, this, &WindowScenePhaseSource::update);
    update();
}

bool WindowScenePhaseSource::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ActivationChange:
            update();
            break;
        default:
            break;
        }
    }
    return false;
}

void WindowScenePhaseSource::update()
{
    ScenePhase phase = ScenePhase::inactive;
    if (!m_window || !m_window->isVisible() || m_window->isMinimized() || (m_lock && m_lock->isLocked()))
        phase = ScenePhase::background;
    else if (m_window->isActiveWindow())
        phase = ScenePhase::active;
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

} // namespace pelmar
