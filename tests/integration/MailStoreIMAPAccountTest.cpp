// The mail store adding an IMAP account against the real Dovecot and aiosmtpd servers and
// sending from it through the undo hold: a wrong password gets the store's sentence and
// stores nothing; a sent message with its attachment reaches the SMTP server exactly once.
#include "../stores/StoreTestSupport.h"
#include "common/TestServers.h"
#include "platform/AppFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

// Adds an IMAP/SMTP account to a mail store, sends through its undo hold and counts what the SMTP
// server recorded. Time is the harness's fake clock, so a hold ends when a test advances the clock
// and asks for due messages to be delivered. Queued messages live in the harness's folder, which
// lets a test drop the store, or kill a child process using that folder, and start another store
// on the same data. The random user name makes each marker unique among the recorded deliveries.
class IntegrationMailServersStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TestServer dovecot = TestServer::load(QStringLiteral("dovecot"));
        smtp = TestServer::load(QStringLiteral("smtp"));
        QByteArray pem;
        for (const QString &path : {dovecot.value(QStringLiteral("CA_FILE")), smtp.value(QStringLiteral("CA_FILE"))}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Both servers' certificates go into one file because the transport takes a single
            // extra CA file. The newline keeps them apart if the first lacks a final one.
            pem += file.readAll() + '\n';
        }
        QFile trust(trustDir.filePath(QStringLiteral("trust.pem")));
        ASSERT_TRUE(trust.open(QIODevice::WriteOnly));
        trust.write(pem);
        trust.close();

        user = QStringLiteral("store-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        // The capital in the domain is deliberate input: the account's email must keep it, while
        // the account ID is expected in lower case.
        configuration.email = user + QStringLiteral("@Example.com");
        configuration.displayName = QStringLiteral("Store User");
        configuration.imapHost = dovecot.value(QStringLiteral("HOST"));
        configuration.imapPort = dovecot.port(QStringLiteral("IMAPS_PORT"));
        configuration.imapUsername = user;
        configuration.imapSecurity = MailServerSecurity::implicitTLS;
        configuration.smtpHost = smtp.value(QStringLiteral("HOST"));
        configuration.smtpPort = smtp.port(QStringLiteral("SMTPS_PORT"));
        configuration.smtpUsername = smtp.value(QStringLiteral("USER"));
        configuration.smtpSecurity = MailServerSecurity::implicitTLS;
        credentials = {dovecot.value(QStringLiteral("PASSWORD")), smtp.value(QStringLiteral("PASSWORD"))};

        MailStoreServices s = harness.services();
        // The trust file and timeout belong to the services passed to a store, so each restart in
        // the tests below has to set them again.
        s.imapOptions.transport.extraTrustedCAFile = trust.fileName();
        s.imapOptions.transport.ioTimeout = 20s;
        store = harness.start(true, s);
    }

    // The server's records of deliveries whose message holds `marker`.
    QList<QJsonObject> deliveries(const QString &marker) const
    {
        QList<QJsonObject> found;
        QDir messages(smtp.value(QStringLiteral("MESSAGES_DIR")));
        for (const QString &name : messages.entryList({QStringLiteral("*.json")})) {
            QFile file(messages.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
            // The marker is searched for in the whole recorded message, so it may stand in a
            // header or in the body.
            if (record.value(QStringLiteral("data")).toString().contains(marker))
                found.append(record);
        }
        return found;
    }

    // A member, not a local of SetUp, since stores started later in a test still read the trust
    // file in it.
    QTemporaryDir trustDir;
    TestServer smtp;
    QString user;
    IMAPAccountConfiguration configuration;
    IMAPAccountCredentials credentials;
    StoreHarness harness;
    // Declared after the harness, so it is destroyed first, while the clock and folder it works
    // with still exist.
    std::unique_ptr<MailStore> store;
};

TEST_F(IntegrationMailServersStore, AWrongPasswordGetsTheStoresSentenceAndStoresNothing)
{
    IMAPAccountCredentials wrong = credentials;
    // The SMTP password stays right, so one failing server is enough to refuse the whole account.
    wrong.imapPassword = QStringLiteral("not the password");
    EXPECT_FALSE(pelmar::test::waitFor(store->saveIMAPAccount(configuration, wrong, MailProvider::imap, std::nullopt), 60s));
    ASSERT_TRUE(store->errorMessage());
    // Only the fixed opening up to the blank line is compared; the text after it is left open.
    EXPECT_TRUE(store->errorMessage()->startsWith(QStringLiteral(
        "Pelmar could not connect to both mail servers. Check the server names, ports, username, and app password.\n\n")))
        << store->errorMessage()->toStdString();
    const QString id = QStringLiteral("imap:") + configuration.email.toLower();
    // A refused account must leave no trace in any of three places: the configuration, the
    // credentials and the account list.
    EXPECT_FALSE(store->imapConfigurations().configuration(id));
    EXPECT_FALSE(pelmar::test::waitFor(store->imapCredentials().load(id)));
    EXPECT_FALSE(store->isLoading());
    for (const MailAccount &account : store->accounts())
        EXPECT_NE(account.id, id);
}

