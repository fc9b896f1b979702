// Hostile servers against the provider's bounds: a deadline for every whole operation,
// caps on what one answer may hold, UIDVALIDITY when a message is opened, UIDs that must
// fit 32 bits, and dates whose zone cannot be one.
#include "ScriptedIMAPServer.h"

#include "../PeakInChild.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPAccountError.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"
#include "services/imap/MailClientError.h"
#include "services/imap/MailResponseGuard.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace pelmar;
using pelmar::test::ScriptedIMAPServer;
using namespace std::chrono_literals;

namespace {

// Plays scripted IMAP and SMTP servers that drip, stall, flood or answer out of range, and checks
// which error the mail service ends with and, for the stalls, how soon. A test joins script
// fragments in the order the client speaks, starts a server on them, stores its port with
// configure() and builds the provider with service() before the operation runs. failureOf() turns
// the operation's exception into a value, which clientError() or accountErrorText() then reads.
// The memory test runs its floods in a child process and compares the peak reported there with the
// answer's budget.
const QString kAccount = QStringLiteral("imap:me@example.com");
// Used unchanged under UIDVALIDITY 7 and 8 further down, so the number a message was listed under
// has to come from what the service remembers, not from here.
const QString kInbox5 = QStringLiteral("imapmsg:SU5CT1g:5");

// The argument goes only into the answer after LOGIN; the one before it is fixed and offers
// AUTH=PLAIN.
QStringList signedIn(const QString &capabilities = QStringLiteral("IMAP4rev1"))
{
    return {"TLS good",          "S: * OK fake ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN",
            "S: $tag OK done",   "C: LOGIN",           "S: $tag OK in", "C: CAPABILITY",
            "S: * CAPABILITY " + capabilities,         "S: $tag OK done"};
}
// Belongs in the script of a service's first listing. A later listing by the same service does not
// ask again, so scripts for those leave it out.
const QStringList kFolders = {"C: LIST", "S: * LIST () \"/\" INBOX", "S: $tag OK listed"};
// With `exists` at 0 a listing ends right after this exchange, with no search to follow.
QStringList selectInbox(int exists, int validity = 7)
{
    return {"C: SELECT INBOX", QStringLiteral("S: * %1 EXISTS").arg(exists),
            QStringLiteral("S: * OK [UIDVALIDITY %1] ok").arg(validity), "S: $tag OK [READ-WRITE] selected"};
}
// Kept even in scripts whose connection must be dropped, so that a client that did say goodbye
// would be answered, and caught by the check of the received lines.
const QStringList kLogout = {"C: LOGOUT", "S: $tag OK bye"};

// A listing of the inbox up to its fetch: the search finds these UIDs, and the fetch of
// them follows, its answer left to the test.
QStringList listingOf(const QList<int> &uids)
{
    QStringList numbers;
    for (const int uid : uids)
        numbers.append(QString::number(uid));
    return {"C: UID SEARCH", "S: * SEARCH " + numbers.join(u' '), "S: $tag OK searched", "C: UID FETCH"};
}

// The full information of message 5 with one text part of `size` bytes and, when asked,
// an attachment of `attachmentSize`.
QStringList fullFetchOf5(int size, std::optional<qint64> attachmentSize = std::nullopt)
{
    const QString text = QStringLiteral("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" %1 1)").arg(size);
    // With an attachment the text is part 1 and the file part 2 of a MIXED body. Without one the
    // text is the whole structure, and it is still fetched as BODY[1]. `size` has to equal the
    // literal that the test serves for that part.
    const QString structure =
        attachmentSize ? QStringLiteral("(%1(\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"big.bin\") NIL NIL "
                                        "\"BASE64\" %2) \"MIXED\")")
                             .arg(text)
                             .arg(*attachmentSize)
                       : text;
    return {"C: UID FETCH 5", "S: * 1 FETCH (UID 5 FLAGS () BODYSTRUCTURE " + structure + ")", "S: $tag OK fetched"};
}

class IMAPBoundsTest : public ::testing::Test
{
protected:
    // Builds the provider anew, which discards the former one and what it had learnt. A test that
    // needs the provider to remember something from one server to the next calls this once and
    // then only configure().
    IMAPSMTPService &service(const std::function<void(IMAPSMTPService::Options &)> &adjust = {})
    {
        IMAPSMTPService::Options options;
        options.transport.extraTrustedCAFile = test::FakeCertificates::shared().caFile();
        options.transport.ioTimeout = 5s;
        options.transport.connectTimeout = 5s;
        // Runs after the defaults above, so a test can override a single limit and keep the rest.
        if (adjust)
            adjust(options);
        m_service.emplace(configurations, credentials, options);
        return *m_service;
    }

    // May be called again after service(): the tests move a living provider to another server this
    // way. Port 1 stands for the protocol that a test does not use.
    void configure(quint16 imapPort, quint16 smtpPort = 1)
    {
        IMAPAccountConfiguration c;
        c.email = "me@example.com";
        c.imapHost = "127.0.0.1";
        c.imapPort = imapPort;
        c.imapUsername = "me";
        c.imapSecurity = MailServerSecurity::implicitTLS;
        c.smtpHost = "127.0.0.1";
        c.smtpPort = smtpPort;
        c.smtpUsername = "me";
        c.smtpSecurity = MailServerSecurity::implicitTLS;
        configurations.save(c, kAccount);
        test::waitFor(credentials.save({"imap-pass", "smtp-pass"}, kAccount));
    }

