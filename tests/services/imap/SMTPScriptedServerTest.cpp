// Sending against a scripted SMTP server, for what aiosmtpd will not do: no STARTTLS,
// bytes injected after its answer, and a connection lost after the message's final dot.
#include "ScriptedIMAPServer.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/MailClientError.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::ScriptedIMAPServer;

namespace {

// The one id that ties a test together: settings and passwords are saved under it, and the account
// passed to each send carries it.
const QString kAccount = QStringLiteral("imap:me@example.com");

// Runs a real send against a scripted peer. A test first starts the server, because its port is
// needed for the settings, then calls configure, and then sends. In the scripts, S: entries are
// what the server says and C* entries are what it expects from the client.
class ScriptedSMTPTest : public ::testing::Test
{
protected:
    // Saves settings and passwords under the shared id, and waits for the password write so that
    // both are in place before a send starts. Calling it again replaces the earlier values.
    void configure(quint16 port, MailServerSecurity security)
    {
        IMAPAccountConfiguration c;
        c.email = "me@example.com";
        c.imapHost = "127.0.0.1";
        c.imapPort = 1; // the Sent copy fails quietly: nothing listens there
        c.imapUsername = "me";
        c.smtpHost = "127.0.0.1";
        c.smtpPort = port;
        c.smtpUsername = "me";
        c.smtpSecurity = security;
        configurations.save(c, kAccount);
        // The two passwords differ, so a test can search the traffic or an error text for the SMTP
        // one specifically.
        test::waitFor(credentials.save({"imap-pass", "smtp-secret"}, kAccount));
    }

    // Sends one fixed message that is meant to fail, returns the error's kind and keeps its text
    // in lastMessage. An exception of another type is not caught here and fails the test by
    // itself.
    MailClientError::Kind sendFailure()
    {
        OutgoingMessage message;
        message.to = "ann@example.com";
        // The hidden recipient makes the client issue a second RCPT, and gives the tests an
        // address that must not turn up in the message itself.
        message.bcc = "hidden@example.com";
        message.subject = "Hi";
        message.body = "Body";
        try {
            test::waitFor(service.send(message, MailAccount{kAccount, "me@example.com", "Me", 0, false,
                                                            MailProvider::imap}));
        } catch (const MailClientError &error) {
            lastMessage = error.message();
            return error.kind();
        }
        ADD_FAILURE() << "the send must fail";
        // Reached only when the send succeeded. No test here expects this kind, so the caller's
        // comparison fails as well.
        return MailClientError::Kind::connection;
    }

    // The order of these members matters: the settings need the directory, the two stores need
    // their backing storage, and the service is built last from both stores.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("Pelmar.conf")};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentials{secrets};
    // The lambda is called on the spot, which allows the options to be filled in field by field
    // inside a member initializer.
    IMAPSMTPService service{configurations, credentials, [] {
                                IMAPSMTPService::Options options;
                                // Without this extra authority the client would have no reason to
                                // accept the test server's certificate, and the handshake would
                                // fail before the scripted part under test.
                                options.transport.extraTrustedCAFile = test::FakeCertificates::shared().caFile();
                                // Bounds the waiting, so a script that stalls ends in an error
                                // after seconds and does not hang the run.
                                options.transport.ioTimeout = std::chrono::seconds(5);
                                options.transport.connectTimeout = std::chrono::seconds(5);
                                return options;
                            }()};
    QString lastMessage;
};

// The opening shared by the implicit TLS tests, which append their own steps. The handshake comes
// before the greeting, so it fits only a configuration with implicitTLS. In the EHLO reply, "250-"
// announces a further line and "250 " marks the last.
const QStringList kSignedIn = {"TLS good", "S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 AUTH PLAIN",
                               "C* AUTH PLAIN", "S: 235 ok"};

} // namespace

TEST_F(ScriptedSMTPTest, NoSTARTTLSOfferedStopsBeforeAuthentication)
{
    // The server offers AUTH but no STARTTLS, so a client willing to go on unencrypted would have
    // the chance to sign in here.
    ScriptedIMAPServer server({"S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 AUTH PLAIN LOGIN"});
    configure(server.port(), MailServerSecurity::startTLS);
    EXPECT_EQ(sendFailure(), MailClientError::Kind::tls);
    // The script has to be finished before the received lines are read, or a late AUTH could be
    // missed.
    server.waitUntilDone();
    for (const QString &line : server.received())
        EXPECT_FALSE(line.startsWith("AUTH", Qt::CaseInsensitive)) << line.toStdString();
}

