// The loopback Dovecot and SMTP servers as the window tests use them: an IMAP/SMTP account
// of the test's own on both, a transport that trusts both servers, and what SMTP received.
#pragma once

#include "common/TestServers.h"
#include "models/IMAPAccountConfiguration.h"
#include "models/IMAPAccountCredentials.h"
#include "services/imap/MailTransport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelmar {
class MailStore;
}

namespace pelmar::test {

class MailServersFixture : public ::testing::Test
{
protected:
    // The account's user is `userPrefix` and a random suffix, so no two tests share a mailbox.
    explicit MailServersFixture(QString userPrefix);

    // Reads both servers' fixtures and fills in the account and the transport. A test's own
    // SetUp calls this first and stops on a fatal failure.
    void SetUp() override;

    // Adds the account to `store` as the IMAP set-up sheet would and sets accountID.
    void addAccount(MailStore &store);

    // The server's records of deliveries whose message holds `marker`.
    QList<QJsonObject> deliveries(const QString &marker) const;

    // Also the place for files a test saves; the servers' trust file is in it.
    QTemporaryDir files;
    TestServer smtp;
    QString user;
    QString imapPassword;
    QString accountID;
    IMAPAccountConfiguration configuration;
    MailTransportOptions transport;

private:
    QString m_userPrefix;
};

} // namespace pelmar::test
