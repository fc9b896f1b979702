// Delivery of mail sent as a sending identity through the Resend e-mail API, at most
// once per delivery identifier: user-defaults markers and the relay's idempotency key.
#include "services/relay/ResendIdentityService.h"

#include "platform/JsonCodec.h"
#include "platform/RemoteBaseUrl.h"
#include "platform/SystemClock.h"
#include "platform/UserDefaults.h"
#include "services/relay/IdentityError.h"
#include "services/http/BoundedExchange.h"
#include "services/relay/SendingIdentityStore.h"
#include "support/mime/RecipientListSplitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace pelmar {

namespace {

QJsonArray addressArray(const QString &text)
{
    QJsonArray array;
    for (const QString &recipient : RecipientListSplitter::splitForSending(text))
        array.append(recipient);
    return array;
}

// The identifier goes into a header and into user-defaults keys: only visible ASCII,
// and never empty, or unrelated messages would share one idempotency key.
bool isUsableDeliveryID(const QString &deliveryID)
{
    if (deliveryID.isEmpty())
        return false;
    for (const QChar c : deliveryID) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

bool isUsableHeaderValue(const QString &value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

} // namespace

ResendIdentityService::ResendIdentityService(QNetworkAccessManager &network, SendingIdentityStore &identities,
                                             Options options)
    : m_network(network),
      m_identities(identities),
      m_baseUrl(options.baseUrl),
      m_clock(options.clock ? *options.clock : static_cast<Clock &>(SystemClock::shared())),
      m_defaults(options.defaults ? *options.defaults : UserDefaults::standard())
{
}

QByteArray ResendIdentityService::payload(const OutgoingMessage &message, const SendingIdentity &identity)
{
    QJsonObject body{
        {QStringLiteral("from"), identity.email},
        {QStringLiteral("to"), addressArray(message.to)},
        {QStringLiteral("subject"), message.subject},
        {QStringLiteral("text"), message.body},
        {QStringLiteral("reply_to"), identity.email},
    };
    if (!message.cc.isEmpty())
        body.insert(QStringLiteral("cc"), addressArray(message.cc));
    if (!message.bcc.isEmpty())
        body.insert(QStringLiteral("bcc"), addressArray(message.bcc));
    if (message.bodyHTML)
        body.insert(QStringLiteral("html"), *message.bodyHTML);
    if (message.inReplyTo && !RecipientListSplitter::containsLineBreak(*message.inReplyTo)) {
        body.insert(QStringLiteral("headers"), QJsonObject{{QStringLiteral("In-Reply-To"), *message.inReplyTo},
                                                           {QStringLiteral("References"), *message.inReplyTo}});
    }
    QJsonArray attachments;
    for (const MailAttachment &attachment : message.attachments) {
        QJsonObject object{
            {QStringLiteral("filename"), attachment.fileName},
            {QStringLiteral("content"), QString::fromLatin1(attachment.data.toBase64())},
            {QStringLiteral("content_type"), attachment.mimeType},
        };
        if (attachment.contentID)
            object.insert(QStringLiteral("content_id"), *attachment.contentID);
        attachments.append(object);
    }
    body.insert(QStringLiteral("attachments"), attachments);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<void> ResendIdentityService::send(OutgoingMessage message, MailAccount account, StopToken stop)
{
    // 1. The saved identity of this sender for this account, and the delivery identifier.
    std::optional<SendingIdentity> identity;
    if (message.senderIdentity) {
        const QString sender = message.senderIdentity->toLower();
        for (const SendingIdentity &candidate : m_identities.all()) {
            if (candidate.email.toLower() == sender && candidate.accountID == account.id) {
                identity = candidate;
                break;
            }
        }
    }
    if (!identity || !message.deliveryID || !isUsableDeliveryID(*message.deliveryID))
        throw IdentityError::wrongAccount();
    const QString deliveryID = *message.deliveryID;
    const QString acceptedKey = acceptedMarkerPrefix + deliveryID;
    const QString attemptKey = attemptMarkerPrefix + deliveryID;

    // 2. Accepted before: delivered, nothing to send.
    if (m_defaults.string(acceptedKey))
        co_return;
    // 3. An attempt whose outcome the relay can no longer settle is not repeated.
    const std::optional<double> firstAttempt = m_defaults.doubleValue(attemptKey);
    if (firstAttempt
        && m_clock.now().secondsSince(Date::fromSecondsSinceReferenceDate(*firstAttempt)) > retryWindowSeconds)
        throw IdentityError::expiredRetry();

    // 4. to 6. The key, the request and its body; nothing is marked if any of them fails.
    QCoro::Task<QString> reading = m_identities.key(*identity);
    const QString key = co_await reading;
    if (!isUsableHeaderValue(key))
        throw IdentityError::missingKey();
    RemoteBaseUrl::require(m_baseUrl);
    QString base = m_baseUrl.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QNetworkRequest request(QUrl(base + QStringLiteral("/emails")));
    request.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));
    // The key must never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Idempotency-Key"), (idempotencyKeyPrefix + deliveryID).toLatin1());
    const QByteArray body = payload(message, *identity);

    // 7. The first attempt's time, kept across every retry.
    if (!m_defaults.doubleValue(attemptKey))
        m_defaults.setDouble(attemptKey, m_clock.now().secondsSinceReferenceDate);

    // 8. to 10. Left re-sendable by the network layer: the relay keeps the idempotency key
    // above, so a repeat after a lost answer is recognised and not delivered twice.
    QCoro::Task<http::Answer> exchanging =
        http::exchange(m_network, request, QByteArrayLiteral("POST"), body, maxAnswerBytes, std::move(stop));
    const http::Answer answer = co_await exchanging;
    if (!answer.status)
        throw IdentityError::rejected(0);
    const int status = *answer.status;
    if (status < 200 || status > 299)
        throw IdentityError::rejected(status);
    const QJsonValue parsed = json::parseDocument(answer.body);
    const QJsonValue id = parsed.isObject() ? parsed.toObject().value(QStringLiteral("id")) : QJsonValue();
    if (!id.isString())
        throw IdentityError::rejected(status);
    m_defaults.setString(acceptedKey, id.toString());
}

} // namespace pelmar
