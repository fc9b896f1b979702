// The error of the Pelmar account-service client: one user-facing sentence, and the HTTP
// status the service answered with (0 when no status was involved), never shown to the user.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class AccountServiceError : public Error
{
public:
    enum class Kind { server, invalidResponse };

    static inline const QString invalidResponseSentence =
        QStringLiteral("Pelmar received an invalid response from its account service.");
    static inline const QString unavailableSentence =
        QStringLiteral("The Pelmar account service is temporarily unavailable.");
    static inline const QString notConfiguredSentence =
        QStringLiteral("The Pelmar account service is not configured in this build.");
    static inline const QString insecureSentence = QStringLiteral("Secure account service required.");

    // The description is `message`, unchanged, also when it is empty.
    static AccountServiceError server(const QString &message, int httpStatus = 0)
    {
        return AccountServiceError(Kind::server, message, httpStatus);
    }
    static AccountServiceError invalidResponse(int httpStatus = 0)
    {
        return AccountServiceError(Kind::invalidResponse, invalidResponseSentence, httpStatus);
    }

    Kind kind() const noexcept { return m_kind; }
    // The answer's status for a failed answer, 0 for the client's own refusals and checks.
    int httpStatus() const noexcept { return m_httpStatus; }

private:
    AccountServiceError(Kind kind, const QString &message, int httpStatus)
        : Error(message)
        , m_kind(kind)
        , m_httpStatus(httpStatus)
    {
    }

    Kind m_kind;
    int m_httpStatus;
};

} // namespace pelmar
