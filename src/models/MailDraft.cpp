// A saved, unsent message with its rich body as RTF, and what it was started as.
// Unlike an outgoing message, Cc and Bcc are absent rather than empty when not entered.
#include "models/MailDraft.h"

#include "models/RawValueTable.h"

namespace pelmar {

namespace {
// The three functions below all answer from this table, so a fourth kind needs a row here and the
// count raised to 4. Changing a text here means that drafts already saved with the old text no
// longer match a row.
constexpr RawValueTable<MailDraftKind, 3> table{{{
    {MailDraftKind::new_, u"new"},
    {MailDraftKind::reply, u"reply"},
    {MailDraftKind::forward, u"forward"},
}}};
} // namespace

QString rawValue(MailDraftKind kind) { return table.rawValue(kind); }

template <>
std::optional<MailDraftKind> fromRawValue<MailDraftKind>(QStringView raw) { return table.fromRawValue(raw); }

template <>
QList<MailDraftKind> allCases<MailDraftKind>() { return table.allCases(); }

// Five keys may be missing: senderIdentity, cc, bcc, threadID and inReplyTo. All others are read
// as required, so the header's defaults for kind and includeSignature never stand in for an absent
// key.
MailDraft MailDraft::fromJson(const json::ObjectReader &reader)
{
    MailDraft draft;
    draft.senderIdentity = reader.optional<QString>(u"senderIdentity");
    draft.id = reader.required<QUuid>(u"id");
    draft.accountID = reader.required<QString>(u"accountID");
    draft.kind = reader.required<MailDraftKind>(u"kind");
    draft.to = reader.required<QString>(u"to");
    // Absence is kept instead of being turned into empty text, because the defaulted comparison
    // tells them apart: a draft without cc is not equal to one whose cc is "".
    draft.cc = reader.optional<QString>(u"cc");
    draft.bcc = reader.optional<QString>(u"bcc");
    draft.subject = reader.required<QString>(u"subject");
    draft.bodyRTF = reader.required<QByteArray>(u"bodyRTF");
    draft.bodyPreview = reader.required<QString>(u"bodyPreview");
    draft.includeSignature = reader.required<bool>(u"includeSignature");
    draft.threadID = reader.optional<QString>(u"threadID");
    draft.inReplyTo = reader.optional<QString>(u"inReplyTo");
    draft.attachments = reader.required<QList<MailAttachment>>(u"attachments");
    draft.createdAt = reader.required<Date>(u"createdAt");
    draft.updatedAt = reader.required<Date>(u"updatedAt");
    return draft;
}

// The keys written with setOptional are exactly those fromJson reads as optional. Moving a field
// from one form to the other has to be done in both methods. Attachments are written even when the
// list is empty, since reading requires the key.
QJsonObject MailDraft::toJson() const
{
    return json::ObjectWriter()
        .setOptional(QStringLiteral("senderIdentity"), senderIdentity)
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("accountID"), accountID)
        .set(QStringLiteral("kind"), kind)
        .set(QStringLiteral("to"), to)
        .setOptional(QStringLiteral("cc"), cc)
        .setOptional(QStringLiteral("bcc"), bcc)
        .set(QStringLiteral("subject"), subject)
        .set(QStringLiteral("bodyRTF"), bodyRTF)
        .set(QStringLiteral("bodyPreview"), bodyPreview)
        .set(QStringLiteral("includeSignature"), includeSignature)
        .setOptional(QStringLiteral("threadID"), threadID)
        .setOptional(QStringLiteral("inReplyTo"), inReplyTo)
        .set(QStringLiteral("attachments"), attachments)
        .set(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("updatedAt"), updatedAt)
        .object();
}

} // namespace pelmar
