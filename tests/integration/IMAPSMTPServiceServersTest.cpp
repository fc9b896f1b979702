// The IMAP/SMTP provider against the real Dovecot and aiosmtpd servers on loopback: every
// test signs in as a user of its own, so its mailbox holds only what the test put there.
#include "common/TestServers.h"
#include "common/TestWait.h"

#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPAccountError.h"
#include "services/imap/IMAPConnection.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/MailClientError.h"
#include "services/imap/ModifiedUTF7.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>

using namespace pelmar;
using pelmar::test::TestServer;

namespace {

// Runs IMAPSMTPService with its settings and passwords in stores the tests can change, against
// servers whose state is checked from outside the service. Each test starts with a random user,
// puts mail in place through a direct IMAP session, calls the service, and then looks at the
// result through the service's own pages, through another session, or in the records the SMTP
// server writes. The service is built once in SetUp while tests go on saving other settings and
// passwords, so they rely on it taking them from the stores when it works. SetUp can be run again
// inside a test to start over with another user domain.
QString uniqueUser(const char *prefix)
{
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(prefix)).arg(QRandomGenerator::global()->generate64(), 0, 16);
}

// Everything in the message follows from `n`, so tests can name the expected fields from the
// number alone. Each extra header must end in its own line break, because the blank line that
// closes the header block is added right after them. An empty body becomes "Body n".
QByteArray plainMessage(int n, const QByteArray &body = {}, const QByteArray &extraHeaders = {})
{
    // One minute per number from 08:00 UTC, so message 120 is dated 10:00. The day and month names
    // further down come from the C locale, since mail dates are in English whatever the machine's
    // language.
    const QDateTime date = QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::utc()).addSecs(60 * n);
    return "From: Sender " + QByteArray::number(n) + " <sender" + QByteArray::number(n) + "@example.com>\r\n"
        + "To: Me <me@example.com>, other@example.com\r\nCc: cc@example.com\r\n"
        + "Subject: Message " + QByteArray::number(n) + "\r\n"
        + "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() + " +0000\r\n"
        + "Message-ID: <m" + QByteArray::number(n) + "@example.com>\r\n" + extraHeaders + "\r\n"
        + (body.isEmpty() ? "Body " + QByteArray::number(n) + "\r\n" : body);
}

// A file made of both servers' CAs when both run, so one client trusts each of them.
QString trustFile(const QTemporaryDir &dir, const QStringList &caFiles)
{
    // A file that cannot be opened is left out without an error; the connection to that server
    // then fails on its certificate.
    QByteArray pem;
    for (const QString &path : caFiles) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            pem += file.readAll() + '\n';
    }
    const QString path = dir.filePath(QStringLiteral("trust.pem"));
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(pem);
    return path;
}

class ProviderOnServers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dovecot = TestServer::load(QStringLiteral("dovecot"));
        user = uniqueUser("prov") + userDomain;
        configuration.email = userDomain.isEmpty() ? user + QStringLiteral("@example.com") : user;
        accountID = QStringLiteral("imap:") + configuration.email;
        QStringList cas{dovecot.value(QStringLiteral("CA_FILE"))};
        configuration.displayName = QStringLiteral("Test User");
        configuration.imapHost = dovecot.value(QStringLiteral("HOST"));
        configuration.imapPort = dovecot.port(QStringLiteral("IMAPS_PORT"));
        configuration.imapUsername = user;
        configuration.imapSecurity = MailServerSecurity::implicitTLS;
        configuration.smtpHost = QStringLiteral("127.0.0.1");
        configuration.smtpPort = 1; // nothing listens there unless a test sets a server
        configuration.smtpUsername = user;
        configuration.smtpSecurity = MailServerSecurity::implicitTLS;
        // The SMTP password stays empty until useSMTP fills it in together with the server's
        // settings.
        credentials = {dovecot.value(QStringLiteral("PASSWORD")), QString()};
        // Loading throws when the SMTP server was not started. That is no failure here, because
        // the tests that need only Dovecot can still run; useSMTP reports it for the others.
        try {
            smtp = TestServer::load(QStringLiteral("smtp"));
            cas.append(smtp->value(QStringLiteral("CA_FILE")));
        } catch (const std::exception &) {
            smtp.reset();
        }
        options.transport.extraTrustedCAFile = trustFile(dir, cas);
        options.transport.ioTimeout = std::chrono::seconds(20);
        configurations.save(configuration, accountID);
        test::waitFor(credentialStore.save(credentials, accountID));
        // A second SetUp replaces the service, and with it the connections and folder lists of the
        // previous user.
        service = std::make_unique<IMAPSMTPService>(configurations, credentialStore, options);
    }

    // `portKey` picks another port of the server ("SMTPS_7BIT_PORT": no 8BITMIME, no SMTPUTF8).
    void useSMTP(MailServerSecurity security, const QString &portKey = {})
    {
        ASSERT_TRUE(smtp) << "the SMTP fixture did not run";
        configuration.smtpHost = smtp->value(QStringLiteral("HOST"));
        configuration.smtpPort = smtp->port(!portKey.isEmpty()                            ? portKey
                                            : security == MailServerSecurity::implicitTLS ? QStringLiteral("SMTPS_PORT")
                                                                                          : QStringLiteral("SMTP_STARTTLS_PORT"));
        configuration.smtpUsername = smtp->value(QStringLiteral("USER"));
        configuration.smtpSecurity = security;
        // The fixture's own copies are changed as well as the stored ones, because tests pass
        // `configuration` and `credentials` straight to testConnection and build on them for later
        // saves.
        credentials.smtpPassword = smtp->value(QStringLiteral("PASSWORD"));
        configurations.save(configuration, accountID);
        test::waitFor(credentialStore.save(credentials, accountID));
    }

    // The SMTP server's records of the deliveries whose message holds `marker`.
    QList<QJsonObject> deliveryRecords(const QString &marker) const
    {
        QList<QJsonObject> records;
        // Files are taken in name order and unreadable ones are skipped. The marker is looked for
        // in the raw message text, so it has to be something that is sent unencoded, such as an
        // ASCII subject with the user's name in it.
        QDir messages(smtp->value(QStringLiteral("MESSAGES_DIR")));
        for (const QString &name : messages.entryList({"*.json"}, QDir::Files, QDir::Name)) {
            QFile file(messages.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject candidate = QJsonDocument::fromJson(file.readAll()).object();
            if (candidate.value("data").toString().contains(marker))
                records.append(candidate);
        }
        return records;
    }
    qsizetype deliveries(const QString &marker) const { return deliveryRecords(marker).size(); }

    // A direct session as the same user, to arrange and to look behind the provider.
    std::unique_ptr<IMAPConnection> direct()
    {
        // Bypasses the service and its connections altogether. The session has no folder selected
        // yet, and the tests disconnect it themselves when they are done.
        auto connection = std::make_unique<IMAPConnection>(configuration.imapHost, configuration.imapPort,
                                                           MailServerSecurity::implicitTLS, options.transport,
                                                           std::make_shared<std::atomic<bool>>(false));
        connection->connect();
        connection->login(user, credentials.imapPassword);
        return connection;
    }

    // Appends the messages first to first + count - 1 in ascending order. In a folder that is
    // still new their UIDs start at 1, so after seeding from 1 message n has UID n, which the page
    // tokens and identifiers in the tests build on.
    void seed(const QString &folder, int first, int count)
    {
        auto connection = direct();
        for (int n = first; n < first + count; ++n)
            connection->append(folder, plainMessage(n), {}, QDateTime::currentDateTimeUtc());
        connection->disconnect();
    }

    // When `next` is given it is overwritten with this page's token, or emptied after the last
    // page. It may be the variable passed as `token`, which was copied before.
    QList<MailMessage> page(MailboxKind kind, std::optional<QString> token = {}, int size = 50,
                            std::optional<QString> *next = nullptr)
    {
        MailPage result = test::waitFor(service->mailboxPage(accountID, kind, token, size));
        if (next)
            *next = result.nextPageToken;
        return result.messages;
    }

    QStringList subjects(const QList<MailMessage> &messages)
    {
        QStringList result;
        for (const MailMessage &m : messages)
            result.append(m.subject);
        return result;
    }

    // Only IMAPAccountError is caught, so an error of another type leaves the method and fails the
    // test. When nothing is thrown, a failure is recorded and a kind is returned that none of the
    // tests here expects.
    template <typename T>
    static IMAPAccountError::Kind accountErrorOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const IMAPAccountError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "no IMAPAccountError";
        return IMAPAccountError::Kind::unsupported;
    }

    // The members below depend on their order: `defaults` takes its path from this folder, and the
    // two stores are built on `defaults` and `secrets`. The service comes last and is therefore
    // destroyed first.
    QTemporaryDir dir;
    TestServer dovecot;
    std::optional<TestServer> smtp;
    // "@plain.test": the test server makes no folders and sends no special-use attributes
    // for this user; "@dotted.test" also puts them under "INBOX." with "." between levels.
    QString userDomain;
    QString user;
    QString accountID;
    IMAPAccountConfiguration configuration;
    IMAPAccountCredentials credentials;
    IMAPSMTPService::Options options;
    UserDefaults defaults{dir.filePath(QStringLiteral("Pelmar.conf"))};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentialStore{secrets};
    std::unique_ptr<IMAPSMTPService> service;
};

