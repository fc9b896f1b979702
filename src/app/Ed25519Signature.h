// Ed25519 signature checks of the update feed against the public key fixed at build time.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelmar {

class Ed25519Signature
{
public:
    // The 32-byte raw public key from its base64 text; none for anything else.
    static std::optional<QByteArray> publicKeyFromBase64(const QString &text);
    // True only for a valid 64-byte signature of `message` by `publicKey` (32 raw bytes).
    static bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);
};

} // namespace pelmar