TEST_F(IntegrationMailServersStore, AnAddedAccountSendsThroughTheHoldExactlyOnceWithItsAttachment)
{
    ASSERT_TRUE(pelmar::test::waitFor(store->saveIMAPAccount(configuration, credentials, MailProvider::imap, std::nullopt), 60s))
        << store->errorMessage().value_or(QString()).toStdString();
    const QString id = QStringLiteral("imap:") + configuration.email.toLower();
    EXPECT_EQ(store->selectedAccountID(), id);
    EXPECT_EQ(store->accounts().last().email, configuration.email);
    EXPECT_EQ(store->accounts().last().displayName, QStringLiteral("Store User"));
    EXPECT_TRUE(store->imapConfigurations().configuration(id));
    EXPECT_EQ(pelmar::test::waitFor(store->imapCredentials().load(id)), credentials);

    // Used as the subject, which puts it into the transmitted message where deliveries can find
    // it.
    const QString marker = QStringLiteral("marker-") + user;
    OutgoingMessage message;
    message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.to = QStringLiteral("ann@example.com");
    message.subject = marker;
    message.body = QStringLiteral("Sent from the store.");
    message.attachments = {MailAttachment{QUuid::createUuid(), QStringLiteral("notes.txt"), QStringLiteral("text/plain"),
                                          QByteArrayLiteral("attached words"), std::nullopt}};
    store->setUndoSendDelaySeconds(5);
    // Success here means the message was queued; the check below shows that the server has not
    // received it.
    ASSERT_TRUE(pelmar::test::waitFor(store->send(message)));

    // Held: nothing leaves before the delay, and a restart keeps the held message.
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()));
    EXPECT_TRUE(deliveries(marker).isEmpty());
    // The old store is gone before the next one opens the same folder, so two never work on the
    // queue at once.
    store.reset();
    MailStoreServices s = harness.services();
    s.imapOptions.transport.extraTrustedCAFile = trustDir.filePath(QStringLiteral("trust.pem"));
    s.imapOptions.transport.ioTimeout = 20s;
    store = harness.start(true, s);
    ASSERT_EQ(store->pendingSends().size(), 1);

    // The clock now stands exactly at the end of the five-second hold, and that moment must
    // already count as due.
    harness.clock.advance(5s);
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()), 60s);
    // The streamed text is evaluated only when the assertion fails, and then the list has a first
    // entry to read.
    ASSERT_TRUE(store->pendingSends().isEmpty()) << store->pendingSends().first().deliveryError.value_or(QString()).toStdString();
    // A second pass, a minute later by the time it is given, must find nothing left to send. A
    // message still queued after delivery would go out again and make the count below 2.
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now().addingSeconds(60)), 60s);

    const QList<QJsonObject> found = deliveries(marker);
    ASSERT_EQ(found.size(), 1);
    const QString data = found.first().value(QStringLiteral("data")).toString();
    EXPECT_TRUE(data.contains(QStringLiteral("notes.txt")));
    // Attachments travel as base64. The 14 bytes become 20 characters, short enough to stay on one
    // line, so a plain substring search finds them.
    EXPECT_TRUE(data.contains(QString::fromLatin1(QByteArrayLiteral("attached words").toBase64())));
}

// ---- A process killed during the hold ------------------------------------------------

const char *const holdFolderVariable = "PELMAR_STORE_HOLD_DIR";

