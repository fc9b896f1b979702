// The "imapmsg:" identifiers of IMAP messages: folder name and UID in one text, both ways.
#include "services/imap/IMAPMessageIdentifier.h"

#include "services/imap/IMAPAccountError.h"

#include <QByteArray>
#include <QStringDecoder>

namespace pelmar {

QString IMAPMessageIdentifier::text() const
{
    const QByteArray token =
        folder.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("imapmsg:") + QString::fromLatin1(token) + u':' + QString::number(uid);
}

IMAPMessageIdentifier IMAPMessageIdentifier::parse(const QString &text)
{
    const auto invalid = [] { return IMAPAccountError::invalidMessageIdentifier(); };
    const qsizetype first = text.indexOf(u':');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u':', first + 1);
    if (first < 0 || second < 0 || QStringView(text).first(first) != u"imapmsg")
        throw invalid();
    const QStringView token = QStringView(text).sliced(first + 1, second - first - 1);
    const QStringView number = QStringView(text).sliced(second + 1);

    QByteArray base64;
    for (const QChar c : token) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_' || u == '+' || u == '/';
        if (!allowed)
            throw invalid();
        base64.append(u == '-' ? '+' : u == '_' ? '/' : char(u));
    }
    while (base64.size() % 4 != 0)
        base64.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw invalid();
    // A folder name may itself begin with U+FEFF: it is part of the name, not a byte order mark.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString folder = utf8(*decoded);
    if (utf8.hasError())
        throw invalid();

    QStringView digits = number;
    if (digits.startsWith(u'+'))
        digits = digits.sliced(1);
    if (digits.isEmpty() || digits.size() > 10)
        throw invalid();
    quint64 uid = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            throw invalid();
        uid = uid * 10 + quint64(c.unicode() - u'0');
    }
    // UIDs run from 1 to 2^32 - 1; a 0 would reach the server as "*", the folder's
    // highest message.
    if (uid == 0 || uid > 0xFFFFFFFFull)
        throw invalid();
    return IMAPMessageIdentifier{std::move(folder), std::uint32_t(uid)};
}

} // namespace pelmar