    // The error an operation ends with; fails the test when it succeeds.
    template <typename T>
    static std::exception_ptr failureOf(QCoro::Task<T> task)
    {
        // current_exception() keeps the exception alive after the handler ends, so its type can be
        // examined later. A success returns a null pointer, which the readers below accept.
        try {
            test::waitFor(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the operation must fail";
        return {};
    }

    static std::pair<MailClientError::Kind, QString> clientError(const std::exception_ptr &error)
    {
        // Rethrowing is the way to get back the type of a stored exception. Handlers are tried in
        // order, so the specific one stands before the general one.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const MailClientError &e) {
            return {e.kind(), e.message()};
        } catch (const Error &e) {
            ADD_FAILURE() << "another error: " << e.message().toStdString();
        }
        // Reached without an exception or after another error. No test expects this kind, so its
        // own checks fail as well.
        return {MailClientError::Kind::connection, QString()};
    }

    static QString accountErrorText(const std::exception_ptr &error)
    {
        // Another error is returned as text with a prefix, so the caller's comparison fails and
        // prints it. Without an exception the text is empty.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const IMAPAccountError &e) {
            return e.message();
        } catch (const Error &e) {
            return "another error: " + e.message();
        }
        return QString();
    }

    static bool sent(const QStringList &lines, const QString &command)
    {
        // Cuts the first word, the client's tag, and compares the start of the rest: a line "a7
        // UID FETCH 5" matches both "UID" and "UID FETCH".
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
            return line.section(u' ', 1).startsWith(command, Qt::CaseInsensitive);
        });
    }

    QList<MailMessage> inboxPage()
    {
        // Needs configure() and service() to have run. An error is thrown through to the test, not
        // turned into an empty page.
        return test::waitFor(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50)).messages;
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("Pelmar.conf")};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentials{secrets};
    // Optional so that service() can replace it with other options. Declared after the stores it
    // is built from, it is destroyed before them.
    std::optional<IMAPSMTPService> m_service;
};

OutgoingMessage shortMessage()
{
    OutgoingMessage message;
    message.to = "ann@example.com";
    message.subject = "Hi";
    message.body = "Body";
    return message;
}
const MailAccount kSender{kAccount, "me@example.com", "Me", 0, false, MailProvider::imap};
// Has no TLS step of its own; tests with implicit TLS put that in front.
const QStringList kSMTPSignedIn = {"S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 AUTH PLAIN",
                                   "C* AUTH PLAIN", "S: 235 ok"};
// Stops once the message's data has been taken, which leaves the final reply to the test.
const QStringList kEnvelope = {"C* MAIL FROM:<me@example.com>", "S: 250 ok", "C* RCPT TO:<ann@example.com>",
                               "S: 250 ok", "C* DATA", "S: 354 go", "MESSAGE"};

} // namespace

// ---- Deadlines ----

