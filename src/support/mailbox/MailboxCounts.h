// The two numbers shown for a Google account, inbox unread and sent total, read from
// the Gmail label answers for INBOX and SENT.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pelmar {

struct MailboxCounts
{
    qint64 inboxUnread = 0;
    qint64 sentTotal = 0;

    // Throws json::DecodeError when a body is not JSON or lacks its integer count; the
    // sent body is not read when the inbox body fails.
    static MailboxCounts gmail(const QByteArray &inbox, const QByteArray &sent);

    friend bool operator==(const MailboxCounts &, const MailboxCounts &) = default;
};

} // namespace pelmar
