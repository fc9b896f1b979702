// The error every secret-keeping store of the program throws.
// Owns the two sentences: "Keychain error (N)." and the undecodable saved-value sentence.
#pragma once

#include "platform/Error.h"

#include <cstdint>

namespace pelmar {

class KeychainError : public Error
{
public:
    enum class Kind { unexpectedStatus, invalidData };

    // The secret store answered with a status other than the one the operation expects.
    static KeychainError unexpectedStatus(std::int32_t status)
    {
        return KeychainError(Kind::unexpectedStatus, status,
                             QStringLiteral("Keychain error (%1).").arg(status));
    }
    // A stored value that cannot be used; the same sentence for every store.
    static KeychainError invalidData()
    {
        return KeychainError(Kind::invalidData, 0,
                             QStringLiteral("The saved authorization token could not be decoded."));
    }

    Kind kind() const noexcept { return m_kind; }
    // The status of unexpectedStatus; 0 for invalidData.
    std::int32_t status() const noexcept { return m_status; }

private:
    KeychainError(Kind kind, std::int32_t status, const QString &message)
        : Error(message)
        , m_kind(kind)
        , m_status(status)
    {
    }

    Kind m_kind;
    std::int32_t m_status;
};

} // namespace pelmar
