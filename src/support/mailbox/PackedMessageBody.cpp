#include "support/mailbox/PackedMessageBody.h"

#include <QtEndian>

#include <limits>

namespace pelmar::PackedMessageBody {

namespace {

// Layout before compression: the body's UTF-8 length (4 bytes, little-endian), the body,
// one byte saying whether there is HTML, the HTML. UTF-8 first: mail text is mostly
// ASCII, so compressing it is half the work of compressing the UTF-16 form.
constexpr char noHTML = 0;
constexpr char withHTML = 1;
// Speed over size: a conversation is packed as it arrives and unpacked when it is
// opened again, and the first level already gives most of the gain on markup.
constexpr int compressionLevel = 1;

} // namespace

std::optional<QByteArray> pack(const MailMessage &message)
{
    if (message.body.isEmpty() && (!message.bodyHTML || message.bodyHTML->isEmpty()))
        return std::nullopt;
    // A lone surrogate (a body decoded from a broken UTF-16 part) has no UTF-8 form: such
    // a message stays as it is rather than come back changed.
    if (!message.body.isValidUtf16() || (message.bodyHTML && !message.bodyHTML->isValidUtf16()))
        return std::nullopt;
    const QByteArray body = message.body.toUtf8();
    const QByteArray html = message.bodyHTML ? message.bodyHTML->toUtf8() : QByteArray();
    if (body.size() > std::numeric_limits<qint32>::max())
        return std::nullopt;
    QByteArray plain;
    plain.reserve(4 + body.size() + 1 + html.size());
    char length[4];
    qToLittleEndian<quint32>(quint32(body.size()), length);
    plain.append(length, 4);
    plain.append(body);
    plain.append(message.bodyHTML ? withHTML : noHTML);
    plain.append(html);
    QByteArray packed = qCompress(plain, compressionLevel);
    // qCompress sizes its buffer for input that does not compress at all and only
    // shortens it: without this the block keeps a capacity as large as the text.
    packed.squeeze();
    return packed;
}

bool unpack(const QByteArray &packed, MailMessage &message)
{
    const QByteArray plain = qUncompress(packed);
    if (plain.size() < 5)
        return false;
    const quint32 bodySize = qFromLittleEndian<quint32>(plain.constData());
    if (bodySize > quint32(plain.size() - 5))
        return false;
    const char marker = plain.at(4 + qsizetype(bodySize));
    if (marker != noHTML && marker != withHTML)
        return false;
    const qsizetype htmlStart = 5 + qsizetype(bodySize);
    if (marker == noHTML && htmlStart != plain.size())
        return false;
    message.body = QString::fromUtf8(plain.constData() + 4, qsizetype(bodySize));
    if (marker == withHTML)
        message.bodyHTML = QString::fromUtf8(plain.constData() + htmlStart, plain.size() - htmlStart);
    else
        message.bodyHTML.reset();
    return true;
}

} // namespace pelmar::PackedMessageBody
