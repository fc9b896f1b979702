// Sample values of the mail data model for the model tests, with every optional field
// filled so that round trips exercise each key.
#pragma once

#include "models/MailDraft.h"
#include "models/MailMessage.h"
#include "models/OutgoingMessage.h"

namespace pelmar::test {

// Builds ready-made mail records for tests, along with two helpers that damage a record's JSON in
// one place. The functions nest: a message carries the sample incoming attachment, while an
// outgoing message and a draft both carry the sample outgoing one, so a change to an attachment
// shows up in each of them. Each call returns a new value that a test may alter freely. The dates
// are fixed seconds from a reference date, which keeps results the same from run to run; the
// default has a fractional part.
inline Date sampleDate(double seconds = 7.234567890123e8) { return Date::fromSecondsSinceReferenceDate(seconds); }

// The id is a parameter so that a test can tell several attachments apart; the other fields stay
// the same.
inline IncomingAttachment sampleIncomingAttachment(const QString &id = QStringLiteral("att-1"))
{
    IncomingAttachment attachment;
    attachment.id = id;
    attachment.attachmentID = QStringLiteral("ANGjdJ8-provider");
    attachment.fileName = QStringLiteral("logo.png");
    attachment.mimeType = QStringLiteral("image/png");
    // Larger than 32 bits can hold (4,294,967,295), so a size narrowed on its way through JSON
    // would come back changed.
    attachment.size = 5'000'000'000LL;
    // The eight bytes include 0x89, which cannot begin a UTF-8 character, so treating the data as
    // text would damage it.
    attachment.embeddedData = QByteArray("\x89PNG\r\n\x1a\n", 8);
    attachment.contentID = QStringLiteral("<logo@example.com>");
    attachment.contentLocation = QStringLiteral("logo.png");
    return attachment;
}

// The parameters cover what tests usually vary: identity, thread, account and time. A larger
// received value gives a later message, as it is a count of seconds.
inline MailMessage sampleMessage(const QString &id = QStringLiteral("m1"), const QString &threadID = QStringLiteral("t1"),
                                 const QString &accountID = QStringLiteral("ann@example.com"), double received = 1000.0)
{
    MailMessage message;
    message.id = id;
    message.threadID = threadID;
    message.accountID = accountID;
    message.sender = QStringLiteral("Bob Example");
    message.senderEmail = QStringLiteral("bob@example.com");
    // One list entry holds two addresses, so the number of entries is not the number of
    // recipients.
    message.recipients = {QStringLiteral("Ann <ann@example.com>, carl@example.com")};
    message.ccRecipients = {QStringLiteral("dora@example.com")};
    // The dash lies outside ASCII and the emoji takes two UTF-16 units in a QString, which
    // exercises both escaping and surrogate pairs.
    message.subject = QStringLiteral("Lunch — Mittagessen 🍜");
    message.preview = QStringLiteral("Shall we…");
    message.body = QStringLiteral("Shall we meet at noon?\nBob");
    message.bodyHTML = QStringLiteral("<p>Shall we meet at <b>noon</b>?</p>");
    message.receivedAt = sampleDate(received);
    message.isUnread = true;
    message.isStarred = false;
    // The UNREAD label agrees with isUnread above; change the two together to keep the sample
    // consistent.
    message.labelIDs = {QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
    message.messageIDHeader = QStringLiteral("<abc@mail.example.com>");
    message.attachments = {sampleIncomingAttachment()};
    return message;
}

inline MailAttachment sampleAttachment()
{
    MailAttachment attachment;
    // QUuid reads capitals but writes lower case, so text made from this id differs in case from
    // the literal.
    attachment.id = QUuid(QStringLiteral("0B8A4C9E-1D2F-4E3A-9B8C-7D6E5F4A3B2C"));
    attachment.fileName = QStringLiteral("report.pdf");
    attachment.mimeType = QStringLiteral("application/pdf");
    // The length is given because the data contains a NUL: eight characters, the NUL and 0xFF make
    // 10, where a plain literal would stop after 8.
    attachment.data = QByteArray("%PDF-1.7\x00\xff", 10);
    attachment.contentID = QStringLiteral("logo-1");
    return attachment;
}

inline OutgoingMessage sampleOutgoing()
{
    OutgoingMessage message;
    message.senderIdentity = QStringLiteral("news@example.org");
    message.deliveryID = QStringLiteral("5E0C6A3B-8F1D-4C2E-A9B7-1D2C3B4A5F6E");
    message.to = QStringLiteral("Ann <ann@example.com>, bob@example.com");
    message.cc = QStringLiteral("carl@example.com");
    // Left empty here, while the draft below fills its bcc.
    message.bcc = QString();
    message.subject = QStringLiteral("Re: Lunch");
    message.body = QStringLiteral("Yes.");
    message.bodyHTML = QStringLiteral("<p>Yes.</p>");
    message.threadID = QStringLiteral("t1");
    message.inReplyTo = QStringLiteral("<abc@mail.example.com>");
    message.attachments = {sampleAttachment()};
    return message;
}

inline MailDraft sampleDraft()
{
    MailDraft draft;
    draft.senderIdentity = QStringLiteral("news@example.org");
    draft.id = QUuid(QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    draft.accountID = QStringLiteral("ann@example.com");
    draft.kind = MailDraftKind::reply;
    draft.to = QStringLiteral("bob@example.com");
    draft.cc = QStringLiteral("carl@example.com");
    draft.bcc = QStringLiteral("dora@example.com");
    draft.subject = QStringLiteral("Re: Lunch");
    draft.bodyRTF = QByteArray("{\\rtf1\\ansi Yes.}");
    draft.bodyPreview = QStringLiteral("Yes.");
    draft.includeSignature = false;
    draft.threadID = QStringLiteral("t1");
    draft.inReplyTo = QStringLiteral("<abc@mail.example.com>");
    draft.attachments = {sampleAttachment()};
    // Halves and quarters are exact in binary, so these times can be compared for equality; the
    // update is later than the creation.
    draft.createdAt = sampleDate(100.5);
    draft.updatedAt = sampleDate(200.25);
    return draft;
}

// A record's JSON with one key removed or replaced, for decode-failure tables.
inline QByteArray jsonWithout(const QJsonObject &object, const QString &key)
{
    // Works on a copy, so one valid object can serve every row of a table. Removing a key that is
    // not there changes nothing.
    QJsonObject copy = object;
    copy.remove(key);
    return QJsonDocument(copy).toJson(QJsonDocument::Compact);
}

inline QByteArray jsonWith(const QJsonObject &object, const QString &key, const QJsonValue &value)
{
    QJsonObject copy = object;
    // Replaces the value if the key exists and adds the key if it does not, so it serves for wrong
    // types, null values and unknown members alike.
    copy.insert(key, value);
    return QJsonDocument(copy).toJson(QJsonDocument::Compact);
}

} // namespace pelmar::test
