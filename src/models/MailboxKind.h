// The sixteen mailboxes an account can show, with their titles, symbols and Gmail
// system labels; four of them exist only on this machine and are never fetched.
#pragma once

#include "platform/JsonCodec.h"

namespace pelmar {

enum class MailboxKind {
    inbox,
    allMail,
    archive,
    starred,
    primary,
    promotions,
    social,
    updates,
    forums,
    spam,
    trash,
    snoozed,
    sent,
    drafts,
    scheduled,
    contacts,
};

// The raw value is the case name and doubles as the identifier.
QString rawValue(MailboxKind kind);
template <>
std::optional<MailboxKind> fromRawValue<MailboxKind>(QStringView raw);
template <>
QList<MailboxKind> allCases<MailboxKind>();

inline QString id(MailboxKind kind) { return rawValue(kind); }
QString title(MailboxKind kind);
// Name of a symbol of the system symbol set.
QString systemImage(MailboxKind kind);
std::optional<QString> gmailLabelID(MailboxKind kind);
// Snoozed, drafts, scheduled and contacts are made from the store's own records only.
bool isLocalOnly(MailboxKind kind);

// The key of a mailbox's message list, in memory and in the cache.
QString mailboxKey(const QString &accountID, MailboxKind kind);

} // namespace pelmar
