// Body writer of "application/x-www-form-urlencoded" token requests.
// Owns the RFC 3986 unreserved set and the percent-encoding of names and values.
#include "support/signin/FormURLEncoder.h"

#include <QStringView>
#include <QUrl>

namespace pelmar {

namespace {

QByteArray percentEncoded(const QString &text)
{
    // A lone surrogate has no UTF-8 form; writing a replacement character would
    // silently send a different value, so such a text is written empty instead.
    if (!QStringView(text).isValidUtf16())
        return {};
    // Qt keeps exactly the unreserved set (allowedCharacters()) and writes "%XX" in
    // upper case, so a space becomes "%20", never "+".
    return QUrl::toPercentEncoding(text);
}

} // namespace

const QByteArray &FormURLEncoder::allowedCharacters()
{
    static const QByteArray set =
        QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    return set;
}

QByteArray FormURLEncoder::encode(const QMap<QString, QString> &fields)
{
    QByteArray body;
    bool first = true;
    // QMap iterates in ascending key order, which is the order the body must have.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (!first)
            body.append('&');
        first = false;
        body.append(percentEncoded(it.key()));
        body.append('=');
        body.append(percentEncoded(it.value()));
    }
    return body;
}

} // namespace pelmar