TEST_F(IMAPBoundsTest, AServerDrippingItsAnswerEndsAtTheOperationsDeadline)
{
    // Each byte comes well within the 5 s a read may wait; the whole (about 8 s) never ends
    // in time, while the deadline leaves sign-in ample time even on a loaded machine.
    const QString slowEnvelope = "* 1 FETCH (UID 1 FLAGS () ENVELOPE (NIL \"" + QString(300, u's')
                                 + "\" NIL NIL NIL NIL NIL NIL NIL NIL))";
    struct Case
    {
        const char *name;
        QStringList script;
        // Wraps operations of different result types as Task<void>, so that they fit in one table.
        std::function<QCoro::Task<void>(IMAPSMTPService &)> operation;
    };
    // At 25 ms a byte the 300 letters alone take 7.5 s, well past the 3 s allowed below.
    const Case cases[] = {
        {"a listing",
         signedIn() + kFolders + selectInbox(1) + listingOf({1}) + QStringList{"DRIP 25 " + slowEnvelope,
                                                               "S: $tag OK fetched"} + kLogout,
         [](IMAPSMTPService &s) -> QCoro::Task<void> {
             auto page = s.mailboxPage(kAccount, MailboxKind::inbox, {}, 50);
             co_await page;
         }},
        {"a literal that trickles in",
         signedIn() + selectInbox(1) + fullFetchOf5(302)
             + QStringList{"C: UID FETCH 5", "S: * 1 FETCH (UID 5 BODY[1] {302}", "DRIP 25 " + QString(300, u'a'),
                           "S: )", "S: $tag OK fetched"} + kLogout,
         [](IMAPSMTPService &s) -> QCoro::Task<void> {
             auto opening = s.thread(kAccount, kInbox5);
             co_await opening;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIMAPServer server(c.script);
        configure(server.port());
        // The 5 s limit on a single read stays as it is; with a byte every 25 ms it never runs
        // out, so only the limit on the whole operation can end this.
        IMAPSMTPService &provider = service([](IMAPSMTPService::Options &o) { o.transport.operationTimeout = 3s; });
        const auto [kind, message] = clientError(failureOf(c.operation(provider)));
        EXPECT_EQ(kind, MailClientError::Kind::timeout);
        EXPECT_EQ(message, "The IMAP server 127.0.0.1 did not answer in time.");
    }
}

TEST_F(IMAPBoundsTest, AStalledLiteralFailsAtTheIdleLimit)
{
    // The literal's first bytes come with its announcement; then nothing. libetpan reads
    // the part in pieces, and each piece must not get an idle limit of its own.
    constexpr auto idle = 3s;
    // 100 of the 302 announced bytes arrive, so the client is left in the middle of the literal
    // when the server falls silent.
    ScriptedIMAPServer server(signedIn() + selectInbox(1) + fullFetchOf5(302)
                              + QStringList{"C: UID FETCH 5", "RAW * 1 FETCH (UID 5 BODY[1] {302}\\r\\n" + QString(100, u'a'),
                                            "HOLD"});
    configure(server.port());
    service([&](IMAPSMTPService::Options &o) { o.transport.ioTimeout = idle; });
    const auto [kind, message] = clientError(failureOf(m_service->thread(kAccount, kInbox5)));
    // Counted from the server's last bytes, so that the time taken by sign-in and the earlier
    // exchanges does not enter into it.
    const auto stalledFor = std::chrono::steady_clock::now() - server.lastSentAt();
    EXPECT_EQ(kind, MailClientError::Kind::timeout);
    EXPECT_EQ(message, "The IMAP server 127.0.0.1 did not answer in time.");
    EXPECT_GE(stalledFor, idle - 100ms);
    // A second idle period would bring the wait to 6 s, past the 5 s allowed here.
    EXPECT_LT(stalledFor, idle + 2s) << "ended after "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(stalledFor).count()
                                     << " ms";
    server.waitUntilDone();
    EXPECT_FALSE(sent(server.received(), "LOGOUT")) << "nothing more is said on a connection that timed out";
}

TEST_F(IMAPBoundsTest, AStalledSTARTTLSHandshakeWaitsOnce)
{
    // The server agrees to STARTTLS and then never answers the handshake: the user waits
    // one idle limit, as with implicit TLS, not a second one for the goodbye.
    constexpr auto idle = 3s;
    struct Case
    {
        const char *name;
        QStringList script;
        bool smtp;
    };
    // These scripts lack the "TLS good" step, since a STARTTLS session begins in plain text.
    const Case cases[] = {
        {"IMAP",
         {"S: * OK fake ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED",
          "S: $tag OK done", "C: STARTTLS", "S: $tag OK begin TLS", "HOLD"},
         false},
        {"SMTP", {"S: 220 fake ESMTP", "C* EHLO", "S: 250-fake", "S: 250 STARTTLS", "C* STARTTLS", "S: 220 go ahead",
                  "HOLD"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIMAPServer server(c.script);
        configure(c.smtp ? 1 : server.port(), c.smtp ? server.port() : 1);
        // configure() has just stored implicit TLS for both protocols, so the saved copy is read
        // back, changed and stored again.
        IMAPAccountConfiguration configuration = *configurations.configuration(kAccount);
        configuration.imapSecurity = MailServerSecurity::startTLS;
        configuration.smtpSecurity = MailServerSecurity::startTLS;
        configurations.save(configuration, kAccount);
        service([&](IMAPSMTPService::Options &o) { o.transport.ioTimeout = idle; });
        const std::exception_ptr failure = c.smtp ? failureOf(m_service->send(shortMessage(), kSender))
                                                  : failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50));
        // Read directly after the failure, before the error is taken apart.
        const auto stalledFor = std::chrono::steady_clock::now() - server.lastSentAt();
        const auto [kind, message] = clientError(failure);
        EXPECT_EQ(kind, MailClientError::Kind::timeout) << message.toStdString();
        EXPECT_GE(stalledFor, idle - 100ms);
        EXPECT_LT(stalledFor, idle + 2s) << "ended after "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(stalledFor).count()
                                         << " ms";
    }
}

TEST_F(IMAPBoundsTest, SendingsFinalReplyHasItsBudgetInAllAndNoMore)
{
    // A reply dripped byte by byte past the budget: the message may have gone, and the
    // user is told so instead of waiting as long as the server likes.
    ScriptedIMAPServer dripping(QStringList{"TLS good"} + kSMTPSignedIn + kEnvelope
                                + QStringList{"DRIP 25 250 2.0.0 queued as " + QString(80, u'Q'), "C* QUIT",
                                              "S: 221 bye"});
    configure(1, dripping.port());
    // The reply is 20 characters of text and 80 of filling, 100 bytes at 25 ms each: about 2.5 s
    // against a budget of half a second.
    service([](IMAPSMTPService::Options &o) { o.smtp.finalReply = 500ms; });
    const auto [kind, message] = clientError(failureOf(m_service->send(shortMessage(), kSender)));
    // Not a plain timeout, because the server already has the whole message, and a user told that
    // sending failed might send it twice.
    EXPECT_EQ(kind, MailClientError::Kind::maybeDelivered);
    EXPECT_TRUE(message.contains("may have been sent")) << message.toStdString();

    // The final reply's budget is its own: an operation deadline that has passed while the
    // server works on the message does not cut it short.
    ScriptedIMAPServer slow(QStringList{"TLS good"} + kSMTPSignedIn + kEnvelope
                            + QStringList{"PAUSE 4500", "S: 250 2.0.0 queued", "C* QUIT", "S: 221 bye"});
    configure(1, slow.port());
    service([](IMAPSMTPService::Options &o) {
        // The pause of 4.5 s is longer than this deadline and shorter than the budget below, so
        // the send can succeed only if the deadline no longer applies to the final reply.
        o.transport.operationTimeout = 3s;
        o.smtp.finalReply = 20s;
    });
    EXPECT_NO_THROW(test::waitFor(m_service->send(shortMessage(), kSender)));
    // The script runs on through QUIT, so an empty failure also shows that the session was closed
    // in the normal way.
    slow.waitUntilDone();
    EXPECT_EQ(slow.failure(), "");
}

TEST_F(IMAPBoundsTest, AnSMTPServerDrippingItsGreetingEndsAtTheOperationsDeadline)
{
    // The greeting drips for about 8 s; the deadline leaves the handshake ample time even
    // on a loaded machine, so it is the greeting that runs out of it.
    ScriptedIMAPServer server(QStringList{"TLS good", "DRIP 25 220 fake ESMTP " + QString(300, u'g'), "C* EHLO",
                                          "S: 250-fake", "S: 250 AUTH PLAIN", "C* AUTH PLAIN", "S: 235 ok"}
                              + kEnvelope + QStringList{"S: 250 queued", "C* QUIT", "S: 221 bye"});
    configure(1, server.port());
    service([](IMAPSMTPService::Options &o) { o.transport.operationTimeout = 3s; });
    const auto [kind, message] = clientError(failureOf(m_service->send(shortMessage(), kSender)));
    // No message has left yet, so this is a timeout and not the "may have been sent" of the test
    // above.
    EXPECT_EQ(kind, MailClientError::Kind::timeout);
    EXPECT_EQ(message, "The SMTP server 127.0.0.1 did not answer in time.");
}

// ---- What one answer may hold ----

TEST_F(IMAPBoundsTest, AListingWhoseAnswerOutgrowsTheCapFailsAndDropsTheConnection)
{
    const QString untagged = "* OK " + QString(1000, u'x');
    // 41943040 is 40 × 1024 × 1024, and the FILL step has to send exactly as many bytes for the
    // literal to be complete. The single arg() call replaces both %1, the sequence number and the
    // UID.
    const QString envelope40MiB = "S: * %1 FETCH (UID %1 ENVELOPE (NIL {41943040}";
    struct Case
    {
        const char *name;
        QStringList answer;
    };
    // 70,000 lines of 1005 characters make about 70 MB, and the two subjects 80 MiB. Neither holds
    // a single huge line or a literal that large, so the cap has to count over the whole answer.
    // The third case is over it by its announcement alone.
    const Case cases[] = {
        {"untagged answers without end", {"FLOOD 70000 " + untagged}},
        {"two subjects of 40 MiB", {envelope40MiB.arg(1), "FILL 41943040 s", "S:  NIL NIL NIL NIL NIL NIL NIL NIL))",
                                     envelope40MiB.arg(2), "FILL 41943040 s", "S:  NIL NIL NIL NIL NIL NIL NIL NIL))"}},
        {"a literal announced past the cap", {"S: * 1 FETCH (UID 1 ENVELOPE (NIL {70000000}", "FILL 70000000 s",
                                              "S:  NIL NIL NIL NIL NIL NIL NIL NIL))"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIMAPServer server(signedIn() + kFolders + selectInbox(2) + listingOf({1, 2}) + c.answer
                                  + QStringList{"S: $tag OK fetched"} + kLogout);
        configure(server.port());
        // A new provider for each case has no folder list yet, which is why these scripts all hold
        // the LIST exchange.
        service();
        const auto [kind, message] =
            clientError(failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50)));
        EXPECT_EQ(kind, MailClientError::Kind::protocol);
        EXPECT_EQ(message, "The IMAP server 127.0.0.1 sent a response larger than Pelmar accepts, so Pelmar closed "
                           "the connection.");
        server.waitUntilDone();
        // A LOGOUT would mean reading further from the same stream to get its answer.
        EXPECT_FALSE(sent(server.received(), "LOGOUT")) << "nothing more is said to a refused server";
    }
}

TEST_F(IMAPBoundsTest, ALiteralInAnyFormIsRefusedBeforeLibetpanReservesIt)
{
    // Each form announces 2 or 4 GiB, which libetpan would reserve at once and then wait
    // to fill.
    for (const char *announcement : {"{2147483648}\\n", "{2147483648}\\r\\r\\n", "{2147483648} \\r\\n",
                                     "{4294967295}\\n", "{ 2147483648 }\\r\\n", "{2147483648}INBOX\\r\\n"}) {
        SCOPED_TRACE(announcement);
        // The announcement stands where LIST would name the folder, in the first exchange after
        // sign-in. RAW is used because the forms bring their own line ends, among them a bare line
        // feed and a doubled carriage return.
        ScriptedIMAPServer server(signedIn()
                                  + QStringList{"C: LIST", QStringLiteral("RAW * LIST () \"/\" ") + announcement,
                                                "S: $tag OK listed"}
                                  + selectInbox(1) + kLogout);
        configure(server.port());
        service();
        const auto [kind, message] =
            clientError(failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50)));
        EXPECT_EQ(kind, MailClientError::Kind::protocol);
        EXPECT_EQ(message, "The IMAP server 127.0.0.1 sent a response larger than Pelmar accepts, so Pelmar closed "
                           "the connection.");
        server.waitUntilDone();
        EXPECT_FALSE(sent(server.received(), "LOGOUT")) << "nothing more is said to a refused server";
    }
}