// The two classes add nothing but a suite name. Tests under this one never call useSMTP and need
// only Dovecot; those under the next also need the SMTP server.
class IntegrationDovecotProvider : public ProviderOnServers {};
class IntegrationMailServersProvider : public ProviderOnServers {};

// Folders with names of their own and no special-use attributes, made by another client.
class IntegrationMailServersOwnFolderNames : public ProviderOnServers
{
protected:
    void makeFolders(const QStringList &names)
    {
        auto connection = direct();
        // IMAP carries folder names in modified UTF-7, so "Gelöschte" has to go out as
        // "Gel&APY-schte".
        for (const QString &name : names)
            connection->createFolder(encodeModifiedUTF7(name));
        connection->disconnect();
    }
    // What another session finds in the folder: its subjects, oldest first.
    QStringList subjectsIn(const QString &name)
    {
        auto connection = direct();
        const IMAPSelection selection = connection->select(encodeModifiedUTF7(name));
        QStringList found;
        // In an empty folder there is no message 1 and the range 1 to 0 names nothing, so the
        // fetch is left out. Otherwise the range runs by sequence number, which is the order of
        // arrival.
        if (selection.exists > 0) {
            for (const IMAPMessageInfo &info : connection->fetchRange(1, selection.exists, IMAPConnection::Depth::light))
                found.append(info.subject.value_or(QString()));
        }
        connection->disconnect();
        return found;
    }
    MailAccount account() const
    {
        return MailAccount{accountID, configuration.email, QStringLiteral("Tester"), 0, false, MailProvider::imap};
    }
    // The recipient and body are fixed; tests tell the messages apart by the subject, which they
    // also use to find the delivery.
    OutgoingMessage outgoing(const QString &subject) const
    {
        OutgoingMessage message;
        message.to = QStringLiteral("ann@example.com");
        message.subject = subject;
        message.body = QStringLiteral("Body");
        return message;
    }
};

} // namespace

TEST_F(IntegrationDovecotProvider, PagesRunFromTheNewestEndByUID)
{
    seed(QStringLiteral("INBOX"), 1, 120);
    std::optional<QString> next;
    QList<MailMessage> first = page(MailboxKind::inbox, std::nullopt, 50, &next);
    ASSERT_EQ(first.size(), 50);
    EXPECT_EQ(first.first().subject, "Message 120");
    EXPECT_EQ(first.last().subject, "Message 71");
    // The token names the lowest UID already shown, and the next page starts below it. That keeps
    // it valid when messages above it come or go, which a count from the newest end would not.
    EXPECT_EQ(next, QStringLiteral("uid:71"));
    EXPECT_TRUE(service->hasCachedFolders(accountID));

    // Another client expunges inside the first page and adds a message: the next page
    // still starts right below it, nothing skipped and nothing repeated.
    {
        auto other = direct();
        other->select(QStringLiteral("INBOX"));
        // All three UIDs lie within 71 to 120, the page already read. Each is marked \Deleted
        // first, as expunging removes only messages with that flag.
        for (const std::uint32_t uid : {100u, 80u, 72u}) {
            other->storeFlag(uid, QStringLiteral("\\Deleted"), true);
            other->expungeUID(uid);
        }
        other->append(QStringLiteral("INBOX"), plainMessage(121), {}, QDateTime::currentDateTimeUtc());
        other->disconnect();
    }
    QList<MailMessage> second = page(MailboxKind::inbox, next, 50, &next);
    EXPECT_EQ(second.size(), 50);
    EXPECT_EQ(second.first().subject, "Message 70");
    EXPECT_EQ(second.last().subject, "Message 21");
    EXPECT_EQ(next, QStringLiteral("uid:21"));
    // UIDs 20 to 1 are left, fewer than the 50 asked for, so there is no token for a fourth page.
    QList<MailMessage> third = page(MailboxKind::inbox, next, 50, &next);
    EXPECT_EQ(third.size(), 20);
    EXPECT_EQ(third.last().subject, "Message 1");
    EXPECT_FALSE(next);
    EXPECT_TRUE(page(MailboxKind::inbox, QStringLiteral("uid:1"), 50, &next).isEmpty());
    EXPECT_FALSE(next);

    // Tokens of no known form start from the newest end; the offset form of earlier
    // versions (a cache may hold it) still counts from the newest end as the folder stands.
    for (const char *token : {"uid:0", "uid:", "uid:x", "offset:0", "offset:-5", "offset:abc", "offset:", "page2"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(page(MailboxKind::inbox, QString::fromLatin1(token), 50).first().subject, "Message 121");
    }
    // The inbox now runs from 121 down without 100, 80 and 72. Its 50 newest are therefore 121 to
    // 69, the page after them is 68 to 19, and the token that comes back is in the UID form.
    const QList<MailMessage> byOffset = page(MailboxKind::inbox, QStringLiteral("offset:50"), 50, &next);
    EXPECT_EQ(byOffset.first().subject, "Message 68");
    EXPECT_EQ(next, QStringLiteral("uid:19"));
    // Only 118 messages are left, so an offset of 500 lies beyond the oldest one and gives an
    // empty last page.
    EXPECT_TRUE(page(MailboxKind::inbox, QStringLiteral("offset:500"), 50, &next).isEmpty());
    EXPECT_FALSE(next);
    // A page size of 0 is raised to 1 and does not come back empty.
    EXPECT_EQ(page(MailboxKind::inbox, std::nullopt, 0).size(), 1);
    // Read again after the other client's append, so index 0 is message 121 and index 1 is message
    // 120.
    first = page(MailboxKind::inbox, std::nullopt, 50);

    // The list form, field by field, of one message.
    const MailMessage &m = first.at(1);
    EXPECT_EQ(m.sender, "Sender 120");
    EXPECT_EQ(m.senderEmail, "sender120@example.com");
    EXPECT_EQ(m.recipients, (QList<QString>{"Me <me@example.com>", "other@example.com"}));
    EXPECT_EQ(m.ccRecipients, QList<QString>{"cc@example.com"});
    EXPECT_EQ(m.messageIDHeader, "<m120@example.com>");
    EXPECT_TRUE(m.isUnread);
    EXPECT_EQ(m.id, m.threadID);
    EXPECT_TRUE(m.id.startsWith("imapmsg:SU5CT1g:"));
    // Two hours after 08:00, from the message's Date header. The time of the append was the
    // present and would not match.
    EXPECT_EQ(m.receivedAt, Date::fromQDateTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc())));

    // Role folders are mapped from the server's special-use attributes.
    seed(QStringLiteral("Archive"), 500, 1);
    EXPECT_EQ(subjects(page(MailboxKind::archive)), QStringList{"Message 500"});
    EXPECT_TRUE(page(MailboxKind::trash).isEmpty());

    // Announcing a reconnect and cancelling it must leave the folder list in place; only a
    // completed reconnect drops it, so that the folders are read anew.
    test::waitFor(service->willReconnect(accountID));
    test::waitFor(service->didCancelReconnect(accountID));
    EXPECT_TRUE(service->hasCachedFolders(accountID));
    test::waitFor(service->didReconnect(accountID));
    EXPECT_FALSE(service->hasCachedFolders(accountID));
}

