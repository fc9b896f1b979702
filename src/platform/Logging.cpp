// The log categories and private account names. The salt is random per process so a
// name in one run's log cannot be matched to an address by hashing candidates.
#include "platform/Logging.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace pelmar {

Q_LOGGING_CATEGORY(lcMailOAuth, "com.example.Pelmar.MailOAuth")
Q_LOGGING_CATEGORY(lcIMAPSMTP, "com.example.Pelmar.IMAPSMTP")

QString privateAccountName(qsizetype index) { return QStringLiteral("account #%1").arg(index); }

QString privateAccountName(const QString &accountID)
{
    static const QByteArray salt = [] {
        QByteArray bytes(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(accountID.toUtf8());
    return QStringLiteral("account ") + QString::fromLatin1(hash.result().toHex().left(8));
}

} // namespace pelmar
