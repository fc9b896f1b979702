// The Responses API client: exactly one POST to "/v1/responses" per call, the answer's first
// output text and its token usage. Knows nothing of prompts, limits or costs.
#include "services/ai/OpenAIService.h"

#include "platform/RemoteBaseUrl.h"
#include "services/ai/OpenAIServiceError.h"
#include "services/ai/OpenAIWire.h"
#include "services/http/BoundedExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace pelmar {

namespace {

QUrl responsesUrl(const QUrl &baseUrl)
{
    RemoteBaseUrl::require(baseUrl);
    QString base = baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl::fromEncoded((base + QStringLiteral("/v1/responses")).toUtf8(), QUrl::StrictMode);
}

} // namespace

OpenAIService::OpenAIService(QNetworkAccessManager &network, const OpenAIKeyProviding &keyStore, QUrl baseUrl)
    : m_network(network)
    , m_keyStore(keyStore)
    , m_baseUrl(std::move(baseUrl))
{
}

QCoro::Task<AITextResult> OpenAIService::respond(QString instructions, QString input, OpenAIModel model,
                                                 qint64 maxOutputTokens, bool structuredInsights) const
{
    // Checked before the key is even read, so a misconfigured address never sees it.
    const QUrl url = responsesUrl(m_baseUrl);

    // Read at every call: a key saved or removed meanwhile takes effect at once.
    QCoro::Task<std::optional<QString>> loading = m_keyStore.load();
    const std::optional<QString> key = co_await loading;
    if (!key || key->isEmpty())
        throw OpenAIServiceError::missingKey();

    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));
    // No redirect is followed: the key rides in a header that a 307/308 would carry to
    // wherever it points, and the body below cannot be sent a second time anyway. A 3xx
    // is then an answer like any other failed status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key->toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    const OpenAIRequest body{model, instructions, input, structuredInsights, maxOutputTokens};
    // Each request is billed: a connection that closes before the answer fails the call
    // rather than letting the network layer post the same request again by itself.
    QCoro::Task<http::Answer> exchanging = http::exchange(m_network, request, QByteArrayLiteral("POST"), body.encode(),
                                                          maxAnswerBytes, StopToken(), http::Resend::never);
    http::Answer reply;
    try {
        reply = co_await exchanging;
    } catch (const http::AnswerTooLargeError &) {
        throw OpenAIServiceError::invalidResponse();
    }
    if (!reply.status)
        throw OpenAIServiceError::invalidResponse();
    const int status = *reply.status;
    const QByteArray &answer = reply.body;

    if (status < 200 || status > 299) {
        if (const std::optional<QString> message = decodeOpenAIErrorMessage(answer))
            throw OpenAIServiceError::requestFailed(*message);
        throw OpenAIServiceError::requestFailed(QStringLiteral("HTTP ") + QString::number(status));
    }

    const OpenAIResponse response = OpenAIResponse::decode(answer);
    const std::optional<OpenAIResponse::Content> part = response.firstOutputText();
    if (!part || !part->text)
        throw OpenAIServiceError::invalidResponse();
    const QString text = part->text->trimmed();
    if (text.isEmpty())
        throw OpenAIServiceError::invalidResponse();

    AITextResult result{text, 0, 0};
    if (response.usage) {
        result.inputTokens = response.usage->inputTokens;
        result.outputTokens = response.usage->outputTokens;
    }
    co_return result;
}

} // namespace pelmar
