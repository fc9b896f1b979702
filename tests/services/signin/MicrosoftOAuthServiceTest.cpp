// End-to-end tests of Microsoft 365 sign-in: a fake browser performs the redirect over the real
// loopback socket and a local fake identity platform answers under the tenant's paths.
#include "services/signin/MicrosoftOAuthService.h"

#include "OAuthFakeBrowser.h"
#include "common/FakeHttpServer.h"
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "platform/JsonCodec.h"
#include "services/signin/MicrosoftOAuthError.h"
#include "support/signin/PKCE.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using pelmar::test::FakeHttpResponse;
using pelmar::test::FakeHttpServer;
using pelmar::test::OAuthFakeBrowser;

namespace {

// The order matters, because the tests compare this text with the authorization query as it stands
// and with token request bodies in which each space is written as %20.
const QString sevenScopes = "openid profile email offline_access User.Read Mail.ReadWrite Mail.Send";

// Runs a task that is expected to throw E and returns a copy of that error. Any other outcome is
// recorded as a test failure and gives an empty optional, so callers use ASSERT_TRUE before
// reading the error. A value returned by the task is dropped.
template <class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        pelmar::test::waitFor(std::move(task), 20s);
    } catch (const E &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "another error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so queued answers, recorded requests, clock
// changes and edits to environment do not carry over. Within one test they do, which is why loops
// over cases may have to reset them.
class MicrosoftOAuthServiceTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    QNetworkAccessManager network;
    // The clock stands still until a test advances it, so expiry times can be compared exactly and
    // time limits pass without real waiting.
    FakeClock clock{Date::fromSecondsSinceReferenceDate(7.0e8)};
    OAuthFakeBrowser browser;
    // Only the client ID is set. With no tenant configured, the service uses the paths under
    // /common.
    Configuration::Table environment{{"MICROSOFT_OAUTH_CLIENT_ID", "00000000-aaaa-bbbb-cccc-123456789abc"}};

    MicrosoftOAuthService service()
    {
        // The configuration is built from environment at this moment, so a test has to change the
        // table before it calls service(). The base address is the local fake server, which
        // receives the token requests.
        return MicrosoftOAuthService(network, browser.opener(), clock, Configuration(environment, {}),
                                     server.baseUrl() + "/");
    }

    void answer(FakeHttpResponse response, const QString &tenant = "common")
    {
        // The tenant is part of the path the answer is queued for, so a test with a configured
        // tenant has to name it here too. Answers must be queued before the request is made.
        server.enqueue("POST", "/" + tenant + "/oauth2/v2.0/token", std::move(response));
    }

    OAuthToken refreshable(QString scope = "Mail.Read")
    {
        // The token's expiry is the present moment on the fake clock, and it holds a refresh
        // token, so refresh() has what it needs. Tests about a missing refresh token remove it
        // themselves.
        return OAuthToken{"old-access", QStringLiteral("refresh-1"), clock.now(), std::move(scope)};
    }

    // The port comes from the redirect URL the browser was given, so it is still known after the
    // listener has closed and can be probed then.
    quint16 listenerPort() const { return quint16(browser.redirectURL().port()); }
};

} // namespace