TEST_F(ScriptedSMTPTest, BytesInjectedAfterTheSTARTTLSAnswerEndTheConnection)
{
    // The STARTTLS answer is one entry holding two lines, so the extra 250 line is sent in plain
    // text right behind the 220. A client that kept it buffered across the handshake could take it
    // for the reply to its next EHLO, as if it had come over the encrypted connection.
    ScriptedIMAPServer server({"S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 STARTTLS", "C* STARTTLS",
                               "S: 220 go ahead\r\n250 AUTH PLAIN", "TLS good", "C* EHLO"});
    configure(server.port(), MailServerSecurity::startTLS);
    EXPECT_EQ(sendFailure(), MailClientError::Kind::tls);
    EXPECT_TRUE(lastMessage.contains("before the secure connection")) << lastMessage.toStdString();
}

TEST_F(ScriptedSMTPTest, ALostReplyAfterTheFinalDotSaysTheMessageMayHaveGone)
{
    // The server takes both recipients and the whole message, then closes without the final reply.
    ScriptedIMAPServer server(kSignedIn
                              + QStringList{"C* MAIL FROM:<me@example.com>", "S: 250 ok", "C* RCPT TO:<ann@example.com>",
                                            "S: 250 ok", "C* RCPT TO:<hidden@example.com>", "S: 250 ok", "C* DATA",
                                            "S: 354 go", "MESSAGE", "CLOSE"});
    configure(server.port(), MailServerSecurity::implicitTLS);
    // At this point the client can't know whether the server accepted the message. A plain
    // connection error would suggest that sending again is harmless, though it could deliver a
    // second copy.
    EXPECT_EQ(sendFailure(), MailClientError::Kind::maybeDelivered);
    EXPECT_TRUE(lastMessage.contains("may have been sent")) << lastMessage.toStdString();
    // No Sent copy is saved without the server's confirmation: the advice may not send
    // the user looking there.
    EXPECT_TRUE(lastMessage.contains("No copy was saved in your Sent folder.")) << lastMessage.toStdString();
    EXPECT_FALSE(lastMessage.contains("check the recipient's copy or your Sent folder")) << lastMessage.toStdString();
    server.waitUntilDone();
    const QStringList received = server.received();
    const auto message = std::find_if(received.cbegin(), received.cend(),
                                      [](const QString &line) { return line.startsWith("MESSAGE:"); });
    // This must be an ASSERT: the next line dereferences the iterator, which is invalid when no
    // message was recorded.
    ASSERT_NE(message, received.cend());
    EXPECT_FALSE(message->contains("hidden@example.com")) << "Bcc only in the envelope";
    EXPECT_FALSE(received.join('\n').contains("smtp-secret")) << "the password goes only inside AUTH's base64";
}

TEST_F(ScriptedSMTPTest, ARefusedRecipientFailsWithTheServersReason)
{
    // The refusal comes at RCPT, and the script has no DATA step after it, so the send has to end
    // there with the server's text in the error.
    ScriptedIMAPServer server(kSignedIn
                              + QStringList{"C* MAIL FROM:<me@example.com>", "S: 250 ok", "C* RCPT TO:<ann@example.com>",
                                            "S: 550 5.1.1 no such user"});
    configure(server.port(), MailServerSecurity::implicitTLS);
    EXPECT_EQ(sendFailure(), MailClientError::Kind::refused);
    EXPECT_TRUE(lastMessage.contains("no such user")) << lastMessage.toStdString();
}

TEST_F(ScriptedSMTPTest, LoginMechanismWithoutSASLAndItsRefusal)
{
    // LOGIN is the only mechanism offered, so PLAIN is not available. It takes the user name and
    // the password as separate answers to two 334 prompts, and the 535 comes only after the
    // second.
    ScriptedIMAPServer server({"TLS good", "S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 AUTH LOGIN",
                               "C* AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C* bWU=", "S: 334 UGFzc3dvcmQ6",
                               "C* c210cC1zZWNyZXQ=", "S: 535 5.7.8 bad credentials"});
    configure(server.port(), MailServerSecurity::implicitTLS);
    EXPECT_EQ(sendFailure(), MailClientError::Kind::refused);
    EXPECT_TRUE(lastMessage.contains("bad credentials")) << lastMessage.toStdString();
    EXPECT_FALSE(lastMessage.contains("smtp-secret"));
    server.waitUntilDone();
    // The error kind alone would not prove that the client gave the expected answers, so the
    // server's own record of a failure is checked too.
    EXPECT_EQ(server.failure(), "");
}

