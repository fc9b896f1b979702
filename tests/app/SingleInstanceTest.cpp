// Single instance over a private D-Bus daemon: the first claim owns the name, a second one
// makes the first come forward and learns it must exit; without a bus the guard steps aside.
#include "app/SingleInstance.h"

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>

using namespace pelmar;

// Stands in for the desktop's notification service. The class info gives the exported interface
// its standard name; without it Qt would derive one from the class name.
class RecordingNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
    QStringList bodies;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    // The parameter types map to the D-Bus signature of the standard Notify call, so all of them
    // must stay although only the summary and body are kept.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        summaries.append(summary);
        bodies.append(body);
        // Counted after the append, so the first id is 1; zero is not a valid notification id.
        return uint(summaries.size());
    }
};

namespace {

// A session bus of the test's own, ended with the test.
class PrivateBus
{
public:
    // A missing daemon, a failed start or no output within five seconds leaves the address empty,
    // which isRunning reports so that a test can skip.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // Without forking, the daemon stays the direct child that terminate reaches, and it prints
        // its address on descriptor 1, the output readLine takes it from.
        m_process.start(daemon,
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process. Two tests use "starting", and
        // without this the later one would get back the connection to the earlier, ended bus.
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool isRunning() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString &name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_process;
    QString m_address;
    QStringList m_names;
};

QByteArray contents(std::FILE *file)
{
    // The writer left the position at the end, and a stream open for both needs a reposition
    // between writing and reading.
    std::rewind(file);
    QByteArray bytes;
    char chunk[512];
    // A read of 0 bytes ends the loop: 600 bytes arrive as 512, then 88, then 0.
    while (const size_t n = std::fread(chunk, 1, sizeof chunk, file))
        bytes.append(chunk, qsizetype(n));
    return bytes;
}

TEST(SingleInstance, ANameHeldByAnotherProgramEndsTheStartWithAReasonAndAFailure)
{
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    const QString name = QStringLiteral("com.quillmere.PelmarTest");
    QDBusConnection other = bus.connect(QStringLiteral("other-program"));
    // This connection takes the name but exports no object, so nothing behind the name can answer
    // a request to come forward.
    ASSERT_TRUE(other.interface()->registerService(name).value() == QDBusConnectionInterface::ServiceRegistered);
    RecordingNotifications recorder;
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    // The object is in place before the service name is, so whoever finds the name also finds
    // something that answers.
    ASSERT_TRUE(desktop.registerObject(DesktopNotifications::objectPath, &recorder, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(DesktopNotifications::serviceName));

    std::FILE *errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    SingleInstance starting([] {});
    const std::optional<int> status = starting.claimOrExitStatus(bus.connect(QStringLiteral("starting")), name, errors);
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const QString sentence = SingleInstance::heldByAnotherSentence(name);
    EXPECT_TRUE(sentence.contains(name));
    EXPECT_EQ(contents(errors), sentence.toLocal8Bit() + "\n");
    std::fclose(errors);
    // No event loop runs between the claim and this check, so the notification has to be delivered
    // before claimOrExitStatus returns.
    EXPECT_EQ(recorder.summaries, QStringList{SingleInstance::heldByAnotherTitle()});
    EXPECT_EQ(recorder.bodies, QStringList{sentence});
}

TEST(SingleInstance, ASecondPelmarEndsQuietlyOnceTheFirstCameForward)
{
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    const QString name = QStringLiteral("com.quillmere.PelmarTest");
    int activations = 0;
    SingleInstance running([&] { ++activations; });
    // No value means the program goes on running; a value is the status it must exit with.
    ASSERT_EQ(running.claimOrExitStatus(bus.connect(QStringLiteral("running")), name, stderr), std::nullopt);
    std::FILE *errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    SingleInstance starting([] {});
    // An empty optional does not equal 0, so this also proves that the second start was told to
    // exit.
    EXPECT_EQ(starting.claimOrExitStatus(bus.connect(QStringLiteral("starting")), name, errors), 0);
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(contents(errors).isEmpty());
    std::fclose(errors);
}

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

    // The two names must differ: asking for one name twice returns the same connection, and both
    // instances would then be one owner on the bus.
    QDBusConnection first = QDBusConnection::connectToBus(address, QStringLiteral("pelmar-first"));
    QDBusConnection second = QDBusConnection::connectToBus(address, QStringLiteral("pelmar-second"));
    ASSERT_TRUE(first.isConnected());
    int activations = 0;
    SingleInstance running([&] { ++activations; });
    SingleInstance starting([] {});
    // The order decides the roles: whoever claims first becomes primary, and the later claim runs
    // the first one's callback.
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

#include "SingleInstanceTest.moc"
