// The error of Microsoft 365 sign-in and refresh.
// Owns the fixed sentences of each case; `server` carries a ready-made sentence shown unchanged.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class MicrosoftOAuthError : public Error
{
public:
    enum class Kind { server, notConfigured, invalidCallback, stateMismatch, reauthenticationRequired };

    static MicrosoftOAuthError server(const QString &sentence) { return MicrosoftOAuthError(Kind::server, sentence); }
    static MicrosoftOAuthError notConfigured()
    {
        return MicrosoftOAuthError(Kind::notConfigured,
                                   QStringLiteral("Microsoft 365 is not configured yet. Add MICROSOFT_OAUTH_CLIENT_ID "
                                                  "from the Pelmar Microsoft Entra app registration, then rebuild "
                                                  "Pelmar."));
    }
    static MicrosoftOAuthError invalidCallback()
    {
        return MicrosoftOAuthError(Kind::invalidCallback,
                                   QStringLiteral("Microsoft returned an invalid sign-in response."));
    }
    static MicrosoftOAuthError stateMismatch()
    {
        return MicrosoftOAuthError(Kind::stateMismatch,
                                   QStringLiteral("The Microsoft sign-in response could not be verified."));
    }
    // The mail store asks the user to reconnect the account when it sees this case.
    static MicrosoftOAuthError reauthenticationRequired()
    {
        return MicrosoftOAuthError(Kind::reauthenticationRequired,
                                   QStringLiteral("Microsoft requires this account to be reconnected."));
    }

    Kind kind() const noexcept { return m_kind; }

private:
    MicrosoftOAuthError(Kind kind, const QString &message)
        : Error(message)
        , m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace pelmar