TEST_F(ScriptedSMTPTest, RecipientsSeparatedBySemicolonsAreEachSentToAndListedWithCommas)
{
    ScriptedIMAPServer server(kSignedIn
                              + QStringList{"C* MAIL FROM:<me@example.com>", "S: 250 ok", "C* RCPT TO:<ann@example.com>",
                                            "S: 250 ok", "C* RCPT TO:<bob@example.org>", "S: 250 ok", "C* DATA",
                                            "S: 354 go", "MESSAGE", "S: 250 queued", "C* QUIT", "S: 221 bye", "CLOSE"});
    configure(server.port(), MailServerSecurity::implicitTLS);
    OutgoingMessage message;
    // Only the semicolon outside the quotes separates recipients. Splitting at each one would cut
    // the quoted name in two and give three pieces in place of the two RCPT commands in the
    // script.
    message.to = "ann@example.com; \"Smith; Bob\" <bob@example.org>";
    message.subject = "Hi";
    message.body = "Body";
    // Nothing catches here, so any exception fails the test. The IMAP port is still unusable, so
    // this also shows that a missing Sent copy does not make a delivered message count as failed.
    test::waitFor(service.send(message, MailAccount{kAccount, "me@example.com", "Me", 0, false, MailProvider::imap}));
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "");
    const QStringList received = server.received();
    const auto sent = std::find_if(received.cbegin(), received.cend(),
                                   [](const QString &line) { return line.startsWith("MESSAGE:"); });
    ASSERT_NE(sent, received.cend());
    // The separator becomes a comma, while the semicolon inside the quoted name stays as typed.
    EXPECT_TRUE(sent->contains("To: ann@example.com, \"Smith; Bob\" <bob@example.org>")) << sent->toStdString();
}

TEST_F(ScriptedSMTPTest, EveryAttemptAtOneMessageCarriesOneMessageIDAndAnotherMessageItsOwn)
{
    // The Message-ID header of one delivery of `deliveryID`.
    const auto delivered = [this](const QString &deliveryID) {
        ScriptedIMAPServer server(kSignedIn
                                  + QStringList{"C* MAIL FROM:<me@example.com>", "S: 250 ok", "C* RCPT TO:<ann@example.com>",
                                                "S: 250 ok", "C* DATA", "S: 354 go", "MESSAGE", "S: 250 queued", "C* QUIT",
                                                "S: 221 bye", "CLOSE"});
        // Each delivery has its own server, so the settings are saved again with that server's
        // port.
        configure(server.port(), MailServerSecurity::implicitTLS);
        OutgoingMessage message;
        // The only input that varies between deliveries; addresses, subject and body stay the
        // same, so a different header can only be traced to this id or to something generated for
        // each send.
        message.deliveryID = deliveryID;
        message.to = "ann@example.com";
        message.subject = "Hi";
        message.body = "Body";
        test::waitFor(service.send(message, MailAccount{kAccount, "me@example.com", "Me", 0, false, MailProvider::imap}));
        server.waitUntilDone();
        EXPECT_EQ(server.failure(), "");
        for (const QString &entry : server.received()) {
            // A message is recorded as one entry with many lines, so the header has to be looked
            // for line by line.
            for (const QString &line : entry.split(u'\n')) {
                if (line.startsWith("Message-ID: <") && line.endsWith("@example.com>"))
                    return line.toStdString();
            }
        }
        ADD_FAILURE() << "no Message-ID";
        // Two deliveries without the header would compare equal as empty strings, but the failure
        // added above has already failed the test.
        return std::string();
    };
    const std::string first = delivered("5D0F7E0A-1C2B-4E3D-9F8A-7B6C5D4E3F2A");
    EXPECT_EQ(delivered("5D0F7E0A-1C2B-4E3D-9F8A-7B6C5D4E3F2A"), first) << "a retry of the same message";
    EXPECT_NE(delivered("0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E"), first) << "another message";
    // Looks for the first eight characters of the delivery id in any letter case, so a lowercased
    // copy in the header would be caught too.
    EXPECT_EQ(QString::fromStdString(first).indexOf("5D0F7E0A", 0, Qt::CaseInsensitive), -1)
        << "the relay's key stays private";
}