TEST_F(IntegrationDovecotProvider, SearchSendsTheQueryAsOneStringOnly)
{
    auto connection = direct();
    connection->append("INBOX", plainMessage(1, "the needle is here\r\n"), {}, QDateTime::currentDateTimeUtc());
    connection->append("INBOX", plainMessage(2, "nothing\r\n"), {}, QDateTime::currentDateTimeUtc());
    // The stored bytes are quoted-printable, so the search for "Grüße" below succeeds only if the
    // query's charset reaches the server and the server compares decoded text.
    connection->append("INBOX",
                       plainMessage(3, "Gr=C3=BC=C3=9Fe aus K=C3=B6ln\r\n",
                                    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n"),
                       {}, QDateTime::currentDateTimeUtc());
    connection->append("INBOX", plainMessage(4, "another needle\r\n"), {}, QDateTime::currentDateTimeUtc());
    connection->disconnect();

    EXPECT_EQ(subjects(test::waitFor(service->search(accountID, std::nullopt, "needle", 50))),
              (QStringList{"Message 4", "Message 1"}));
    // Messages 4 and 1 both match. A limit of 1 keeps the newer one, as results run newest first.
    EXPECT_EQ(subjects(test::waitFor(service->search(accountID, QStringLiteral("inbox"), "needle", 1))),
              QStringList{"Message 4"});
    EXPECT_EQ(subjects(test::waitFor(service->search(accountID, std::nullopt, QStringLiteral("Grüße"), 50))),
              QStringList{"Message 3"});
    // An injection attempt is searched for as text: no match, no error, nothing else run.
    EXPECT_TRUE(test::waitFor(service->search(accountID, std::nullopt, "x\" \r\nA1 LOGOUT", 50)).isEmpty());
    EXPECT_TRUE(test::waitFor(service->search(accountID, std::nullopt, "needle\" OR ALL \"", 50)).isEmpty());
    EXPECT_EQ(page(MailboxKind::inbox).size(), 4) << "the mailbox is unchanged";
}

TEST_F(IntegrationDovecotProvider, ThreadReadsBodiesAndAttachmentsWithoutMarkingRead)
{
    // 3145745 bytes, which is two more than a multiple of three. The base64 text therefore ends in
    // padding, and its last line is shorter than 76 characters, so the download has to handle an
    // uneven end.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // The factor is odd, so any 256 neighbouring bytes take every value once and a block lost,
    // repeated or shifted by a few bytes shows up in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) & 0xff);
    QByteArray base64 = big.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < base64.size(); i += 76)
        wrapped += base64.mid(i, 76) + "\r\n";
    // The outer multipart has three parts: the text in two forms, the PDF, and an image without a
    // file name. IMAP numbers them 1, 2 and 3, which is where the attachment identifier "2" and
    // the made-up name "part_3.png" come from.
    const QByteArray body =
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Hall=F6 Welt\r\n"
        "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hall\xC3\xB6 <b>Welt</b></p>\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: application/pdf; name=\"../../etc/report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"../../etc/report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + wrapped + "--outer\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "iVBORw0KGgo=\r\n--outer--\r\n";
    auto connection = direct();
    connection->append("INBOX",
                       plainMessage(1, body, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=outer\r\n"),
                       {}, QDateTime::currentDateTimeUtc());
    connection->disconnect();

    const QString id = page(MailboxKind::inbox).first().id;
    const QList<MailMessage> thread = test::waitFor(service->thread(accountID, id));
    ASSERT_EQ(thread.size(), 1);
    const MailMessage &m = thread.first();
    EXPECT_EQ(m.body, QStringLiteral("Hallö Welt"));
    EXPECT_EQ(m.bodyHTML, QStringLiteral("<p>Hallö <b>Welt</b></p>"));
    EXPECT_EQ(m.preview, QStringLiteral("Hallö Welt"));
    ASSERT_EQ(m.attachments.size(), 2);
    EXPECT_EQ(m.attachments[0].fileName, "report.pdf") << "only a safe base name";
    EXPECT_EQ(m.attachments[0].mimeType, "application/pdf");
    EXPECT_EQ(m.attachments[0].attachmentID, "2");
    // Opening a conversation only describes the attachment. Its bytes are fetched by
    // attachmentData when asked for.
    EXPECT_FALSE(m.attachments[0].embeddedData);
    EXPECT_EQ(m.attachments[1].fileName, "part_3.png");
    EXPECT_EQ(m.attachments[1].contentID, "<logo@x>");

    const QByteArray downloaded = test::waitFor(service->attachmentData(id, m.attachments[0], accountID));
    EXPECT_EQ(downloaded.size(), big.size());
    EXPECT_TRUE(downloaded == big);

    // A copy of the real attachment with only the part number changed; the message has no part 9,
    // so the failure comes from that alone.
    IncomingAttachment missing = m.attachments[0];
    missing.attachmentID = QStringLiteral("9");
    try {
        test::waitFor(service->attachmentData(id, missing, accountID));
        ADD_FAILURE() << "a part that does not exist must fail";
    } catch (const IMAPAccountError &error) {
        EXPECT_EQ(error.message(), IMAPAccountError::attachmentText);
    }
    EXPECT_TRUE(page(MailboxKind::inbox).first().isUnread) << "reading uses BODY.PEEK";

    // A message that vanished: an empty conversation, and the attachment names the identifier.
    const QString gone = QStringLiteral("imapmsg:SU5CT1g:4000000");
    // The folder exists but holds a single message, so this UID finds nothing. Reading a vanished
    // message gives an empty list, while asking for its attachment is an error.
    EXPECT_TRUE(test::waitFor(service->thread(accountID, gone)).isEmpty());
    EXPECT_EQ(accountErrorOf(service->attachmentData(gone, m.attachments[0], accountID)),
              IMAPAccountError::Kind::invalidMessageIdentifier);
}

TEST_F(IntegrationDovecotProvider, FlagsStarredListingAndVanishedUIDs)
{
    seed(QStringLiteral("INBOX"), 1, 5);
    // Newest first, so all[0] is message 5, all[1] is message 4 and all[3] is message 2.
    const QList<MailMessage> all = page(MailboxKind::inbox);
    test::waitFor(service->setStarred(true, all[1].id, accountID));
    test::waitFor(service->setStarred(true, all[3].id, accountID));
    test::waitFor(service->setStarred(false, all[0].id, accountID)); // not flagged: still fine
    test::waitFor(service->markAsRead(all[0].id, accountID));

    // Only two messages are starred, and both come back in spite of an offset of 3, so the token
    // has no effect on the starred list. The page size still limits it, as the next check shows.
    EXPECT_EQ(subjects(test::waitFor(service->mailboxPage(accountID, MailboxKind::starred, QStringLiteral("offset:3"), 50)).messages),
              (QStringList{all[1].subject, all[3].subject}));
    EXPECT_EQ(test::waitFor(service->mailboxPage(accountID, MailboxKind::starred, {}, 1)).messages.size(), 1);
    const QList<MailMessage> after = page(MailboxKind::inbox);
    EXPECT_FALSE(after[0].isUnread);
    EXPECT_TRUE(after[1].isStarred);
    test::waitFor(service->markAsUnread(all[0].id, accountID));
    test::waitFor(service->setStarred(false, all[1].id, accountID));
    EXPECT_TRUE(page(MailboxKind::inbox)[0].isUnread);
    EXPECT_FALSE(page(MailboxKind::inbox)[1].isStarred);

    const QString vanished = QStringLiteral("imapmsg:SU5CT1g:999999");
    // The service has to notice by itself that no message was touched, because IMAP servers answer
    // a flag change on an unknown UID without an error.
    EXPECT_EQ(accountErrorOf(service->markAsRead(vanished, accountID)),
              IMAPAccountError::Kind::invalidMessageIdentifier);
    EXPECT_EQ(accountErrorOf(service->moveToTrash(vanished, accountID)),
              IMAPAccountError::Kind::invalidMessageIdentifier);
    // This identifier lacks the UID part and is reported with the same kind as a message that no
    // longer exists.
    EXPECT_EQ(accountErrorOf(service->markAsRead(QStringLiteral("imapmsg:SU5CT1g"), accountID)),
              IMAPAccountError::Kind::invalidMessageIdentifier);
}

TEST_F(IntegrationDovecotProvider, ReconcilingHeldMessagesReportsWhatOtherClientsChanged)
{
    seed(QStringLiteral("INBOX"), 1, 10);
    QList<QString> held;
    for (const MailMessage &m : page(MailboxKind::inbox))
        held.append(m.id);
    // Builds the provider's identifier from a UID. After the seeding UID n is message n, so id(3)
    // stands for message 3.
    const auto id = [](std::uint32_t uid) { return IMAPMessageIdentifier{QStringLiteral("INBOX"), uid}.text(); };
    // Each change is made in a session of its own that is closed before the service looks, so the
    // service can learn of it only from the server.
    const auto elsewhere = [&](const std::function<void(IMAPConnection &)> &change) {
        auto other = direct();
        other->select(QStringLiteral("INBOX"));
        change(*other);
        other->disconnect();
    };
    elsewhere([](IMAPConnection &other) {
        other.storeFlag(3, QStringLiteral("\\Deleted"), true);
        other.expungeUID(3);
        other.storeFlag(5, QStringLiteral("\\Deleted"), true); // left by a move without EXPUNGE
        other.storeFlag(7, QStringLiteral("\\Seen"), true);
        other.storeFlag(8, QStringLiteral("\\Flagged"), true);
    });

    // Ids of other forms and of other providers are left alone.
    MailboxReconciliation result = test::waitFor(service->reconcileMailbox(
        accountID, MailboxKind::inbox, held + QList<QString>{QStringLiteral("msg-1"), QStringLiteral("imapmsg:!")}));
    std::sort(result.removedIDs.begin(), result.removedIDs.end());
    EXPECT_EQ(result.removedIDs, (QList<QString>{id(3), id(5)}));
    // Ten messages were held and two are reported as removed, number 3 because it is expunged and
    // number 5 because it is marked \Deleted. The other eight come with their flags, unread first
    // and starred second.
    EXPECT_EQ(result.flags.size(), 8);
    EXPECT_EQ(result.flags.value(id(7)), (MailboxReconciliation::Flags{false, false}));
    EXPECT_EQ(result.flags.value(id(8)), (MailboxReconciliation::Flags{true, true}));
    EXPECT_EQ(result.flags.value(id(1)), (MailboxReconciliation::Flags{true, false}));

    // Dovecot keeps mod-sequences: the next time only what changed since comes back, and
    // the flags of a message not checked before in full.
    seed(QStringLiteral("INBOX"), 11, 1);
    elsewhere([](IMAPConnection &other) {
        other.storeFlag(9, QStringLiteral("\\Seen"), true);
        other.storeFlag(7, QStringLiteral("\\Seen"), false);
    });
    // Numbers 3 and 5 are reported again because they are still in the list handed in. Flags come
    // only for 7 and 9, which changed, and for 11, which is asked about for the first time.
    result = test::waitFor(service->reconcileMailbox(accountID, MailboxKind::inbox, held + QList<QString>{id(11)}));
    EXPECT_EQ(result.removedIDs.size(), 2);
    QStringList changed = result.flags.keys();
    // Sorted as text, so the identifier that ends in 11 comes before those ending in 7 and 9.
    changed.sort();
    EXPECT_EQ(changed, (QStringList{id(11), id(7), id(9)}));
    EXPECT_FALSE(result.flags.value(id(9)).isUnread);
    EXPECT_TRUE(result.flags.value(id(7)).isUnread);
    // Nothing changed since the last call, so no flags come back at all. Callers must read an
    // absent entry as unchanged, not as removed.
    result = test::waitFor(service->reconcileMailbox(accountID, MailboxKind::inbox, held));
    EXPECT_TRUE(result.flags.isEmpty());

    // A \Deleted message is not mail: neither listed, found nor opened.
    EXPECT_EQ(page(MailboxKind::inbox).size(), 9);
    EXPECT_TRUE(test::waitFor(service->thread(accountID, id(5))).isEmpty());
    EXPECT_TRUE(test::waitFor(service->search(accountID, std::nullopt, QStringLiteral("Body 5"), 50)).isEmpty());
    // Message 2 gets its star first and \Deleted afterwards. It still has the star on the server,
    // so the starred list must leave it out because of the other flag.
    elsewhere([](IMAPConnection &other) { other.storeFlag(2, QStringLiteral("\\Flagged"), true); });
    elsewhere([](IMAPConnection &other) { other.storeFlag(2, QStringLiteral("\\Deleted"), true); });
    EXPECT_EQ(subjects(page(MailboxKind::starred)), QStringList{"Message 8"});
}

TEST_F(IntegrationDovecotProvider, MovesAndTheirUndoFindTheMessageAgain)
{
    seed(QStringLiteral("INBOX"), 1, 3);
    const QList<MailMessage> inbox = page(MailboxKind::inbox);

    test::waitFor(service->moveToTrash(inbox[0].id, accountID));
    EXPECT_EQ(subjects(page(MailboxKind::trash)), QStringList{"Message 3"});
    // The undo hands back the identifier from before the move, and gets the one the
    // message has in the inbox now: the move back gave it a new UID.
    const QString back = test::waitFor(service->restoreFromTrash(inbox[0].id, accountID));
    EXPECT_TRUE(page(MailboxKind::trash).isEmpty());
    EXPECT_EQ(page(MailboxKind::inbox).size(), 3);
    EXPECT_NE(back, inbox[0].id);
    // The restored message has the highest UID in the inbox and is listed first, although it is
    // not the newest by date in every case below.
    EXPECT_EQ(page(MailboxKind::inbox)[0].id, back);
    // The move is repeated with the identifier the first undo returned, which shows that this one
    // can be used for further actions and for a second undo.
    test::waitFor(service->moveToTrash(back, accountID));
    EXPECT_EQ(subjects(page(MailboxKind::trash)), QStringList{"Message 3"});
    const QString again = test::waitFor(service->restoreFromTrash(back, accountID));
    EXPECT_EQ(page(MailboxKind::inbox)[0].id, again);

    test::waitFor(service->archive(inbox[1].id, accountID));
    EXPECT_EQ(subjects(page(MailboxKind::archive)), QStringList{"Message 2"});
    test::waitFor(service->reportSpam(inbox[2].id, accountID));
    const QList<MailMessage> spam = page(MailboxKind::spam);
    EXPECT_EQ(subjects(spam), QStringList{"Message 1"});
    // A message listed in the spam folder is restored by its own identifier.
    const QString fromSpam = test::waitFor(service->restoreFromSpam(spam[0].id, accountID));
    EXPECT_TRUE(page(MailboxKind::spam).isEmpty());
    EXPECT_EQ(page(MailboxKind::inbox)[0].id, fromSpam);

    const QString archived = page(MailboxKind::archive)[0].id;
    const QString fromArchive = test::waitFor(service->restoreToInbox(archived, accountID));
    // Message 3 came back from the trash, message 1 from spam and message 2 from the archive, so
    // all three are in the inbox again.
    EXPECT_EQ(page(MailboxKind::inbox).size(), 2 + 0 + 1) << "messages 1, 2 and the restored 3";
    EXPECT_EQ(page(MailboxKind::inbox)[0].id, fromArchive);

    // Undoing twice finds nothing the second time and says so instead of succeeding.
    const QString current = page(MailboxKind::inbox)[0].id;
    // After the first undo the trash no longer holds the message. The identifier is known from the
    // move, yet the second undo must not report success for a message it did not move.
    test::waitFor(service->moveToTrash(current, accountID));
    test::waitFor(service->restoreFromTrash(current, accountID));
    EXPECT_EQ(accountErrorOf(service->restoreFromTrash(current, accountID)),
              IMAPAccountError::Kind::invalidMessageIdentifier);
}

// The undo of a trash from any folder hands back the identifier from before the move and
// gets the message back into that folder, under the UID it has there now.
TEST_F(IntegrationDovecotProvider, UndoOfATrashPutsTheMessageBackInTheFolderItCameFrom)
{
    const std::pair<MailboxKind, QString> folders[] = {
        {MailboxKind::archive, QStringLiteral("Archive")},
        {MailboxKind::spam, QStringLiteral("Junk")},
        {MailboxKind::sent, QStringLiteral("Sent")},
    };
    int n = 0;
    for (const auto &[mailbox, folder] : folders) {
        SCOPED_TRACE(folder.toStdString());
        // A new number for each folder gives each pass a message of its own.
        seed(folder, ++n, 1);
        const QList<MailMessage> filed = page(mailbox);
        ASSERT_EQ(filed.size(), 1);
        test::waitFor(service->moveToTrash(filed[0].id, accountID));
        // The origin tells where the message was before the trash. In the calls without it the
        // message goes to the inbox, so leaving it out here would put it in the wrong folder.
        const QString back =
            test::waitFor(service->restoreFromTrash(filed[0].id, accountID, MessageOrigin{mailbox, std::nullopt, {}}));
        EXPECT_EQ(IMAPMessageIdentifier::parse(back).folder, folder);

        auto connection = direct();
        const IMAPSelection there = connection->select(folder);
        // Checked in a separate session: one copy in the folder of origin under the returned UID,
        // and none left in the inbox or the trash.
        EXPECT_EQ(there.exists, 1u);
        EXPECT_TRUE(connection->fetchUID(IMAPMessageIdentifier::parse(back).uid, IMAPConnection::Depth::light));
        EXPECT_EQ(connection->select(QStringLiteral("INBOX")).exists, 0u);
        EXPECT_EQ(connection->select(QStringLiteral("Trash")).exists, 0u);
        connection->disconnect();
    }
}

TEST_F(IntegrationDovecotProvider, PermanentDeleteRemovesOnlyThatMessage)
{
    seed(QStringLiteral("INBOX"), 1, 3);
    const QList<MailMessage> inbox = page(MailboxKind::inbox);
    const std::uint32_t keptUID = IMAPMessageIdentifier::parse(inbox[1].id).uid;
    auto connection = direct();
    connection->select("INBOX");
    // Another message is marked \Deleted beforehand. A plain EXPUNGE removes every message so
    // marked, so this one survives only if the service limits the expunge to the UID it was given.
    connection->storeFlag(keptUID, "\\Deleted", true);
    connection->disconnect();

    test::waitFor(service->permanentlyDelete(inbox[0].id, accountID));
    // A new session, so the check sees the folder as it is now and not what an earlier selection
    // reported.
    connection = direct();
    connection->select("INBOX");
    EXPECT_FALSE(connection->fetchUID(IMAPMessageIdentifier::parse(inbox[0].id).uid, IMAPConnection::Depth::light));
    const auto kept = connection->fetchUID(keptUID, IMAPConnection::Depth::light);
    ASSERT_TRUE(kept) << "another message marked \\Deleted survives";
    EXPECT_TRUE(kept->flags.contains("\\Deleted"));
    connection->disconnect();
}

TEST_F(IntegrationDovecotProvider, SettingsPasswordsAndServerFailures)
{
    // The settings are taken away first and the password second. Each lack has its own error kind,
    // and the connection count shows that both are found before a connection is opened.
    configurations.remove(accountID);
    EXPECT_EQ(accountErrorOf(service->mailboxPage(accountID, MailboxKind::inbox, {}, 50)),
              IMAPAccountError::Kind::missingConfiguration);
    configurations.save(configuration, accountID);
    test::waitFor(credentialStore.remove(accountID));
    EXPECT_EQ(accountErrorOf(service->mailboxPage(accountID, MailboxKind::inbox, {}, 50)),
              IMAPAccountError::Kind::missingCredentials);
    EXPECT_EQ(service->connectionCount(), 0) << "nothing is contacted without settings and password";

    // The server is reached this time and refuses the login, so the error is a MailClientError
    // with the server's own words instead of an account error.
    test::waitFor(credentialStore.save({QStringLiteral("wrong"), QString()}, accountID));
    try {
        test::waitFor(service->mailboxPage(accountID, MailboxKind::inbox, {}, 50));
        ADD_FAILURE() << "a wrong password must fail";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.kind(), MailClientError::Kind::refused);
        EXPECT_TRUE(error.message().contains("Authentication failed")) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains("wrong"));
    }
    test::waitFor(credentialStore.save(credentials, accountID));

    // STARTTLS on the plain port reaches the same mailbox.
    configuration.imapPort = dovecot.port(QStringLiteral("IMAP_STARTTLS_PORT"));
    configuration.imapSecurity = MailServerSecurity::startTLS;
    configurations.save(configuration, accountID);
    // An empty page is the success here: the user's inbox has no mail, and a failed connection or
    // login would have thrown.
    EXPECT_TRUE(page(MailboxKind::inbox).isEmpty());

    // Without our CA the server's certificate is not trusted, on both ports.
    IMAPSMTPService untrusting(configurations, credentialStore);
    for (const auto &[port, security] : {std::pair{QStringLiteral("IMAP_STARTTLS_PORT"), MailServerSecurity::startTLS},
                                         std::pair{QStringLiteral("IMAPS_PORT"), MailServerSecurity::implicitTLS}}) {
        // The right password is stored again by now, so the certificate is the one thing left to
        // fail. The kind `tls` shows that the attempt ended there and not at the login.
        configuration.imapPort = dovecot.port(port);
        configuration.imapSecurity = security;
        configurations.save(configuration, accountID);
        try {
            test::waitFor(untrusting.mailboxPage(accountID, MailboxKind::inbox, {}, 50));
            ADD_FAILURE() << "an untrusted certificate must be refused";
        } catch (const MailClientError &error) {
            EXPECT_EQ(error.kind(), MailClientError::Kind::tls) << error.message().toStdString();
        }
    }
}

