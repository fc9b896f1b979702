// The JSON client of the Pelmar account service: one request core (address, headers, 20 s
// limit, bearer session token, status handling) over the shared exchange, and every operation.
#include "services/account/AccountService.h"

#include "models/GoogleOAuthConfiguration.h"
#include "platform/Async.h"
#include "services/account/AccountServiceError.h"
#include "services/http/BoundedExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

namespace pelmar {

namespace {

// Turns each account operation into one JSON request and its answer into a typed result or an
// error. An operation builds its body, copies the service value and awaits `post`, which checks
// the base address, adds the bearer token, sends through the redirect-following exchange and
// returns the body of a 2xx answer. The operation then decodes that body and, where the service
// must confirm an action, throws unless the confirmation is there. The browser page methods send
// nothing and only build addresses from the same base. The network manager is shared by pointer
// and must outlive every copy of the service.
const QByteArray getMethod = QByteArrayLiteral("GET");
const QByteArray postMethod = QByteArrayLiteral("POST");

// The body of a failed answer: the service's "message" text, or the fixed sentence for an
// HTML page, an empty body or anything else that is not such an object.
QString failureSentence(const QByteArray &body)
{
    // Any mismatch falls through to the fixed sentence: a body that does not parse, an array, or a
    // "message" that is a number. The empty catch is part of that path, so a bad error page cannot
    // hide the HTTP failure behind a decoding error.
    try {
        const QJsonValue document = json::parseDocument(body);
        if (document.isObject()) {
            const QJsonValue message = document.toObject().value(QStringLiteral("message"));
            if (message.isString())
                return message.toString();
        }
    } catch (const json::DecodeError &) {
    }
    return AccountServiceError::unavailableSentence;
}

// The password travels only while no token is held at all: a present token, even an
// empty one, leaves it out.
QJsonObject accountRequestBody(const PelmarCredentials &credentials)
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), credentials.email);
    if (!credentials.sessionToken)
        body.insert(QStringLiteral("password"), credentials.password);
    return body;
}

// Decoding errors pass through unchanged, whereas `exchangeSession` turns its own into
// invalidResponse.
template <class T>
T readRecord(const QByteArray &body)
{
    return json::decode<T>(body);
}

} // namespace

// Accepts any address, even an empty one; `post` checks it on each call. The members must stay
// copyable, because the operations work on a copy of the service.
AccountService::AccountService(QNetworkAccessManager &network, QUrl baseUrl, std::optional<QSslConfiguration> tls,
                               Configuration configuration)
    : m_network(&network)
    , m_baseUrl(std::move(baseUrl))
    , m_tls(std::move(tls))
    , m_configuration(std::move(configuration))
{
}

// A missing or blank setting gives an empty URL, which `requireUsableBaseUrl` reports as not
// configured. Strict parsing leaves a malformed address invalid instead of repairing it into a
// different one.
QUrl AccountService::configuredBaseUrl(const Configuration &configuration)
{
    const std::optional<QString> value = configuration.buildValue(buildSettingKey);
    if (!value || value->trimmed().isEmpty())
        return {};
    return QUrl(value->trimmed(), QUrl::StrictMode);
}

void AccountService::requireUsableBaseUrl() const
{
    // Tested first because an empty QUrl is also invalid and would otherwise be reported with the
    // sentence for an insecure address.
    if (m_baseUrl.isEmpty())
        throw AccountServiceError::server(AccountServiceError::notConfiguredSentence);
    // User information could disguise the host a request really goes to.
    if (!m_baseUrl.isValid() || m_baseUrl.scheme() != QLatin1String("https") || m_baseUrl.host().isEmpty()
        || !m_baseUrl.userInfo().isEmpty())
        throw AccountServiceError::server(AccountServiceError::insecureSentence);
}

// Appends to the base path instead of resolving against it, which would drop the last segment:
// base path "/v1" or "/v1/" with "api/session" gives "/v1/api/session". The argument must not
// start with a slash, or the result has two. A query in the base address is kept, and
// `passwordResetURL` relies on that; a fragment is dropped.
QUrl AccountService::url(const QString &path) const
{
    QUrl result = m_baseUrl;
    QString joined = m_baseUrl.path(QUrl::FullyEncoded);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    joined += path;
    // The base path was read fully encoded and tolerant mode accepts existing escapes, so a %2F in
    // it stays an escape and does not become a separator.
    result.setPath(joined, QUrl::TolerantMode);
    result.setFragment(QString());
    return result;
}

