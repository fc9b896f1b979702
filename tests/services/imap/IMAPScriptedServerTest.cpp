// The provider against a scripted fake server, for what Dovecot will not do: no STARTTLS,
// bytes injected around the TLS switch, bad certificates, a failing LOGOUT, and servers
// without special-use folders, MOVE or UIDPLUS.
#include "ScriptedIMAPServer.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPAccountError.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/MailClientError.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::ScriptedIMAPServer;

namespace {

// Settings and credentials are filed under this key, and the service is asked for them by the same
// key. A test that needs two servers at the same time passes a second key to configure().
const QString kAccount = QStringLiteral("imap:me@example.com");
const QString kGreeting = QStringLiteral("S: * OK fake ready");
// The sign-in every plain script shares: implicit TLS, login, capabilities after login.
QStringList signedIn(const QString &capabilities)
{
    // The parameter fills only the list sent after LOGIN, which decides how later steps such as
    // moving are carried out. The list before it is fixed. Because the LOGIN answer here names no
    // capabilities, the script expects a second CAPABILITY command; a client that skipped it would
    // fall out of step with the script.
    return {"TLS good", kGreeting, "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN", "S: $tag OK done",
            "C: LOGIN", "S: $tag OK signed in", "C: CAPABILITY", "S: * CAPABILITY " + capabilities,
            "S: $tag OK done"};
}

// The folders carry no special-use attributes, so trash and junk can be found only by their names.
// There is also no archive folder, which the archiving test relies on.
const QStringList kPlainFolders = {"C: LIST", "S: * LIST () \"/\" INBOX", "S: * LIST () \"/\" \"Sent Items\"",
                                   "S: * LIST () \"/\" \"Deleted Items\"", "S: * LIST () \"/\" \"Junk E-mail\"",
                                   "S: $tag OK listed"};
// One unread message with UID 5 in a mailbox whose UIDVALIDITY is 7. Scripts that add this list
// expect the service to select the folder and fetch the message before it changes anything.
const QStringList kSelectInboxWithMessage5 = {
    "C: SELECT INBOX", "S: * 1 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: $tag OK [READ-WRITE] selected",
    "C: UID FETCH 5",
    "S: * 1 FETCH (UID 5 FLAGS () INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" RFC822.SIZE 10 ENVELOPE (NIL "
    "\"Hi\" NIL NIL NIL NIL NIL NIL NIL \"<m@x>\"))",
    "S: $tag OK fetched"};

class ScriptedServerTest : public ::testing::Test
{
protected:
    // Points an account at a fake server and must run before the operation that is to reach it.
    // Calling it again replaces the stored settings, which is how one service is led from one
    // server's port to the next within a test.
    void configure(quint16 port, MailServerSecurity security = MailServerSecurity::implicitTLS,
                   const QString &account = kAccount)
    {
        IMAPAccountConfiguration c;
        c.email = "me@example.com";
        c.imapHost = "127.0.0.1";
        c.imapPort = port;
        c.imapUsername = "me";
        c.imapSecurity = security;
        c.smtpHost = "127.0.0.1";
        // No SMTP server is scripted in these tests; the SMTP fields only complete the
        // configuration.
        c.smtpPort = 1;
        c.smtpUsername = "me";
        configurations.save(c, account);
        // Saving is an asynchronous task, so it is waited for here; otherwise an operation could
        // start before the credentials are stored.
        test::waitFor(credentials.save({"secret-pass", "smtp-pass"}, account));
    }

    // Compares the second word of each line, the one after the tag: "3 LOGIN me x" counts as
    // LOGIN. For "4 UID FETCH 5" that word is UID, so the whole family of UID commands is found
    // under "UID".
    static bool sawCommand(const QStringList &lines, const QString &command)
    {
        for (const QString &line : lines) {
            if (line.section(u' ', 1, 1).compare(command, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }

    static QString joined(const QStringList &lines) { return lines.join(" | "); }

    // Trusts the fake's own CA, so that "TLS good" passes verification while a self-signed
    // certificate or a wrong host name still fails.
    static IMAPSMTPService::Options trustingTheFakeCA()
    {
        IMAPSMTPService::Options options;
        options.transport.extraTrustedCAFile = test::FakeCertificates::shared().caFile();
        // Bounds how long a silent server can hold a test up. The tests on stopping and on LOGOUT
        // set their limits below five seconds, so that running into a time-out shows as a failure.
        options.transport.ioTimeout = std::chrono::seconds(5);
        return options;
    }

    // The order of these members matters. Each store is built from an object declared above it and
    // the service from both stores, so construction runs downwards. Destruction runs the other
    // way: the service goes first and the directory holding the settings file last.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("Pelmar.conf")};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentials{secrets};
    IMAPSMTPService service{configurations, credentials, trustingTheFakeCA()};
};

} // namespace

TEST_F(ScriptedServerTest, NoSTARTTLSOfferedStopsBeforeAnyLogin)
{
    // There is no TLS line, so the whole exchange is in plain text, and AUTH=PLAIN is offered to
    // tempt a client into signing in anyway. The script ends where a correct client gives up.
    ScriptedIMAPServer server({kGreeting, "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN",
                               "S: $tag OK done"});
    configure(server.port(), MailServerSecurity::startTLS);
    try {
        test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
        ADD_FAILURE() << "must refuse";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.kind(), MailClientError::Kind::tls);
        EXPECT_TRUE(error.message().contains("STARTTLS")) << error.message().toStdString();
    }
    // The fake is waited for before its record is read, so that the checks below look at the
    // finished exchange.
    server.waitUntilDone();
    EXPECT_FALSE(sawCommand(server.received(), "LOGIN")) << joined(server.received()).toStdString();
    // Searches the full text of what was sent, so the password would be noticed in any command
    // that carried it as it stands, not only in LOGIN.
    EXPECT_FALSE(joined(server.received()).contains("secret-pass"));
}

// The extra lines sit in the same scripted answer as the tagged OK, so they are sent in plain text
// before the handshake. The script then offers a good handshake and awaits a CAPABILITY, which
// gives a client that wrongly carried on something to talk to.
TEST_F(ScriptedServerTest, BytesInjectedAfterTheSTARTTLSAnswerEndTheConnection)
{
    // Were the injected tagged NO read after the switch, it would answer the next command;
    // the connection ends instead, before any sign-in.
    ScriptedIMAPServer server({kGreeting, "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED",
                               "S: $tag OK done", "C: STARTTLS",
                               "S: $tag OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$next NO injected",
                               "TLS good", "C: CAPABILITY"});
    configure(server.port(), MailServerSecurity::startTLS);
    try {
        test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
        ADD_FAILURE() << "must refuse";
    } catch (const MailClientError &error) {
        EXPECT_EQ(error.kind(), MailClientError::Kind::tls);
        // A failed handshake is also of kind tls, so the wording is checked as well, to make sure
        // that the early bytes were the reason.
        EXPECT_TRUE(error.message().contains("before the secure connection")) << error.message().toStdString();
    }
    server.waitUntilDone();
    EXPECT_FALSE(sawCommand(server.received(), "LOGIN")) << joined(server.received()).toStdString();
}

TEST_F(ScriptedServerTest, STARTTLSUpgradeThenSignIn)
{
    // CAPABILITY is expected three times: in plain text, after the switch to TLS and after LOGIN.
    // What was announced in plain text cannot be relied on once TLS is up, and here it differs:
    // LOGINDISABLED is gone from the second answer, which is what permits the LOGIN.
    ScriptedIMAPServer server({kGreeting, "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED",
                               "S: $tag OK done", "C: STARTTLS", "S: $tag OK begin TLS", "TLS good",
                               "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN", "S: $tag OK done",
                               "C: LOGIN", "S: $tag OK in", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                               "S: $tag OK done", "C: LIST", "S: * LIST () \"/\" INBOX", "S: $tag OK listed",
                               "C: SELECT INBOX", "S: * 0 EXISTS", "S: $tag OK selected", "C: LOGOUT",
                               "S: * BYE", "S: $tag OK bye"});
    configure(server.port(), MailServerSecurity::startTLS);
    // With 0 EXISTS there is nothing to fetch, so the script goes from SELECT straight to LOGOUT,
    // and a FETCH would not match it.
    EXPECT_TRUE(test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50)).messages.isEmpty());
    server.waitUntilDone();
    // An empty failure means that the exchange followed the script. The received lines are printed
    // only when it did not.
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
}

TEST_F(ScriptedServerTest, AStrictServerAcceptsEveryCommandOfTheSTARTTLSSignIn)
{
    // As Cyrus does, the fake answers BAD to a line the grammar does not allow ("1
    // CAPABILITY " with a space at its end): every line of the upgrade and the sign-in
    // must be one a strict server takes, or the account cannot be added.
    ScriptedIMAPServer server({kGreeting, "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED",
                               "S: $tag OK done", "C: STARTTLS", "S: $tag OK begin TLS", "TLS good",
                               "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN", "S: $tag OK done",
                               "C: LOGIN", "S: $tag OK in", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1",
                               "S: $tag OK done", "C: LIST", "S: * LIST (\\HasNoChildren) \".\" INBOX",
                               "S: * LIST (\\HasNoChildren \\sent) \".\" INBOX.Sent", "S: $tag OK listed",
                               "C: SELECT INBOX", "S: * 0 EXISTS", "S: $tag OK selected", "C: LOGOUT",
                               "S: * BYE", "S: $tag OK bye"});
    configure(server.port(), MailServerSecurity::startTLS);
    // Compared with the upgrade test above, the folder delimiter is "." and the special-use
    // attribute is written \sent in lower case, so the listing must cope with both as well.
    EXPECT_NO_THROW(test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50)));
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
}

