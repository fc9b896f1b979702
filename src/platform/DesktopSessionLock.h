// Whether the desktop session is locked, as the session's screensaver and logind announce
// it over D-Bus. Windows that hold another person's data sign out when it locks.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace pelmar {

// Listens to three announcements, whichever the desktop sends: "ActiveChanged" of
// org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus, and "Lock" /
// "Unlock" of this process's logind session on the system bus. Nothing is polled; a
// desktop that sends none of them simply never reports a lock.
class DesktopSessionLock : public QObject
{
    Q_OBJECT
public:
    // The user's session and system buses.
    explicit DesktopSessionLock(QObject *parent = nullptr);
    // Given buses (tests use a private bus); a bus that is not connected is skipped.
    // `logindSessionPath` names the logind session object to follow on the system bus;
    // without one it is asked of logind for this process.
    DesktopSessionLock(QDBusConnection sessionBus, std::optional<QDBusConnection> systemBus,
                       std::optional<QString> logindSessionPath = std::nullopt, QObject *parent = nullptr);

    bool isLocked() const { return m_locked; }

signals:
    void lockedChanged(bool locked);

private slots:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();

private:
    void followLogindSession(QDBusConnection systemBus, const QString &path);
    void setLocked(bool locked);

    bool m_locked = false;
};

} // namespace pelmar
