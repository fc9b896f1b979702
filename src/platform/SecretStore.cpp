// The secret store's error and the rule of what it can keep.
// The error's sentence matches the keychain-backed stores' own "Keychain error (N)." wording.
#include "platform/SecretStore.h"

namespace pelmar {

SecretStoreError::SecretStoreError(int status)
    : Error(QStringLiteral("Keychain error (%1).").arg(status)), m_status(status)
{
}

void throwUnlessStorable(const QByteArray &data)
{
    if (data.contains('\0') || QString::fromUtf8(data).toUtf8() != data)
        throw SecretStoreError(SecretStatus::parameterError);
}

} // namespace pelmar