// Checks the fake's own grammar check. If it let malformed lines through, the strict sign-in test
// above would pass without proving anything.
TEST(StrictIMAPGrammar, RefusesWhatRFC3501DoesNotAllow)
{
    struct Case
    {
        const char *line;
        bool allowed;
    };
    // Most refused lines differ from an allowed one by a single detail, such as a doubled space, a
    // space before a closing bracket or an unclosed quote. The "a+" case is about the tag, in
    // which IMAP does not allow a plus sign.
    const Case cases[] = {
        {"1 CAPABILITY", true},
        {"1 CAPABILITY ", false},
        {"1  CAPABILITY", false},
        {"1 NOOP x", false},
        {"a1 LOGIN me \"pa ss\"", true},
        {"a1 LOGIN me  pass", false},
        {"a1 LOGIN me \"open", false},
        {"a+ NOOP", false},
        {"7 UID FETCH 1:5 (UID FLAGS)", true},
        {"7 UID FETCH 1:5 (UID FLAGS )", false},
        {"7 UID FETCH 1:5 ( UID)", false},
        {"8 SELECT \"INBOX.Sent\"", true},
        {"9 UID SEARCH CHARSET UTF-8 TEXT {6}", true},
        {"9 UID SEARCH CHARSET UTF-8 TEXT {6} ", false},
        {"9 SELECT IN\tBOX", false},
    };
    for (const Case &c : cases) {
        // A line ending in {6} announces six bytes that follow it, so the checker needs somewhere
        // to report a size. Only its verdict on the line matters here.
        qint64 literal = 0;
        const QString problem = test::commandLineProblem(QByteArray(c.line), &literal);
        // An empty text means no problem was found. Comparing it with the expected verdict catches
        // both mistakes: a bad line accepted and a good line refused.
        EXPECT_EQ(problem.isEmpty(), c.allowed) << c.line << ": " << problem.toStdString();
    }
}