TEST_F(MicrosoftOAuthServiceTest, SignInEndToEndOnTheCommonTenant)
{
    answer(FakeHttpResponse::json(
        200, R"({"token_type":"Bearer","scope":"Mail.ReadWrite Mail.Send","expires_in":4277,"access_token":"eyJ0","refresh_token":"0.AXo"})"));
    // Nothing advances the clock during the sign-in, so the expiry must be exactly this time plus
    // expires_in: 700,000,000 + 4277 = 700,004,277 seconds.
    const Date started = clock.now();
    auto microsoft = service();
    const OAuthToken token = pelmar::test::waitFor(microsoft.signIn(QStringLiteral("user@contoso.com")), 20s);

    // Must be an ASSERT, because the next line takes the first element, which an empty list does
    // not have.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened.first().adjusted(QUrl::RemoveQuery), server.url("/common/oauth2/v2.0/authorize"));
    const quint16 port = listenerPort();
    const QString redirect = QStringLiteral("http://localhost:%1/").arg(port);
    const QUrlQuery query = browser.lastQuery();
    // The comparison covers the order of the items as well as their values. The state and the
    // challenge are not known in advance, so they are copied from the query itself; here only
    // their place is checked, and the checks below look at their content.
    const QList<std::pair<QString, QString>> expected{
        {"client_id", "00000000-aaaa-bbbb-cccc-123456789abc"},
        {"redirect_uri", redirect},
        {"response_type", "code"},
        {"response_mode", "query"},
        {"scope", sevenScopes},
        {"state", query.queryItemValue("state")},
        {"code_challenge", query.queryItemValue("code_challenge")},
        {"code_challenge_method", "S256"},
        {"prompt", "select_account"},
        {"login_hint", "user@contoso.com"},
    };
    EXPECT_EQ(browser.lastItems(), expected);
    EXPECT_EQ(query.queryItemValue("state").size(), 36);

    EXPECT_TRUE(browser.waitForCallbackResponse().startsWith("HTTP/1.1 200 OK\r\n"));
    // The listener must be gone once the sign-in has finished, even though the service object
    // still exists.
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(port));

    ASSERT_EQ(server.requestCount(), 1);
    const test::RecordedRequest exchange = server.requests().first();
    EXPECT_EQ(exchange.path, "/common/oauth2/v2.0/token");
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    const QByteArray body = exchange.body;
    // The 14 is the length of "code_verifier=", so v points at the first character of the value,
    // which runs up to the next ampersand.
    const qsizetype v = body.indexOf("code_verifier=") + 14;
    const QString verifier = QString::fromUtf8(body.mid(v, body.indexOf('&', v) - v));
    // Ties the two halves of the sign-in together: hashing the verifier sent to the token endpoint
    // must give the challenge that was sent through the browser earlier.
    EXPECT_EQ(PKCE::challenge(verifier), query.queryItemValue("code_challenge"));
    // The fields come in alphabetical order and the spaces in the scope are written as %20, not as
    // plus signs. The redirect URI must be the same one, port included, that the authorization
    // request carried.
    EXPECT_EQ(body, "client_id=00000000-aaaa-bbbb-cccc-123456789abc&code=test-code&code_verifier=" + verifier.toUtf8()
                        + "&grant_type=authorization_code&redirect_uri=http%3A%2F%2Flocalhost%3A"
                        + QByteArray::number(port)
                        + "%2F&scope=openid%20profile%20email%20offline_access%20User.Read%20Mail.ReadWrite%20Mail.Send");
    EXPECT_FALSE(body.contains("client_secret"));

    EXPECT_EQ(token.accessToken, "eyJ0");
    EXPECT_EQ(token.refreshToken, "0.AXo");
    EXPECT_EQ(token.expiresAt, started.addingSeconds(4277));
    EXPECT_EQ(token.scope, "Mail.ReadWrite Mail.Send");
}

