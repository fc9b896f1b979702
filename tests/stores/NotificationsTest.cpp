// New-mail and follow-up notifications on a private session bus with a small recording
// notification service: contents, identifiers, replacement and markup escaping.
#include "StoreTestSupport.h"

#include "platform/DesktopNotifications.h"
#include "stores/NewMailNotifier.h"

#include <QGuiApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

namespace pelmar::test {
namespace {

struct Received
{
    QString appName;
    uint replacesID = 0;
    QString summary;
    QString body;
    QVariantMap hints;
};

} // namespace

class RecordingNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities;
    QList<Received> received;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &appName, uint replacesID, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        received.append({appName, replacesID, summary, body, hints});
        emit notified();
        return replacesID ? replacesID : uint(received.size() + 100);
    }

signals:
    void notified();
};

namespace {

// A session bus of the test's own, ended with the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=/usr/share/dbus-1/session.conf"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    bool isRunning() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(m_address, name); }

private:
    QProcess m_daemon;
    QString m_address;
};

class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon could not be started";
        QDBusConnection service = bus.connect(QStringLiteral("service"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(DesktopNotifications::objectPath, &recorder, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(DesktopNotifications::serviceName));
        recorder.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
        desktop = std::make_unique<DesktopNotifications>(bus.connect(QStringLiteral("client")));
        notifier = std::make_unique<DesktopNewMailNotifier>(*desktop);
    }
    void waitForNotifications(qsizetype count)
    {
        QSignalSpy notified(&recorder, &RecordingNotificationService::notified);
        while (recorder.received.size() < count)
            ASSERT_TRUE(notified.wait(20000));
    }

    PrivateBus bus;
    RecordingNotificationService recorder;
    std::unique_ptr<DesktopNotifications> desktop;
    std::unique_ptr<DesktopNewMailNotifier> notifier;
};

TEST(NotificationContent, NewMailAndFollowUpSayWhatTheyShouldUnderPlainIdentifiers)
{
    MailMessage message = sampleMessage(QStringLiteral("imap:me@example.com"), QStringLiteral("42"), 1);
    message.sender = QStringLiteral("Ann");
    message.subject = QString();
    MailAccount account = sampleAccount(QStringLiteral("imap:me@example.com"), MailProvider::imap);
    const DesktopNotification mail = NewMailNotifier::newMailContent(message, account);
    EXPECT_EQ(mail.identifier, QStringLiteral("new-mail-imap:me@example.com-42"));
    EXPECT_EQ(mail.title, QStringLiteral("Ann"));
    EXPECT_EQ(mail.subtitle, QStringLiteral("me@example.com"));
    EXPECT_EQ(mail.body, QString());
    EXPECT_EQ(mail.userInfo.value(QStringLiteral("accountID")), QStringLiteral("imap:me@example.com"));
    EXPECT_EQ(mail.userInfo.value(QStringLiteral("messageID")), QStringLiteral("42"));

    const DesktopNotification followUp = NewMailNotifier::followUpContent(message);
    EXPECT_EQ(followUp.identifier, QStringLiteral("follow-up-imap:me@example.com-42"));
    EXPECT_EQ(followUp.title, QStringLiteral("Follow up: "));
    EXPECT_EQ(followUp.body, QStringLiteral("Reminder for your conversation with Ann."));
    EXPECT_TRUE(followUp.subtitle.isEmpty());
    EXPECT_TRUE(followUp.userInfo.isEmpty());
}

TEST_F(NotificationsTest, MessageTextsReachTheServiceEscapedAndTheSameIdentifierReplaces)
{
    MailMessage message = sampleMessage(QStringLiteral("me@example.com"), QStringLiteral("m1"), 1);
    message.sender = QStringLiteral("<b>Eve</b> & Co");
    message.subject = QStringLiteral("<a href=\"https://evil.example\">click</a>");
    const MailAccount account = sampleAccount(QStringLiteral("me@example.com"));
    const QString previousDesktopFile = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quillmere.Pelmar"));
    notifier->post(message, account);
    waitForNotifications(1);
    QGuiApplication::setDesktopFileName(previousDesktopFile);
    const Received first = recorder.received.first();
    EXPECT_EQ(first.appName, QStringLiteral("Pelmar"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.quillmere.Pelmar"));
    EXPECT_EQ(first.replacesID, 0u);
    // The summary is plain text to the service: escaping it would show "&amp;" as written.
    EXPECT_EQ(first.summary, QStringLiteral("<b>Eve</b> & Co"));
    EXPECT_EQ(first.body, QStringLiteral("me@example.com\n&lt;a href=&quot;https://evil.example&quot;&gt;click&lt;/a&gt;"));
    EXPECT_EQ(first.hints.value(QStringLiteral("x-pelmar-messageID")).toString(), QStringLiteral("m1"));
    EXPECT_EQ(first.hints.value(QStringLiteral("x-pelmar-accountID")).toString(), QStringLiteral("me@example.com"));

    notifier->post(message, account);
    notifier->postFollowUp(message);
    waitForNotifications(3);
    // The second post of the same message replaces the first one's number; the follow-up
    // has an identifier of its own.
    QList<uint> replaced;
    for (const Received &r : recorder.received) {
        if (r.summary.startsWith(QStringLiteral("Follow up: "))) {
            EXPECT_EQ(r.summary, QStringLiteral("Follow up: <a href=\"https://evil.example\">click</a>"));
            EXPECT_EQ(r.replacesID, 0u);
        } else {
            replaced.append(r.replacesID);
        }
    }
    EXPECT_EQ(replaced, (QList<uint>{0u, 101u}));
}

TEST_F(NotificationsTest, AServiceWithoutMarkupGetsTheTextsAsTheyStand)
{
    recorder.capabilities = {QStringLiteral("body")};
    MailMessage message = sampleMessage(QStringLiteral("me@example.com"), QStringLiteral("m1"), 1);
    message.subject = QStringLiteral("1 < 2 & 3");
    notifier->post(message, sampleAccount(QStringLiteral("me@example.com")));
    waitForNotifications(1);
    EXPECT_EQ(recorder.received.first().body, QStringLiteral("me@example.com\n1 < 2 & 3"));
}

TEST(NotificationsWithoutAService, PostingReturnsAndShowsNothing)
{
    DesktopNotifications desktop(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                               QStringLiteral("nowhere")));
    DesktopNewMailNotifier notifier(desktop);
    notifier.postFollowUp(sampleMessage(QStringLiteral("a"), QStringLiteral("b"), 1));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    SUCCEED();
}

} // namespace
} // namespace pelmar::test

#include "NotificationsTest.moc"
