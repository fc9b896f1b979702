// The request core of the delegation client: its request shape, 45 s on the injected clock
// and answer bounds, given to the shared exchange, and the framing of failed answers.
#include "platform/Clock.h"
#include "platform/SystemClock.h"
#include "services/delegation/AdminMailServiceShared.h"
#include "services/http/BoundedExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkRequest>

namespace pelmar {

namespace {

QNetworkAccessManager *makeNetwork()
{
    auto *network = new QNetworkAccessManager;
    // Every listing and attachment comes from the service; cookies live only as long as
    // the client.
    network->setCache(nullptr);
    network->setCookieJar(new QNetworkCookieJar(network));
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return network;
}

QNetworkRequest makeRequest(const QUrl &url, const std::optional<QString> &token, bool hasBody,
                            const std::optional<QSslConfiguration> &tls)
{
    QNetworkRequest request(url);
    // No load control: the client has no cache anyway, and AlwaysNetwork would add
    // "Cache-Control" and "Pragma" to every GET, headers the service refuses.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (tls)
        request.setSslConfiguration(*tls);
    if (token)
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8());
    if (hasBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// The service's own sentence when its error body carries one.
std::optional<QString> failureMessage(const QByteArray &body)
{
    try {
        const QJsonValue value = json::parseDocument(body);
        if (!value.isObject())
            return std::nullopt;
        return json::ObjectReader(value.toObject()).optional<QString>(QLatin1StringView("message"));
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

QByteArray encodeBody(const AdminMailService::Body &body)
{
    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    return json::encodeValue(object);
}

} // namespace

AdminMailService::Shared::Shared(Transport transport)
    : network(makeNetwork(), [](QNetworkAccessManager *manager) { manager->deleteLater(); })
    , clock(transport.clock ? *transport.clock : static_cast<Clock &>(SystemClock::shared()))
    , tls(std::move(transport.tls))
{
}

QCoro::Task<QByteArray> AdminMailService::send(QString path, QByteArray method, std::optional<QString> token,
                                               std::optional<Body> body, QList<QueryItem> query,
                                               qint64 answerBound) const
{
    // Everything below uses these copies: the object this was called on may go away.
    const std::shared_ptr<Shared> shared = m_shared;
    http::RedirectingCall call;
    call.url = requestURL(path, query);
    call.method = method;
    if (body)
        call.body = encodeBody(*body);
    call.requestFor = [token, tls = shared->tls](const QUrl &url, bool withBody) {
        return makeRequest(url, token, withBody, tls);
    };
    call.maxAnswerBytes = answerBound;
    call.deadline = requestTimeout;
    call.clock = &shared->clock;
    call.maxRedirects = maxRedirects;
    // The service opens a session for every login it reads: one sent again by the network
    // layer after a lost answer would leave a session open that nobody learns of.
    if (path == QLatin1StringView("session/login"))
        call.resend = http::Resend::never;

    QCoro::Task<http::Answer> exchanging = http::exchangeFollowingRedirects(*shared->network, std::move(call));
    const http::Answer answer = co_await exchanging;
    const int status = answer.status.value_or(0);
    if (status >= 200 && status <= 299)
        co_return answer.body;
    if (std::optional<QString> message = failureMessage(answer.body))
        throw AdminServiceError(*message, status);
    throw AdminServiceError(AdminServiceError::unavailableSentence(status), status);
}

} // namespace pelmar