// Takes its arguments by value because the coroutine outlives the caller's expression. The body
// argument is ignored for GET. Returns the raw body of a 2xx answer and throws for any other
// status.
QCoro::Task<QByteArray> AccountService::post(QString path, std::optional<QJsonObject> body,
                                             std::optional<PelmarCredentials> credentials, QByteArray method) const
{
    // Comes before the request is built, so no token or password leaves for an unusable address.
    requireUsableBaseUrl();
    // Everything the request needs is copied now: the service value may be gone by the
    // time the answer arrives, the network manager is not.
    QNetworkAccessManager &network = *m_network;
    QNetworkRequest first(url(path));
    // Answers can carry a session token, so they are neither read from a cache nor written to one.
    first.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    first.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    first.setTransferTimeout(int(std::chrono::milliseconds(requestTimeout).count()));
    first.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    first.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    // Without a usable token the header is left out, and the account is identified only by what
    // the operation put in the body.
    if (credentials && credentials->hasUsableSessionToken())
        first.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + credentials->sessionToken->toUtf8());
    if (m_tls)
        first.setSslConfiguration(*m_tls);

    http::RedirectingCall call;
    call.url = first.url();
    call.method = method;
    // A write without a body still sends an empty JSON object, which matches the declared content
    // type.
    if (method != getMethod)
        call.body = json::encodeValue(body.value_or(QJsonObject()));
    // Every hop carries the same headers, "Content-Type" included.
    call.requestFor = [first](const QUrl &target, bool) {
        QNetworkRequest request(first);
        request.setUrl(target);
        return request;
    };
    call.maxAnswerBytes = maxAnswerBytes;
    call.deadline = requestTimeout;
    call.maxRedirects = maxRedirects;
    // A write is never repeated by the network layer on its own.
    call.resend = method == getMethod ? http::Resend::allowed : http::Resend::never;

    http::Answer answer;
    // Only an oversized answer is translated here. Other errors from the exchange reach the caller
    // as they were thrown.
    try {
        QCoro::Task<http::Answer> sending = http::exchangeFollowingRedirects(network, std::move(call));
        answer = co_await sending;
    } catch (const http::AnswerTooLargeError &) {
        throw AccountServiceError::invalidResponse();
    }
    if (!answer.status)
        throw AccountServiceError::invalidResponse();
    const int status = *answer.status;
    if (status >= 200 && status <= 299)
        co_return answer.body;
    // The status travels with the sentence: a 401 with {"message":"Sign in again"} gives that text
    // and 401, while a 503 with an HTML page gives the fixed sentence and 503.
    throw AccountServiceError::server(failureSentence(answer.body), status);
}

// ---- The session exchange -----------------------------------------------------------------

QCoro::Task<AccountSessionGrant> AccountService::exchangeSession(PelmarCredentials credentials) const
{
    QJsonObject body;
    body.insert(QStringLiteral("email"), credentials.email);
    // With a usable session token the password field is still sent, but blank;
    // `accountRequestBody` leaves the field out instead.
    body.insert(QStringLiteral("password"), credentials.hasUsableSessionToken() ? QString() : credentials.password);
    // The copy lives in this coroutine's frame, so the call does not depend on the caller keeping
    // its service value. It is declared before `sending` and therefore destroyed after it. The
    // other operations follow the same pattern.
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/session"), body, credentials, postMethod);
    const QByteArray answer = co_await sending;
    std::optional<QString> token;
    try {
        const json::ObjectReader reader(json::decode<QJsonObject>(answer));
        // A missing token is a valid answer and gives a grant without one; an undecodable answer
        // is an error.
        token = reader.optional<QString>(QLatin1StringView("sessionToken"));
    } catch (const json::DecodeError &) {
        throw AccountServiceError::invalidResponse();
    }
    // An empty token would leave nothing to authenticate with once the password is gone.
    if (token && token->isEmpty())
        token.reset();
    co_return AccountSessionGrant{token};
}