// libetpan parses a body structure by recursion, one stack frame per level: 20,000 levels
// in about 20 KB overflow the stack wherever the answer arrives, unasked included.
TEST_F(IMAPBoundsTest, AnAnswerNestedThousandsDeepIsRefusedBeforeItIsParsed)
{
    // The parentheses balance, so the answer is refused for its depth and not for being cut short.
    const QString deep = "S: * 1 FETCH (UID 5 BODY " + QString(20000, u'(') + "\"TEXT\"" + QString(20000, u')') + ")";
    // Ends with the LOGIN command, unanswered, so that a case can put the deep record into the
    // reply.
    const QStringList signIn = {"TLS good",        "S: * OK fake ready", "C: CAPABILITY",
                                "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN", "S: $tag OK done", "C: LOGIN"};
    struct Case
    {
        const char *name;
        QStringList script;
        std::function<QCoro::Task<void>()> run;
    };
    // A coroutine lambda reads `this` from its closure object, so the closure has to outlive the
    // task. The copies held in `cases` live until the loop is over.
    const auto listing = [this]() -> QCoro::Task<void> {
        auto listing = m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50);
        co_await listing;
    };
    // The record is unasked for in the first three places and is the expected answer in the last,
    // where it becomes a BODYSTRUCTURE. The check therefore cannot depend on which command is
    // running.
    const Case cases[] = {
        {"in the answer to LOGIN, as the account is added",
         signIn + QStringList{deep, "S: $tag OK in"} + kLogout,
         [this]() -> QCoro::Task<void> {
             // Read when the case runs, by which time configure() has stored this server's port.
             IMAPAccountConfiguration c = configurations.configuration(kAccount).value();
             auto testing = m_service->testConnection(c, {"imap-pass", "smtp-pass"});
             co_await testing;
         }},
        {"in the answer to LIST", signedIn() + QStringList{"C: LIST", deep, "S: $tag OK listed"} + kLogout,
         listing},
        {"in the answer to SELECT",
         signedIn() + kFolders + QStringList{"C: SELECT INBOX", deep, "S: $tag OK selected"} + kLogout, listing},
        {"in the answer that opens a message",
         signedIn() + selectInbox(1)
             + QStringList{"C: UID FETCH 5", QString(deep).replace("BODY ", "BODYSTRUCTURE "), "S: $tag OK fetched"}
             + kLogout,
         [this]() -> QCoro::Task<void> {
             auto opening = m_service->thread(kAccount, kInbox5);
             co_await opening;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedIMAPServer server(c.script);
        configure(server.port());
        service();
        const auto [kind, message] = clientError(failureOf(c.run()));
        EXPECT_EQ(kind, MailClientError::Kind::protocol);
        EXPECT_EQ(message, "The IMAP server 127.0.0.1 sent an answer nested deeper than Pelmar reads, so Pelmar "
                           "closed the connection.");
        server.waitUntilDone();
        EXPECT_FALSE(sent(server.received(), "LOGOUT")) << "nothing more is said to a refused server";
    }
}

// ---- What an endless answer costs ----

struct FloodShape
{
    const char *name;
    // Sized to run past the answer's budget, so the client has to end it.
    QString step; // the scripted server's endless untagged answers
};

// The parent and the child process both call this. Only the index passes between them, and the
// child builds the same shape again from it.
FloodShape floodShape(int index)
{
    const auto words = [](const char *word, int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(QString::fromLatin1(word));
        return list.join(u' ');
    };
    // Each shape comes to 70 MB or a little more, but in pieces of very different size: 70,000
    // long texts in the first, 35 million one-digit numbers (7000 answers of 5000) in the fourth.
    // Many tiny pieces cost the most in bookkeeping per byte received.
    switch (index) {
    case 0:
        return {"long status texts", "FLOOD 70000 * OK " + QString(1000, u'x')};
    case 1:
        return {"short status texts", "FLOOD 700000 * OK " + QString(100, u'x')};
    case 2:
        return {"message counts", "FLOOD 7000000 * 1 EXISTS"};
    case 3:
        return {"one-digit search results", "FLOOD 7000 * SEARCH " + words("1", 5000)};
    default:
        return {"one-letter capabilities", "FLOOD 7000 * CAPABILITY " + words("a", 5000)};
    }
}
// Has to match the switch above: an index without a case of its own falls to the default and
// measures the last shape again.
constexpr int floodShapeCount = 5;
const char *const floodShapeVariable = "PELMAR_FLOOD_SHAPE";

// Runs only as the child of the test below, for the shape it names.
TEST_F(IMAPBoundsTest, UntaggedFloodPeakChild)
{
    if (!test::isPeakChild())
        GTEST_SKIP() << "runs only as the child of the flood's memory test";
    // One listing first, so that what any first connection sets up is not counted.
    ScriptedIMAPServer warmUp(signedIn() + kFolders + selectInbox(1)
                              + listingOf({1}) + QStringList{"S: * 1 FETCH (UID 1 FLAGS ())", "S: $tag OK done"} + kLogout);
    configure(warmUp.port());
    service();
    ASSERT_EQ(inboxPage().size(), 1);
    warmUp.waitUntilDone();

    // Gives 0, the first shape, when the variable is missing or is not a number.
    const FloodShape shape = floodShape(qEnvironmentVariableIntValue(floodShapeVariable));
    // No LIST exchange here, because the provider has already listed folders in the warm-up.
    ScriptedIMAPServer flood(signedIn() + selectInbox(2)
                             + listingOf({1, 2}) + QStringList{shape.step, "S: $tag OK fetched"} + kLogout);
    configure(flood.port());
    // Taken once the flood's server and script exist, so that only what the listing adds counts as
    // growth.
    const qint64 start = test::startPeakMeasurement();
    const auto [kind, message] = clientError(failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50)));
    // On any other outcome the test stops before it reports a peak, and the parent fails for want
    // of a report.
    ASSERT_EQ(kind, MailClientError::Kind::protocol) << message.toStdString();
    // Passes the budget along with the peak; the parent reads it back as baseBytes.
    test::reportPeak(qint64(MailResponseGuard::imapLargestAnswer), start);
}

