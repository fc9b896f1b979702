// The private D-Bus daemon of the admin workspace tests.
#include "AdminWorkspaceTestSupport.h"

#include <QDBusMessage>

namespace pelmar::test {

PrivateBus::PrivateBus()
{
    // Without forking, the daemon stays the process that m_daemon can terminate. It prints its
    // address on standard output, where it is read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // Each step gets up to five seconds; on failure m_address stays empty and isRunning reports
    // false.
    if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
        return;
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!address.isEmpty())
        m_address = address;
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // Qt keeps connections by name for the whole process, so the destructor needs the names to
    // close them.
    m_names.append(name);
    return QDBusConnection::connectToBus(m_address.value_or(QString()), name);
}

void PrivateBus::announceScreenSaver(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    // A name of its own keeps the sender apart from the listening connection, and later calls
    // reuse it.
    connect(QStringLiteral("adminTestAnnouncer")).send(signal);
}

} // namespace pelmar::test