TEST_F(ScriptedServerTest, CertificatesThatDoNotProveTheServerAreRefused)
{
    for (const char *certificate : {"TLS selfsigned", "TLS wronghost"}) {
        SCOPED_TRACE(certificate);
        // After the handshake the script still offers a greeting and awaits a command, so a client
        // that ignored the bad certificate would leave a CAPABILITY in the record.
        ScriptedIMAPServer server({certificate, kGreeting, "C: CAPABILITY"});
        configure(server.port());
        try {
            test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
            ADD_FAILURE() << "must refuse";
        } catch (const MailClientError &error) {
            EXPECT_EQ(error.kind(), MailClientError::Kind::tls);
            EXPECT_TRUE(error.message().contains("certificate")) << error.message().toStdString();
        }
        server.waitUntilDone();
        // Nothing at all may be received, not even a harmless command: the refusal has to come
        // before the first line is sent.
        EXPECT_TRUE(server.received().isEmpty());
    }
}

// With only the system's certificates trusted (the program's own setting), a server whose
// CA the system does not know is refused like a wrong name or a self-signed certificate.
TEST_F(ScriptedServerTest, WithOnlyTheSystemsCertificatesAnUnknownCAIsRefused)
{
    // The fixture's service trusts the fake CA, so this test needs one of its own. The extra CA
    // file is left unset; the time-out alone is changed, to keep a hang short.
    IMAPSMTPService::Options options;
    options.transport.ioTimeout = std::chrono::seconds(5);
    IMAPSMTPService systemTrust(configurations, credentials, options);
    // "TLS good" is the telling case: the same certificate is accepted elsewhere in these tests,
    // so the unknown CA is what gets it refused here.
    for (const char *certificate : {"TLS good", "TLS wronghost"}) {
        SCOPED_TRACE(certificate);
        ScriptedIMAPServer server({certificate, kGreeting, "C: CAPABILITY"});
        configure(server.port());
        try {
            test::waitFor(systemTrust.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
            ADD_FAILURE() << "must refuse";
        } catch (const MailClientError &error) {
            EXPECT_EQ(error.kind(), MailClientError::Kind::tls);
            EXPECT_TRUE(error.message().contains("certificate")) << error.message().toStdString();
        }
        server.waitUntilDone();
        EXPECT_TRUE(server.received().isEmpty());
    }
}

// Capabilities the server names in its greeting over TLS and in its answer to LOGIN are
// taken as they stand, without a CAPABILITY round trip each; those of the greeting end at
// the login, whose own answer (or a CAPABILITY after it) says what the session may use.
TEST_F(ScriptedServerTest, CapabilitiesNamedInTheGreetingAndTheLoginAnswerAreUsed)
{
    // signIn is the script up to the end of the login. move holds the commands that must follow
    // from the capabilities then in force, and so shows which list the service believed.
    struct Case
    {
        const char *name;
        QStringList signIn;
        QStringList move;
    };
    // With MOVE a single command does the work. Without it the message is copied and the original
    // marked \Deleted. No expunge follows, since UIDPLUS is missing as well.
    const QStringList moved = {"C: UID MOVE 5 \"Deleted Items\"", "S: $tag OK moved"};
    const QStringList copied = {"C: UID COPY 5 \"Deleted Items\"", "S: $tag OK copied",
                                "C: UID STORE 5 +FLAGS.SILENT (\\Deleted)", "S: $tag OK stored"};
    // In the last case the greeting promises MOVE and UIDPLUS, but the list after login has
    // neither. Had the greeting's list outlived the login, UID MOVE would arrive where the script
    // awaits UID COPY.
    const Case cases[] = {
        {"both named", {"TLS good", "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "C: LOGIN",
                        "S: $tag OK [CAPABILITY IMAP4rev1 MOVE] signed in"}, moved},
        {"untagged in the login answer", {"TLS good", "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "C: LOGIN",
                                          "S: * CAPABILITY IMAP4rev1 MOVE", "S: $tag OK signed in"}, moved},
        {"the greeting's end at the login",
         {"TLS good", "S: * OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] ready", "C: LOGIN", "S: $tag OK signed in",
          "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: $tag OK done"}, copied},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIMAPServer server(c.signIn + kPlainFolders + kSelectInboxWithMessage5 + c.move
                                  + QStringList{"C: LOGOUT", "S: $tag OK bye"});
        configure(server.port());
        // A new service for each case, because a service remembers an account's folders and would
        // skip the LIST that every script here expects.
        IMAPSMTPService fresh(configurations, credentials, trustingTheFakeCA());
        test::waitFor(fresh.moveToTrash("imapmsg:SU5CT1g:5", kAccount));
        server.waitUntilDone();
        EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
    }
}

TEST_F(ScriptedServerTest, AFailingLogoutKeepsTheResult)
{
    // CLOSE stands where the answer to LOGOUT would be: the connection drops instead. By then the
    // listing is complete, so the drop must not turn into an error.
    ScriptedIMAPServer server(signedIn("IMAP4rev1") + kPlainFolders
                              + QStringList{"C: SELECT INBOX", "S: * 0 EXISTS", "S: $tag OK selected", "C: LOGOUT",
                                            "CLOSE"});
    configure(server.port());
    const MailPage page = test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_FALSE(page.nextPageToken);
    // The folders learnt in this session must be kept too, although it ended badly.
    EXPECT_TRUE(service.hasCachedFolders(kAccount));
}

// The answer to LOGOUT changes nothing of the result, so nothing waits for it: the
// operation ends once LOGOUT is sent, even with a server that never answers it.
TEST_F(ScriptedServerTest, TheResultDoesNotWaitForTheAnswerToLogout)
{
    // Marking as read stays within the message's own folder, so no LIST is scripted. HOLD leaves
    // LOGOUT without an answer.
    ScriptedIMAPServer server(signedIn("IMAP4rev1") + kSelectInboxWithMessage5
                              + QStringList{"C: UID STORE 5 +FLAGS.SILENT (\\Seen)", "S: $tag OK stored",
                                            "C: LOGOUT", "HOLD"});
    configure(server.port());
    const auto started = std::chrono::steady_clock::now();
    // Were the answer awaited, this would take the 5 s LOGOUT allows, on top of the
    // exchange itself; the bound leaves a loaded machine room for the handshake.
    test::waitFor(service.markAsRead("imapmsg:SU5CT1g:5", kAccount), std::chrono::seconds(10));
    // The limit lies below the five seconds that waiting for LOGOUT would cost, so a wait that
    // crept back in would fail here even if the operation itself succeeded.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
    EXPECT_TRUE(sawCommand(server.received(), "LOGOUT")) << joined(server.received()).toStdString();
}

// A thread that served one operation serves the next; an operation that overlaps one
// still running gets a thread of its own and does not wait for it.
TEST_F(ScriptedServerTest, OperationsReuseFinishedThreadsAndNeverWaitForARunningOne)
{
    const QStringList marking = {"C: UID STORE 5 +FLAGS.SILENT (\\Seen)", "S: $tag OK stored", "C: LOGOUT",
                                 "S: $tag OK bye"};
    ScriptedIMAPServer first(signedIn("IMAP4rev1") + kSelectInboxWithMessage5 + marking);
    configure(first.port());
    test::waitFor(service.markAsRead("imapmsg:SU5CT1g:5", kAccount));
    first.waitUntilDone();
    ASSERT_EQ(first.failure(), "") << joined(first.received()).toStdString();
    // The baseline for the counts below: one finished operation has left one thread behind.
    EXPECT_EQ(service.workerCount(), 1);

    // Held inside its SELECT on the thread the first operation left.
    const QString heldAccount = QStringLiteral("imap:held@example.com");
    ScriptedIMAPServer held(signedIn("IMAP4rev1") + QStringList{"C: SELECT INBOX", "HOLD"});
    configure(held.port(), MailServerSecurity::implicitTLS, heldAccount);
    StopSource stop;
    // The task is kept rather than waited for, so that this operation is still running when the
    // next one starts.
    QCoro::Task<void> holding = service.markAsRead("imapmsg:SU5CT1g:5", heldAccount, stop.token());
    // Without this wait the next operation might start before the held one is really blocked, and
    // the test would not show an overlap.
    ASSERT_TRUE(held.waitUntilCommand("SELECT", std::chrono::seconds(10)));

    ScriptedIMAPServer meanwhile(signedIn("IMAP4rev1") + kSelectInboxWithMessage5 + marking);
    configure(meanwhile.port());
    // The held server stays silent throughout, so if this operation queued behind it, the exchange
    // could not finish as scripted.
    test::waitFor(service.markAsRead("imapmsg:SU5CT1g:5", kAccount), std::chrono::seconds(10));
    meanwhile.waitUntilDone();
    EXPECT_EQ(meanwhile.failure(), "") << joined(meanwhile.received()).toStdString();
    // The held operation occupies the first thread, so the overlapping one had to be given a
    // second.
    EXPECT_EQ(service.workerCount(), 2);

    // Stopping is what ends the held operation, as its server never answers. That frees its thread
    // before the last operation starts.
    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(holding)), CancelledError);

    ScriptedIMAPServer last(signedIn("IMAP4rev1") + kSelectInboxWithMessage5 + marking);
    configure(last.port());
    test::waitFor(service.markAsRead("imapmsg:SU5CT1g:5", kAccount));
    last.waitUntilDone();
    EXPECT_EQ(last.failure(), "") << joined(last.received()).toStdString();
    // Still two: the last operation found an idle thread and needed no third.
    EXPECT_EQ(service.workerCount(), 2);
    // Threads are reused but connections are not. Each of the four operations opened its own:
    // first, held, meanwhile and last.
    EXPECT_EQ(service.connectionCount(), 4);
}

