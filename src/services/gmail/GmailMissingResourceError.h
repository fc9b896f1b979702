// The Gmail failure of an HTTP 404 answer: worded like any failed Gmail request, but its
// own type so callers can tell a vanished message or conversation from other failures.
#pragma once

#include "platform/Error.h"

#include <QString>

namespace pelmar {

class GmailMissingResourceError : public Error
{
public:
    explicit GmailMissingResourceError(QString detail)
        : Error(QStringLiteral("Gmail request failed: ") + detail), m_detail(std::move(detail))
    {
    }

    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

} // namespace pelmar