TEST_F(IntegrationDovecotProvider, ConnectionTestStopsBeforeSMTPWhenIMAPFails)
{
    // A plain listener takes the place of the SMTP server. It never answers, and a connection to
    // it would show as pending.
    QTcpServer smtpProbe;
    ASSERT_TRUE(smtpProbe.listen(QHostAddress::LocalHost));
    configuration.smtpPort = smtpProbe.serverPort();
    configuration.smtpSecurity = MailServerSecurity::implicitTLS;
    EXPECT_THROW(test::waitFor(service->testConnection(configuration, {QStringLiteral("wrong"), QStringLiteral("x")})),
                 MailClientError);
    EXPECT_FALSE(smtpProbe.hasPendingConnections());
    // A failed connection test must not leave a folder list behind for the account.
    EXPECT_FALSE(service->hasCachedFolders(accountID));
}

TEST_F(IntegrationMailServersProvider, SendDeliversToTheEnvelopeAndKeepsASentCopy)
{
    useSMTP(MailServerSecurity::startTLS);
    test::waitFor(service->testConnection(configuration, credentials));

    // The random user name makes the subject unique, and being ASCII it stands unencoded in the
    // message, where deliveryRecords looks for it.
    const QString subject = QStringLiteral("Hello %1").arg(user);
    OutgoingMessage message;
    // The comma inside the quotes belongs to the name and must not split the address, and the
    // empty piece between the other two commas is dropped. Two recipients remain.
    message.to = QStringLiteral("\"Doe, Ann\" <ann@example.com>, , bob@example.com");
    message.cc = QStringLiteral("carol@example.com");
    message.bcc = QStringLiteral("hidden@example.com");
    message.subject = subject;
    // In SMTP a line with nothing but a dot ends the message unless the client escapes it, so the
    // body has such a line in its middle.
    message.body = QStringLiteral("Grüße\r\n.\r\nline after a lone dot");
    message.inReplyTo = QStringLiteral("<parent@example.com>");
    MailAccount from{accountID, configuration.email, QStringLiteral("Test Üser"), 0, false, MailProvider::imap};
    test::waitFor(service->send(message, from));

    // The server's record of the delivery.
    const QList<QJsonObject> records = deliveryRecords(subject);
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = records.first();
    EXPECT_EQ(record.value("mail_from").toString(), configuration.email);
    QStringList recipients;
    for (const auto &value : record.value("rcpt_tos").toArray())
        recipients.append(value.toString());
    // Compared in order and without sorting: To, then Cc, then Bcc.
    EXPECT_EQ(recipients, (QStringList{"ann@example.com", "bob@example.com", "carol@example.com", "hidden@example.com"}));
    EXPECT_TRUE(record.value("tls").toBool());
    const QString data = record.value("data").toString();
    EXPECT_FALSE(data.contains("hidden@example.com")) << "Bcc never appears in the message";
    EXPECT_TRUE(data.contains("In-Reply-To: <parent@example.com>"));
    EXPECT_TRUE(data.contains("References: <parent@example.com>"));
    EXPECT_TRUE(data.contains("Message-ID: <"));
    // The account's display name has a letter outside ASCII, so the name in the From header has to
    // be an encoded word.
    EXPECT_TRUE(data.contains("From: =?UTF-8?B?"));

    // The Sent copy, read and stored with the same message.
    const QList<MailMessage> sent = page(MailboxKind::sent);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].subject, subject);
    EXPECT_FALSE(sent[0].isUnread);
    const QList<MailMessage> thread = test::waitFor(service->thread(accountID, sent[0].id));
    EXPECT_TRUE(thread[0].body.startsWith(QStringLiteral("Grüße"))) << thread[0].body.toStdString();

    // A recipient piece that is not an address fails the whole send before any contact.
    message.to = QStringLiteral("ann@example.com, not an address");
    EXPECT_THROW(test::waitFor(service->send(message, from)), MailClientError);
    // The count is unchanged, so the refused message left no copy in the Sent folder either.
    EXPECT_EQ(page(MailboxKind::sent).size(), 1);
}

