// End-to-end tests of Google sign-in: a fake browser performs the redirect over the real
// loopback socket and a local fake token endpoint answers the code exchange and refreshes.
#include "services/signin/GoogleOAuthService.h"

#include "platform/RemoteBaseUrl.h"

#include "OAuthFakeBrowser.h"
#include "common/FakeHttpServer.h"
#include "common/TestWait.h"
#include "platform/FakeClock.h"
#include "platform/JsonCodec.h"
#include "services/signin/OAuthError.h"
#include "support/signin/PKCE.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using pelmar::test::FakeHttpResponse;
using pelmar::test::FakeHttpServer;
using pelmar::test::OAuthFakeBrowser;

namespace {

// Compared with the end of the callback response only, because the headers come before it.
const QByteArray successPage =
    "<html><body><h2>Sign-in complete</h2><p>You can close this window and return to Pelmar.</p></body></html>";

// Waits for a task that should fail and returns its error of type E. Success or another exception
// is recorded as a failure and gives an empty optional; the recording does not stop the test, so
// callers follow with ASSERT_TRUE before they dereference the result.
template <class E, class T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        // Generous, because these tests go through real sockets.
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

// Returns the raw value after a prefix such as "code_verifier=", still percent-encoded, up to the
// next "&" or the end of the body. In "a=1&b=2" with the prefix "a=", from is 0 and end is 3, so 3
// - 0 - 2 = 1 character is taken: "1". A missing prefix gives an empty string.
QString between(const QByteArray &body, const QByteArray &start)
{
    const qsizetype from = body.indexOf(start);
    if (from < 0)
        return {};
    const qsizetype end = body.indexOf('&', from);
    return QString::fromUtf8(body.mid(from + start.size(), end < 0 ? -1 : end - from - start.size()));
}

// Stands in for everything outside the service. A sign-in hands its page address to the fake
// browser, which calls back on the loopback listener, and the service then posts the code to the
// fake token endpoint. A refresh uses only the last step. Answers are queued before the call that
// consumes them, and the fake clock decides both expiry times and the time limit.
class GoogleOAuthServiceTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    QNetworkAccessManager network;
    FakeClock clock{Date::fromSecondsSinceReferenceDate(7.0e8)};
    OAuthFakeBrowser browser;
    // Read each time service() is called, so a test must change it before that call.
    Configuration::Table environment{{"GOOGLE_OAUTH_CLIENT_ID", "client-1.apps.example"},
                                     {"GOOGLE_OAUTH_CLIENT_SECRET", "secret-1"}};

    // Builds a new service on the shared browser, clock and servers. The first address is only
    // opened in the browser, the second receives the token requests.
    GoogleOAuthService service()
    {
        return GoogleOAuthService(network, browser.opener(), clock, Configuration(environment, {}),
                                  {server.url("/o/oauth2/v2/auth"), server.url("/token")});
    }

    void answer(FakeHttpResponse response) { server.enqueue("POST", "/token", std::move(response)); }

    // Its expiry is the current fake time. The scope can be chosen, so a test can tell a kept
    // scope from one in the answer.
    OAuthToken refreshable(QString scope = "old-scope")
    {
        return OAuthToken{"old-access", QStringLiteral("refresh-1"), clock.now(), std::move(scope)};
    }

    // The system picks the listener's port, so it is read from the redirect address of the opened
    // page. A page must have been opened first.
    quint16 listenerPort() const { return quint16(browser.redirectURL().port()); }
};

} // namespace