// Runs only as the child of the test below: queues one message from the account its
// parent stored, says so, and waits to be killed during the hold.
TEST(IntegrationMailServersStoreChild, QueuesAMessageAndWaits)
{
    const QString folder = QString::fromUtf8(qgetenv(holdFolderVariable));
    // In an ordinary run of the whole suite the variable is unset, and the test skips itself
    // instead of waiting forever.
    if (folder.isEmpty())
        GTEST_SKIP() << "runs only as the child of the SIGKILL test";
    // The settings, cache and data paths must match the layout the harness uses in its folder, or
    // the child would not see the parent's account and the parent would not see the queued
    // message.
    UserDefaults defaults(folder + QStringLiteral("/config/Pelmar.conf"));
    // The hold is counted from this moment. For the parent's checks to work, its harness clock
    // must read no earlier than this and less than five seconds later.
    FakeClock clock(Date::fromSecondsSinceReferenceDate(800'000'000));
    // Starts empty and holds none of the account's passwords; queueing has to succeed without
    // them.
    InMemorySecretStore secrets;
    RecordingNotifier notifier;
    MailStoreServices s;
    s.clock = &clock;
    s.secrets = &secrets;
    s.gmailTokens = std::make_shared<StaticTokens>();
    s.cacheDatabasePath = folder + QStringLiteral("/MailCache.sqlite3");
    s.appFolder = AppFolder(folder + QStringLiteral("/data"), folder + QStringLiteral("/tmp"));
    s.notifier = &notifier;
    MailStore store(defaults, true, MailStore::ReadStateWriter(), s);
    StoreHarness::waitForStartup(store);
    ASSERT_FALSE(store.accounts().isEmpty());
    // The account the parent added is taken to be the last in the list, as the sending test above
    // also expects.
    store.setSelectedAccountID(store.accounts().last().id);
    store.setUndoSendDelaySeconds(5);
    OutgoingMessage message;
    message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.to = QStringLiteral("ann@example.com");
    message.subject = QString::fromUtf8(qgetenv("PELMAR_STORE_HOLD_MARKER"));
    message.body = QStringLiteral("Queued by a process that was killed.");
    message.attachments = {MailAttachment{QUuid::createUuid(), QStringLiteral("held.txt"), QStringLiteral("text/plain"),
                                          QByteArrayLiteral("held words"), std::nullopt}};
    ASSERT_TRUE(pelmar::test::waitFor(store.send(message)));
    // Printed after send has succeeded, so the parent cannot kill the process before the message
    // is queued. It goes to stderr, the channel the parent reads.
    fprintf(stderr, "QUEUED\n");
    fflush(stderr);
    // The hold never ends here: the fake clock stands still until the parent kills us.
    QEventLoop untilKilled;
    untilKilled.exec();
}

TEST_F(IntegrationMailServersStore, AMessageHeldWhenTheProcessWasKilledIsDeliveredOnceAfterTheRestart)
{
    ASSERT_TRUE(pelmar::test::waitFor(store->saveIMAPAccount(configuration, credentials, MailProvider::imap, std::nullopt), 60s))
        << store->errorMessage().value_or(QString()).toStdString();
    // Closes the parent's store so that the child is the only one working on the folder.
    store.reset();

    const QString marker = QStringLiteral("killed-") + user;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(holdFolderVariable), harness.dir.path());
    environment.insert(QStringLiteral("PELMAR_STORE_HOLD_MARKER"), marker);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // Runs this same test program again, with a filter that selects just the queueing test.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=IntegrationMailServersStoreChild.QueuesAMessageAndWaits")});
    ASSERT_TRUE(child.waitForStarted());
    child.setReadChannel(QProcess::StandardError);
    QByteArray output;
    // Output can arrive in pieces, so it is gathered until the word is complete. If the child ends
    // early or stays silent for 30 seconds, the assertion fails and prints what it said.
    while (!output.contains("QUEUED")) {
        ASSERT_TRUE(child.waitForReadyRead(30000)) << output.constData();
        output += child.readAllStandardError();
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    // Death by signal is reported as a crash. No destructor or shutdown code ran in the child, so
    // whatever the next store finds was already on disk.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(deliveries(marker).isEmpty());

    MailStoreServices s = harness.services();
    s.imapOptions.transport.extraTrustedCAFile = trustDir.filePath(QStringLiteral("trust.pem"));
    s.imapOptions.transport.ioTimeout = 20s;
    store = harness.start(true, s);
    ASSERT_EQ(store->pendingSends().size(), 1);
    // The restart alone must not release the message: at the unchanged clock time it is still
    // within its hold.
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()));
    EXPECT_TRUE(deliveries(marker).isEmpty()) << "still held";
    harness.clock.advance(5s);
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now()), 60s);
    // As in the test above, a later pass must not deliver the message a second time.
    pelmar::test::waitFor(store->deliverDuePendingSends(harness.clock.now().addingSeconds(60)), 60s);
    EXPECT_TRUE(store->pendingSends().isEmpty());
    const QList<QJsonObject> found = deliveries(marker);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found.first().value(QStringLiteral("data")).toString().contains(QStringLiteral("held.txt")));
}

} // namespace
