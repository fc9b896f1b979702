// The invited admin's client of the delegation service: one request core that frames every
// exchange (HTTPS only, 45 s, bearer token, error sentences) and the named operations on it.
#pragma once

#include "models/delegation/AdminMessagePage.h"
#include "models/delegation/AdminServiceError.h"
#include "models/delegation/AdminSession.h"
#include "models/delegation/AdminWorkspace.h"
#include "models/delegation/AdminWorkspaceChoice.h"
#include "platform/JsonCodec.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pelmar {

class Clock;
class Configuration;

// A value: copies share one network manager of their own (no cache, cookies in memory,
// nothing shared with the rest of the program). It keeps no state between calls, so
// several requests may run at once. Every operation copies what it needs before its first
// wait, so the object it was called on may go away while a request runs.
class AdminMailService
{
public:
    static constexpr std::chrono::seconds requestTimeout{45};
    // What one answer may bring: an attachment of 10,000,000 bytes in base64 with its JSON
    // frame fits under the larger bound; every other answer is far below the smaller.
    static constexpr qint64 maxAnswerBytes = 4 * 1024 * 1024;
    static constexpr qint64 maxAttachmentAnswerBytes = 14 * 1024 * 1024;
    static constexpr qint64 maxAttachmentBytes = 10'000'000;
    static constexpr int maxRedirects = 5;

    struct QueryItem
    {
        QString name;
        std::optional<QString> value;
    };
    using Body = QMap<QString, QString>;

    // For tests: the clock that times the 45 s and a TLS configuration that trusts a
    // local CA. Without them, the system clock and the system's trust store. The clock
    // must outlive every request, detached logouts included.
    struct Transport
    {
        Clock *clock = nullptr;
        std::optional<QSslConfiguration> tls;
    };

    // The address this build was given (see configuredBaseURL).
    AdminMailService();
    // No address, or one that is empty or unparsable, leaves the service unconfigured:
    // every call then fails without sending anything.
    explicit AdminMailService(std::optional<QUrl> baseURL);
    AdminMailService(std::optional<QUrl> baseURL, Transport transport);

    // The build value "PelmarAdminAPIBaseURL" when it parses as a URL; none otherwise.
    static std::optional<QUrl> configuredBaseURL(const Configuration &configuration);

    const std::optional<QUrl> &baseURL() const { return m_baseURL; }

    // "mailboxes/<id>/<rest>" with the id percent-encoded as one path segment.
    static QString mailboxPath(const QString &mailboxID, const QString &rest);
    // The request address: "/api/delegation/" + `path` (already encoded) at the base's root,
    // the base's query first, then `query` with every reserved character encoded ("+" as
    // %2B). Throws AdminServiceError (status 0) for a missing or insecure base.
    QUrl requestURL(const QString &path, const QList<QueryItem> &query) const;

    // One exchange, its 2xx answer read into T (T::fromJson of a JSON object). Throws
    // AdminServiceError (refused base, status outside 200-299), OAuthTransportError (no
    // answer, 45 s passed, TLS refused), http::AnswerTooLargeError and json::DecodeError.
    template <class T>
    QCoro::Task<T> request(QString path, QByteArray method, std::optional<QString> token, std::optional<Body> body,
                           QList<QueryItem> query) const;

    QCoro::Task<QList<AdminWorkspaceChoice>> workspaces(QString email, QString password) const;
    QCoro::Task<AdminSession> login(QString email, QString password, QString membershipID) const;
    QCoro::Task<AdminWorkspace> workspace(QString token) const;
    // Refused with "Operation was not confirmed." unless the service answers "completed": true.
    QCoro::Task<void> act(QString token, QString mailboxID, Body body) const;
    QCoro::Task<QByteArray> attachment(QString token, QString mailboxID, QString messageID,
                                       QString attachmentID) const;
    // Never fails: the outcome is not looked at.
    QCoro::Task<void> logout(QString token) const;

    // The attachment answer's bytes: "size" over the limit, "data" that is not base64url
    // (with or without its "=") or that decodes past the limit throw AdminServiceError.
    static QByteArray decodeAttachment(qint64 declaredSize, const QString &data);

    // Reads a JSON object answer into T.
    template <class T>
    static T decodeAnswer(const QByteArray &body)
    {
        const QJsonValue value = json::parseDocument(body);
        if (!value.isObject())
            json::throwTypeMismatch(QString(), "an object", value);
        return T::fromJson(json::ObjectReader(value.toObject()));
    }

private:
    struct Shared;

    // The core of every call: the 2xx body, or the failures listed at request().
    QCoro::Task<QByteArray> send(QString path, QByteArray method, std::optional<QString> token,
                                 std::optional<Body> body, QList<QueryItem> query, qint64 answerBound) const;

    std::optional<QUrl> m_baseURL;
    std::shared_ptr<Shared> m_shared;
};

template <class T>
QCoro::Task<T> AdminMailService::request(QString path, QByteArray method, std::optional<QString> token,
                                         std::optional<Body> body, QList<QueryItem> query) const
{
    QCoro::Task<QByteArray> sending =
        send(std::move(path), std::move(method), std::move(token), std::move(body), std::move(query), maxAnswerBytes);
    const QByteArray answer = co_await sending;
    co_return decodeAnswer<T>(answer);
}

} // namespace pelmar
