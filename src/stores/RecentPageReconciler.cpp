// What a fresh first page of a mailbox proves about the messages already held for it, in
// the order its provider pages in: which of them are gone, and whether older pages stay.
#include "stores/RecentPageReconciler.h"

#include "services/imap/IMAPMessageIdentifier.h"

#include <algorithm>
#include <optional>

namespace pelmar {

namespace {

std::optional<IMAPMessageIdentifier> imapIdentifier(const QString &messageID)
{
    // Only identifiers of this form carry a UID; anything else is not placed by one.
    if (!messageID.startsWith(QLatin1String("imapmsg:")))
        return std::nullopt;
    try {
        return IMAPMessageIdentifier::parse(messageID);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

MailboxPageOrder pageOrder(MailProvider provider)
{
    switch (provider) {
    case MailProvider::imap:
    case MailProvider::yahoo:
        return MailboxPageOrder::arrival;
    case MailProvider::google:
    case MailProvider::microsoft365:
        break;
    }
    return MailboxPageOrder::receivedDate;
}

RecentPageReconciler::RecentPageReconciler(const QList<MailMessage> &page, MailboxPageOrder order)
    : m_order(order), m_empty(page.isEmpty())
{
    m_listed.reserve(page.size());
    for (const MailMessage &message : page) {
        m_listed.insert(message.id);
        const double received = message.receivedAt.unixSeconds();
        m_earliest = m_listed.size() == 1 ? received : std::min(m_earliest, received);
        if (order != MailboxPageOrder::arrival)
            continue;
        if (const std::optional<IMAPMessageIdentifier> identifier = imapIdentifier(message.id)) {
            auto lowest = m_lowestUIDByFolder.find(identifier->folder);
            if (lowest == m_lowestUIDByFolder.end())
                m_lowestUIDByFolder.insert(identifier->folder, identifier->uid);
            else
                *lowest = std::min(*lowest, identifier->uid);
        }
    }
}

bool RecentPageReconciler::provesGone(const Held &message) const
{
    if (lists(message.id))
        return false;
    // An empty first page is an empty mailbox.
    if (m_empty)
        return true;
    // A page none of whose messages a UID places can only be read by its dates.
    if (m_order == MailboxPageOrder::receivedDate || m_lowestUIDByFolder.isEmpty())
        return message.receivedAtUnixSeconds >= m_earliest;
    // By arrival: every message of the folder with a UID at or above the page's lowest is
    // on the page. A message placed by no UID of the page's folders proves nothing.
    const std::optional<IMAPMessageIdentifier> identifier = imapIdentifier(message.id);
    if (!identifier)
        return false;
    const auto lowest = m_lowestUIDByFolder.constFind(identifier->folder);
    return lowest != m_lowestUIDByFolder.cend() && identifier->uid >= *lowest;
}

bool RecentPageReconciler::continuesOlderPages(const QList<Held> &held) const
{
    bool meets = false;
    bool olderRemain = false;
    for (const Held &message : held) {
        if (lists(message.id))
            meets = true;
        else if (!provesGone(message))
            olderRemain = true;
    }
    return meets && olderRemain;
}

QList<MailMessage> RecentPageReconciler::merged(const QList<MailMessage> &page, const QList<MailMessage> &held) const
{
    QList<MailMessage> result = page;
    for (const MailMessage &message : held) {
        if (!lists(message.id) && !provesGone(Held::of(message)))
            result.append(message);
    }
    return result;
}

} // namespace pelmar
