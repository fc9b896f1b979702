// libFuzzer target for the MIME builder's header path: hostile addresses, subjects,
// references, file names, types and content ids must never add a line to the message.
#include "support/mime/MIMEBuilder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString withSpacesForLineBreaks(QString text)
{
    for (QChar &c : text) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return text;
}

struct Fields
{
    QString from, to, cc, bcc, subject, inReplyTo, fileName, mimeType, contentID;
};

pelmar::OutgoingMessage messageFrom(const Fields &f, uint8_t flags)
{
    pelmar::OutgoingMessage m;
    m.to = f.to;
    m.cc = f.cc;
    m.bcc = f.bcc;
    m.subject = f.subject;
    m.body = QStringLiteral("body");
    if (flags & 2)
        m.bodyHTML = QStringLiteral("<p>html</p>");
    if (flags & 4)
        m.inReplyTo = f.inReplyTo;
    if (flags & 8)
        m.attachments.append({QUuid(), f.fileName, f.mimeType, QByteArray("xyz"), f.contentID});
    if (flags & 16)
        m.attachments.append({QUuid(), f.fileName, f.mimeType, QByteArray("xyz"), std::nullopt});
    return m;
}

QByteArray build(const QString &from, const pelmar::OutgoingMessage &m, uint8_t flags)
{
    uint counter = 0;
    return pelmar::MIMEBuilder::mimeMessageData(
        from, m, (flags & 1) ? pelmar::MIMEBuilder::BccHeader::Include : pelmar::MIMEBuilder::BccHeader::Omit,
        [&counter] { return QUuid(++counter, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    // Raw UTF-16 reaches lone surrogates, which UTF-8 input never produces.
    const QString input = (flags & 32)
        ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data + 1), qsizetype((size - 1) / 2))
        : QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QStringList parts = input.split(QChar(0));
    Fields f{parts.value(0), parts.value(1), parts.value(2), parts.value(3), parts.value(4),
             parts.value(5), parts.value(6), parts.value(7), parts.value(8)};
    const QByteArray message = build(f.from, messageFrom(f, flags), flags);

    // Only the builder writes line breaks, always as CR LF.
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && (i + 1 == message.size() || message[i + 1] != '\n'))
            std::abort();
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r'))
            std::abort();
    }

    // Line breaks in the values cannot matter: the same values with spaces in their place
    // give the very same bytes.
    Fields flat{withSpacesForLineBreaks(f.from), withSpacesForLineBreaks(f.to), withSpacesForLineBreaks(f.cc),
                withSpacesForLineBreaks(f.bcc), withSpacesForLineBreaks(f.subject), withSpacesForLineBreaks(f.inReplyTo),
                withSpacesForLineBreaks(f.fileName), withSpacesForLineBreaks(f.mimeType), withSpacesForLineBreaks(f.contentID)};
    if (build(flat.from, messageFrom(flat, flags), flags) != message)
        std::abort();

    // Every line is one the builder writes: a known header, a boundary, or a fixed body.
    static const char *const known[] = {
        "From: ", "To: ", "Bcc: ", "Cc: ", "Subject: ", "MIME-Version: 1.0", "In-Reply-To: ", "References: ",
        "Content-Type: ", "Content-Transfer-Encoding: ", "Content-Disposition: ", "Content-ID: <", "--pelmar-",
    };
    for (const QByteArray &line : message.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.isEmpty() || text == "body" || text == "<p>html</p>" || text == "eHl6")
            continue;
        bool ok = false;
        for (const char *prefix : known)
            ok = ok || text.startsWith(prefix);
        if (!ok)
            std::abort();
    }
    if (!(flags & 1) && message.contains("\r\nBcc: "))
        std::abort();
    return 0;
}
