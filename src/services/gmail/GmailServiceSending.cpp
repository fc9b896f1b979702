// Gmail sending: the thread check and send of a message from the account, and the copy of
// a relay-delivered message filed once per delivery in the account's Sent mailbox.
#include "services/gmail/GmailService.h"

#include "platform/UserDefaults.h"
#include "services/gmail/GmailMissingResourceError.h"
#include "support/mime/MIMEBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace pelmar {

namespace {

const QString sentCopyMarkerPrefix = QStringLiteral("resend-sent-copy-");
const QString sentCopyPath = QStringLiteral("messages/import?neverMarkSpam=true&processForCalendar=false");

// Gmail takes a whole message as base64 in the URL-safe alphabet without "=" padding.
QString rawMessage(const QByteArray &messageBytes)
{
    return QString::fromLatin1(
        messageBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Only ASCII letters and digits stay as they are.
QString alphanumericEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, {}, QByteArrayLiteral("-._~")));
}

} // namespace

QCoro::Task<DeliveryReport> GmailService::send(OutgoingMessage message, MailAccount from, StopToken stop)
{
    QCoro::Task<OAuthToken> obtaining = storedValidToken(from.id, stop);
    const OAuthToken token = co_await obtaining;

    // A reply joins its conversation only while that still exists: Gmail refuses a send
    // into a deleted thread, and the message matters more than the threading.
    std::optional<QString> threadId;
    // An id of dots alone names no conversation and, resolved as a path, would address the
    // mailbox itself; such a message goes out unthreaded like one whose thread vanished.
    const bool namesAThread =
        message.threadID && message.threadID->count(QLatin1Char('.')) != message.threadID->size();
    if (namesAThread) {
        bool conversationExists = true;
        try {
            QCoro::Task<QByteArray> checking =
                request(QStringLiteral("threads/") + alphanumericEncoded(*message.threadID)
                            + QStringLiteral("?format=minimal&fields=id"),
                        QByteArrayLiteral("GET"), std::nullopt, token, from.id, 0, 0, false, stop);
            co_await checking;
        } catch (const GmailMissingResourceError &) {
            conversationExists = false;
        }
        if (conversationExists)
            threadId = message.threadID;
    }

    // Gmail delivers to the Bcc header's addresses and strips it from what others see.
    const QByteArray messageBytes =
        MIMEBuilder::mimeMessageData(from.email, message, MIMEBuilder::BccHeader::Include);
    const QByteArray body = gmailwire::encodeBody(gmailwire::SendPayload{rawMessage(messageBytes), threadId});
    QCoro::Task<QByteArray> sending = request(QStringLiteral("messages/send"), QByteArrayLiteral("POST"), body, token,
                                              from.id, 0, 0, false, std::move(stop));
    co_await sending;
    co_return DeliveryReport{};
}

QCoro::Task<void> GmailService::saveSentCopy(OutgoingMessage message, MailAccount account, StopToken stop)
{
    if (!message.senderIdentity)
        co_return;
    // A retried send keeps its delivery identifier; the relay answers such a retry without
    // sending again, and this marker keeps the copy single as well.
    const QString markerKey = sentCopyMarkerPrefix + message.deliveryID.value_or(QString());
    if (m_defaults.boolean(markerKey).value_or(false))
        co_return;

    QCoro::Task<OAuthToken> obtaining = storedValidToken(account.id, stop);
    const OAuthToken token = co_await obtaining;

    // The copy shows the sending identity as its sender, as its recipients saw it.
    const QByteArray messageBytes =
        MIMEBuilder::mimeMessageData(*message.senderIdentity, message, MIMEBuilder::BccHeader::Include);
    const QJsonObject copy{{QStringLiteral("raw"), rawMessage(messageBytes)},
                           {QStringLiteral("labelIds"), QJsonArray{QStringLiteral("SENT")}}};
    const QByteArray body = QJsonDocument(copy).toJson(QJsonDocument::Compact);
    QCoro::Task<QByteArray> importing = request(sentCopyPath, QByteArrayLiteral("POST"), body, token, account.id, 0,
                                                0, false, std::move(stop));
    co_await importing;

    // Written only now: a copy that failed is tried again by the next call.
    m_defaults.setBoolean(markerKey, true);
}

} // namespace pelmar
