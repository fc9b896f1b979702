// A local Microsoft Graph and identity platform for tests: Graph's JSON shapes for the
// profile, message pages, attachments and errors, a bearer check, scripted faults and a
// token endpoint that grants, refuses or holds refreshes.
#pragma once

#include "common/FakeHttpServer.h"
#include "services/graph/GraphWireTypes.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <memory>

namespace pelmar::test {

// Answers the HTTP requests of a Graph client under test from state held in the process. One
// handler decides in a fixed order: the token path, then scripted faults, then the bearer check
// against the accepted tokens, and last the test's own handler or the built-in answers. A granted
// refresh puts its token into the same set that the bearer check reads, so a client can go on with
// it at once. Tests set up tokens and faults first, run the client, and then read back what
// arrived, split by the token path.
class FakeGraphServer
{
public:
    static inline const QString tokenPath = QStringLiteral("/common/oauth2/v2.0/token");
    static inline const QString apiPrefix = QStringLiteral("/v1.0/");

    FakeGraphServer() : m_http(std::make_unique<FakeHttpServer>())
    {
        // The handler keeps `this`, so the object has to stay where it was built for as long as
        // requests can arrive.
        m_http->setHandler([this](const RecordedRequest &request) { return handle(request); });
    }

    QString baseUrl() const { return m_http->baseUrl(); }
    // The identity platform's base as MicrosoftOAuthService takes it (with its closing "/").
    QString identityBase() const { return m_http->baseUrl() + QStringLiteral("/"); }
    FakeHttpServer &http() { return *m_http; }

    // ---- Authorisation ------------------------------------------------------------------

    void acceptAccessToken(const QString &token) { m_accepted.insert(token); }
    // Later requests with this token get a 401, which lets a test end a token on the server's side
    // while the client still holds it.
    void revokeAccessToken(const QString &token) { m_accepted.remove(token); }
    // A refresh grant answers "refreshed-N" (accepted, 3600 s), or 400 invalid_grant.
    bool refuseRefresh = false;
    // Refresh answers wait for http().releaseHeld().
    bool holdRefresh = false;
    // Refused refreshes count too, since the counter goes up before the outcome is chosen.
    int refreshCount() const { return m_refreshCount; }

    // ---- Answers ------------------------------------------------------------------------

    // Authorised API requests go to this handler (default: an empty message page for
    // reads, 202 with nothing for sendMail, 204 for DELETE, 200 with "{}" otherwise).
    std::function<FakeHttpResponse(const RecordedRequest &)> api;

    // The next `times` API requests whose path after "/v1.0/" starts with `prefix` get
    // `response` before any bearer check.
    void failNext(const QString &prefix, FakeHttpResponse response, int times = 1)
    {
        // Faults are searched in the order they were added, so of two with overlapping prefixes
        // the earlier one is used up first.
        m_faults.push_back({prefix, std::move(response), times});
    }

    static FakeHttpResponse graphError(int status, const QString &message, const QString &code = "ErrorCode")
    {
        const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
        return FakeHttpResponse::json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson());
    }
    static FakeHttpResponse json(const QJsonObject &object)
    {
        return FakeHttpResponse::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    static FakeHttpResponse page(const QList<graphwire::GraphMessage> &messages,
                                 std::optional<QString> nextLink = std::nullopt)
    {
        return json(graphwire::GraphMessagePage{messages, std::move(nextLink)}.toJson());
    }

    // ---- What arrived -------------------------------------------------------------------

    QList<RecordedRequest> apiRequests() const
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &request : m_http->requests()) {
            // Whatever is not for the token path counts as an API request, including requests
            // answered by a fault or with a 401.
            if (request.path != tokenPath)
                result.append(request);
        }
        return result;
    }
    QList<RecordedRequest> tokenRequests() const
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &request : m_http->requests()) {
            if (request.path == tokenPath)
                result.append(request);
        }
        return result;
    }
    static QByteArray bearer(const RecordedRequest &request)
    {
        const QByteArray value = request.header("Authorization");
        // "Bearer " is 7 characters with its space and must match in case; a missing header or
        // another scheme gives an empty array.
        return value.startsWith("Bearer ") ? value.mid(7) : QByteArray();
    }

private:
    struct Fault
    {
        QString prefix;
        FakeHttpResponse response;
        int times;
    };

    FakeHttpResponse handle(const RecordedRequest &request)
    {
        if (request.path == tokenPath)
            return refresh(request);
        // A path outside "/v1.0/" becomes empty, so it matches no fault prefix that has text, but
        // it still has to pass the bearer check.
        const QString relative = request.path.startsWith(apiPrefix) ? request.path.mid(apiPrefix.size()) : QString();
        for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
            if (relative.startsWith(it->prefix)) {
                // The answer is copied before the fault may be erased, because erasing destroys
                // the element behind `it`. With `times` at 2, the first match leaves 1 and the
                // second reaches 0 and removes the fault. Returning at once keeps the loop from
                // using the iterator that erase made invalid.
                FakeHttpResponse response = it->response;
                if (--it->times == 0)
                    m_faults.erase(it);
                return response;
            }
        }
        if (!m_accepted.contains(QString::fromUtf8(bearer(request))))
            return graphError(401, QStringLiteral("Access token has expired or is not yet valid."),
                              QStringLiteral("InvalidAuthenticationToken"));
        if (api)
            return api(request);
        // Tested before the method, because a POST would otherwise fall through to the 200 with
        // "{}" at the end.
        if (relative == QStringLiteral("me/sendMail"))
            return FakeHttpResponse::text(202, {});
        if (request.method == "DELETE")
            return FakeHttpResponse::text(204, {});
        if (request.method == "GET")
            return FakeHttpResponse::json(200, R"({"value":[]})");
        return FakeHttpResponse::json(200, "{}");
    }

    FakeHttpResponse refresh(const RecordedRequest &)
    {
        ++m_refreshCount;
        FakeHttpResponse response;
        if (refuseRefresh) {
            response = FakeHttpResponse::json(
                400, R"({"error":"invalid_grant","error_description":"AADSTS70000: The refresh token has expired."})");
        } else {
            // The number comes from the count of all refreshes, so after one refusal the next
            // grant is "refreshed-2".
            const QString token = QStringLiteral("refreshed-%1").arg(m_refreshCount);
            // Tokens granted earlier stay accepted until a test revokes them.
            m_accepted.insert(token);
            response = FakeHttpResponse::json(
                200, QJsonDocument(QJsonObject{{QStringLiteral("access_token"), token},
                                               {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                               {QStringLiteral("expires_in"), 3600},
                                               {QStringLiteral("refresh_token"), QStringLiteral("rotated")}})
                         .toJson(QJsonDocument::Compact));
        }
        // Set after both branches, so refusals are held as well as grants. The count has already
        // changed, and a granted token is already accepted, while the answer waits.
        response.hold = holdRefresh;
        return response;
    }

    std::unique_ptr<FakeHttpServer> m_http;
    QSet<QString> m_accepted;
    std::deque<Fault> m_faults;
    int m_refreshCount = 0;
};

} // namespace pelmar::test
