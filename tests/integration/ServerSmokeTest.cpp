// Smoke tests of the real test servers through raw TLS sockets: IMAP login and the
// special-use folder list on Dovecot, SMTP STARTTLS + AUTH + send with the envelope
// read back, and a secret store round trip on gnome-keyring seen by secret-tool.
#include "common/TestServers.h"
#include "common/TestWait.h"

#include "platform/KeychainSecretStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslSocket>
#include <gtest/gtest.h>

using pelmar::test::TestServer;

namespace {

// Talks to live IMAP, SMTP and keyring servers at the level of single lines, so that a failure
// points at the server setup rather than at the mail code. LineClient owns one socket and one
// buffer: send writes a command, readLine cuts complete lines from the buffer, and readUntilTagged
// and readReply group them into IMAP and SMTP answers. Each answer has to be read before the next
// command, or later checks would see stale lines. The keyring test runs the store's operations
// through statusOf and compares the results with what secret-tool sees. This limit applies to each
// single wait, not to a whole test.
constexpr int timeoutMs = 10000;

// A line-oriented client for text protocols; every wait is bounded.
class LineClient
{
public:
    bool connectPlain(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForConnected(timeoutMs);
    }
    // Returns true after the handshake, not after the TCP connection, so a certificate that fails
    // verification gives false just as a refused connection does.
    bool connectTls(quint16 port, const QSslConfiguration &tls)
    {
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return m_socket.waitForEncrypted(timeoutMs);
    }
    // Call this after the server's go-ahead has been read: bytes still in the buffer are dropped
    // and the handshake starts at once.
    bool startTls(const QSslConfiguration &tls)
    {
        m_buffer.clear(); // nothing read before the switch may be trusted afterwards
        m_socket.setSslConfiguration(tls);
        // Sets the name the certificate is checked against; it is the same address that connectTls
        // passes as its host.
        m_socket.setPeerVerifyName(QStringLiteral("127.0.0.1"));
        m_socket.startClientEncryption();
        return m_socket.waitForEncrypted(timeoutMs);
    }
    // Adds the closing CRLF itself, so callers leave it off; text of several lines brings its own
    // inner line ends.
    void send(const QByteArray &line)
    {
        m_socket.write(line + "\r\n");
        m_socket.flush();
    }
    // Returns one line without its CRLF. An empty result means a timeout, a closed connection or a
    // blank line, and the two group readers below take it as the end.
    QByteArray readLine()
    {
        while (!m_buffer.contains("\r\n")) {
            if (!m_socket.waitForReadyRead(timeoutMs))
                return {};
            m_buffer += m_socket.readAll();
        }
        // One read may bring several lines. With "a\r\nb\r\n" in the buffer, end is 1, "a" is
        // returned and three bytes go, which leaves "b\r\n" for the next call to take without
        // waiting on the socket.
        const qsizetype end = m_buffer.indexOf("\r\n");
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return line;
    }
    // IMAP: every line up to and including the tagged completion of `tag`.
    QList<QByteArray> readUntilTagged(const QByteArray &tag)
    {
        QList<QByteArray> lines;
        for (;;) {
            QByteArray line = readLine();
            // When no further line comes, the lines collected so far are returned without a tagged
            // completion.
            if (line.isEmpty())
                return lines;
            lines.append(line);
            // The space belongs to the match: tag "a" accepts "a OK done" but not a line that
            // begins with "ab". Untagged lines begin with "*" and are passed over.
            if (line.startsWith(tag + ' '))
                return lines;
        }
    }
    // SMTP: the lines of one reply (continuations end with "NNN-").
    QList<QByteArray> readReply()
    {
        QList<QByteArray> lines;
        for (;;) {
            QByteArray line = readLine();
            if (line.isEmpty())
                return lines;
            lines.append(line);
            // "250-SIZE" has a dash at index 3, so reading goes on; "250 HELP" ends the reply. The
            // size test comes first to keep index 3 in range for a bare "250".
            if (line.size() < 4 || line[3] != '-')
                return lines;
        }
    }
    QSslSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_buffer;
};

// Takes the code from the last line, so a multi-line "250-..." reply closed by "250 HELP" gives
// 250. An empty reply or one without a leading number gives 0, which matches no expected code.
int replyCode(const QList<QByteArray> &reply) { return reply.isEmpty() ? 0 : reply.last().left(3).toInt(); }

// Backslashes are doubled before quotes are escaped; the other way round, the backslash put before
// a quote would be doubled as well. The text a"b\c becomes "a\"b\\c" with its surrounding quotes.
QByteArray imapQuoted(const QString &text) { return '"' + text.toUtf8().replace('\\', "\\\\").replace('"', "\\\"") + '"'; }

} // namespace

