// The account display order: SHA-256 digests of the lower-cased account ids in the user
// defaults, never the ids themselves, and the stable sort that applies them.
#pragma once

#include "models/MailAccount.h"

#include <QList>
#include <QString>

namespace pelmar {

class UserDefaults;

// There is no cloud key-value store on this platform, so synchronisation stays off and
// the order lives only in the local user defaults.
class PreferenceSyncStore
{
public:
    static inline const QString localKey = QStringLiteral("accountDisplayOrderHashes.v1");

    // `defaults` must outlive the store.
    explicit PreferenceSyncStore(UserDefaults &defaults);

    bool cloudEnabled() const { return false; }

    // The non-demo accounts' digests in the given order, an empty array when none remain.
    void saveOrder(const QList<MailAccount> &accounts) const;
    // Listed accounts first in the stored order, the others after them in their given
    // order; with no stored order the list comes back unchanged.
    QList<MailAccount> applyOrder(const QList<MailAccount> &accounts) const;

    // 64 lower-case hexadecimal digits of the SHA-256 of the lower-cased id's UTF-8 bytes.
    static QString orderHash(const QString &accountID);

private:
    QList<QString> synchronizedOrder() const;

    UserDefaults &m_defaults;
};

} // namespace pelmar