TEST_F(ScriptedServerTest, FoldersByNameWithoutSpecialUseAndMOVEWithoutUIDPLUS)
{
    // MOVE alone is enough to move a message, so no COPY, STORE or EXPUNGE is scripted. The target
    // "Deleted Items" has to be recognised by its name.
    ScriptedIMAPServer server(signedIn("IMAP4rev1 MOVE") + kPlainFolders + kSelectInboxWithMessage5
                              + QStringList{"C: UID MOVE 5 \"Deleted Items\"", "S: $tag OK moved", "C: LOGOUT",
                                            "S: $tag OK bye"});
    configure(server.port());
    test::waitFor(service.moveToTrash("imapmsg:SU5CT1g:5", kAccount));
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
}

TEST_F(ScriptedServerTest, WithoutMOVEOrUIDPLUSTheCopyStaysMarkedButNothingIsExpunged)
{
    // A plain EXPUNGE removes every message marked \Deleted in the folder, including those marked
    // by another client. Only UIDPLUS can limit it to given UIDs, so without it the original
    // stays, marked, and the session goes on to LOGOUT.
    ScriptedIMAPServer server(signedIn("IMAP4rev1") + kPlainFolders + kSelectInboxWithMessage5
                              + QStringList{"C: UID COPY 5 \"Junk E-mail\"", "S: $tag OK copied",
                                            "C: UID STORE 5 +FLAGS.SILENT (\\Deleted)", "S: $tag OK stored",
                                            "C: LOGOUT", "S: $tag OK bye"});
    configure(server.port());
    test::waitFor(service.reportSpam("imapmsg:SU5CT1g:5", kAccount));
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
    EXPECT_FALSE(sawCommand(server.received(), "EXPUNGE"));
}