TEST(IntegrationDovecot, ImapsLoginAndSpecialUseList)
{
    const TestServer server = TestServer::load(QStringLiteral("dovecot"));
    LineClient client;
    ASSERT_TRUE(client.connectTls(server.port(QStringLiteral("IMAPS_PORT")), server.tlsConfiguration()))
        << client.socket().errorString().toStdString();
    EXPECT_TRUE(client.readLine().startsWith("* OK"));
    client.send("a LOGIN " + imapQuoted(server.value(QStringLiteral("USER"))) + ' '
                + imapQuoted(server.value(QStringLiteral("PASSWORD"))));
    ASSERT_TRUE(client.readUntilTagged("a").last().startsWith("a OK"));

    // The RETURN option asks for the special-use attributes in the LIST answer, which the loop
    // below looks for.
    client.send(R"(b LIST "" "*" RETURN (SPECIAL-USE))");
    const QList<QByteArray> lines = client.readUntilTagged("b");
    ASSERT_TRUE(lines.last().startsWith("b OK"));
    QStringList found;
    for (const QByteArray &line : lines) {
        // Each folder adds every use it carries, so a use given to two folders would appear twice
        // and fail the exact comparison.
        for (const char *use : {"\\Sent", "\\Drafts", "\\Trash", "\\Junk", "\\Archive"}) {
            if (line.startsWith("* LIST") && line.contains(use))
                found.append(QString::fromLatin1(use));
        }
    }
    // Sorting makes the comparison independent of the order in which the server lists its folders.
    found.sort();
    EXPECT_EQ(found, (QStringList{"\\Archive", "\\Drafts", "\\Junk", "\\Sent", "\\Trash"}));
    client.send("c LOGOUT");
    client.readUntilTagged("c");
}

TEST(IntegrationDovecot, StartTlsBeforeLogin)
{
    const TestServer server = TestServer::load(QStringLiteral("dovecot"));
    LineClient client;
    ASSERT_TRUE(client.connectPlain(server.port(QStringLiteral("IMAP_STARTTLS_PORT"))));
    const QByteArray greeting = client.readLine();
    // Dovecot counts loopback as secure and so does not announce LOGINDISABLED here.
    EXPECT_TRUE(greeting.contains("STARTTLS"));

    client.send("a STARTTLS");
    // The tagged OK must be read before the handshake begins, since it is the last answer the
    // server sends in plain text.
    ASSERT_TRUE(client.readUntilTagged("a").last().startsWith("a OK"));
    ASSERT_TRUE(client.startTls(server.tlsConfiguration())) << client.socket().errorString().toStdString();
    client.send("b LOGIN " + imapQuoted(server.value(QStringLiteral("USER"))) + ' '
                + imapQuoted(server.value(QStringLiteral("PASSWORD"))));
    EXPECT_TRUE(client.readUntilTagged("b").last().startsWith("b OK"));
}

TEST(IntegrationDovecot, RefusesAWrongPasswordAndIsRefusedWithoutItsCa)
{
    const TestServer server = TestServer::load(QStringLiteral("dovecot"));
    LineClient client;
    ASSERT_TRUE(client.connectTls(server.port(QStringLiteral("IMAPS_PORT")), server.tlsConfiguration()));
    client.readLine();
    client.send("a LOGIN " + imapQuoted(server.value(QStringLiteral("USER"))) + " \"wrong\"");
    // NO means the server understood the command and refused the login; a malformed command would
    // bring BAD.
    EXPECT_TRUE(client.readUntilTagged("a").last().startsWith("a NO"));

    // The same port has just accepted the first client, so the difference here is the
    // configuration: the default one does not include the fixture's certificate authority, and the
    // handshake fails.
    LineClient untrusting;
    EXPECT_FALSE(untrusting.connectTls(server.port(QStringLiteral("IMAPS_PORT")), QSslConfiguration::defaultConfiguration()));
}

