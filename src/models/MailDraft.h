// A saved, unsent message with its rich body as RTF, and what it was started as.
// Unlike an outgoing message, Cc and Bcc are absent rather than empty when not entered.
#pragma once

#include "models/MailAttachment.h"
#include "platform/Date.h"
#include "platform/JsonCodec.h"

namespace pelmar {

// `new` is spelled new_ because the word is reserved; its raw value is "new".
enum class MailDraftKind {
    new_,
    reply,
    forward,
};

QString rawValue(MailDraftKind kind);
template <>
std::optional<MailDraftKind> fromRawValue<MailDraftKind>(QStringView raw);
template <>
QList<MailDraftKind> allCases<MailDraftKind>();

struct MailDraft
{
    std::optional<QString> senderIdentity;
    QUuid id;
    QString accountID;
    MailDraftKind kind = MailDraftKind::new_;
    QString to;
    std::optional<QString> cc;
    std::optional<QString> bcc;
    QString subject;
    QByteArray bodyRTF;
    QString bodyPreview;
    bool includeSignature = true;
    std::optional<QString> threadID;
    std::optional<QString> inReplyTo;
    QList<MailAttachment> attachments;
    Date createdAt;
    Date updatedAt;

    static MailDraft fromJson(const json::ObjectReader &reader);
    QJsonObject toJson() const;

    friend bool operator==(const MailDraft &, const MailDraft &) = default;
};

} // namespace pelmar