TEST_F(ScriptedServerTest, PermanentDeleteWithoutUIDPLUSChangesNothing)
{
    // MOVE is offered to show that it is no substitute for UIDPLUS here. The message is looked up
    // and then LOGOUT follows directly, so a command that changed anything would break the script.
    ScriptedIMAPServer server(signedIn("IMAP4rev1 MOVE") + kSelectInboxWithMessage5
                              + QStringList{"C: LOGOUT", "S: $tag OK bye"});
    configure(server.port());
    try {
        test::waitFor(service.permanentlyDelete("imapmsg:SU5CT1g:5", kAccount));
        ADD_FAILURE() << "must refuse";
    } catch (const IMAPAccountError &error) {
        EXPECT_EQ(error.message(), IMAPAccountError::uidplusText);
    }
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
    EXPECT_FALSE(sawCommand(server.received(), "STORE") || sawCommand(server.received(), "EXPUNGE"));
}

TEST_F(ScriptedServerTest, AChangedUIDVALIDITYRefusesTheAction)
{
    // The listing remembers UIDVALIDITY 7; the next session reports 8.
    ScriptedIMAPServer listing(signedIn("IMAP4rev1") + kPlainFolders
                               + QStringList{"C: SELECT INBOX", "S: * 0 EXISTS", "S: * OK [UIDVALIDITY 7] ok",
                                             "S: $tag OK selected", "C: LOGOUT", "S: $tag OK bye"});
    configure(listing.port());
    test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
    listing.waitUntilDone();

    // MOVE and UIDPLUS are both offered, so that nothing but the changed UIDVALIDITY can stop the
    // action. Under a new value, UID 5 may belong to a different message, and moving it could hit
    // the wrong one.
    ScriptedIMAPServer acting(signedIn("IMAP4rev1 MOVE UIDPLUS")
                              + QStringList{"C: SELECT INBOX", "S: * 1 EXISTS", "S: * OK [UIDVALIDITY 8] ok",
                                            "S: $tag OK selected", "C: LOGOUT", "S: $tag OK bye"});
    configure(acting.port());
    try {
        test::waitFor(service.moveToTrash("imapmsg:SU5CT1g:5", kAccount));
        ADD_FAILURE() << "must refuse";
    } catch (const IMAPAccountError &error) {
        EXPECT_EQ(error.kind(), IMAPAccountError::Kind::invalidMessageIdentifier);
    }
    acting.waitUntilDone();
    // FETCH, COPY, MOVE and STORE by UID all have "UID" as their second word, so this one check
    // shows that no message was touched or even looked up.
    EXPECT_FALSE(sawCommand(acting.received(), "UID")) << joined(acting.received()).toStdString();
}

