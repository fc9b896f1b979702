// What a message's body structure and dates become through the real parser, against a
// scripted server: attachment names in RFC 2231 form, names split over encoded words, and
// dates whose zones are out of range.
#include "ScriptedIMAPServer.h"

#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/imap/IMAPAccountConfigurationStore.h"
#include "services/imap/IMAPCredentialStore.h"
#include "services/imap/IMAPSMTPService.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace Qt::StringLiterals;
using pelmar::test::ScriptedIMAPServer;

namespace {

// Plays one scripted IMAP session per message and checks the MailMessage that the service builds
// from it. The helpers each return a fragment of FETCH data, which a test joins into a record;
// openedMessage() wraps the record in a whole session, and open() runs that session and returns
// the parsed message. Each open() starts a new server, so the account's stored port is rewritten
// before the service connects.
const QString kAccount = u"imap:me@example.com"_s;

// Capabilities are asked for twice, before and after LOGIN, and MOVE and UIDPLUS appear only in
// the second answer.
QStringList signedIn()
{
    return {"TLS good", "S: * OK fake ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN",
            "S: $tag OK done", "C: LOGIN", "S: $tag OK signed in", "C: CAPABILITY",
            "S: * CAPABILITY IMAP4rev1 MOVE UIDPLUS", "S: $tag OK done"};
}

// The conversation of UID 5 in INBOX: one full fetch answered with `record`, then its text part.
QStringList openedMessage(const QString &record)
{
    // The UID has to match the identifier that open() asks for. In the last fetch {5} announces
    // the five bytes of "Hello"; the parenthesis after them closes the record.
    return signedIn()
        + QStringList{"C: SELECT INBOX", "S: * 1 EXISTS", "S: * OK [UIDVALIDITY 7] ok", "S: $tag OK selected",
                      "C: UID FETCH 5", "S: * 1 FETCH (UID 5 " + record + ")", "S: $tag OK fetched",
                      "C: UID FETCH 5 (UID BODY.PEEK[1])", "S: * 1 FETCH (UID 5 BODY[1] {5}", "S: Hello)",
                      "S: $tag OK fetched", "C: LOGOUT", "S: $tag OK bye"};
}

QString envelope(const QString &date)
{
    // IMAP's envelope has ten fields in fixed order: date, subject, six address lists, In-Reply-To
    // and Message-ID. The seven NILs are the address lists and In-Reply-To.
    return u"ENVELOPE (\"%1\" \"Files\" NIL NIL NIL NIL NIL NIL NIL \"<m@x>\")"_s.arg(date);
}

// The 5 and the 1 are the part's size in bytes and its lines, in step with the "Hello" that
// openedMessage() serves.
const QString kTextPart = u"(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL)"_s;

QString attachmentPart(const QString &typeParameters, const QString &dispositionParameters)
{
    // IMAP writes a missing parameter list as NIL; its grammar has no empty pair of parentheses
    // here.
    const QString disposition =
        dispositionParameters.isEmpty() ? u"NIL"_s : u"("_s + dispositionParameters + u")"_s;
    // Both values go into one arg() call, which fills the markers in a single pass. With chained
    // calls, a percent-encoded byte such as %20 in the first value would be taken for a marker by
    // the second.
    return u"(\"APPLICATION\" \"PDF\" (%1) NIL NIL \"BASE64\" 100 NIL (\"ATTACHMENT\" %2) NIL NIL)"_s.arg(
        typeParameters, disposition);
}

QString mixed(const QStringList &parts)
{
    // The parts are joined without a space, because the bodies of a multipart stand directly
    // against each other in IMAP.
    return u"BODYSTRUCTURE (%1 \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL NIL)"_s.arg(parts.join(QString()));
}

class BodyStructureScriptedTest : public ::testing::Test
{
protected:
    void configure(quint16 port)
    {
        IMAPAccountConfiguration c;
        c.email = "me@example.com";
        c.imapHost = "127.0.0.1";
        c.imapPort = port;
        c.imapUsername = "me";
        c.imapSecurity = MailServerSecurity::implicitTLS;
        c.smtpHost = "127.0.0.1";
        // Completes the configuration only; these tests read mail and send none.
        c.smtpPort = 1;
        c.smtpUsername = "me";
        configurations.save(c, kAccount);
        test::waitFor(credentials.save({"secret-pass", "smtp-pass"}, kAccount));
    }

    MailMessage open(const QString &record)
    {
        ScriptedIMAPServer server(openedMessage(record));
        configure(server.port());
        QList<MailMessage> messages;
        try {
            messages = test::waitFor(service.thread(kAccount, u"imapmsg:SU5CT1g:5"_s));
        } catch (const Error &error) {
            // Reports the error's text and goes on, so that the server's side of the failed
            // session is reported too.
            ADD_FAILURE() << error.message().toStdString();
        }
        // The script ends with the LOGOUT exchange, so its outcome is read after that has been
        // played.
        server.waitUntilDone();
        EXPECT_EQ(server.failure().toStdString(), "") << server.received().join(" | ").toStdString();
        EXPECT_EQ(messages.size(), 1);
        // An empty list gives a default message here instead of an access out of range.
        return messages.value(0);
    }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("Pelmar.conf")};
    InMemorySecretStore secrets;
    IMAPAccountConfigurationStore configurations{defaults};
    IMAPCredentialStore credentials{secrets};
    IMAPSMTPService service{configurations, credentials, [] {
                                IMAPSMTPService::Options options;
                                // The scripted server's certificate comes from this authority,
                                // which the system does not know.
                                options.transport.extraTrustedCAFile = test::FakeCertificates::shared().caFile();
                                options.transport.ioTimeout = std::chrono::seconds(5);
                                return options;
                            }()};
};

} // namespace