// ---- Owner delegation -------------------------------------------------------------------------

QCoro::Task<void> AccountService::connectHostedGoogle(PelmarCredentials credentials, QString email,
                                                      OAuthToken token) const
{
    static const QString reconnect = QStringLiteral("Reconnect Google before enabling hosted access.");
    // Both local conditions are checked before anything is sent, and both end in the same request
    // to reconnect.
    if (!token.refreshToken || token.refreshToken->isEmpty())
        throw AccountServiceError::server(reconnect);
    const std::optional<GoogleOAuthConfiguration> google = GoogleOAuthConfiguration::current(m_configuration);
    if (!google)
        throw AccountServiceError::server(reconnect);
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    // A refresh token is bound to the OAuth client it was issued to, so the client ID goes along
    // with it.
    body.insert(QStringLiteral("clientID"), google->clientID);
    body.insert(QStringLiteral("refreshToken"), *token.refreshToken);
    body.insert(QStringLiteral("consent"), true);
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/delegation/owner/mailboxes"), body, credentials, postMethod);
    const QByteArray answer = co_await sending;
    const json::ObjectReader reader(readRecord<QJsonObject>(answer));
    // A 2xx status alone is not taken as success: {"connected":false} throws as well.
    if (!reader.required<bool>(QLatin1StringView("connected")))
        throw AccountServiceError::server(QStringLiteral("Connection was not confirmed."));
}

QCoro::Task<AdminInvitationReceipt> AccountService::inviteAdmin(PelmarCredentials credentials,
                                                                AdminInvitationRequest invitation) const
{
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/delegation/owner/invitations"), invitation.toJson(), credentials, postMethod);
    const QByteArray answer = co_await sending;
    const auto receipt = readRecord<AdminInvitationReceipt>(answer);
    // Both conditions must hold. A 200 answer with another status text, or without an invitation
    // ID to refer to later, counts as unconfirmed.
    if (receipt.status != QLatin1String("accepted_by_email_provider") || receipt.invitationID.isEmpty())
        throw AccountServiceError::server(QStringLiteral("Email delivery was not confirmed. Retry this same invitation."));
    co_return receipt;
}

QCoro::Task<void> AccountService::revokeAdminInvitation(PelmarCredentials credentials, QString id) const
{
    QJsonObject body;
    body.insert(QStringLiteral("invitationID"), id);
    AccountService self = *this;
    // Uses the same path as `inviteAdmin`; the DELETE method is what makes it a revocation.
    QCoro::Task<QByteArray> sending = self.post(QStringLiteral("api/delegation/owner/invitations"), body,
                                                credentials, QByteArrayLiteral("DELETE"));
    const QByteArray answer = co_await sending;
    const json::ObjectReader reader(readRecord<QJsonObject>(answer));
    if (!reader.required<bool>(QLatin1StringView("revoked")))
        throw AccountServiceError::server(QStringLiteral("Revocation was not confirmed."));
}

// Covers two actions, chosen by whether `permissions` is present. A list is sent with PATCH, and
// an empty list is still a list, so it goes out as an empty array. Passing nullopt sends DELETE
// with the membership ID alone and removes the membership.
QCoro::Task<void> AccountService::changeAdmin(PelmarCredentials credentials, QString id,
                                              std::optional<QList<AdminInvitationGrant>> permissions) const
{
    QJsonObject body;
    body.insert(QStringLiteral("membershipID"), id);
    if (permissions)
        body.insert(QStringLiteral("permissions"), json::toJsonValue(*permissions));
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/delegation/owner/memberships"), body, credentials,
                  permissions ? QByteArrayLiteral("PATCH") : QByteArrayLiteral("DELETE"));
    const QByteArray answer = co_await sending;
    const json::ObjectReader reader(readRecord<QJsonObject>(answer));
    // Either flag confirms the change, and a missing one counts as false: {"updated":true} passes,
    // {} throws.
    const bool updated = reader.optional<bool>(QLatin1StringView("updated")).value_or(false);
    const bool revoked = reader.optional<bool>(QLatin1StringView("revoked")).value_or(false);
    if (!updated && !revoked)
        throw AccountServiceError::server(QStringLiteral("Admin change was not confirmed."));
}

