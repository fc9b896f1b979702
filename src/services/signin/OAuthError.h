// The error of Google sign-in and refresh, also thrown by the Gmail service and the mail store.
// Owns the fixed sentences of each case; `server` carries a ready-made sentence shown unchanged.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class OAuthError : public Error
{
public:
    enum class Kind { server, notConfigured, missingClientSecret, invalidCallback, stateMismatch, reauthenticationRequired };

    static OAuthError server(const QString &sentence) { return OAuthError(Kind::server, sentence); }
    static OAuthError notConfigured()
    {
        return OAuthError(Kind::notConfigured,
                          QStringLiteral("Google OAuth is not configured. Add the Desktop app client ID described in README.md."));
    }
    static OAuthError missingClientSecret()
    {
        return OAuthError(Kind::missingClientSecret,
                          QStringLiteral("This Google Desktop OAuth client requires its client secret. Add "
                                         "GOOGLE_OAUTH_CLIENT_SECRET from the downloaded client JSON's "
                                         "installed.client_secret field to Configuration/GoogleOAuth.env, then "
                                         "rebuild Pelmar."));
    }
    static OAuthError invalidCallback()
    {
        return OAuthError(Kind::invalidCallback, QStringLiteral("Google returned an invalid sign-in response."));
    }
    static OAuthError stateMismatch()
    {
        return OAuthError(Kind::stateMismatch, QStringLiteral("The sign-in response could not be verified."));
    }
    // The mail store asks the user to reconnect the account when it sees this case.
    static OAuthError reauthenticationRequired()
    {
        return OAuthError(Kind::reauthenticationRequired,
                          QStringLiteral("Google requires this account to be reconnected."));
    }

    Kind kind() const noexcept { return m_kind; }

private:
    OAuthError(Kind kind, const QString &message)
        : Error(message)
        , m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace pelmar
