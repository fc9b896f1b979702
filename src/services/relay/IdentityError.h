// The failures of relay sending through a sending identity, one user-facing sentence per
// case; the router hands them on unchanged.
#pragma once

#include "platform/Error.h"

#include <QString>

namespace pelmar {

class IdentityError : public Error
{
public:
    enum class Kind { rejected, invalidConfiguration, missingKey, wrongAccount, expiredRetry };

    // The relay answered outside 200 to 299.
    static IdentityError rejected(int status)
    {
        return IdentityError(Kind::rejected,
                             QStringLiteral("Resend did not accept this message (HTTP %1). Check its domain "
                                            "verification and sending quota.")
                                 .arg(status),
                             status);
    }
    static IdentityError invalidConfiguration()
    {
        return IdentityError(Kind::invalidConfiguration,
                             QStringLiteral("Enter a valid sender address and Resend API key."));
    }
    static IdentityError missingKey()
    {
        return IdentityError(Kind::missingKey,
                             QStringLiteral("The sender's Resend key is unavailable. Check Settings → Sending."));
    }
    // No saved identity of that address belongs to the sending account, or the message
    // has no delivery identifier to make the send idempotent.
    static IdentityError wrongAccount()
    {
        return IdentityError(Kind::wrongAccount,
                             QStringLiteral("This sending identity is not configured for the selected inbox."));
    }
    // A first attempt so old that the relay no longer remembers its idempotency key:
    // sending again could deliver twice.
    static IdentityError expiredRetry()
    {
        return IdentityError(Kind::expiredRetry,
                             QStringLiteral("This send has an uncertain result older than 24 hours. Check Resend "
                                            "before sending again to avoid a duplicate."));
    }

    Kind kind() const noexcept { return m_kind; }
    // The relay's HTTP status for `rejected`; 0 otherwise.
    int status() const noexcept { return m_status; }

private:
    IdentityError(Kind kind, const QString &message, int status = 0)
        : Error(message), m_kind(kind), m_status(status)
    {
    }

    Kind m_kind;
    int m_status;
};

} // namespace pelmar
