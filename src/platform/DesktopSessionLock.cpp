// Desktop session lock over D-Bus: screensaver "ActiveChanged" on the session bus, logind's
// "Lock"/"Unlock" on the system bus. The logind session is looked up without blocking.
#include "platform/DesktopSessionLock.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace pelmar {

namespace {
const QString screenSaverSignal = QStringLiteral("ActiveChanged");
} // namespace

// Passing nullopt as the path makes the other constructor ask logind for this process's session.
DesktopSessionLock::DesktopSessionLock(QObject *parent)
    : DesktopSessionLock(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), std::nullopt, parent)
{
}

// Only subscribes and starts the lookup, so isLocked() stays false until a first lock signal
// arrives. Signals are delivered through the SLOT() strings, which are matched at run time:
// renaming a slot or changing its parameters still compiles but breaks the connection.
DesktopSessionLock::DesktopSessionLock(QDBusConnection sessionBus, std::optional<QDBusConnection> systemBus,
                                       std::optional<QString> logindSessionPath, QObject *parent)
    : QObject(parent)
{
    if (sessionBus.isConnected()) {
        // Any sender: the screensaver's well-known name belongs to whichever desktop runs.
        sessionBus.connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                           QStringLiteral("org.freedesktop.ScreenSaver"), screenSaverSignal, this,
                           SLOT(screenSaverActiveChanged(bool)));
        // Same interface at a second object path. A desktop that emits on both calls the slot
        // twice, and setLocked() drops the repeat.
        sessionBus.connect(QString(), QStringLiteral("/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                           screenSaverSignal, this, SLOT(screenSaverActiveChanged(bool)));
        sessionBus.connect(QString(), QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                           screenSaverSignal, this, SLOT(screenSaverActiveChanged(bool)));
    }
    // Must stay below the session bus part: without a system bus the screensaver signals still
    // work.
    if (!systemBus || !systemBus->isConnected())
        return;
    if (logindSessionPath) {
        followLogindSession(*systemBus, *logindSessionPath);
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetSessionByPID"));
    // GetSessionByPID takes an unsigned 32-bit number, while applicationPid() returns a 64-bit one
    // that D-Bus would send as another type.
    ask << quint32(QCoreApplication::applicationPid());
    // Gives up after 5000 ms, which arrives as an error reply. As a child of this object the
    // watcher goes away with it if no answer has come by then.
    auto *watcher = new QDBusPendingCallWatcher(systemBus->asyncCall(ask, 5000), this);
    // The parameter is gone by the time the reply arrives, so the lambda keeps its own copy of the
    // connection handle.
    const QDBusConnection bus = *systemBus;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, bus](QDBusPendingCallWatcher *call) {
        // Deferred because the watcher is still emitting `finished` here; the reply is read from
        // it just below.
        call->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        // Outside a logind session (a service, a container) there is nothing to follow.
        if (reply.isValid())
            followLogindSession(bus, reply.value().path());
    });
}

// Lock and Unlock carry no argument, hence one slot for each instead of a shared one with a bool.
// Naming `path` keeps out the signals of other users' sessions.
void DesktopSessionLock::followLogindSession(QDBusConnection systemBus, const QString &path)
{
    systemBus.connect(QStringLiteral("org.freedesktop.login1"), path, QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    systemBus.connect(QStringLiteral("org.freedesktop.login1"), path, QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Unlock"), this, SLOT(sessionUnlocked()));
}

void DesktopSessionLock::screenSaverActiveChanged(bool active) { setLocked(active); }
void DesktopSessionLock::sessionLocked() { setLocked(true); }
void DesktopSessionLock::sessionUnlocked() { setLocked(false); }

// Every announcement ends here and the latest one decides. When ActiveChanged(true) is followed by
// logind's Lock, the second call finds `m_locked` already true and lockedChanged(true) goes out
// once.
void DesktopSessionLock::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    // Stored before the signal, so that a receiver calling isLocked() sees the new state.
    m_locked = locked;
    emit lockedChanged(locked);
}

} // namespace pelmar
