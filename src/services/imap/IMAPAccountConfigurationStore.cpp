// The server settings of every IMAP/SMTP account, one JSON dictionary in the user defaults.
// Owns the key "imapAccountConfigurations.v1" and the read-modify-write rule under one lock.
#include "services/imap/IMAPAccountConfigurationStore.h"

#include "platform/UserDefaults.h"

#include <QMutexLocker>

namespace pelmar {

IMAPAccountConfigurationStore::IMAPAccountConfigurationStore(UserDefaults &defaults)
    : m_defaults(defaults)
{
}

QMap<QString, IMAPAccountConfiguration> IMAPAccountConfigurationStore::load() const
{
    const std::optional<QByteArray> data = m_defaults.data(key);
    if (!data)
        return {};
    try {
        return json::decode<QMap<QString, IMAPAccountConfiguration>>(*data);
    } catch (const json::DecodeError &) {
        // An unreadable value means "no account has settings"; the next save replaces it.
        return {};
    }
}

std::optional<IMAPAccountConfiguration> IMAPAccountConfigurationStore::configuration(const QString &accountID) const
{
    QMutexLocker locker(&m_lock);
    const auto entries = load();
    const auto found = entries.constFind(accountID);
    if (found == entries.cend())
        return std::nullopt;
    return *found;
}

void IMAPAccountConfigurationStore::save(const IMAPAccountConfiguration &configuration, const QString &accountID)
{
    QMutexLocker locker(&m_lock);
    auto entries = load();
    entries.insert(accountID, configuration);
    const QByteArray encoded = json::encode(entries); // throws before anything is written
    m_defaults.setData(key, encoded);
}

void IMAPAccountConfigurationStore::remove(const QString &accountID)
{
    QMutexLocker locker(&m_lock);
    auto entries = load();
    entries.remove(accountID);
    if (entries.isEmpty()) {
        m_defaults.remove(key);
        return;
    }
    try {
        m_defaults.setData(key, json::encode(entries));
    } catch (const json::EncodeError &) {
        // Deleting reports nothing; the entry simply stays stored.
    }
}

} // namespace pelmar
