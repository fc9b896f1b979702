// The Responses API client: exactly one POST to "/v1/responses" per call, the answer's first
// output text and its token usage. Knows nothing of prompts, limits or costs.
#pragma once

#include "services/ai/AITextResult.h"
#include "services/ai/OpenAIKeyStore.h"
#include "services/ai/OpenAIModel.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

namespace pelmar {

// Keeps nothing between calls, so several requests may be in flight at once. The
// network manager and the key source must outlive it.
class OpenAIService
{
public:
    // OpenAI's public HTTPS endpoint; "/v1/responses" is appended.
    static inline const QString productionBaseUrl = QStringLiteral("https://api.openai.com");
    static constexpr std::chrono::seconds requestTimeout{60};
    // The largest answer read: far above what the output-token caps of the callers
    // produce, low enough that a broken or hostile server cannot fill memory.
    static constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;

    OpenAIService(QNetworkAccessManager &network, const OpenAIKeyProviding &keyStore,
                  QUrl baseUrl = QUrl(productionBaseUrl));

    // One request, one answer. Throws OpenAIServiceError (missing key, failed status,
    // no usable text), KeychainError from the key source, OAuthTransportError when no
    // answer came, InsecureBaseUrlError for a base address that is neither HTTPS nor
    // loopback, and json::DecodeError for a 2xx body that is not a Responses answer.
    QCoro::Task<AITextResult> respond(QString instructions, QString input, OpenAIModel model,
                                      qint64 maxOutputTokens, bool structuredInsights) const;

private:
    QNetworkAccessManager &m_network;
    const OpenAIKeyProviding &m_keyStore;
    QUrl m_baseUrl;
};

} // namespace pelmar
