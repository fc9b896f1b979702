// Reading the store's selection by message id in tests whose fixture holds one account's
// messages; tests that mix accounts compare whole keys instead.
#pragma once

#include "models/MessageKey.h"

#include <QSet>
#include <QString>

#include <optional>
#include <ostream>

namespace pelmar::test {

inline std::optional<QString> idOf(const std::optional<MessageKey> &key)
{
    return key ? std::optional<QString>(key->id) : std::nullopt;
}

inline QSet<QString> idsOf(const QSet<MessageKey> &keys)
{
    QSet<QString> ids;
    for (const MessageKey &key : keys)
        ids.insert(key.id);
    return ids;
}

inline QSet<MessageKey> keysOf(const QString &accountID, const QSet<QString> &ids)
{
    QSet<MessageKey> keys;
    for (const QString &id : ids)
        keys.insert(MessageKey{accountID, id});
    return keys;
}

} // namespace pelmar::test

namespace pelmar {

inline void PrintTo(const MessageKey &key, std::ostream *os)
{
    *os << key.accountID.toStdString() << '|' << key.id.toStdString();
}

} // namespace pelmar