TEST_F(IntegrationMailServersProvider, RepliesAndForwardsMarkTheirOriginalsOnTheServer)
{
    useSMTP(MailServerSecurity::implicitTLS);
    seed(QStringLiteral("INBOX"), 1, 3);
    const QList<MailMessage> inbox = page(MailboxKind::inbox);
    ASSERT_EQ(inbox.size(), 3);
    MailAccount from{accountID, configuration.email, QStringLiteral("Tester"), 0, false, MailProvider::imap};
    // Sends an answer that names its original by message identifier and account. The flag
    // `forward` picks both the subject prefix and the mark the original is expected to get.
    const auto answer = [&](const MailMessage &original, bool forward, const QString &originalAccount) {
        OutgoingMessage message;
        message.to = QStringLiteral("ann@example.com");
        message.subject = (forward ? QStringLiteral("Fwd: ") : QStringLiteral("Re: ")) + original.subject;
        message.body = QStringLiteral("See below.");
        message.originalMessageID = original.id;
        message.originalAccountID = originalAccount;
        message.forwardsOriginal = forward;
        test::waitFor(service->send(message, from));
    };
    answer(inbox[0], false, accountID);
    answer(inbox[1], true, accountID);
    // Another account's message with the same identifier is not this account's to mark.
    answer(inbox[2], false, QStringLiteral("imap:someone-else@example.com"));

    // What another session sees.
    auto other = direct();
    other->select(QStringLiteral("INBOX"));
    QHash<QString, QList<QString>> flags;
    // The flags are collected by subject, so the checks below do not depend on the order in which
    // the server lists the three messages.
    for (const IMAPMessageInfo &info : other->fetchRange(1, 3, IMAPConnection::Depth::light))
        flags.insert(info.subject.value_or(QString()), info.flags);
    other->disconnect();
    EXPECT_TRUE(flags.value(inbox[0].subject).contains("\\Answered")) << flags.value(inbox[0].subject).join(' ').toStdString();
    EXPECT_FALSE(flags.value(inbox[0].subject).contains("$Forwarded"));
    EXPECT_TRUE(flags.value(inbox[1].subject).contains("$Forwarded")) << flags.value(inbox[1].subject).join(' ').toStdString();
    EXPECT_FALSE(flags.value(inbox[1].subject).contains("\\Answered"));
    EXPECT_FALSE(flags.value(inbox[2].subject).contains("\\Answered"));
    // All three answers were sent and kept, including the one whose original was left unmarked.
    EXPECT_EQ(page(MailboxKind::sent).size(), 3);
}

