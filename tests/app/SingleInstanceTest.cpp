// Single instance over a private D-Bus daemon: the first claim owns the name, a second one
// makes the first come forward and learns it must exit; without a bus the guard steps aside.
#include "app/SingleInstance.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

TEST(SingleInstance, SecondStartActivatesTheFirst)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    QDBusConnection first = QDBusConnection::connectToBus(address, QStringLiteral("pelmar-first"));
    QDBusConnection second = QDBusConnection::connectToBus(address, QStringLiteral("pelmar-second"));
    ASSERT_TRUE(first.isConnected());
    int activations = 0;
    SingleInstance running([&] { ++activations; });
    SingleInstance starting([] {});
    EXPECT_EQ(running.claim(first, QStringLiteral("com.quillmere.PelmarTest")), SingleInstance::Outcome::primary);
    EXPECT_EQ(starting.claim(second, QStringLiteral("com.quillmere.PelmarTest")), SingleInstance::Outcome::activatedOther);
    EXPECT_EQ(activations, 1);

    QDBusConnection::disconnectFromBus(QStringLiteral("pelmar-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("pelmar-second"));
    bus.terminate();
    bus.waitForFinished(5000);
}

TEST(SingleInstance, NoBusRunsWithoutTheGuard)
{
    // The test environment points the session bus at a socket that does not exist.
    SingleInstance instance([] {});
    EXPECT_EQ(instance.claim(), SingleInstance::Outcome::noBus);
}

} // namespace
