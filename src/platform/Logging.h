// Log categories of the program and the one way an account may be named in a log:
// never by address, only by its list position or a per-process salted digest.
#pragma once

#include <QLoggingCategory>
#include <QString>

namespace pelmar {

// "com.example.Pelmar.MailOAuth": re-authentication events.
Q_DECLARE_LOGGING_CATEGORY(lcMailOAuth)
// "com.example.Pelmar.IMAPSMTP": the IMAP/SMTP provider.
Q_DECLARE_LOGGING_CATEGORY(lcIMAPSMTP)

// "account #3" for the account at that position of the account list.
QString privateAccountName(qsizetype index);
// "account " followed by 8 hex digits of a digest of the id under a random salt made
// once per process: stable within a run, not linkable to the address.
QString privateAccountName(const QString &accountID);

} // namespace pelmar
