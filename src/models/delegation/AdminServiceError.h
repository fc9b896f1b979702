// The failures the delegation client reports itself: the sentence shown to the admin and
// the HTTP status (0 when the client refused before sending or refused an answer's content).
#pragma once

#include "platform/Error.h"

namespace pelmar {

class AdminServiceError : public Error
{
public:
    AdminServiceError(const QString &message, int status) : Error(message), m_status(status) {}

    int status() const noexcept { return m_status; }

    static QString notConfiguredSentence() { return QStringLiteral("The Pelmar admin service is not configured in this build."); }
    static QString insecureSentence() { return QStringLiteral("Secure admin service required."); }
    // "Admin service unavailable (502)."
    static QString unavailableSentence(int status)
    {
        return QStringLiteral("Admin service unavailable (") + QString::number(status) + QStringLiteral(").");
    }
    static QString notConfirmedSentence() { return QStringLiteral("Operation was not confirmed."); }
    static QString attachmentTooLargeSentence() { return QStringLiteral("Attachment exceeds 10 MB."); }
    static QString invalidAttachmentSentence() { return QStringLiteral("Invalid attachment."); }

private:
    int m_status;
};

} // namespace pelmar
