// A message on its way out, as the composer builds it and the queue and providers send
// it; the sending account travels beside it.
#pragma once

#include "models/MailAttachment.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct OutgoingMessage
{
    std::optional<QString> senderIdentity;
    // One random UUID text per compose window, kept across retries: the relay's
    // idempotency key and the send markers derive from it.
    std::optional<QString> deliveryID;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    std::optional<QString> bodyHTML;
    std::optional<QString> threadID;
    std::optional<QString> inReplyTo;
    QList<MailAttachment> attachments;
    // The message this one replies to or forwards, and that message's account: once this
    // one is delivered from the same account, the original is marked as answered or
    // forwarded on the server, as other mail programs show it.
    std::optional<QString> originalMessageID;
    std::optional<QString> originalAccountID;
    bool forwardsOriginal = false;

    static OutgoingMessage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const OutgoingMessage &, const OutgoingMessage &) = default;
};

} // namespace pelmar
