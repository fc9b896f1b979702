// What a fresh first page of a mailbox proves about the messages already held for it, in
// the order its provider pages in: which of them are gone, and whether older pages stay.
#pragma once

#include "models/MailMessage.h"
#include "models/MailProvider.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

namespace pelmar {

// IMAP pages a folder by arrival (its highest UIDs first), whatever the messages' Dates;
// Gmail and Microsoft Graph page by received date.
enum class MailboxPageOrder { receivedDate, arrival };

MailboxPageOrder pageOrder(MailProvider provider);

// A first page is the newest part of its mailbox in the page's own order. A held message
// inside that part which the page does not list has left the mailbox; one outside it is
// older mail the page says nothing about, and stays.
class RecentPageReconciler
{
public:
    RecentPageReconciler(const QList<MailMessage> &page, MailboxPageOrder order);

    // A held message as the cache keeps it: its id and its received date in Unix seconds
    // (compared as stored, so that a date read back from the cache matches exactly).
    struct Held
    {
        QString id;
        double receivedAtUnixSeconds = 0;
        static Held of(const MailMessage &message) { return {message.id, message.receivedAt.unixSeconds()}; }
    };

    bool lists(const QString &messageID) const { return m_listed.contains(messageID); }
    bool provesGone(const Held &message) const;
    // Whether the paging state of the older pages held so far still applies after this
    // page: the page meets the held list (so nothing arrived between them unseen) and held
    // messages older than the page remain.
    bool continuesOlderPages(const QList<Held> &held) const;
    // The held list after the page: the page in its order, then the held messages it
    // neither lists nor proves gone, in their held order.
    QList<MailMessage> merged(const QList<MailMessage> &page, const QList<MailMessage> &held) const;

private:
    MailboxPageOrder m_order;
    bool m_empty = true;
    QSet<QString> m_listed;
    double m_earliest = 0;
    QHash<QString, std::uint32_t> m_lowestUIDByFolder;
};

} // namespace pelmar
