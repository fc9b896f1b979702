// A message as the rest of the program names it: its account and its id together. IMAP ids
// (folder and UID) repeat across accounts, so any set, map or lookup that can hold messages
// of several accounts is keyed by this, never by the id alone.
#pragma once

#include "models/MailMessage.h"

#include <QHashFunctions>
#include <QString>

namespace pelmar {

struct MessageKey
{
    QString accountID;
    QString id;

    static MessageKey of(const MailMessage &message) { return {message.accountID, message.id}; }
    bool matches(const MailMessage &message) const { return message.id == id && message.accountID == accountID; }

    friend bool operator==(const MessageKey &, const MessageKey &) = default;
};

inline size_t qHash(const MessageKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.accountID, key.id);
}

} // namespace pelmar
