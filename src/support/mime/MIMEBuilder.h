// Turns an outgoing message into the bytes of an Internet message: headers, the plain or
// plain-plus-HTML body, inline images and file attachments, nested as each needs.
#pragma once

#include "models/MailAttachment.h"
#include "models/OutgoingMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <functional>
#include <optional>

namespace pelmar {

class MIMEBuilder
{
public:
    MIMEBuilder() = delete;

    // Whether the message carries its Bcc header. Only a message handed to an interface
    // that takes its recipients from the headers and strips Bcc itself (Gmail's send and
    // its Sent copy) may include it; a message given to an SMTP server must not, or every
    // recipient would see the blind copies.
    enum class BccHeader { Include, Omit };

    // How the texts travel. eightBit: as UTF-8 ("8bit"), for a receiver that takes 8-bit
    // data (an SMTP server with 8BITMIME, Gmail, Graph). sevenBit: every byte is ASCII, for
    // an SMTP server without 8BITMIME: texts quoted-printable where they need it, display
    // names as encoded words, file names as RFC 2231 parameters.
    enum class BodyEncoding { eightBit, sevenBit };

    // Source of the random UUIDs behind the boundaries; tests pin it.
    using UUIDSource = std::function<QUuid()>;

    // `from` is the bare sender address. Never fails. Each call draws fresh boundaries
    // from `uuidSource` (QUuid::createUuid when empty), in the order alternative, related,
    // mixed, and only for the levels the message needs.
    static QByteArray mimeMessageData(const QString &from, const OutgoingMessage &message, BccHeader bcc,
                                      const UUIDSource &uuidSource = {},
                                      BodyEncoding encoding = BodyEncoding::eightBit);

    // Splits an address list at the commas that are not inside a quoted string (a
    // backslash escapes within quotes). Gives nothing when a quoted string is left open,
    // since no one can say where its names end. Pieces are not trimmed. The SMTP envelope
    // uses the same split, so the envelope and the headers always name the same people.
    static std::optional<QList<QStringView>> splitAddressList(QStringView value);

private:
    struct Boundaries;
    class Writer;

    static void alternativeBody(Writer &out, const OutgoingMessage &message, const Boundaries &boundaries,
                                BodyEncoding encoding);
    static void relatedBody(Writer &out, const OutgoingMessage &message, const QList<const MailAttachment *> &inlineAttachments,
                            const Boundaries &boundaries, BodyEncoding encoding);
    static void textPart(Writer &out, const char *type, const QString &text, BodyEncoding encoding);
    static QString encodedHeaderValue(const QString &value);
};

} // namespace pelmar
