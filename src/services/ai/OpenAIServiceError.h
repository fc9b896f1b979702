// The failures the Responses client reports itself, each with its user-facing sentence.
// Key-store, transport and JSON decoding errors reach callers as their own types.
#pragma once

#include "platform/Error.h"

namespace pelmar {

class OpenAIServiceError : public Error
{
public:
    enum class Kind { requestFailed, invalidResponse, missingKey };

    // The carried text follows the prefix unchanged.
    static OpenAIServiceError requestFailed(const QString &detail)
    {
        return OpenAIServiceError(Kind::requestFailed, detail, QStringLiteral("OpenAI request failed: ") + detail);
    }
    static OpenAIServiceError invalidResponse()
    {
        return OpenAIServiceError(Kind::invalidResponse, QString(),
                                  QStringLiteral("OpenAI returned a response Pelmar could not read."));
    }
    static OpenAIServiceError missingKey()
    {
        return OpenAIServiceError(Kind::missingKey, QString(),
                                  QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI."));
    }

    Kind kind() const noexcept { return m_kind; }
    // The text requestFailed carries; empty for the other kinds.
    const QString &detail() const noexcept { return m_detail; }

private:
    OpenAIServiceError(Kind kind, QString detail, const QString &message)
        : Error(message)
        , m_kind(kind)
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    QString m_detail;
};

} // namespace pelmar
