// The admin window's phase (active, inactive, background) and where it comes from: on this
// desktop a window is in the background when minimised or hidden, or when the session locks.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pelmar {

class DesktopSessionLock;

enum class ScenePhase { active, inactive, background };

// Tests drive their own source; the window uses WindowScenePhaseSource.
class ScenePhaseSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual ScenePhase phase() const = 0;

signals:
    // Only on a change to a new value.
    void phaseChanged(pelmar::ScenePhase phase);
};

// Follows one top-level window (shown, minimised, active) and the session lock.
class WindowScenePhaseSource : public ScenePhaseSource
{
    Q_OBJECT
public:
    // `lock` may be null (no lock announcements); it must outlive this source.
    WindowScenePhaseSource(QWidget *window, DesktopSessionLock *lock, QObject *parent = nullptr);

    ScenePhase phase() const override { return m_phase; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QPointer<QWidget> m_window;
    QPointer<DesktopSessionLock> m_lock;
    ScenePhase m_phase = ScenePhase::inactive;
};

} // namespace pelmar
