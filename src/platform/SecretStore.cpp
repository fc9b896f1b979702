// The secret store's error: a keychain-style status and the sentence users see for it.
// The sentence matches the keychain-backed stores' own "Keychain error (N)." wording.
#include "platform/SecretStore.h"

namespace pelmar {

SecretStoreError::SecretStoreError(int status)
    : Error(QStringLiteral("Keychain error (%1).").arg(status)), m_status(status)
{
}

} // namespace pelmar