// The parameter is the index of a flood shape. There is no state here, since the provider and its
// server live in the child.
class IMAPAnswerCost : public ::testing::TestWithParam<int>
{
};

// The answer's budget bounds what the client holds for it, whatever the answer is made of:
// twice the budget at most (libetpan holds the answer's text twice over until its end).
TEST_P(IMAPAnswerCost, AnEndlessAnswerCostsAtMostTwiceItsBudget)
{
    if (!test::peaksAreMeaningful())
        GTEST_SKIP() << "memory peaks are measured without sanitizers";
    SCOPED_TRACE(floodShape(GetParam()).name);
    QString output;
    // The string has to match the suite and name of the child test above; renaming that test means
    // changing it here too.
    const std::optional<test::PeakReport> report =
        test::peakOfChild("IMAPBoundsTest.UntaggedFloodPeakChild", output,
                          {{QString::fromLatin1(floodShapeVariable), QString::number(GetParam())}});
    ASSERT_TRUE(report) << output.toStdString();
    EXPECT_LE(report->peakGrowth, 2 * report->baseBytes)
        << "peak " << report->peakGrowth << " for an answer budget of " << report->baseBytes;
}

// Range leaves out its end, so the indices run from 0 to 4.
INSTANTIATE_TEST_SUITE_P(Shapes, IMAPAnswerCost, ::testing::Range(0, floodShapeCount));