QCoro::Task<AdminMembershipList> AccountService::adminMemberships(PelmarCredentials credentials) const
{
    AccountService self = *this;
    // A GET has no body, so the credentials reach the service only as the bearer header.
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/delegation/owner/memberships"), std::nullopt, credentials, getMethod);
    const QByteArray answer = co_await sending;
    co_return readRecord<AdminMembershipList>(answer);
}

QCoro::Task<AdminSetupStatus> AccountService::adminSetup(PelmarCredentials credentials) const
{
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/delegation/owner/setup"), QJsonObject(), credentials, postMethod);
    const QByteArray answer = co_await sending;
    co_return readRecord<AdminSetupStatus>(answer);
}

// ---- Support and referrals ----------------------------------------------------------------------

QCoro::Task<QString> AccountService::submitSupportRequest(PelmarCredentials credentials, QString category,
                                                          QString subject, QString message) const
{
    // The body holds the password only when no token exists; with a usable one, `post`
    // authenticates through the header.
    QJsonObject body = accountRequestBody(credentials);
    body.insert(QStringLiteral("category"), category);
    body.insert(QStringLiteral("subject"), subject);
    body.insert(QStringLiteral("message"), message);
    AccountService self = *this;
    QCoro::Task<QByteArray> sending = self.post(QStringLiteral("api/support"), body, credentials, postMethod);
    const QByteArray answer = co_await sending;
    const json::ObjectReader reader(readRecord<QJsonObject>(answer));
    co_return reader.required<QString>(QLatin1StringView("message"));
}

QCoro::Task<QUrl> AccountService::referralURL(PelmarCredentials credentials) const
{
    AccountService self = *this;
    QCoro::Task<QByteArray> sending =
        self.post(QStringLiteral("api/referrals"), accountRequestBody(credentials), credentials, postMethod);
    const QByteArray answer = co_await sending;
    const json::ObjectReader reader(readRecord<QJsonObject>(answer));
    const QString text = reader.required<QString>(QLatin1StringView("url"));
    // The link is shown, copied and shared: only a plain https address is passed on.
    const QUrl link(text, QUrl::StrictMode);
    // Much the same tests as for the base address, but this one came from the service, so a
    // failure is an invalid response and not a configuration error.
    if (text.isEmpty() || !link.isValid() || link.scheme() != QLatin1String("https") || link.host().isEmpty()
        || !link.userInfo().isEmpty())
        throw AccountServiceError::invalidResponse();
    co_return link;
}

// ---- Browser pages --------------------------------------------------------------------------------

QUrl AccountService::passwordResetURL(const QString &email) const
{
    // The page methods return an empty URL where `post` would throw, so callers must test for it
    // before opening a browser.
    if (m_baseUrl.isEmpty() || !m_baseUrl.isValid())
        return {};
    QUrl page = url(QStringLiteral("account/forgot-password"));
    const QString address = email.trimmed().toLower();
    if (address.isEmpty())
        return page;
    // Items are kept in their encoded form; the new value is encoded here so that "+"
    // travels as %2B and is never read back as a space.
    QStringList items;
    // Drops an "email" item already in the base query, so that only the new one remains. Names are
    // compared decoded, which also catches "%65mail=old"; the other items keep their order and
    // encoding.
    if (page.hasQuery()) {
        const QStringList parts = page.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
        for (const QString &part : parts) {
            const QString name = part.section(QLatin1Char('='), 0, 0);
            if (QUrl::fromPercentEncoding(name.toUtf8()) == QLatin1String("email"))
                continue;
            items.append(part);
        }
    }
    // For the address "A+B@x" and the base query "lang=de&email=old" the result is
    // "lang=de&email=a%2Bb%40x".
    items.append(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(address)));
    page.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    return page;
}

// Carries no account data in the address, unlike the password page.
QUrl AccountService::ownerSecurityURL() const
{
    if (m_baseUrl.isEmpty() || !m_baseUrl.isValid())
        return {};
    return url(QStringLiteral("account/security"));
}

} // namespace pelmar
