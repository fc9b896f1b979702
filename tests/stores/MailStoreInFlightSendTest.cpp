// A process killed while the SMTP server holds its reply to the message: the restarted
// store does not deliver the send again by itself but shows it as one that may have been
// sent, with Retry, whose delivery keeps the first attempt's Message-ID. The delivery runs
// in a real child process (this binary re-run).
#include "StoreTestSupport.h"

#include "../services/imap/ScriptedIMAPServer.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

const QString accountID = QStringLiteral("imap:me@example.com");
const char *const folderVariable = "PELMAR_IN_FLIGHT_DIR";
const char *const markerVariable = "PELMAR_IN_FLIGHT_MARKER";
const char *const caVariable = "PELMAR_IN_FLIGHT_CA";

const QStringList signedIn = {"TLS good", "S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 AUTH PLAIN",
                              "C* AUTH PLAIN", "S: 235 ok", "C* MAIL FROM:<me@example.com>", "S: 250 ok",
                              "C* RCPT TO:<ann@example.com>", "S: 250 ok", "C* DATA", "S: 354 go", "MESSAGE"};

IMAPAccountConfiguration configuration(quint16 smtpPort)
{
    IMAPAccountConfiguration c;
    c.email = QStringLiteral("me@example.com");
    c.imapHost = QStringLiteral("127.0.0.1");
    c.imapPort = 1; // nothing listens: the Sent copy fails quietly
    c.imapUsername = QStringLiteral("me");
    c.smtpHost = QStringLiteral("127.0.0.1");
    c.smtpPort = smtpPort;
    c.smtpUsername = QStringLiteral("me");
    c.smtpSecurity = MailServerSecurity::implicitTLS;
    return c;
}

const IMAPAccountCredentials credentials{QStringLiteral("imap-pass"), QStringLiteral("smtp-secret")};

void trustTheFakeServers(MailStoreServices &s, const QString &caFile)
{
    s.imapOptions.transport.extraTrustedCAFile = caFile;
    s.imapOptions.transport.connectTimeout = 5s;
    s.imapOptions.transport.ioTimeout = 10s;
}

qsizetype messagesIn(const ScriptedIMAPServer &server)
{
    const QStringList received = server.received();
    return std::count_if(received.cbegin(), received.cend(), [](const QString &line) { return line.startsWith("MESSAGE:"); });
}

// The Message-ID header of the one message the server received.
std::string messageIDIn(const ScriptedIMAPServer &server)
{
    for (const QString &entry : server.received()) {
        if (!entry.startsWith("MESSAGE:"))
            continue;
        for (const QString &line : entry.mid(8).split(u'\n')) {
            if (line.startsWith(QStringLiteral("Message-ID:"), Qt::CaseInsensitive))
                return line.mid(11).trimmed().toStdString();
        }
    }
    return std::string();
}

// Runs only as the child of the test below: queues a message over the parent's files and
// delivers it; the parent's server never answers the message, and the parent kills us.
TEST(MailStoreInFlightSendChild, DeliversAndWaitsForTheReply)
{
    const QString folder = QString::fromUtf8(qgetenv(folderVariable));
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of the in-flight send test";
    UserDefaults defaults(folder + QStringLiteral("/config/Pelmar.conf"));
    FakeClock clock(Date::fromSecondsSinceReferenceDate(800'000'000));
    InMemorySecretStore secrets;
    RecordingNotifier notifier;
    MailStoreServices s;
    s.clock = &clock;
    s.secrets = &secrets;
    s.gmailTokens = std::make_shared<StaticTokens>();
    s.cacheDatabasePath = folder + QStringLiteral("/MailCache.sqlite3");
    s.appFolder = AppFolder(folder + QStringLiteral("/data"), folder + QStringLiteral("/tmp"));
    s.notifier = &notifier;
    trustTheFakeServers(s, QString::fromUtf8(qgetenv(caVariable)));
    MailStore store(defaults, true, MailStore::ReadStateWriter(), s);
    StoreHarness::waitForStartup(store);
    pelmar::test::waitFor(store.imapCredentials().save(credentials, accountID));
    store.setSelectedAccountID(accountID);
    store.setUndoSendDelaySeconds(5);
    OutgoingMessage message;
    message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.to = QStringLiteral("ann@example.com");
    message.subject = QString::fromUtf8(qgetenv(markerVariable));
    message.body = QStringLiteral("Sent by a process that was killed.");
    ASSERT_TRUE(pelmar::test::waitFor(store.send(message)));
    clock.advance(5s);
    pelmar::test::waitFor(store.deliverDuePendingSends(clock.now()), 10min);
    ADD_FAILURE() << "the server never answers: the parent kills this process first";
}

TEST(MailStoreInFlightSendTest, AProcessKilledWhileTheServerHoldsTheReplyNeverDeliversTwice)
{
    StoreHarness harness;
    harness.storeAccounts({sampleAccount(accountID, MailProvider::imap)});
    const QString caFile = FakeCertificates::shared().caFile();
    ScriptedIMAPServer holding(signedIn + QStringList{"HOLD"});
    {
        auto setup = harness.start(true);
        setup->imapConfigurations().save(configuration(holding.port()), accountID);
    }

    const QString marker = QStringLiteral("in-flight-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(folderVariable), harness.dir.path());
    environment.insert(QString::fromLatin1(markerVariable), marker);
    environment.insert(QString::fromLatin1(caVariable), caFile);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MailStoreInFlightSendChild.DeliversAndWaitsForTheReply")});
    ASSERT_TRUE(child.waitForStarted());
    // The whole message is with the server, which keeps its reply: kill the sender now.
    const bool handedOver = holding.waitUntilReceived(QStringLiteral("MESSAGE:"), 60s);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_TRUE(handedOver) << holding.failure().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    holding.waitUntilDone();
    ASSERT_EQ(messagesIn(holding), 1);
    EXPECT_TRUE(holding.received().join(u'\n').contains(marker));

    // A restart over the same files, now with a server that would accept the message.
    ScriptedIMAPServer accepting(signedIn + QStringList{"S: 250 queued", "C* QUIT", "S: 221 bye", "CLOSE"});
    MailStoreServices s = harness.services();
    trustTheFakeServers(s, caFile);
    auto store = harness.start(true, s);
    store->imapConfigurations().save(configuration(accepting.port()), accountID);
    pelmar::test::waitFor(store->imapCredentials().save(credentials, accountID));
    ASSERT_EQ(store->pendingSends().size(), 1);
    const PendingSend interrupted = store->pendingSends().first();
    EXPECT_EQ(interrupted.deliveryError, MailStore::interruptedDeliveryText());
    EXPECT_FALSE(interrupted.deliveryStartedAt);

    harness.clock.advance(1min);
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()), 60s);
    EXPECT_EQ(store->pendingSends().size(), 1);
    EXPECT_TRUE(accepting.received().isEmpty()) << "delivered again without the user";

    // Only the user's Retry sends it once more.
    pelmar::test::waitFor(store->retryPendingSend(interrupted));
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()), 60s);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    accepting.waitUntilDone();
    EXPECT_EQ(accepting.failure(), "");
    EXPECT_EQ(messagesIn(accepting), 1);

    // To a recipient who got both, the retry is the attempt it repeats, not a second message.
    const std::string firstAttempt = messageIDIn(holding);
    EXPECT_FALSE(firstAttempt.empty());
    EXPECT_EQ(messageIDIn(accepting), firstAttempt);
}

} // namespace
