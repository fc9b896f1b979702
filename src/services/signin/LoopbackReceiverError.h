// The error of the one-shot OAuth redirect listener on the loopback address.
// Owns the sentence shown when the listener cannot start or its connection fails.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class LoopbackReceiverError : public Error
{
public:
    enum class Kind { listenerFailed };

    static LoopbackReceiverError listenerFailed(const QString &reason)
    {
        return LoopbackReceiverError(Kind::listenerFailed, reason);
    }

    Kind kind() const noexcept { return m_kind; }
    // The reason the listener gave, without the fixed sentence in front.
    const QString &reason() const noexcept { return m_reason; }

private:
    LoopbackReceiverError(Kind kind, const QString &reason)
        : Error(QStringLiteral("The local OAuth callback could not start: ") + reason)
        , m_kind(kind)
        , m_reason(reason)
    {
    }

    Kind m_kind;
    QString m_reason;
};

} // namespace pelmar