TEST_F(ScriptedServerTest, LabelOperationsAndBadIdentifiersContactNothing)
{
    // No fake server runs in this test. The account is configured all the same, so that missing
    // settings cannot be the reason for the refusals.
    configure(1);
    // Runs a task and returns the text of its error, or an empty string if it succeeded, so a call
    // that unexpectedly works fails the comparison below. The parameter is auto because the tasks
    // may differ in their result type.
    const auto message = [](auto task) {
        try {
            test::waitFor(std::move(task));
        } catch (const Error &error) {
            return error.message();
        }
        return QString();
    };
    for (const QString &text : {message(service.applyLabel("x", "imapmsg:SU5CT1g:1", kAccount)),
                                message(service.removeLabel("x", "imapmsg:SU5CT1g:1", kAccount)),
                                message(service.createLabel("x", kAccount)),
                                message(service.renameLabel("x", "y", kAccount)),
                                message(service.deleteLabel("x", kAccount)),
                                message(service.moveToLabel("x", "imapmsg:SU5CT1g:1", kAccount))})
        EXPECT_EQ(text, IMAPAccountError::labelsText);
    // This identifier lacks the last part, the UID, that the others carry, and must be refused
    // before a connection is opened.
    EXPECT_EQ(message(service.moveToTrash("imapmsg:bad", kAccount)),
              IMAPAccountError::invalidMessageIdentifier().message());
    // Listing labels is not an error, unlike changing them: the answer is an empty list, even with
    // the second argument set to true.
    EXPECT_TRUE(test::waitFor(service.labels(kAccount, true)).isEmpty());
    // Checked last, so that it covers all the calls above.
    EXPECT_EQ(service.connectionCount(), 0);
}