TEST_F(IntegrationMailServersProvider, EightBitTextTravelsAsEachServerTakesIt)
{
    // True when no byte has its high bit set, which is what a server without 8BITMIME requires.
    const auto isASCII = [](const QByteArray &bytes) {
        return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; });
    };
    MailAccount from{accountID, configuration.email, QStringLiteral("Test Üser"), 0, false, MailProvider::imap};
    // Switches the stored settings to the given port, sends the same content, and returns the
    // server's record. When there is none, value(0) gives an empty object, so the checks that
    // follow fail without reading past the list.
    const auto sendTo = [&](const QString &portKey, const QString &subject) {
        useSMTP(MailServerSecurity::implicitTLS, portKey);
        OutgoingMessage message;
        message.to = QStringLiteral("Jürgen Müller <juergen@example.com>, ann@example.com");
        message.subject = subject;
        // Together these need care in transit: letters from several scripts, a space at the end of
        // a line, and a last line of 1200 characters, longer than the 998 that SMTP allows.
        message.body = QStringLiteral("Grüße aus Köln — 東京\r\ntrailing space \r\n") + QString(1200, u'x');
        message.bodyHTML = QStringLiteral("<p>Grüße aus Köln</p>");
        message.attachments = {MailAttachment{QUuid::createUuid(), QStringLiteral("Résumé.txt"),
                                              QStringLiteral("text/plain"), QByteArray("data"), std::nullopt}};
        test::waitFor(service->send(message, from));
        const QList<QJsonObject> records = deliveryRecords(subject);
        EXPECT_EQ(records.size(), 1);
        return records.value(0);
    };

    // A server with 8BITMIME: the text goes as it is, declared; only a line longer than
    // SMTP allows makes its part quoted-printable.
    const QJsonObject eightBit = sendTo(QStringLiteral("SMTPS_PORT"), QStringLiteral("8bit ") + user);
    EXPECT_EQ(eightBit.value("mail_options").toArray(), QJsonArray{"BODY=8BITMIME"});
    const QString eightBitData = eightBit.value("data").toString();
    // The HTML part has only short lines and goes out as it is. The quoted-printable encoding
    // found next is therefore due to the long line in the plain text.
    EXPECT_TRUE(eightBitData.contains(u"<p>Grüße aus Köln</p>"));
    EXPECT_TRUE(eightBitData.contains(u"Content-Transfer-Encoding: quoted-printable"));

    // Without it: every byte ASCII, nothing declared, and the text reads back the same.
    const QString subject = QStringLiteral("7bit ") + user;
    const QJsonObject sevenBit = sendTo(QStringLiteral("SMTPS_7BIT_PORT"), subject);
    EXPECT_EQ(sevenBit.value("mail_options").toArray(), QJsonArray{});
    const QByteArray data = sevenBit.value("data").toString().toUtf8();
    EXPECT_TRUE(isASCII(data)) << data.left(2000).toStdString();
    EXPECT_TRUE(data.contains("Content-Transfer-Encoding: quoted-printable"));
    EXPECT_TRUE(data.contains("To: =?UTF-8?B?")) << data.left(600).toStdString();
    const QList<MailMessage> sent = page(MailboxKind::sent);
    // The Sent folder holds the copies of both sends by now, so the right one is picked by its
    // subject.
    const auto copy = std::find_if(sent.cbegin(), sent.cend(), [&](const MailMessage &m) { return m.subject == subject; });
    ASSERT_NE(copy, sent.cend());
    const QList<MailMessage> thread = test::waitFor(service->thread(accountID, copy->id));
    ASSERT_FALSE(thread.isEmpty());
    // Both kinds of line end are accepted. What counts is that the letters, the trailing space and
    // the start of the long line come back as written.
    EXPECT_TRUE(thread[0].body.startsWith(u"Grüße aus Köln — 東京\r\ntrailing space \r\nxxx")
                || thread[0].body.startsWith(u"Grüße aus Köln — 東京\ntrailing space \nxxx"))
        << thread[0].body.left(80).toStdString();

    // An address that is not ASCII: refused before anything is sent where the server lacks
    // SMTPUTF8, announced where it has it.
    OutgoingMessage international;
    international.to = QStringLiteral("jürgen@bücher.example");
    international.subject = QStringLiteral("utf8 address ") + user;
    international.body = QStringLiteral("Hallo");
    useSMTP(MailServerSecurity::implicitTLS, QStringLiteral("SMTPS_7BIT_PORT"));
    try {
        test::waitFor(service->send(international, from));
        ADD_FAILURE() << "a server without SMTPUTF8 took a non-ASCII address";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.kind(), MailClientError::Kind::refused);
        EXPECT_EQ(error.message(), QStringLiteral("The SMTP server 127.0.0.1 does not accept addresses with characters "
                                                  "outside ASCII, so the message to \"jürgen@bücher.example\" was not "
                                                  "sent."));
    }
    // The refusal came before the message was handed over, so the server has no record of it. The
    // same message is then sent through the server that announces SMTPUTF8.
    EXPECT_EQ(deliveries(international.subject), 0);
    useSMTP(MailServerSecurity::implicitTLS);
    test::waitFor(service->send(international, from));
    const QList<QJsonObject> records = deliveryRecords(international.subject);
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0].value("mail_options").toArray().contains("SMTPUTF8"));
    EXPECT_EQ(records[0].value("rcpt_tos").toArray(), QJsonArray{"jürgen@bücher.example"});
}