TEST(IntegrationSmtp, StartTlsAuthAndSendRecordsTheEnvelope)
{
    const TestServer server = TestServer::load(QStringLiteral("smtp"));
    LineClient client;
    ASSERT_TRUE(client.connectPlain(server.port(QStringLiteral("SMTP_STARTTLS_PORT"))));
    EXPECT_EQ(replyCode(client.readReply()), 220);
    client.send("EHLO pelmar.test");
    const QList<QByteArray> ehlo = client.readReply();
    EXPECT_EQ(replyCode(ehlo), 250);
    EXPECT_TRUE(ehlo.join('\n').contains("STARTTLS"));
    client.send("STARTTLS");
    ASSERT_EQ(replyCode(client.readReply()), 220);
    ASSERT_TRUE(client.startTls(server.tlsConfiguration())) << client.socket().errorString().toStdString();
    // SMTP starts afresh after STARTTLS, and what the server announced before no longer counts, so
    // the greeting is repeated and AUTH is looked for in the new answer.
    client.send("EHLO pelmar.test");
    EXPECT_TRUE(client.readReply().join('\n').contains("AUTH"));

    const QByteArray user = server.value(QStringLiteral("USER")).toUtf8();
    const QByteArray password = server.value(QStringLiteral("PASSWORD")).toUtf8();
    // PLAIN joins an empty authorisation identity, the user and the password with NUL bytes. The
    // NULs are built as arrays of one byte because a "\0" literal converts to an empty array.
    client.send("AUTH PLAIN " + (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64());
    ASSERT_EQ(replyCode(client.readReply()), 235);
    client.send("MAIL FROM:<" + user + ">");
    EXPECT_EQ(replyCode(client.readReply()), 250);
    client.send("RCPT TO:<to@example.org>");
    EXPECT_EQ(replyCode(client.readReply()), 250);
    client.send("RCPT TO:<bcc@example.org>");
    EXPECT_EQ(replyCode(client.readReply()), 250);
    client.send("DATA");
    EXPECT_EQ(replyCode(client.readReply()), 354);
    client.send("Subject: Smoke test\r\nFrom: <" + user + ">\r\nTo: <to@example.org>\r\n\r\nHello.\r\n.");
    ASSERT_EQ(replyCode(client.readReply()), 250);
    client.send("QUIT");
    client.readReply();

    // The server writes the message before it answers 250.
    QDir messages(server.value(QStringLiteral("MESSAGES_DIR")));
    QJsonObject found;
    // The folder may hold several matching records; files come in name order and each match
    // replaces the one before, so the last by name is checked.
    for (const QString &name : messages.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(messages.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        if (record.value(QStringLiteral("data")).toString().contains(QStringLiteral("Subject: Smoke test")))
            found = record;
    }
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.value(QStringLiteral("mail_from")).toString(), QString::fromUtf8(user));
    // Both recipients are expected in the order of their RCPT commands, including the one absent
    // from the headers.
    EXPECT_EQ(found.value(QStringLiteral("rcpt_tos")).toArray(),
              (QJsonArray{QStringLiteral("to@example.org"), QStringLiteral("bcc@example.org")}));
    EXPECT_TRUE(found.value(QStringLiteral("tls")).toBool());
    EXPECT_EQ(found.value(QStringLiteral("auth_user")).toString(), QString::fromUtf8(user));
}

TEST(IntegrationSmtp, ImplicitTlsAnswersAWrongPassword)
{
    const TestServer server = TestServer::load(QStringLiteral("smtp"));
    LineClient client;
    ASSERT_TRUE(client.connectTls(server.port(QStringLiteral("SMTPS_PORT")), server.tlsConfiguration()));
    EXPECT_EQ(replyCode(client.readReply()), 220);
    client.send("EHLO pelmar.test");
    EXPECT_TRUE(client.readReply().join('\n').contains("AUTH"));
    const QByteArray user = server.value(QStringLiteral("USER")).toUtf8();
    client.send("AUTH PLAIN " + (QByteArray(1, '\0') + user + QByteArray(1, '\0') + "wrong").toBase64());
    EXPECT_EQ(replyCode(client.readReply()), 535);
    // The failed login must leave the session unauthenticated: 535 rejects the credentials, and
    // 530 then says that authentication is required before mail is accepted.
    client.send("MAIL FROM:<" + user + ">");
    EXPECT_EQ(replyCode(client.readReply()), 530);
}

namespace {

// The starting value of -1 marks a lookup that did not start or finish in time, as distinct from
// an exit code reported by the tool.
struct LookupResult
{
    int exitCode = -1;
    QByteArray output;
};

LookupResult secretToolLookup(const QString &service, const QString &account)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"),
                  {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), account});
    if (!process.waitForFinished(timeoutMs))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