TEST_F(IMAPBoundsTest, ASecondBADCHARSETCodeInOneAnswerIsRefused)
{
    // libetpan would free the second code's list and then use it again.
    ScriptedIMAPServer server(signedIn() + kFolders + selectInbox(2)
                              + QStringList{"C: UID SEARCH", "S: * NO [BADCHARSET (UTF-8)] first",
                                            "S: $tag NO [BADCHARSET (US-ASCII)] second"}
                              + kLogout);
    configure(server.port());
    service();
    // The first code comes in an untagged NO and the second in the tagged reply that ends the same
    // answer, so the count has to carry over from line to line.
    const auto [kind, message] = clientError(failureOf(m_service->search(kAccount, std::nullopt, "x", 50)));
    EXPECT_EQ(kind, MailClientError::Kind::protocol);
    EXPECT_EQ(message, "The IMAP server 127.0.0.1 sent an answer that could not be read.");
    server.waitUntilDone();
    EXPECT_FALSE(sent(server.received(), "LOGOUT")) << "nothing more is said to a refused server";
}

TEST_F(IMAPBoundsTest, AnAttachmentOverTheStatedLimitIsNeverDownloaded)
{
    // The script goes from the structure straight to LOGOUT. A request for the file itself would
    // depart from it and show up in failure() below.
    ScriptedIMAPServer server(signedIn() + selectInbox(1) + fullFetchOf5(5, 200'000'000) + kLogout);
    configure(server.port());
    service();
    IncomingAttachment attachment;
    // "2" is the file's place in the MIXED body that fullFetchOf5() describes.
    attachment.id = "2";
    attachment.attachmentID = "2";
    attachment.fileName = "big.bin";
    EXPECT_EQ(accountErrorText(failureOf(m_service->attachmentData(kInbox5, attachment, kAccount))),
              IMAPAccountError::partTooLargeText);
    server.waitUntilDone();
    // Unlike the refused servers above, this one broke no rule, so the session still ends with a
    // LOGOUT.
    EXPECT_EQ(server.failure(), "") << server.received().join(" | ").toStdString();
}

