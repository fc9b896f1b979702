// libFuzzer target for what sign-in reads from outside: the browser's callback URL, token
// answers, and the form encoding of what it sends back. A decoded access token is always
// a bearer token, and an encoded form holds only its allowed characters.
#include "platform/JsonCodec.h"
#include "services/signin/OAuthTokenRequest.h"
#include "support/signin/FormURLEncoder.h"
#include "support/signin/OAuthCallbackParser.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    const QUrl callback(QStringLiteral("http://127.0.0.1:4242/oauth2redirect?") + text);
    if (const auto values = OAuthCallbackParser::uniqueValues(callback)) {
        // Every name in the map is decoded from a piece of the encoded query: it cannot be
        // longer than that. (The decoded query is no bound: Qt's two decoders disagree on
        // noncharacters such as U+7FFFF, one pair of units against replacement characters.)
        const qsizetype encodedSize = callback.query(QUrl::FullyEncoded).size();
        for (auto it = values->cbegin(); it != values->cend(); ++it) {
            if (it.key().size() > encodedSize)
                std::abort();
        }
    }

    try {
        const OAuthTokenResponse response = OAuthTokenRequest::decodeSuccess(bytes);
        if (!OAuthTokenRequest::isBearerToken(response.accessToken) || response.accessToken.contains(u'\n'))
            std::abort();
    } catch (const json::DecodeError &) {
    }
    (void)OAuthTokenRequest::failureDetail(OAuthTokenRequest::decodeError(bytes), bytes);

    QMap<QString, QString> fields;
    const QStringList pieces = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2)
        fields.insert(pieces[i], pieces[i + 1]);
    const QByteArray form = FormURLEncoder::encode(fields);
    for (const char c : form) {
        if (c != '&' && c != '=' && c != '%' && !FormURLEncoder::allowedCharacters().contains(c))
            std::abort();
    }
    return 0;
}