TEST_F(MicrosoftOAuthServiceTest, ConfiguredTenantReplacesCommonEverywhere)
{
    environment["MICROSOFT_OAUTH_TENANT"] = "contoso.onmicrosoft.com";
    // Two answers are queued because the test makes two token requests, one for the sign-in and
    // one for the refresh.
    answer(FakeHttpResponse::json(200, R"({"access_token":"a","expires_in":60})"), "contoso.onmicrosoft.com");
    answer(FakeHttpResponse::json(200, R"({"access_token":"b","expires_in":60})"), "contoso.onmicrosoft.com");
    auto microsoft = service();
    const OAuthToken token = pelmar::test::waitFor(microsoft.signIn(QString()), 20s);
    // The answer names no scope, and after a sign-in there is no earlier token to take one from,
    // so the scope stays empty. A refresh in the same situation keeps the old scope.
    EXPECT_EQ(token.scope, "");
    // An empty login hint is left out and not sent as an empty item: the ten items of a full
    // request less login_hint make nine.
    EXPECT_EQ(browser.lastItems().size(), 9);
    EXPECT_EQ(browser.opened.first().path(), "/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
    pelmar::test::waitFor(microsoft.refresh(refreshable()), 20s);
    ASSERT_EQ(server.requestCount(), 2);
    for (const auto &request : server.requests())
        EXPECT_EQ(request.path, "/contoso.onmicrosoft.com/oauth2/v2.0/token");
}

TEST_F(MicrosoftOAuthServiceTest, CallbackChecksInOrder)
{
    struct Case {
        const char *name;
        // The query is a function of the state because the state is made during the sign-in and is
        // first seen in the authorization URL.
        std::function<QString(const QString &state)> query;
        MicrosoftOAuthError::Kind kind;
        QString message;
    };
    const QString invalid = "Microsoft returned an invalid sign-in response.";
    const QString mismatch = "The Microsoft sign-in response could not be verified.";
    // An error in the callback is reported even when the state is wrong, and its description is
    // preferred to its code. A callback with no query lacks both state and code but gives
    // stateMismatch, so the state is checked before a missing code. An empty code counts as none,
    // and a repeated one is refused although the state is right.
    const Case cases[] = {
        {"error with description, wrong state",
         [](const QString &) { return QString("error=access_denied&error_description=The%20user%20declined.&state=X"); },
         MicrosoftOAuthError::Kind::server, "Microsoft sign-in failed: The user declined."},
        {"error alone", [](const QString &s) { return "error=consent_required&state=" + s; },
         MicrosoftOAuthError::Kind::server, "Microsoft sign-in failed: consent_required"},
        {"repeated code", [](const QString &s) { return "code=a&code=b&state=" + s; },
         MicrosoftOAuthError::Kind::invalidCallback, invalid},
        {"no query", [](const QString &) { return QString(); }, MicrosoftOAuthError::Kind::stateMismatch, mismatch},
        {"wrong state", [](const QString &) { return QString("code=c&state=nope"); },
         MicrosoftOAuthError::Kind::stateMismatch, mismatch},
        {"no code", [](const QString &s) { return "state=" + s + "&session_state=x"; },
         MicrosoftOAuthError::Kind::invalidCallback, invalid},
        {"empty code", [](const QString &s) { return "code=&state=" + s; }, MicrosoftOAuthError::Kind::invalidCallback,
         invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The redirect is replaced for each case and reads c by reference, which holds because the
        // sign-in ends within the same round. The string returned becomes the query of the
        // callback.
        browser.redirect = [&](const QUrlQuery &authorization) -> std::optional<QString> {
            return c.query(authorization.queryItemValue("state"));
        };
        auto microsoft = service();
        const auto error = failureOf<MicrosoftOAuthError>(microsoft.signIn());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->message(), c.message);
        // Every one of these callbacks must be refused before a token request is made, so no code
        // from them reaches the server.
        EXPECT_EQ(server.requestCount(), 0);
        EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
    }
}

TEST_F(MicrosoftOAuthServiceTest, NotConfiguredStartsNothing)
{
    const QString sentence = "Microsoft 365 is not configured yet. Add MICROSOFT_OAUTH_CLIENT_ID from the Pelmar "
                             "Microsoft Entra app registration, then rebuild Pelmar.";
    // A missing client ID, an empty one and the placeholder text YOUR_CLIENT_ID all count as not
    // configured.
    for (const Configuration::Table &table :
         {Configuration::Table{}, Configuration::Table{{"MICROSOFT_OAUTH_CLIENT_ID", ""}},
          Configuration::Table{{"MICROSOFT_OAUTH_CLIENT_ID", "YOUR_CLIENT_ID"}}}) {
        environment = table;
        auto microsoft = service();
        const auto signInError = failureOf<MicrosoftOAuthError>(microsoft.signIn());
        ASSERT_TRUE(signInError);
        EXPECT_EQ(signInError->kind(), MicrosoftOAuthError::Kind::notConfigured);
        EXPECT_EQ(signInError->message(), sentence);
        // The token passed in does have a refresh token, so the error can only come from the
        // configuration.
        const auto refreshError = failureOf<MicrosoftOAuthError>(microsoft.refresh(refreshable()));
        ASSERT_TRUE(refreshError);
        EXPECT_EQ(refreshError->kind(), MicrosoftOAuthError::Kind::notConfigured);
    }
    // Checked once after all three tables: neither signing in nor refreshing may open the browser
    // or send a request.
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MicrosoftOAuthServiceTest, TenantThatGivesNoAddressFailsCleanly)
{
    // The spaces and slashes keep this value from being a single path segment. It has to be
    // refused as a whole, and not tidied into some other address.
    environment["MICROSOFT_OAUTH_TENANT"] = "my tenant/../x";
    auto microsoft = service();
    const auto signInError = failureOf<MicrosoftOAuthError>(microsoft.signIn());
    ASSERT_TRUE(signInError);
    // Sign-in gives the same sentence as for a browser that will not open, while refresh, which
    // uses no browser, has a sentence of its own that names the tenant.
    EXPECT_EQ(signInError->message(), "Microsoft sign-in could not be opened in your browser.");
    EXPECT_TRUE(browser.opened.isEmpty());

    const auto refreshError = failureOf<MicrosoftOAuthError>(microsoft.refresh(refreshable()));
    ASSERT_TRUE(refreshError);
    EXPECT_EQ(refreshError->kind(), MicrosoftOAuthError::Kind::server);
    EXPECT_EQ(refreshError->message(),
              "Microsoft token exchange failed: the configured tenant does not give a valid address.");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MicrosoftOAuthServiceTest, EveryWayOutClosesTheListener)
{
    // The browser cannot be opened.
    browser.opens = false;
    auto microsoft = service();
    auto error = failureOf<MicrosoftOAuthError>(microsoft.signIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Microsoft sign-in could not be opened in your browser.");
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));

    // The user never comes back: cancellation.
    browser.opens = true;
    // An empty optional means that the browser opens the page but never calls back. This stays in
    // force for both the cancellation and the time limit below.
    browser.redirect = [](const QUrlQuery &) { return std::nullopt; };
    StopSource stop;
    // The stop is requested from the browser's hook, when the page has been opened and the sign-in
    // has no callback to finish with.
    browser.afterOpen = [&] { stop.requestStop(); };
    EXPECT_THROW(pelmar::test::waitFor(microsoft.signIn(std::nullopt, stop.token()), 20s), CancelledError);
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));

    // The user never comes back: the time limit.
    browser.afterOpen = [&] { clock.advance(OAuthBrowserSignIn::timeLimit); };
    // The hook moves the fake clock by exactly the time limit, so the sign-in ends without real
    // waiting. The same service object is used for the third time, so a failed sign-in must not
    // spoil the next one.
    error = failureOf<MicrosoftOAuthError>(microsoft.signIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrosoftOAuthError::Kind::server);
    EXPECT_EQ(error->message(), "Microsoft sign-in timed out. Please try again.");
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MicrosoftOAuthServiceTest, RefreshFieldsAndTokenRotation)
{
    struct Case {
        const char *name;
        QString tokenScope;
        QByteArray answer;
        QByteArray expectedBody;
        std::optional<QString> expectedRefresh;
        QString expectedScope;
    };
    // An empty stored scope asks for the full seven, and otherwise the token's own scope is sent.
    // Values in the answer replace the old ones: "rotated" takes the place of "refresh-1". When
    // the answer leaves them out, the old refresh token and scope must survive, or the next
    // refresh would have nothing to send.
    const Case cases[] = {
        {"empty scope asks for the seven, new refresh token replaces", "",
         R"({"access_token":"n","expires_in":10,"refresh_token":"rotated","scope":"granted"})",
         "client_id=00000000-aaaa-bbbb-cccc-123456789abc&grant_type=refresh_token&refresh_token=refresh-1&scope="
         "openid%20profile%20email%20offline_access%20User.Read%20Mail.ReadWrite%20Mail.Send",
         "rotated", "granted"},
        {"token's own scope, old refresh token and scope kept", "Mail.Read offline_access",
         R"({"access_token":"n","expires_in":10})",
         "client_id=00000000-aaaa-bbbb-cccc-123456789abc&grant_type=refresh_token&refresh_token=refresh-1&scope="
         "Mail.Read%20offline_access",
         "refresh-1", "Mail.Read offline_access"},
    };
    auto microsoft = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server's record is emptied for each case so that the count of 1 and the first
        // request belong to this round.
        server.clearRequests();
        answer(FakeHttpResponse::json(200, c.answer));
        const OAuthToken token = pelmar::test::waitFor(microsoft.refresh(refreshable(c.tokenScope)), 20s);
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_EQ(server.requests().first().body, c.expectedBody);
        EXPECT_EQ(token.accessToken, "n");
        EXPECT_EQ(token.refreshToken, c.expectedRefresh);
        EXPECT_EQ(token.scope, c.expectedScope);
        EXPECT_EQ(token.expiresAt, clock.now().addingSeconds(10));
    }

    OAuthToken withoutRefresh = refreshable();
    // Without a refresh token there is nothing to send, so the service must ask for the account to
    // be reconnected without contacting the server.
    withoutRefresh.refreshToken.reset();
    server.clearRequests();
    const auto error = failureOf<MicrosoftOAuthError>(microsoft.refresh(withoutRefresh));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MicrosoftOAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(error->message(), "Microsoft requires this account to be reconnected.");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MicrosoftOAuthServiceTest, FailedTokenAnswers)
{
    const QString prefix = "Microsoft token exchange failed: ";
    struct Case {
        const char *name;
        FakeHttpResponse response;
        MicrosoftOAuthError::Kind kind;
        QString message;
    };
    // Only invalid_grant asks for reconnecting. For the rest the message takes the description,
    // then the error code, then the body as text; an empty body leaves just the prefix with its
    // trailing space. The bytes C3 28 are not UTF-8, since C3 must be followed by a continuation
    // byte and 28 is not one, so a fixed text stands in.
    const Case cases[] = {
        {"invalid grant on refresh", FakeHttpResponse::json(400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})"),
         MicrosoftOAuthError::Kind::reauthenticationRequired, "Microsoft requires this account to be reconnected."},
        {"client secret mentioned, no case of its own",
         FakeHttpResponse::json(401, R"({"error":"invalid_request","error_description":"AADSTS7000218: client_secret required"})"),
         MicrosoftOAuthError::Kind::server, prefix + "AADSTS7000218: client_secret required"},
        {"error alone", FakeHttpResponse::json(400, R"({"error":"invalid_scope"})"), MicrosoftOAuthError::Kind::server,
         prefix + "invalid_scope"},
        {"empty body", FakeHttpResponse::text(503, ""), MicrosoftOAuthError::Kind::server, prefix},
        {"text body", FakeHttpResponse::text(500, "Service Unavailable"), MicrosoftOAuthError::Kind::server,
         prefix + "Service Unavailable"},
        {"body not UTF-8", FakeHttpResponse::text(500, "\xc3\x28"), MicrosoftOAuthError::Kind::server,
         prefix + "Unknown OAuth error"},
    };
    auto microsoft = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        const auto error = failureOf<MicrosoftOAuthError>(microsoft.refresh(refreshable()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->message(), c.message);
    }
    // The requests were not cleared between cases, so this looks at all six bodies.
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.body.contains("client_secret"));

    // A successful status without an access token is a decoding failure. It surfaces as
    // json::DecodeError and not as a MicrosoftOAuthError, so failureOf() with that type would
    // report it as another error.
    answer(FakeHttpResponse::json(200, R"({"expires_in":10})"));
    EXPECT_THROW(pelmar::test::waitFor(microsoft.refresh(refreshable()), 20s), json::DecodeError);
}

TEST_F(MicrosoftOAuthServiceTest, SignInAnswersInvalidGrantAsServerError)
{
    answer(FakeHttpResponse::json(400, R"({"error":"invalid_grant","error_description":"AADSTS54005: code was already redeemed."})"));
    auto microsoft = service();
    const auto error = failureOf<MicrosoftOAuthError>(microsoft.signIn());
    ASSERT_TRUE(error);
    // The same invalid_grant gives reauthenticationRequired during a refresh. During a sign-in it
    // stays a server error, and the description from the answer is shown.
    EXPECT_EQ(error->kind(), MicrosoftOAuthError::Kind::server);
    EXPECT_EQ(error->message(), "Microsoft token exchange failed: AADSTS54005: code was already redeemed.");
}