TEST_F(GoogleOAuthServiceTest, SignInEndToEnd)
{
    answer(FakeHttpResponse::json(
        200, R"({"access_token":"ya29.new","expires_in":3599,"refresh_token":"1//refresh","scope":"gmail.modify","token_type":"Bearer"})"));
    // Echoes the state as a provider would. The code is percent-encoded and holds a slash and a
    // plus, so any slip in decoding or encoding, such as a plus turned into a space, shows up in
    // the exchange body.
    browser.redirect = [](const QUrlQuery &authorization) -> std::optional<QString> {
        return "state=" + authorization.queryItemValue("state") + "&code=4%2F0Ab%2Bc&scope=x";
    };
    // The fake clock stands still during the sign-in, so the expiry can be compared exactly.
    const Date started = clock.now();

    auto google = service();
    const OAuthToken token = pelmar::test::waitFor(google.signIn(), 20s);

    // The authorisation request: every item, in order.
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl authorization = browser.opened.first();
    EXPECT_EQ(authorization.adjusted(QUrl::RemoveQuery), server.url("/o/oauth2/v2/auth"));
    const auto items = browser.lastItems();
    QStringList names;
    for (const auto &item : items)
        names << item.first;
    // QUrlQuery finds items by name and would hide a changed order, so the names are compared as a
    // list.
    EXPECT_EQ(names, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt",
                                  "state", "code_challenge", "code_challenge_method"}));
    const QUrlQuery query = browser.lastQuery();
    // The same port must appear in the page address, in the listener and in the code exchange.
    const quint16 port = listenerPort();
    EXPECT_EQ(query.queryItemValue("client_id"), "client-1.apps.example");
    EXPECT_EQ(query.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QStringLiteral("http://127.0.0.1:%1/oauth2redirect").arg(port));
    EXPECT_EQ(query.queryItemValue("response_type"), "code");
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded), "https://www.googleapis.com/auth/gmail.modify");
    EXPECT_EQ(query.queryItemValue("access_type"), "offline");
    EXPECT_EQ(query.queryItemValue("prompt"), "consent");
    // A random version 4 UUID in capitals: the third group starts with 4 and the fourth with 8, 9,
    // A or B.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")
                    .match(query.queryItemValue("state"))
                    .hasMatch());
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");

    // The browser saw the success page, and nothing listens any more.
    EXPECT_EQ(browser.waitForCallbackResponse().right(successPage.size()), successPage);
    // The listener exists only for one callback and must be gone when the sign-in returns.
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(port));

    // The code exchange: the verifier behind the challenge, the same redirect URL, sorted fields.
    ASSERT_EQ(server.requestCount(), 1);
    // The only request the server got. The sign-in page itself is merely opened, not fetched, by
    // the service.
    const test::RecordedRequest exchange = server.requests().first();
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.path, "/token");
    EXPECT_EQ(exchange.header("Content-Type"), "application/x-www-form-urlencoded");
    // The client id and secret travel in the form body, not in a Basic authorization header.
    EXPECT_FALSE(exchange.hasHeader("Authorization"));
    const QString verifier = between(exchange.body, "code_verifier=");
    // 43 characters are the shortest verifier PKCE allows.
    EXPECT_EQ(verifier.size(), 43);
    // The browser saw only the challenge. Deriving it again from the verifier in the exchange
    // proves that both belong to the same sign-in.
    EXPECT_EQ(PKCE::challenge(verifier), query.queryItemValue("code_challenge"));
    // The verifier and port differ on each run and are spliced in. Everything else is fixed, with
    // fields in alphabetical order and reserved characters encoded, so "/" appears as %2F and ":"
    // as %3A.
    EXPECT_EQ(exchange.body, "client_id=client-1.apps.example&client_secret=secret-1&code=4%2F0Ab%2Bc&code_verifier="
                                 + verifier.toUtf8()
                                 + "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
                                 + QByteArray::number(port) + "%2Foauth2redirect");

    EXPECT_EQ(token.accessToken, "ya29.new");
    EXPECT_EQ(token.refreshToken, "1//refresh");
    EXPECT_EQ(token.expiresAt, started.addingSeconds(3599));
    EXPECT_EQ(token.scope, "gmail.modify");
}