TEST_F(IntegrationMailServersProvider, SendWithoutIMAPPasswordStillSucceedsAndWrongSMTPPasswordFails)
{
    useSMTP(MailServerSecurity::implicitTLS);
    OutgoingMessage message;
    message.to = QStringLiteral("ann@example.com");
    message.subject = QStringLiteral("No copy %1").arg(user);
    message.body = QStringLiteral("Body");
    MailAccount from{accountID, configuration.email, QStringLiteral("Tester"), 0, false, MailProvider::imap};

    // Only the IMAP password is wrong. The message can be delivered over SMTP, but the login
    // needed to store its copy fails.
    credentials.imapPassword = QStringLiteral("wrong");
    test::waitFor(credentialStore.save(credentials, accountID));
    // Delivered: the failed Sent copy is no failure, but the user hears of it.
    const DeliveryReport report = test::waitFor(service->send(message, from));
    ASSERT_TRUE(report.notice);
    EXPECT_TRUE(report.notice->startsWith(
        "The message was delivered, but its copy could not be kept in the Sent folder: "))
        << report.notice->toStdString();

    // Now the SMTP login is refused too. Nothing is delivered, so this is an error and not a
    // notice.
    credentials.smtpPassword = QStringLiteral("wrong-smtp");
    test::waitFor(credentialStore.save(credentials, accountID));
    try {
        test::waitFor(service->send(message, from));
        ADD_FAILURE() << "a refused SMTP login must fail the send";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.kind(), MailClientError::Kind::refused) << error.message().toStdString();
        EXPECT_FALSE(error.message().contains("wrong-smtp"));
    }
}

