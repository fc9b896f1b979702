// The server settings of every IMAP/SMTP account, one JSON dictionary in the user defaults.
// Owns the key "imapAccountConfigurations.v1" and the read-modify-write rule under one lock.
#pragma once

#include "models/IMAPAccountConfiguration.h"

#include <QMap>
#include <QMutex>
#include <QString>

#include <optional>

namespace pelmar {

class UserDefaults;

// Called from the GUI thread and from the provider's workers at once: every read and every
// read-modify-write holds the lock from the load to the write, so two saves for different
// accounts never lose each other's entry. Keeps no copy: each call reads the defaults anew.
class IMAPAccountConfigurationStore final
{
public:
    static inline const QString key = QStringLiteral("imapAccountConfigurations.v1");

    // The user defaults must outlive the store.
    explicit IMAPAccountConfigurationStore(UserDefaults &defaults);

    // The configuration stored under exactly this id (letter case counts); nothing when
    // none is stored or the stored value cannot be decoded.
    std::optional<IMAPAccountConfiguration> configuration(const QString &accountID) const;
    // Stores the configuration, replacing an earlier one of the id. An encoding error is
    // thrown and then nothing is written.
    void save(const IMAPAccountConfiguration &configuration, const QString &accountID);
    // Removes the id's entry; removes the key itself when no entry remains. Never fails.
    void remove(const QString &accountID);

private:
    // Caller holds m_lock. Unreadable data reads as an empty dictionary.
    QMap<QString, IMAPAccountConfiguration> load() const;

    UserDefaults &m_defaults;
    mutable QMutex m_lock;
};

} // namespace pelmar