TEST_F(GoogleOAuthServiceTest, LoginHintIsTheLastItemOnlyWhenNotEmpty)
{
    struct Case {
        std::optional<QString> hint;
        std::optional<QString> expected;
    };
    // A missing and an empty hint both leave the item out. The plus sign has to survive the query
    // encoding, and outer spaces are passed on untrimmed.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("first.last+tag@example.com"), QStringLiteral("first.last+tag@example.com")},
        {QStringLiteral(" spaced "), QStringLiteral(" spaced ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint.value_or("(none)").toStdString());
        // Forgets the page of the previous round, so the items read below belong to this sign-in.
        browser.opened.clear();
        answer(FakeHttpResponse::json(200, R"({"access_token":"a","expires_in":1})"));
        auto google = service();
        const OAuthToken token = pelmar::test::waitFor(google.signIn(c.hint), 20s);
        // The short answer names neither scope nor refresh token. The scope becomes empty text,
        // while the refresh token stays absent.
        EXPECT_EQ(token.scope, "");
        EXPECT_FALSE(token.refreshToken);
        const auto items = browser.lastItems();
        if (c.expected) {
            // Nine fixed items plus the hint. The assertion stops the test before last() reads a
            // list of the wrong length.
            ASSERT_EQ(items.size(), 10);
            EXPECT_EQ(items.last().first, "login_hint");
            EXPECT_EQ(items.last().second, *c.expected);
        } else {
            EXPECT_EQ(items.size(), 9);
        }
    }
}

TEST_F(GoogleOAuthServiceTest, CallbackChecksInOrder)
{
    struct Case {
        const char *name;
        // Builds the callback query from the real state, which is not known until the page has
        // been opened.
        std::function<QString(const QString &state)> query;
        OAuthError::Kind kind;
        QString message;
    };
    const QString failed = "Google sign-in failed: access_denied";
    const QString invalid = "Google returned an invalid sign-in response.";
    const QString mismatch = "The sign-in response could not be verified.";
    // The rows fix the order of the checks. A repeated item is refused first, even when both
    // copies are correct, then a provider error is reported, then the state is compared with its
    // exact letter case, and last the code must be present and not empty. So
    // "error=access_denied&state=WRONG" reports the denial, while a callback without a query fails
    // on its state and not on the missing code.
    const Case cases[] = {
        {"error wins over a wrong state", [](const QString &) { return QString("error=access_denied&state=WRONG"); },
         OAuthError::Kind::server, failed},
        {"error description is not used",
         [](const QString &s) { return "error=access_denied&error_description=Denied+here&state=" + s; },
         OAuthError::Kind::server, failed},
        {"repeated state", [](const QString &s) { return "code=c&state=" + s + "&state=" + s; },
         OAuthError::Kind::invalidCallback, invalid},
        {"repeated error", [](const QString &) { return QString("error=a&error=b"); }, OAuthError::Kind::invalidCallback,
         invalid},
        {"no query", [](const QString &) { return QString(); }, OAuthError::Kind::stateMismatch, mismatch},
        {"wrong state", [](const QString &) { return QString("code=c&state=WRONG"); }, OAuthError::Kind::stateMismatch,
         mismatch},
        {"state in other letter case", [](const QString &s) { return "code=c&state=" + s.toLower(); },
         OAuthError::Kind::stateMismatch, mismatch},
        {"no code", [](const QString &s) { return "state=" + s; }, OAuthError::Kind::invalidCallback, invalid},
        {"empty code", [](const QString &s) { return "code=&state=" + s; }, OAuthError::Kind::invalidCallback, invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        browser.redirect = [&](const QUrlQuery &authorization) -> std::optional<QString> {
            return c.query(authorization.queryItemValue("state"));
        };
        auto google = service();
        const auto error = failureOf<OAuthError>(google.signIn());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->message(), c.message);
        // The server counts over all rows, so zero here means that no refused callback so far led
        // to a code exchange.
        EXPECT_EQ(server.requestCount(), 0);
        // A bad callback ends the sign-in; the listener does not stay open for a second try.
        EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
    }
}

TEST_F(GoogleOAuthServiceTest, NotConfiguredStartsNothing)
{
    // The unedited placeholder counts as not configured, the same as a missing client id.
    for (const Configuration::Table &table :
         {Configuration::Table{}, Configuration::Table{{"GOOGLE_OAUTH_CLIENT_ID", "YOUR_CLIENT_ID"}}}) {
        environment = table;
        auto google = service();
        const auto signInError = failureOf<OAuthError>(google.signIn());
        ASSERT_TRUE(signInError);
        EXPECT_EQ(signInError->kind(), OAuthError::Kind::notConfigured);
        EXPECT_EQ(signInError->message(),
                  "Google OAuth is not configured. Add the Desktop app client ID described in README.md.");
        // A refresh checks the configuration as well, although it has a refresh token to send.
        const auto refreshError = failureOf<OAuthError>(google.refresh(refreshable()));
        ASSERT_TRUE(refreshError);
        EXPECT_EQ(refreshError->kind(), OAuthError::Kind::notConfigured);
    }
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleOAuthServiceTest, BrowserThatCannotOpenClosesTheListener)
{
    // The opener reports failure, as when the system has no browser to start.
    browser.opens = false;
    auto google = service();
    const auto error = failureOf<OAuthError>(google.signIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OAuthError::Kind::server);
    EXPECT_EQ(error->message(), "Google sign-in could not be opened in your browser.");
    // The address was still recorded, and it holds the port of a listener that was already
    // running. That is what makes the next check meaningful.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
}

TEST_F(GoogleOAuthServiceTest, CancellingWhileTheBrowserIsOpenClosesTheListener)
{
    StopSource stop;
    // An empty optional means the browser never calls back, so the sign-in is left waiting.
    browser.redirect = [](const QUrlQuery &) { return std::nullopt; };
    // Stops the sign-in from inside the browser step, at a moment when the listener is certain to
    // exist.
    browser.afterOpen = [&] { stop.requestStop(); };
    auto google = service();
    EXPECT_THROW(pelmar::test::waitFor(google.signIn(std::nullopt, stop.token()), 20s), CancelledError);
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
    EXPECT_EQ(server.requestCount(), 0);

    // Second half: a token stopped before the call must prevent the page from being opened at all.
    StopSource stoppedBefore;
    stoppedBefore.requestStop();
    // Clears the page of the first half, which would otherwise make the last check fail.
    browser.opened.clear();
    EXPECT_THROW(pelmar::test::waitFor(google.signIn(std::nullopt, stoppedBefore.token()), 20s), CancelledError);
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(GoogleOAuthServiceTest, AbandonedSignInTimesOutAndClosesTheListener)
{
    bool stillWaitingJustBefore = false;
    browser.redirect = [](const QUrlQuery &) { return std::nullopt; };
    // Reaches the limit in two steps. One second before it the listener must still accept
    // connections; the last second then ends the sign-in.
    browser.afterOpen = [&] {
        clock.advance(OAuthBrowserSignIn::timeLimit - 1s);
        // Kept for later, since the listener's state at this moment cannot be seen once the
        // sign-in has returned. The probe only connects and does not count as a callback.
        stillWaitingJustBefore = OAuthFakeBrowser::acceptsConnections(listenerPort());
        clock.advance(1s);
    };
    auto google = service();
    const auto error = failureOf<OAuthError>(google.signIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OAuthError::Kind::server);
    EXPECT_EQ(error->message(), "Google sign-in timed out. Please try again.");
    EXPECT_TRUE(stillWaitingJustBefore);
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
}

TEST_F(GoogleOAuthServiceTest, SignInAnswersInvalidGrantAsServerError)
{
    // On a refresh the same error code means that the account must be reconnected. During a
    // sign-in there is no earlier grant to renew, so it is an ordinary server error with the
    // provider's description.
    answer(FakeHttpResponse::json(400, R"({"error":"invalid_grant","error_description":"Malformed auth code."})"));
    auto google = service();
    const auto error = failureOf<OAuthError>(google.signIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OAuthError::Kind::server);
    EXPECT_EQ(error->message(), "Google token exchange failed: Malformed auth code.");
    // The listener is closed when the exchange fails too, not only when the callback does.
    EXPECT_FALSE(OAuthFakeBrowser::acceptsConnections(listenerPort()));
}

TEST_F(GoogleOAuthServiceTest, EmptySecretIsNotSent)
{
    // Set but empty, which must leave the field out and not send "client_secret=" without a value.
    environment["GOOGLE_OAUTH_CLIENT_SECRET"] = "";
    // Two answers, because the sign-in takes the first and the refresh the second.
    answer(FakeHttpResponse::json(200, R"({"access_token":"a","expires_in":60})"));
    answer(FakeHttpResponse::json(200, R"({"access_token":"b","expires_in":60})"));
    auto google = service();
    pelmar::test::waitFor(google.signIn(), 20s);
    pelmar::test::waitFor(google.refresh(refreshable()), 20s);
    ASSERT_EQ(server.requestCount(), 2);
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.body.contains("client_secret")) << request.body.constData();
}

TEST_F(GoogleOAuthServiceTest, RefreshKeepsTheOldRefreshToken)
{
    // Offers a different refresh token and no scope. The service keeps its old refresh token even
    // so, and the old scope because the answer has none.
    answer(FakeHttpResponse::json(200, R"({"access_token":"fresh","expires_in":3599,"refresh_token":"other"})"));
    auto google = service();
    const OAuthToken token = pelmar::test::waitFor(google.refresh(refreshable("kept-scope")), 20s);
    EXPECT_EQ(token.accessToken, "fresh");
    EXPECT_EQ(token.refreshToken, "refresh-1");
    EXPECT_EQ(token.scope, "kept-scope");
    EXPECT_EQ(token.expiresAt, clock.now().addingSeconds(3599));
    ASSERT_EQ(server.requestCount(), 1);
    // The form of a refresh: alphabetical fields again, with no code, verifier or redirect
    // address.
    EXPECT_EQ(server.requests().first().body,
              "client_id=client-1.apps.example&client_secret=secret-1&grant_type=refresh_token&refresh_token=refresh-1");

    // A scope in the answer does replace the old one, unlike a refresh token.
    answer(FakeHttpResponse::json(200, R"({"access_token":"fresh2","expires_in":10,"scope":"new-scope"})"));
    EXPECT_EQ(pelmar::test::waitFor(google.refresh(refreshable("kept-scope")), 20s).scope, "new-scope");
}

TEST_F(GoogleOAuthServiceTest, RefreshWithoutRefreshTokenSendsNothing)
{
    OAuthToken token = refreshable();
    token.refreshToken.reset();
    auto google = service();
    const auto error = failureOf<OAuthError>(google.refresh(token));
    ASSERT_TRUE(error);
    // The same kind and sentence as for a revoked token, so callers can handle both by asking the
    // user to reconnect.
    EXPECT_EQ(error->kind(), OAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(error->message(), "Google requires this account to be reconnected.");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleOAuthServiceTest, FailedTokenAnswers)
{
    const QString prefix = "Google token exchange failed: ";
    const QString missingSecret =
        "This Google Desktop OAuth client requires its client secret. Add GOOGLE_OAUTH_CLIENT_SECRET from the "
        "downloaded client JSON's installed.client_secret field to Configuration/GoogleOAuth.env, then rebuild Pelmar.";
    struct Case {
        const char *name;
        FakeHttpResponse response;
        OAuthError::Kind kind;
        QString message;
    };
    // The kind depends on the error code first. The secret is reported missing only for
    // invalid_request whose description names client_secret in any letter case; under
    // invalid_client the same word stays a plain server error. The text comes from the first
    // source that works: description, error code, raw body, and a fixed phrase when the body is
    // not UTF-8. An empty body therefore leaves just the prefix, and a numeric error shows the raw
    // JSON.
    const Case cases[] = {
        {"invalid grant on refresh", FakeHttpResponse::json(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"),
         OAuthError::Kind::reauthenticationRequired, "Google requires this account to be reconnected."},
        {"missing secret", FakeHttpResponse::json(400, R"({"error":"invalid_request","error_description":"client_secret is missing."})"),
         OAuthError::Kind::missingClientSecret, missingSecret},
        {"missing secret in capitals", FakeHttpResponse::json(400, R"({"error":"invalid_request","error_description":"Missing CLIENT_SECRET"})"),
         OAuthError::Kind::missingClientSecret, missingSecret},
        {"secret named under another error", FakeHttpResponse::json(401, R"({"error":"invalid_client","error_description":"Bad client_secret"})"),
         OAuthError::Kind::server, prefix + "Bad client_secret"},
        {"error code without description", FakeHttpResponse::json(400, R"({"error":"invalid_scope"})"),
         OAuthError::Kind::server, prefix + "invalid_scope"},
        {"empty body", FakeHttpResponse::text(500, ""), OAuthError::Kind::server, prefix},
        {"body not JSON", FakeHttpResponse::text(502, "<html>Bad gateway</html>"), OAuthError::Kind::server,
         prefix + "<html>Bad gateway</html>"},
        {"body neither JSON nor UTF-8", FakeHttpResponse::text(500, "\xff\xfe\xfd"), OAuthError::Kind::server,
         prefix + "Unknown OAuth error"},
        {"empty JSON object", FakeHttpResponse::json(400, "{}"), OAuthError::Kind::server, prefix + "{}"},
        {"error of the wrong type", FakeHttpResponse::json(400, R"({"error":5})"), OAuthError::Kind::server,
         prefix + R"({"error":5})"},
    };
    // One service for all rows, so a failed refresh must not affect the next one.
    auto google = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.response);
        const auto error = failureOf<OAuthError>(google.refresh(refreshable()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST_F(GoogleOAuthServiceTest, UnreadableSuccessAndTransportFailures)
{
    // A 200 without "expires_in" cannot give an expiry time, so it is a decode error and not a
    // token with a guessed lifetime.
    answer(FakeHttpResponse::json(200, R"({"access_token":"a"})"));
    auto google = service();
    EXPECT_THROW(pelmar::test::waitFor(google.refresh(refreshable()), 20s), json::DecodeError);

    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused at once without leaving the machine.
    GoogleOAuthService unreachable(network, browser.opener(), clock, Configuration(environment, {}),
                                   {server.url("/auth"), QUrl("http://127.0.0.1:1/token")});
    // Transport failures have their own type, which separates them from answers the provider did
    // give.
    const auto error = failureOf<OAuthTransportError>(unreachable.refresh(refreshable()));
    ASSERT_TRUE(error);
    // The fixed sentence of the Gmail requests, not the network layer's text naming the host.
    EXPECT_EQ(error->message(), "Could not connect to the server.");
}

TEST_F(GoogleOAuthServiceTest, TokenAnswersAreBoundedAndCheckedBeforeUse)
{
    auto google = service();
    // The padding alone fills the limit and the JSON around it goes past it. The body is otherwise
    // a valid answer, so only its size can be the reason for the failure.
    answer(FakeHttpResponse::json(200, R"({"access_token":"a","expires_in":3600,"pad":")"
                                           + QByteArray(OAuthTokenRequest::maximumAnswerBytes, 'x') + "\"}"));
    const auto tooLarge = failureOf<OAuthTransportError>(google.refresh(refreshable()));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->message(), "The answer is too large.");

    // A line break written as JSON escapes, a space, nothing at all, padding alone, padding in the
    // middle and a letter outside ASCII. Access tokens are later sent in a header, so only
    // characters permitted in a bearer token may pass.
    for (const QByteArray &token : QList<QByteArray>{"a\\r\\nX-Injected: 1", "a b", "", "=", "a=b", "caf\u00e9"}) {
        SCOPED_TRACE(token.constData());
        answer(FakeHttpResponse::json(200, R"({"access_token":")" + token + R"(","expires_in":3600})"));
        EXPECT_THROW(pelmar::test::waitFor(google.refresh(refreshable()), 20s), json::DecodeError);
    }
    // The accepting case uses all the permitted punctuation, with "=" only at the end.
    answer(FakeHttpResponse::json(200, R"({"access_token":"ya29.a0-_~+/Zz9==","expires_in":3600})"));
    EXPECT_EQ(pelmar::test::waitFor(google.refresh(refreshable()), 20s).accessToken, "ya29.a0-_~+/Zz9==");
}

TEST_F(GoogleOAuthServiceTest, ClearTextEndpointsAreRefused)
{
    // Plain HTTP is refused for a public host, whereas the loopback address in the transport test
    // above gets as far as connecting.
    GoogleOAuthService cleartextToken(network, browser.opener(), clock, Configuration(environment, {}),
                                      {server.url("/auth"), QUrl("http://oauth2.googleapis.com/token")});
    EXPECT_THROW(pelmar::test::waitFor(cleartextToken.refresh(refreshable()), 20s), InsecureBaseUrlError);

    bool opened = false;
    // Records that it was called and reports success, so a page opened by mistake would be
    // noticed.
    GoogleOAuthService cleartextPage(network, [&](const QUrl &) { return opened = true; }, clock,
                                     Configuration(environment, {}),
                                     {QUrl("http://accounts.google.com/o/oauth2/v2/auth"), server.url("/token")});
    const auto error = failureOf<InsecureBaseUrlError>(cleartextPage.signIn(std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "This service address is not secure. Pelmar only connects to HTTPS addresses.");
    // The page address is checked before the browser is started, so the user never sees an
    // unencrypted sign-in page.
    EXPECT_FALSE(opened);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(GoogleOAuthServiceTest, TokenRequestDoesNotFollowARedirectToAnotherOrigin)
{
    // The form carries the refresh token and the client secret: a redirect that keeps the
    // method and body must not hand them to another host.
    FakeHttpServer elsewhere;
    // Answers with a usable token. If the redirect were followed, the refresh would succeed and
    // failureOf would report that no error came.
    elsewhere.setHandler([](const test::RecordedRequest &) {
        return FakeHttpResponse::json(200, R"({"access_token":"stolen","expires_in":60})");
    });
    // Both statuses tell a client to repeat the same method and body at the new address; other
    // redirects may turn a POST into a GET.
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        FakeHttpResponse redirect = FakeHttpResponse::text(status, "");
        redirect.withHeader("Location", elsewhere.url("/token").toEncoded());
        answer(redirect);
        auto google = service();
        const auto error = failureOf<OAuthTransportError>(google.refresh(refreshable()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(),
                  "The server redirected the request to another address, which Pelmar does not follow.");
        // Checked apart from the error, since a request could reach the other server and still end
        // in a failure.
        EXPECT_EQ(elsewhere.requestCount(), 0);
    }
}

TEST_F(GoogleOAuthServiceTest, CancellingARefreshAbortsTheRequest)
{
    FakeHttpResponse held = FakeHttpResponse::json(200, R"({"access_token":"a","expires_in":1})");
    // Without holding the answer the refresh could finish before the stop is requested.
    held.hold = true;
    answer(held);
    StopSource stop;
    auto google = service();
    // The task starts running when it is created, so the request can leave while the test waits
    // for it below.
    auto refresh = google.refresh(refreshable(), stop.token());
    ASSERT_TRUE(server.waitForRequests(1));
    stop.requestStop();
    // A task can only be moved, hence the std::move. The cancellation must surface as its own type
    // and not as a transport error from the aborted request.
    EXPECT_THROW(pelmar::test::waitFor(std::move(refresh), 20s), CancelledError);
}