TEST_F(ScriptedServerTest, StoppingEndsAnOperationBlockedOnASilentServer)
{
    // The client must wait for a greeting before it speaks, and the fake waits for a command, so
    // neither side moves until the operation is stopped.
    ScriptedIMAPServer server({"TLS good", "C: CAPABILITY"}); // never greets
    configure(server.port());
    StopSource stop;
    // The timer fires from the event loop, so the stop arrives while the operation is already
    // being waited for. The lambda holds stop by reference, which works because stop lives until
    // the end of the test.
    QTimer::singleShot(100, [&stop] { stop.requestStop(); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(test::waitFor(service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50, stop.token())),
                 CancelledError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "well before the 5 s time-out";
}

TEST_F(ScriptedServerTest, AStoppedOperationSaysNothingMoreToTheServer)
{
    // The greeting names the capabilities, so LOGIN is the first command. HOLD then leaves it
    // unanswered.
    ScriptedIMAPServer server({"TLS good", "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "C: LOGIN",
                               "HOLD"});
    configure(server.port());
    StopSource stop;
    QCoro::Task<MailPage> listing = service.mailboxPage(kAccount, MailboxKind::inbox, {}, 50, stop.token());
    // Stopping only once LOGIN has arrived makes sure that the operation is stopped in the middle
    // of a command, not before it has connected.
    ASSERT_TRUE(server.waitUntilCommand("LOGIN", std::chrono::seconds(10)));
    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(listing)), CancelledError);
    server.waitUntilDone();
    EXPECT_FALSE(sawCommand(server.received(), "LOGOUT")) << joined(server.received()).toStdString();
}