// Turns the outcome of a call into a number that can be compared: the status of a
// SecretStoreError, or success when nothing is thrown. Other exception types pass through and fail
// the test.
int statusOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const pelmar::SecretStoreError &error) {
        return error.status();
    }
    return pelmar::SecretStatus::success;
}

} // namespace

TEST(IntegrationKeyring, SecretStoreRoundTripIsSeenBySecretTool)
{
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore store;
    const QString service = QStringLiteral("com.example.Pelmar.test");
    const QString account = QStringLiteral("imap:someone@example.com");
    // A generic lambda lets tasks with different results share one limit of 20 seconds; an error
    // from the task is thrown here, where statusOf can catch it.
    auto wait = [](auto task) { return pelmar::test::waitFor(std::move(task), std::chrono::seconds(20)); };

    // With no item present, reading, updating and removing all report itemNotFound, so update does
    // not create what is missing. This needs a keyring without leftovers from an earlier run.
    EXPECT_EQ(statusOf([&] { wait(store.copy(service, account)); }), pelmar::SecretStatus::itemNotFound);
    EXPECT_EQ(statusOf([&] { wait(store.update(service, account, "x")); }), pelmar::SecretStatus::itemNotFound);
    EXPECT_EQ(statusOf([&] { wait(store.remove(service, account)); }), pelmar::SecretStatus::itemNotFound);

    const QByteArray token = R"({"accessToken":"a","expiresAt":0,"scope":""})";
    wait(store.add(service, account, token));
    EXPECT_EQ(wait(store.copy(service, account)), token);
    // A second add is refused instead of overwriting; the lookup that follows still finds the
    // first token.
    EXPECT_EQ(statusOf([&] { wait(store.add(service, account, "other")); }), pelmar::SecretStatus::duplicateItem);
    // Text lands as text in the user's keyring.
    const LookupResult stored = secretToolLookup(service, account);
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_EQ(stored.output, token);

    // Letters outside ASCII and a fractional number show that the bytes come back unchanged, both
    // through the store and through secret-tool.
    const QByteArray changed = "{\"accessToken\":\"ä 日本\",\"expiresAt\":1.5,\"scope\":\"s\"}";
    wait(store.update(service, account, changed));
    EXPECT_EQ(wait(store.copy(service, account)), changed);
    EXPECT_EQ(secretToolLookup(service, account).output, changed);
    // What the Secret Service cannot keep as a string is refused, not cut short.
    EXPECT_EQ(statusOf([&] { wait(store.update(service, account, QByteArray("a\0b", 3))); }),
              pelmar::SecretStatus::parameterError);
    // FF and FE occur in no valid UTF-8 text. The update before it fails for another reason: its
    // explicit length of 3 keeps the NUL between the two letters.
    EXPECT_EQ(statusOf([&] { wait(store.update(service, account, "\xff\xfe")); }), pelmar::SecretStatus::parameterError);
    // Neither refused update touched the stored value.
    EXPECT_EQ(wait(store.copy(service, account)), changed);
    // An empty secret is a value of its own: reading it returns an empty array and not
    // itemNotFound.
    wait(store.update(service, account, ""));
    EXPECT_EQ(wait(store.copy(service, account)), QByteArray());
    // Another account of the same service is another item.
    wait(store.add(service, QStringLiteral("other-account"), "second"));
    EXPECT_EQ(wait(store.copy(service, account)), QByteArray());

    wait(store.remove(service, account));
    EXPECT_EQ(statusOf([&] { wait(store.copy(service, account)); }), pelmar::SecretStatus::itemNotFound);
    EXPECT_NE(secretToolLookup(service, account).exitCode, 0);
    // Removing one account's item leaves the other in place; it is then removed too, so that the
    // next run starts with neither.
    EXPECT_EQ(wait(store.copy(service, QStringLiteral("other-account"))), "second");
    wait(store.remove(service, QStringLiteral("other-account")));
}