TEST_F(IMAPBoundsTest, SMTPRepliesOverTheirCapsEndTheSend)
{
    struct Case
    {
        const char *name;
        QStringList greeting;
    };
    // The first adds up to about 100 KB in lines of 1004 characters, while the second puts 20,004
    // characters into a single line.
    const Case cases[] = {
        {"a greeting of many lines", {"FLOOD 100 220-" + QString(1000, u'x'), "S: 220 ready"}},
        {"one endless line", {"S: 220 " + QString(20000, u'x')}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rest of a working session follows the greeting, so a client that accepted it would
        // send the message and failureOf() would report the success.
        ScriptedIMAPServer server(QStringList{"TLS good"} + c.greeting
                                  + QStringList{"C* EHLO", "S: 250-fake", "S: 250 AUTH PLAIN", "C* AUTH PLAIN",
                                                "S: 235 ok"}
                                  + kEnvelope + QStringList{"S: 250 queued", "C* QUIT", "S: 221 bye"});
        configure(1, server.port());
        service();
        const auto [kind, message] = clientError(failureOf(m_service->send(shortMessage(), kSender)));
        EXPECT_EQ(kind, MailClientError::Kind::protocol);
        EXPECT_EQ(message, "The SMTP server 127.0.0.1 sent a response larger than Pelmar accepts, so Pelmar closed "
                           "the connection.");
        server.waitUntilDone();
        // Nothing arrived at all: the client gave up before EHLO, and so before its password.
        EXPECT_TRUE(server.received().isEmpty()) << server.received().join(" | ").toStdString();
    }
}

// ---- Identifiers ----

TEST_F(IMAPBoundsTest, OpeningAfterUIDVALIDITYChangedIsRefusedBeforeAnyFetch)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(IMAPSMTPService &)> open;
    };
    // Both ways of reaching a message by its identifier have to make the check, since each selects
    // the folder and fetches for itself.
    const Case cases[] = {
        {"the conversation",
         [](IMAPSMTPService &s) -> QCoro::Task<void> {
             auto opening = s.thread(kAccount, kInbox5);
             co_await opening;
         }},
        {"an attachment",
         [](IMAPSMTPService &s) -> QCoro::Task<void> {
             IncomingAttachment attachment;
             attachment.id = "1";
             attachment.attachmentID = "1";
             auto loading = s.attachmentData(kInbox5, attachment, kAccount);
             co_await loading;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Called once per case, because the four servers below have to meet the same provider: it
        // compares what the first one told it with what the second one says.
        service();
        // Listed under UIDVALIDITY 7 ...
        ScriptedIMAPServer listing(signedIn() + kFolders + selectInbox(1, 7)
                                   + listingOf({5}) + QStringList{"S: * 1 FETCH (UID 5 FLAGS ())", "S: $tag OK done"}
                                   + kLogout);
        configure(listing.port());
        ASSERT_EQ(inboxPage().size(), 1);
        listing.waitUntilDone();

        // ... opened under 8: UID 5 may now be any other message.
        ScriptedIMAPServer opening(signedIn() + selectInbox(1, 8) + kLogout);
        // Moves the provider to the next server by changing the stored port alone.
        configure(opening.port());
        EXPECT_EQ(accountErrorText(failureOf(c.open(*m_service))),
                  IMAPAccountError::invalidMessageIdentifier().message());
        // An empty failure means the whole script was played: SELECT, then LOGOUT with nothing in
        // between.
        opening.waitUntilDone();
        EXPECT_EQ(opening.failure(), "") << opening.received().join(" | ").toStdString();
        EXPECT_FALSE(sent(opening.received(), "UID")) << "no fetch of the old number";

        // A new listing learns the new UIDVALIDITY; opening then works again.
        ScriptedIMAPServer relisting(signedIn() + selectInbox(1, 8)
                                     + listingOf({5}) + QStringList{"S: * 1 FETCH (UID 5 FLAGS ())", "S: $tag OK done"}
                                     + kLogout);
        configure(relisting.port());
        ASSERT_EQ(inboxPage().size(), 1);
        // One script serves both cases: opening the message and loading attachment 1 each fetch
        // the structure first and then part 1, here the two bytes of "ok".
        ScriptedIMAPServer reopening(signedIn() + selectInbox(1, 8) + fullFetchOf5(2)
                                     + QStringList{"C: UID FETCH 5", "S: * 1 FETCH (UID 5 BODY[1] {2}", "S: ok)",
                                                   "S: $tag OK done"} + kLogout);
        configure(reopening.port());
        EXPECT_NO_THROW(test::waitFor(c.open(*m_service)));
        reopening.waitUntilDone();
        EXPECT_EQ(reopening.failure(), "") << reopening.received().join(" | ").toStdString();
    }
}

TEST_F(IMAPBoundsTest, UIDsOutsideTheirRangeAreRefusedAndRecordsWithoutOneSkipped)
{
    // 4294967296 reads as 0 and 4294967297 as 1 in libetpan; both are refused whole.
    for (const char *answer : {"S: * 2 FETCH (UID 4294967296 FLAGS ())", "S: * 2 FETCH (UID 4294967297 FLAGS ())"}) {
        SCOPED_TRACE(answer);
        // The record of UID 3 is sound and comes first, yet the page fails as a whole instead of
        // showing that message alone.
        ScriptedIMAPServer server(signedIn() + kFolders + selectInbox(2)
                                  + listingOf({3, 4}) + QStringList{"S: * 1 FETCH (UID 3 FLAGS ())", answer,
                                                "S: $tag OK fetched"}
                                  + kLogout);
        configure(server.port());
        service();
        const auto [kind, message] =
            clientError(failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50)));
        EXPECT_EQ(kind, MailClientError::Kind::protocol);
        EXPECT_EQ(message, "The IMAP server 127.0.0.1 sent a message number outside the range IMAP allows, so Pelmar "
                           "closed the connection.");
    }

    // A starred listing's search answer is held to the same range.
    ScriptedIMAPServer search(signedIn() + kFolders + selectInbox(2)
                              + QStringList{"C: UID SEARCH", "S: * SEARCH 3 4294967299", "S: $tag OK done"} + kLogout);
    configure(search.port());
    service();
    // 4294967299 is 2^32 + 3 and would become 3 in 32 bits, the same UID as the one listed before
    // it.
    EXPECT_EQ(clientError(failureOf(m_service->mailboxPage(kAccount, MailboxKind::starred, {}, 50))).first,
              MailClientError::Kind::protocol);

    // Without a UID (or with the 0 that is none), a message is left out rather than named
    // by its sequence number.
    ScriptedIMAPServer server(signedIn() + kFolders + selectInbox(3)
                              + listingOf({1, 2, 7}) + QStringList{"S: * 1 FETCH (FLAGS ())", "S: * 2 FETCH (UID 0 FLAGS ())",
                                            "S: * 3 FETCH (UID 7 FLAGS ())", "S: $tag OK fetched"}
                              + kLogout);
    configure(server.port());
    service();
    QStringList ids;
    for (const MailMessage &m : inboxPage())
        ids.append(m.id);
    // The search found UIDs 1 and 2 as well, so falling back on the sequence numbers 1 and 2 would
    // have given the first two records identifiers that look right.
    EXPECT_EQ(ids, QStringList{"imapmsg:SU5CT1g:7"});
}

