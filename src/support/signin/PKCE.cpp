// Proof Key for Code Exchange (RFC 7636): the random code verifier and its S256 challenge.
// Owns the secure random draw and the unpadded base64url form both are written in.
#include "support/signin/PKCE.h"

#include "platform/Error.h"

#include <QCryptographicHash>

#include <cerrno>
#include <sys/random.h>

namespace pelmar {

namespace {

QString base64UrlUnpadded(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QByteArray PKCE::secureRandomBytes(qsizetype count)
{
    // getrandom() is used directly rather than a library generator that might fall back
    // to a non-cryptographic source without telling anyone.
    QByteArray bytes(count, '\0');
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Error(QStringLiteral("The system could not provide secure random data."));
        }
        filled += got;
    }
    return bytes;
}

QString PKCE::verifier()
{
    return base64UrlUnpadded(secureRandomBytes(32));
}

QString PKCE::challenge(const QString &verifier)
{
    return base64UrlUnpadded(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

} // namespace pelmar
