// A stand-in for the Pelmar account service over TLS (its CA trusted through tls()): it keeps
// users and the session tokens it issued, and can expire a token, hold or drop answers.
#pragma once

#include "common/FakeHttpServer.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <functional>
#include <optional>

namespace pelmar::test {

class FakeAccountService
{
public:
    FakeAccountService()
    {
        server.setHandler([this](const RecordedRequest &request) { return answer(request); });
    }

    // The base address the client is given, with a trailing slash.
    QUrl baseUrl() const { return QUrl(server.baseUrl() + QStringLiteral("/")); }
    QSslConfiguration tls() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(server.caCertificates());
        return configuration;
    }

    void addUser(const QString &email, const QString &password) { users.insert(email, password); }
    // The token no longer opens a session: the next exchange with it alone is refused (401).
    void expire(const QString &token) { tokens.remove(token); }
    // Issues a token for `email` as if it had signed in before.
    QString issueToken(const QString &email)
    {
        const QString token = QStringLiteral("session-%1").arg(++issuedCount);
        tokens.insert(token, email);
        return token;
    }
    QList<RecordedRequest> sessionRequests() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requests()) {
            if (request.path == QLatin1String("/api/session"))
                found.append(request);
        }
        return found;
    }

    FakeHttpServer server{FakeHttpServer::Transport::tls};
    QHash<QString, QString> users;  // e-mail -> password
    QHash<QString, QString> tokens; // token -> e-mail
    int issuedCount = 0;
    // A token alone is answered with a fresh token instead of {} (the held one stays valid).
    bool rotateOnTokenExchange = false;
    // Session answers wait for server.releaseHeld().
    bool holdSessions = false;
    // Answers owner requests before the built-in ones when it gives an answer (a scripted
    // delegation service); `signedIn` says whether the request carried a valid session.
    std::function<std::optional<FakeHttpResponse>(const RecordedRequest &, bool signedIn)> owner;

private:
    static QJsonObject bodyOf(const RecordedRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    std::optional<QString> bearer(const RecordedRequest &request) const
    {
        const QByteArray header = request.header(QByteArrayLiteral("Authorization"));
        if (!header.startsWith("Bearer "))
            return std::nullopt;
        return QString::fromUtf8(header.mid(7));
    }

    FakeHttpResponse answer(const RecordedRequest &request)
    {
        FakeHttpResponse response = answerWithoutHold(request);
        if (holdSessions && request.path == QLatin1String("/api/session"))
            response.hold = true;
        return response;
    }

    FakeHttpResponse answerWithoutHold(const RecordedRequest &request)
    {
        const QJsonObject body = bodyOf(request);
        const std::optional<QString> token = bearer(request);
        if (request.path == QLatin1String("/api/session") && request.method == "POST") {
            const QString email = body.value(QStringLiteral("email")).toString();
            if (token) {
                if (tokens.value(*token) != email)
                    return FakeHttpResponse::json(401, R"({"message":"Your session has expired."})");
                if (!rotateOnTokenExchange)
                    return FakeHttpResponse::json(200, "{}");
                tokens.remove(*token);
                return FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("sessionToken"),
                                                                              issueToken(email)}})
                                                       .toJson(QJsonDocument::Compact));
            }
            if (!users.contains(email) || users.value(email) != body.value(QStringLiteral("password")).toString())
                return FakeHttpResponse::json(401, R"({"message":"Invalid email or password."})");
            return FakeHttpResponse::json(
                200, QJsonDocument(QJsonObject{{QStringLiteral("sessionToken"), issueToken(email)}})
                         .toJson(QJsonDocument::Compact));
        }
        const bool signedIn = (token && tokens.contains(*token))
            || (!token && body.contains(QStringLiteral("password"))
                && users.value(body.value(QStringLiteral("email")).toString(), QStringLiteral("\n"))
                       == body.value(QStringLiteral("password")).toString());
        if (owner) {
            if (std::optional<FakeHttpResponse> scripted = owner(request, signedIn))
                return *scripted;
        }
        if (request.path == QLatin1String("/api/delegation/owner/memberships") && request.method == "GET")
            return FakeHttpResponse::json(200, R"({"memberships":[{"id":"m1","email":"admin@example.com","status":"active"}],)"
                                               R"("permissions":[{"membership_id":"m1","mailbox_id":"b1","access_level":"readOnly"}]})");
        if (!signedIn)
            return FakeHttpResponse::json(401, R"({"message":"Sign in to continue."})");
        if (request.path == QLatin1String("/api/delegation/owner/setup"))
            return FakeHttpResponse::json(200, R"({"ready":true,"securityReady":true,"message":"Ready.",)"
                                               R"("mailboxes":[{"id":"b1","email":"owner@gmail.com"}],"invitations":[]})");
        if (request.path == QLatin1String("/api/delegation/owner/invitations") && request.method == "POST")
            return FakeHttpResponse::json(200, R"({"invitationID":"i1","status":"accepted_by_email_provider",)"
                                               R"("recipient":"admin@example.com","expiresAt":"2027-01-01T00:00:00Z"})");
        if (request.path == QLatin1String("/api/delegation/owner/mailboxes"))
            return FakeHttpResponse::json(200, R"({"connected":true})");
        if (request.path == QLatin1String("/api/support"))
            return FakeHttpResponse::json(200, R"({"message":"Thanks, we received your request."})");
        return FakeHttpResponse::json(404, R"({"message":"Not found."})");
    }
};

} // namespace pelmar::test
