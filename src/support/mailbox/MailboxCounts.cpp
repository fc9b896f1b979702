// Decoding of the INBOX and SENT label answers into mailbox counts; each answer is read
// with a record naming only the one field it needs.
#include "support/mailbox/MailboxCounts.h"

#include "platform/JsonCodec.h"

namespace pelmar {

namespace {

struct InboxLabelCounts
{
    qint64 messagesUnread = 0;

    static InboxLabelCounts fromJson(const json::ObjectReader &reader)
    {
        return {reader.required<qint64>(u"messagesUnread")};
    }
    QJsonObject toJson() const { return json::ObjectWriter().set(QStringLiteral("messagesUnread"), messagesUnread).object(); }
};

struct SentLabelCounts
{
    qint64 messagesTotal = 0;

    static SentLabelCounts fromJson(const json::ObjectReader &reader)
    {
        return {reader.required<qint64>(u"messagesTotal")};
    }
    QJsonObject toJson() const { return json::ObjectWriter().set(QStringLiteral("messagesTotal"), messagesTotal).object(); }
};

} // namespace

MailboxCounts MailboxCounts::gmail(const QByteArray &inbox, const QByteArray &sent)
{
    MailboxCounts counts;
    counts.inboxUnread = json::decode<InboxLabelCounts>(inbox).messagesUnread;
    counts.sentTotal = json::decode<SentLabelCounts>(sent).messagesTotal;
    return counts;
}

} // namespace pelmar