TEST_F(IMAPBoundsTest, APageWhoseRecordsAllLackAUIDFailsInsteadOfShowingAnEmptyFolder)
{
    ScriptedIMAPServer server(signedIn() + kFolders + selectInbox(3)
                              + listingOf({1, 2, 3}) + QStringList{"S: * 1 FETCH (FLAGS (\\Seen))", "S: * 2 FETCH (FLAGS ())",
                                            "S: * 3 FETCH (UID 0 FLAGS ())", "S: $tag OK fetched"}
                              + kLogout);
    configure(server.port());
    service();
    // Above, one usable record was enough for a page; here none of the three has a UID. It is an
    // account error and not a protocol one, and the script still allows for a LOGOUT.
    EXPECT_EQ(accountErrorText(failureOf(m_service->mailboxPage(kAccount, MailboxKind::inbox, {}, 50))),
              IMAPAccountError::missingUIDsText);

    // An empty folder is still an empty page.
    ScriptedIMAPServer empty(signedIn() + selectInbox(0) + kLogout);
    // The provider is the same one as before, so no LIST is expected, and with no messages there
    // is no search or fetch either.
    configure(empty.port());
    EXPECT_TRUE(inboxPage().isEmpty());
    empty.waitUntilDone();
    EXPECT_EQ(empty.failure(), "") << empty.received().join(" | ").toStdString();
}

TEST_F(IMAPBoundsTest, AnInternalDateWithAnImpossibleZoneIsNoDate)
{
    // libetpan reads any run of digits as the zone; +119304628 once wrapped to a zone of
    // -16 seconds, and +90887400 overflowed on the way.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The last two digits are minutes and the rest hours, so +119304628 is 1193046 hours and 28
    // minutes, or 4294967280 seconds, which is 2^32 - 16. For +90887400 the 908874 hours make
    // 3271946400 seconds, more than a signed 32-bit number holds.
    ScriptedIMAPServer server(
        signedIn() + kFolders + selectInbox(3)
        + listingOf({1, 2, 3}) + QStringList{
                      "S: * 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2024 00:00:00 +119304628\")",
                      "S: * 2 FETCH (UID 2 INTERNALDATE \"01-Jan-2024 00:00:00 +90887400\")",
                      "S: * 3 FETCH (UID 3 INTERNALDATE \"01-Jan-2024 00:00:00 -2147483648\")",
                      "S: $tag OK fetched"}
        + kLogout);
    configure(server.port());
    service();
    const QList<MailMessage> page = inboxPage();
    // All three messages stay in the page; an unusable date costs a message its date, not its
    // place.
    ASSERT_EQ(page.size(), 3);
    // The dates sent are from January 2024, so one that was used after all, even shifted by some
    // seconds, would lie before the start of the test.
    for (const MailMessage &m : page)
        EXPECT_GE(m.receivedAt.toQDateTime(), before) << m.id.toStdString() << ": the time of listing stands in";
}
