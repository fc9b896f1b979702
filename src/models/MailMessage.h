// A received message as every provider delivers it and as the cache stores it, with the
// key that decides when its inline images must be loaded again.
#pragma once

#include "models/IncomingAttachment.h"
#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

struct MailMessage
{
    QString id;
    QString threadID;
    QString accountID;
    QString sender;
    QString senderEmail;
    QList<QString> recipients;
    QList<QString> ccRecipients;
    QString subject;
    QString preview;
    QString body;
    std::optional<QString> bodyHTML;
    Date receivedAt;
    bool isUnread = false;
    bool isStarred = false;
    QList<QString> labelIDs;
    std::optional<QString> messageIDHeader;
    QList<IncomingAttachment> attachments;
    // A list read from the cache leaves the body and its HTML out (they are read when the
    // message opens), and so does a provider's page of envelopes (IMAP); this says so, so
    // that no one takes the missing body for an empty one or writes it back over the
    // stored one. Never stored.
    bool bodyDeferred = false;

    // accountID "|" id "|" base64 of the attachments' identifying fields (not names or
    // bytes); compared within one run only, never stored.
    QString inlineImageLoadKey() const;

    static MailMessage fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailMessage &, const MailMessage &) = default;
};

size_t qHash(const MailMessage &message, size_t seed = 0) noexcept;

} // namespace pelmar