TEST_F(IntegrationMailServersOwnFolderNames, LocalisedFoldersServeEveryRole)
{
    // As Outlook and hosted servers name them: sent, trash, junk, archive, drafts.
    struct Layout
    {
        // A user domain known to the test server; it decides whether special-use attributes are
        // absent and whether folders lie under "INBOX.".
        const char *domain;
        QStringList names;
    };
    const Layout layouts[] = {
        {"@plain.test", {"Gesendete Objekte", "Gelöschte Elemente", "Junk-E-Mail", "Archiv", "Entwürfe"}},
        {"@plain.test", {"Éléments envoyés", "Éléments supprimés", "Courrier indésirable", "Archives", "Brouillons"}},
        {"@plain.test", {"Отправленные", "Удаленные", "Спам", "Архив", "Черновики"}},
        {"@plain.test", {"送信済みアイテム", "削除済みアイテム", "迷惑メール", "アーカイブ", "下書き"}},
        {"@dotted.test",
         {"INBOX.Elementos enviados", "INBOX.Papelera", "INBOX.Correo no deseado", "INBOX.Archivo", "INBOX.Borradores"}},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.names.first().toStdString());
        userDomain = QString::fromLatin1(layout.domain);
        // The framework has already run SetUp once for a user without a domain. Running it again
        // gives each layout a new user, an empty mailbox and a service that knows no folders yet,
        // and useSMTP has to follow because SetUp resets the SMTP settings.
        SetUp();
        useSMTP(MailServerSecurity::implicitTLS);
        makeFolders(layout.names);
        const QString &sent = layout.names[0], &trash = layout.names[1], &junk = layout.names[2],
                      &archive = layout.names[3];

        // The connection test returns the roles it found no folder for, so an empty list means
        // that all five names were recognised.
        EXPECT_EQ(test::waitFor(service->testConnection(configuration, credentials)), QList<IMAPFolderRole>{});
        const DeliveryReport report = test::waitFor(service->send(outgoing(QStringLiteral("Sent ") + user), account()));
        EXPECT_FALSE(report.notice) << report.notice.value_or(QString()).toStdString();
        // Read by a direct session under the literal folder name, so the service's own mapping is
        // not used to confirm itself.
        EXPECT_EQ(subjectsIn(sent), QStringList{QStringLiteral("Sent ") + user});

        seed(QStringLiteral("INBOX"), 1, 3);
        const QList<MailMessage> inbox = page(MailboxKind::inbox);
        ASSERT_EQ(inbox.size(), 3);
        test::waitFor(service->archive(inbox[0].id, accountID));
        test::waitFor(service->moveToTrash(inbox[1].id, accountID));
        test::waitFor(service->reportSpam(inbox[2].id, accountID));
        EXPECT_EQ(subjectsIn(archive), QStringList{inbox[0].subject});
        EXPECT_EQ(subjectsIn(trash), QStringList{inbox[1].subject});
        EXPECT_EQ(subjectsIn(junk), QStringList{inbox[2].subject});
        // The service has to list from the same folder it moved into.
        EXPECT_EQ(subjects(page(MailboxKind::archive)), QStringList{inbox[0].subject});
    }
}

TEST_F(IntegrationMailServersOwnFolderNames, MissingFoldersAreSaidAndNothingIsLost)
{
    userDomain = QStringLiteral("@plain.test");
    SetUp();
    useSMTP(MailServerSecurity::implicitTLS);
    // The first name is recognised as the trash; the second fits no role and must not be taken for
    // one. The four other roles are thus without a folder.
    makeFolders({QStringLiteral("Papierkorb"), QStringLiteral("Projekte")});

    // Set-up names what is missing.
    EXPECT_EQ(test::waitFor(service->testConnection(configuration, credentials)),
              (QList<IMAPFolderRole>{IMAPFolderRole::archive, IMAPFolderRole::sent, IMAPFolderRole::drafts,
                                     IMAPFolderRole::junk}));

    // Delivered, and the user hears that no copy was kept.
    const QString subject = QStringLiteral("No Sent ") + user;
    // The lack of a Sent folder does not fail the send. The report carries a notice, and the next
    // check shows that the message was delivered once.
    const DeliveryReport report = test::waitFor(service->send(outgoing(subject), account()));
    EXPECT_EQ(report.notice, QStringLiteral("The message was delivered, but no copy was kept because Pelmar found no "
                                            "Sent folder on this account's mail server."));
    EXPECT_EQ(deliveries(subject), 1);

    // Archive and spam fail with their sentence and move nothing; the archive lists nothing,
    // never the inbox.
    seed(QStringLiteral("INBOX"), 1, 2);
    const QList<MailMessage> inbox = page(MailboxKind::inbox);
    ASSERT_EQ(inbox.size(), 2);
    for (const auto &[action, title] :
         {std::pair{&IMAPSMTPService::archive, "Archive"}, std::pair{&IMAPSMTPService::reportSpam, "Spam"}}) {
        try {
            // The last argument has to be written out, because default arguments do not apply to a
            // call through a pointer to a member function.
            test::waitFor((service.get()->*action)(inbox[0].id, accountID, {}));
            ADD_FAILURE() << title << " without its folder succeeded";
        } catch (const IMAPAccountError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Pelmar found no %1 folder on this account's mail server, so "
                                                      "nothing was moved.")
                                           .arg(QString::fromLatin1(title)));
        }
    }
    // subjectsIn lists the oldest first and `inbox` the newest first, so the expected order is
    // turned round. Both messages are still there after the two refused moves.
    EXPECT_EQ(subjectsIn(QStringLiteral("INBOX")), (QStringList{inbox[1].subject, inbox[0].subject}));
    EXPECT_TRUE(page(MailboxKind::archive).isEmpty());
    EXPECT_TRUE(page(MailboxKind::spam).isEmpty());
    // The folder it has still works.
    test::waitFor(service->moveToTrash(inbox[0].id, accountID));
    EXPECT_EQ(subjectsIn(QStringLiteral("Papierkorb")), QStringList{inbox[0].subject});
}