TEST_F(ScriptedServerTest, ArchivingIntoTheFolderTheMessageIsInIsRefused)
{
    // No archive folder: the archive is the inbox, where the message already is.
    ScriptedIMAPServer server(signedIn("IMAP4rev1 MOVE UIDPLUS") + kPlainFolders
                              + QStringList{"C: LOGOUT", "S: $tag OK bye"});
    configure(server.port());
    try {
        test::waitFor(service.archive("imapmsg:SU5CT1g:5", kAccount));
        ADD_FAILURE() << "must refuse";
    } catch (const IMAPAccountError &error) {
        EXPECT_EQ(error.kind(), IMAPAccountError::Kind::unsupported);
    }
    server.waitUntilDone();
    EXPECT_EQ(server.failure(), "") << joined(server.received()).toStdString();
}

TEST_F(ScriptedServerTest, UndoingAMoveWithoutMOVEOrUIDPLUSUnmarksTheOriginal)
{
    ScriptedIMAPServer moving(signedIn("IMAP4rev1") + kPlainFolders + kSelectInboxWithMessage5
                              + QStringList{"C: UID COPY 5 \"Junk E-mail\"", "S: $tag OK copied",
                                            "C: UID STORE 5 +FLAGS.SILENT (\\Deleted)", "S: $tag OK stored",
                                            "C: LOGOUT", "S: $tag OK bye"});
    configure(moving.port());
    test::waitFor(service.reportSpam("imapmsg:SU5CT1g:5", kAccount));
    moving.waitUntilDone();
    // The second half needs the state the first one leaves, with the folders known and the
    // original marked, so there is no point in going on if this failed.
    ASSERT_EQ(moving.failure(), "");

    // The original still has UID 5 in INBOX and only carries \Deleted, so the undo takes that mark
    // off rather than copying the message back. It then searches the junk folder for the copy,
    // finds UID 9 and marks that instead. The original is unmarked first, so at no moment are both
    // marked for removal. No LIST is scripted, as the first session's folders are remembered.
    ScriptedIMAPServer restoring(
        signedIn("IMAP4rev1")
        + QStringList{"C: SELECT INBOX", "S: * 1 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: $tag OK selected",
                      "C: UID FETCH 5",
                      "S: * 1 FETCH (UID 5 FLAGS (\\Deleted) ENVELOPE (NIL \"Hi\" NIL NIL NIL NIL NIL NIL NIL \"<m@x>\"))",
                      "S: $tag OK fetched", "C: UID STORE 5 -FLAGS.SILENT (\\Deleted)", "S: $tag OK stored",
                      "C: SELECT \"Junk E-mail\"", "S: * 1 EXISTS", "S: $tag OK selected", "C: UID SEARCH",
                      "S: * SEARCH 9", "S: $tag OK searched", "C: UID STORE 9 +FLAGS.SILENT (\\Deleted)",
                      "S: $tag OK stored", "C: LOGOUT", "S: $tag OK bye"});
    configure(restoring.port());
    test::waitFor(service.restoreFromSpam("imapmsg:SU5CT1g:5", kAccount));
    restoring.waitUntilDone();
    EXPECT_EQ(restoring.failure(), "") << joined(restoring.received()).toStdString();
    EXPECT_FALSE(sawCommand(restoring.received(), "EXPUNGE"));
}
