// Writing and applying the account display order kept as digests.
// Owns the "accountDisplayOrderHashes.v1" key.
#include "stores/PreferenceSyncStore.h"

#include "platform/JsonCodec.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QHash>

#include <algorithm>
#include <limits>

namespace pelmar {

// Keeps the user's account order as a list of digests in the user defaults and applies it to
// account lists later. Saving turns each non-demo account's id into a digest and writes the
// encoded list. Applying reads that list back, gives each account the position of its digest and
// sorts by it. Both directions go through the same digest function, so changing it would orphan
// orders already stored.
PreferenceSyncStore::PreferenceSyncStore(UserDefaults &defaults) : m_defaults(defaults) {}

// Lower-casing comes first, so ids that differ only in case share one digest and one position.
QString PreferenceSyncStore::orderHash(const QString &accountID)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(accountID.toLower().toUtf8(), QCryptographicHash::Sha256).toHex());
}

void PreferenceSyncStore::saveOrder(const QList<MailAccount> &accounts) const
{
    QList<QString> digests;
    for (const MailAccount &account : accounts) {
        // Demo accounts get no stored position, so applyOrder places them behind the listed ones.
        if (!account.isDemo)
            digests.append(orderHash(account.id));
    }
    const QByteArray encoded = json::encode(digests);
    // Saved with every account save; unchanged, the settings file is left alone.
    if (m_defaults.data(localKey) != encoded)
        m_defaults.setData(localKey, encoded);
}

QList<QString> PreferenceSyncStore::synchronizedOrder() const
{
    const std::optional<QByteArray> stored = m_defaults.data(localKey);
    if (!stored)
        return {};
    // An undecodable value reads as no stored order, which leaves the accounts as given; other
    // exceptions pass through.
    try {
        return json::decode<QList<QString>>(*stored);
    } catch (const json::DecodeError &) {
        return {};
    }
}

QList<MailAccount> PreferenceSyncStore::applyOrder(const QList<MailAccount> &accounts) const
{
    const QList<QString> order = synchronizedOrder();
    if (order.isEmpty())
        return accounts;
    // A digest listed twice keeps its first position.
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < order.size(); ++i)
        positions.insert(order.at(i), std::min(positions.value(order.at(i), i), i));
    // The largest key sorts unlisted accounts last: with C, A stored, accounts A, B, C get keys 1,
    // max, 0 and come out as C, A, B.
    const qsizetype unlisted = std::numeric_limits<qsizetype>::max();
    QList<std::pair<qsizetype, MailAccount>> keyed;
    keyed.reserve(accounts.size());
    for (const MailAccount &account : accounts)
        keyed.append({positions.value(orderHash(account.id), unlisted), account});
    // Unlisted accounts all share one key, so only a stable sort keeps them in their given order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<MailAccount> ordered;
    ordered.reserve(keyed.size());
    for (auto &entry : keyed)
        ordered.append(std::move(entry.second));
    return ordered;
}

} // namespace pelmar