TEST_F(BodyStructureScriptedTest, AttachmentNamesInRFC2231FormAndSplitOverEncodedWords)
{
    // "Протокол совещания.pdf": whole in one extended value, in continuations split inside
    // a character, as name* on the type only, and as encoded words a mailer split in five.
    const QString encoded =
        u"%D0%9F%D1%80%D0%BE%D1%82%D0%BE%D0%BA%D0%BE%D0%BB%20%D1%81%D0%BE%D0%B2%D0%B5%D1%89%D0%B0%D0%BD%D0%B8%D1%8F.pdf"_s;
    const QString expected = u"Протокол совещания.pdf"_s;
    const QString split = u"=?utf-8?B?0J/RgNC+0YLQvg==?= =?utf-8?B?0LrQvtC7INGB?=\r\n =?utf-8?B?0L7QstC1?= "
                          u"=?utf-8?B?0YnQsNC90LjRjw==?= =?utf-8?B?LnBkZg==?="_s;
    // The first 45 characters hold seven letters of six characters each, plus "%D0", half of the
    // eighth letter, "%D0%BB"; the bytes must be joined before they are decoded. Segment 1 is also
    // listed before segment 0, so order follows the number. The folded line break becomes a space
    // because an IMAP quoted string cannot hold one.
    const QStringList parts = {
        kTextPart,
        attachmentPart(u"\"NAME\" \"Protokol.pdf\""_s,
                       u"\"FILENAME\" \"Protokol.pdf\" \"FILENAME*\" \"utf-8''%1\""_s.arg(encoded)),
        attachmentPart(u"\"NAME\" \"x.pdf\""_s, u"\"FILENAME*1*\" \"%1\" \"FILENAME*0*\" \"utf-8'ru'%2\""_s.arg(
                                                    encoded.sliced(45), encoded.first(45))),
        attachmentPart(u"\"NAME*\" \"UTF-8''%1\""_s.arg(encoded), QString()),
        attachmentPart(u"\"NAME\" \"%1\""_s.arg(QString(split).replace(u"\r\n"_s, u" "_s)),
                       u"\"FILENAME\" \"%1\""_s.arg(QString(split).replace(u"\r\n"_s, u" "_s))),
    };
    const MailMessage m = open(envelope(u"Tue, 5 Mar 2024 10:00:00 +0100"_s) + u" "_s + mixed(parts));
    // Five parts make four attachments: the text part becomes the body.
    ASSERT_EQ(m.attachments.size(), 4);
    for (const IncomingAttachment &attachment : m.attachments) {
        SCOPED_TRACE(attachment.id.toStdString());
        EXPECT_EQ(attachment.fileName, expected);
        // 8 letters, a space, 9 letters and the 4 characters of ".pdf" make 22; a stray space
        // between encoded words would raise it.
        EXPECT_EQ(attachment.fileName.size(), 22);
    }
    EXPECT_EQ(m.body, u"Hello"_s);
}

TEST_F(BodyStructureScriptedTest, AnUnusableZoneFallsBackToTheOtherDate)
{
    // 10:00 at +0100 is 09:00 UTC, and below 08:00 at +0130 is 06:30 UTC. The two dates lie days
    // apart, so the result shows which one was used.
    const QDateTime dateHeader(QDate(2024, 3, 5), QTime(9, 0), QTimeZone::utc());
    const QDateTime internal(QDate(2024, 3, 1), QTime(6, 30), QTimeZone::utc());
    // The Date header wins while its zone is usable, then INTERNALDATE. +0099 fails on its
    // minutes, +2400 and +1500 on their hours. An invalid QDateTime as the expected value marks
    // the rows where both dates fail.
    const struct
    {
        const char *date;
        const char *internalDate;
        QDateTime expected;
    } cases[] = {
        {"Tue, 5 Mar 2024 10:00:00 +0100", "01-Mar-2024 08:00:00 +0130", dateHeader},
        {"Tue, 5 Mar 2024 10:00:00 -2147483648", "01-Mar-2024 08:00:00 +0130", internal},
        {"Tue, 5 Mar 2024 10:00:00 +2400", "01-Mar-2024 08:00:00 +0130", internal},
        {"Tue, 5 Mar 2024 10:00:00 +0099", "01-Mar-2024 08:00:00 +0130", internal},
        {"Tue, 5 Mar 2024 10:00:00 +1500", "01-Mar-2024 08:00:00 +2400", QDateTime()},
        {"Tue, 5 Mar 2024 10:00:00 +1500", "01-Mar-2024 08:00:00 -0099", QDateTime()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date + std::string(" / ") + c.internalDate);
        // Taken before the message is opened, as the lower end of the span in which the time of
        // reading must fall.
        const Date before = Date::currentDate();
        const MailMessage m = open(u"INTERNALDATE \"%1\" "_s.arg(QString::fromLatin1(c.internalDate))
                                   + envelope(QString::fromLatin1(c.date)) + u" "_s + u"BODYSTRUCTURE "_s + kTextPart);
        if (c.expected.isValid()) {
            EXPECT_EQ(m.receivedAt, Date::fromQDateTime(c.expected));
        } else {
            // Neither date is usable: the time of reading, never 1970.
            EXPECT_GE(m.receivedAt, before);
            EXPECT_LE(m.receivedAt, Date::currentDate());
        }
    }
}
