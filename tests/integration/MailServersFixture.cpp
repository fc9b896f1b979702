// The shared set-up of the window tests against the loopback mail servers.
#include "integration/MailServersFixture.h"

#include "common/TestWait.h"
#include "stores/MailStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace pelmar::test {

// Prepares an account on the loopback IMAP and SMTP servers and reads back what SMTP received.
// SetUp fills the configuration, password and transport that addAccount then hands to a store, so
// it must run first. The SMTP fixture is kept as a member because addAccount needs its password
// and deliveries its message folder.
MailServersFixture::MailServersFixture(QString userPrefix) : m_userPrefix(std::move(userPrefix)) {}

void MailServersFixture::SetUp()
{
    const TestServer dovecot = TestServer::load(u"dovecot"_s);
    smtp = TestServer::load(u"smtp"_s);
    QByteArray pem;
    for (const QString &path : {dovecot.value(u"CA_FILE"_s), smtp.value(u"CA_FILE"_s)}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The added newline keeps one certificate's end line apart from the next one's begin line
        // when a file lacks a final newline.
        pem += file.readAll() + '\n';
    }
    QFile trust(files.filePath(u"trust.pem"_s));
    ASSERT_TRUE(trust.open(QIODevice::WriteOnly));
    trust.write(pem);
    // Closing flushes the certificates to disk before a connection reads the file by name.
    trust.close();

    user = u"%1-%2"_s.arg(m_userPrefix).arg(QRandomGenerator::global()->generate64(), 0, 16);
    configuration.email = user + u"@example.com"_s;
    configuration.displayName = u"Mara Quill"_s;
    configuration.imapHost = dovecot.value(u"HOST"_s);
    configuration.imapPort = dovecot.port(u"IMAPS_PORT"_s);
    configuration.imapUsername = user;
    configuration.imapSecurity = MailServerSecurity::implicitTLS;
    configuration.smtpHost = smtp.value(u"HOST"_s);
    configuration.smtpPort = smtp.port(u"SMTPS_PORT"_s);
    configuration.smtpUsername = smtp.value(u"USER"_s);
    configuration.smtpSecurity = MailServerSecurity::implicitTLS;
    imapPassword = dovecot.value(u"PASSWORD"_s);
    transport.extraTrustedCAFile = trust.fileName();
    transport.ioTimeout = 20s;
}

void MailServersFixture::addAccount(MailStore &store)
{
    const IMAPAccountCredentials credentials{imapPassword, smtp.value(u"PASSWORD"_s)};
    ASSERT_TRUE(pelmar::test::waitFor(
        store.saveIMAPAccount(configuration, credentials, MailProvider::imap, std::nullopt), 60s))
        << store.errorMessage().value_or(QString()).toStdString();
    accountID = u"imap:"_s + configuration.email.toLower();
}

QList<QJsonObject> MailServersFixture::deliveries(const QString &marker) const
{
    QList<QJsonObject> found;
    const QDir messages(smtp.value(u"MESSAGES_DIR"_s));
    for (const QString &name : messages.entryList({u"*.json"_s})) {
        QFile file(messages.filePath(name));
        // A file that cannot be opened is passed over, and one that does not parse becomes an
        // empty record, which no non-empty marker matches.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        if (record.value(u"data"_s).toString().contains(marker))
            found.append(record);
    }
    return found;
}

} // namespace pelmar::test
