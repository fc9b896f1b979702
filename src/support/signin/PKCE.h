// Proof Key for Code Exchange (RFC 7636): the random code verifier and its S256 challenge.
// Owns the secure random draw and the unpadded base64url form both are written in.
#pragma once

#include <QByteArray>
#include <QString>

namespace pelmar {

class PKCE
{
public:
    PKCE() = delete;

    // 43 characters of base64url made from 32 bytes of the system's secure random source.
    // Throws pelmar::Error when that source fails; no predictable verifier is ever made.
    static QString verifier();

    // base64url(SHA-256(verifier)) without padding, 43 characters.
    static QString challenge(const QString &verifier);

    // Fills `count` bytes from the kernel's cryptographic random source.
    static QByteArray secureRandomBytes(qsizetype count);
};

} // namespace pelmar
