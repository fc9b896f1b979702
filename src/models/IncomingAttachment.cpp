// One attachment of a received message: what the provider reported about it and, when
// it came with the message, its bytes.
#include "models/IncomingAttachment.h"

namespace pelmar {

IncomingAttachment IncomingAttachment::fromJson(const json::ObjectReader &reader)
{
    IncomingAttachment attachment;
    attachment.id = reader.required<QString>(u"id");
    // Optional fields keep "not reported" apart from an empty value, and equality and the hash
    // keep that difference.
    attachment.attachmentID = reader.optional<QString>(u"attachmentID");
    attachment.fileName = reader.required<QString>(u"fileName");
    attachment.mimeType = reader.required<QString>(u"mimeType");
    // The size is the stored figure; it is neither computed from embeddedData nor compared with
    // its length, so the two can differ.
    attachment.size = reader.required<qint64>(u"size");
    // Empty when the bytes did not come with the message; a present but zero-length array is a
    // different state.
    attachment.embeddedData = reader.optional<QByteArray>(u"embeddedData");
    attachment.contentID = reader.optional<QString>(u"contentID");
    attachment.contentLocation = reader.optional<QString>(u"contentLocation");
    return attachment;
}

QJsonObject IncomingAttachment::toJson() const
{
    return json::ObjectWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("attachmentID"), attachmentID)
        .set(QStringLiteral("fileName"), fileName)
        .set(QStringLiteral("mimeType"), mimeType)
        .set(QStringLiteral("size"), size)
        .setOptional(QStringLiteral("embeddedData"), embeddedData)
        .setOptional(QStringLiteral("contentID"), contentID)
        .setOptional(QStringLiteral("contentLocation"), contentLocation)
        .object();
}

size_t qHash(const IncomingAttachment &a, size_t seed) noexcept
{
    // The first result becomes the seed of the second call, so both groups of fields count towards
    // the final hash.
    seed = qHashMulti(seed, a.id, a.attachmentID.has_value(), a.attachmentID.value_or(QString()), a.fileName,
                      a.mimeType, a.size);
    // The embedded bytes themselves are hashed, so the cost grows with the attachment. The
    // has_value() flags separate a missing value from an empty one, which value_or() alone would
    // merge.
    return qHashMulti(seed, a.embeddedData.has_value(), a.embeddedData.value_or(QByteArray()),
                      a.contentID.has_value(), a.contentID.value_or(QString()), a.contentLocation.has_value(),
                      a.contentLocation.value_or(QString()));
}

} // namespace pelmar
