// The Gmail request core against the fake server: bearer token and refresh before expiry,
// one forced refresh per 401, the reconnect bracket, rate-limit retries and failure sentences.
#include "services/gmail/GmailService.h"

#include "services/gmail/GmailMissingResourceError.h"
#include "services/signin/OAuthError.h"
#include "services/signin/OAuthTokenRequest.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using namespace pelmar::test;

namespace pelmar {
// The request core for the methods no read operation uses.
struct GmailServiceTestAccess
{
    // Not a coroutine itself: it moves its arguments on and returns the service's own task, so the
    // service has to outlive that task. A body of std::nullopt means a request without a body,
    // while an empty QByteArray would still count as one.
    static QCoro::Task<QByteArray> request(GmailService &service, QString path, QByteArray method,
                                           std::optional<QByteArray> body, OAuthToken token, QString accountID)
    {
        return service.request(std::move(path), std::move(method), std::move(body), std::move(token),
                               std::move(accountID), 0, 0, false, {});
    }
};
} // namespace pelmar

namespace {

const QString account = QStringLiteral("person@example.com");

// Gives each test its own service, wired to a fake server, scripted tokens and a clock that pacer,
// network and tokens share. Cool-downs are therefore measured on that clock, and tests can compare
// request start times exactly.
class GmailServiceCoreTest : public ::testing::Test
{
protected:
    GmailServiceCoreTest()
    {
        // One label is enough to tell a real answer from an empty one; the first test relies on
        // there being exactly one.
        server.setLabels({{"INBOX", "INBOX", QStringLiteral("system"), 10, 2}});
    }

    // Stores a token for the account that expires `seconds` from now and that the
    // server accepts.
    OAuthToken storeToken(const QString &accessToken, double seconds)
    {
        // The expiry is relative to the shared clock, so a negative value gives a token that has
        // already expired. Writing to the store directly leaves the list of saves untouched, so
        // that list shows only what the service saved itself.
        const OAuthToken token = ScriptedGmailTokens::token(accessToken, clock.now().addingSeconds(seconds));
        tokens->stored.insert(account, token);
        // Acceptance by the server is separate from the expiry date. A test can revoke a token
        // that still looks fresh and so provoke a 401.
        server.acceptAccessToken(accessToken);
        return token;
    }

    // One plain read through the core: the label list.
    QCoro::Task<QList<GmailLabel>> readLabels() { return service.labels(account, false); }

    // Runs the task to its end and returns the message of the Error it throws. Exceptions of other
    // types pass through and fail the test.
    template <class T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const Error &error) {
            return error.message();
        }
        // A visible marker instead of an empty string, so that an unexpected success cannot be
        // mistaken for a failure with an empty message.
        return QStringLiteral("<no failure>");
    }

    // The declaration order matters: members are built from top to bottom, and the later ones take
    // references or pointers to the earlier ones. They are destroyed in reverse, so the service
    // goes before everything it uses.
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    RecordingNetwork network{clock};
    // Shared with the service, so a test can change the outcome or the stored token after the
    // service has been built and the next request sees it.
    std::shared_ptr<ScriptedGmailTokens> tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    GmailService service{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, nullptr}};
};

} // namespace

TEST_F(GmailServiceCoreTest, FreshTokenIsSentAsBearerWithoutRefresh)
{
    // 120 seconds lie outside the one-minute margin before expiry, so this token is used as it is.
    storeToken("fresh", 120);
    const QList<GmailLabel> labels = test::waitFor(readLabels());
    ASSERT_EQ(labels.size(), 1);
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].http.method, "GET");
    EXPECT_EQ(requests[0].http.path, "/gmail/v1/users/me/labels");
    EXPECT_EQ(requests[0].http.header("Authorization"), "Bearer fresh");
    EXPECT_FALSE(requests[0].http.hasHeader("Content-Type"));
    EXPECT_EQ(tokens->refreshCount, 0);
    EXPECT_TRUE(tokens->saves.isEmpty());
}

TEST_F(GmailServiceCoreTest, TokenExpiringWithinAMinuteIsRefreshedSavedAndUsed)
{
    // 30 seconds are inside the margin. The refresh comes before the first request, which is why
    // request 0 already carries the new token.
    storeToken("expiring", 30);
    test::waitFor(readLabels());
    EXPECT_EQ(tokens->refreshCount, 1);
    ASSERT_EQ(tokens->saves.size(), 1);
    EXPECT_EQ(tokens->saves[0].second.accessToken, "scripted-1");
    EXPECT_EQ(server.apiRequests()[0].bearer(), "scripted-1");
}

TEST_F(GmailServiceCoreTest, Unauthorised401RefreshesOnceAndRepeatsTheRequest)
{
    // With an hour left there is no reason to refresh early, so the single refresh counted below
    // can only come from the 401.
    storeToken("stale", 3600);
    server.revokeAccessToken("stale");
    test::waitFor(readLabels());
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].bearer(), "stale");
    EXPECT_EQ(requests[1].bearer(), "scripted-1");
    EXPECT_EQ(tokens->refreshCount, 1);
    ASSERT_EQ(tokens->saves.size(), 1);
    EXPECT_EQ(tokens->stored.value(account).accessToken, "scripted-1");
}

TEST_F(GmailServiceCoreTest, Second401FailsWithGmailsMessageNotWithReconnect)
{
    storeToken("stale", 3600);
    server.revokeAccessToken("stale");
    // Queued twice, so the repeat fails as well although its refreshed token would be accepted.
    // The second 401 ends the read as a server failure, without another refresh and without asking
    // for a reconnect.
    server.failNext("labels", FakeGmailServer::gmailError(401, "Invalid Credentials", "authError"), 2);
    try {
        test::waitFor(readLabels());
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::server);
        EXPECT_EQ(error.message(), "Gmail request failed: Invalid Credentials");
    }
    EXPECT_EQ(server.apiRequests().size(), 2);
    EXPECT_EQ(tokens->refreshCount, 1);
}

TEST_F(GmailServiceCoreTest, ConcurrentUnauthorisedRequestsShareOneRefresh)
{
    storeToken("stale", 3600);
    server.revokeAccessToken("stale");
    // Holding the answers makes sure both requests have left with the stale token before either
    // one learns of the 401.
    server.holdMatching("labels");
    auto first = readLabels();
    auto second = readLabels();
    ASSERT_TRUE(server.waitForRequests(2));
    // Holding ends before the release, so that the repeats following the two 401 answers are not
    // held in their turn.
    server.stopHolding();
    server.release();
    test::waitFor(std::move(first));
    test::waitFor(std::move(second));

    EXPECT_EQ(tokens->refreshCount, 1);
    const auto requests = server.apiRequests();
    // Two requests with the stale token, then one repeat for each. Both repeats carry the token
    // from the one shared refresh.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[2].bearer(), "scripted-1");
    EXPECT_EQ(requests[3].bearer(), "scripted-1");
}

TEST_F(GmailServiceCoreTest, RefusedRefreshIsRememberedUntilReconnect)
{
    storeToken("expired", -10);
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::refuse;
    EXPECT_EQ(failureOf(readLabels()), "Google requires this account to be reconnected.");
    EXPECT_EQ(tokens->refreshCount, 1);

    // No network and no further refresh while the refused token is still the stored one.
    EXPECT_EQ(failureOf(readLabels()), "Google requires this account to be reconnected.");
    // A different operation meets the same refusal, so it is remembered for the account and not
    // for the single call.
    EXPECT_EQ(failureOf(service.thread(account, "t1")), "Google requires this account to be reconnected.");
    EXPECT_EQ(tokens->refreshCount, 1);
    EXPECT_TRUE(server.apiRequests().isEmpty());

    // The reconnect stores a new token; between the notices nothing runs at all.
    test::waitFor(service.willReconnect(account));
    // This token is valid and accepted, yet the next read still fails: until didReconnect is
    // called, a stored token alone does not reopen the account.
    storeToken("reconnected", 3600);
    EXPECT_EQ(failureOf(readLabels()), "Google requires this account to be reconnected.");
    EXPECT_TRUE(server.apiRequests().isEmpty());
    test::waitFor(service.didReconnect(account));

    test::waitFor(readLabels());
    ASSERT_EQ(server.apiRequests().size(), 1);
    EXPECT_EQ(server.apiRequests()[0].bearer(), "reconnected");
}

TEST_F(GmailServiceCoreTest, RememberedRefusalIsDroppedWhenAnotherTokenIsStored)
{
    storeToken("expired", -10);
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::refuse;
    EXPECT_EQ(failureOf(readLabels()), "Google requires this account to be reconnected.");
    // The refusal belongs to the token that was refused. Once the store holds a different one,
    // requests run again without any reconnect notice.
    storeToken("other", 3600);
    test::waitFor(readLabels());
    EXPECT_EQ(server.apiRequests()[0].bearer(), "other");
}

TEST_F(GmailServiceCoreTest, CancelledReconnectClearsTheRefusalToo)
{
    storeToken("expired", -10);
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::refuse;
    // Only provokes the refusal; its sentence is checked in the tests above.
    failureOf(readLabels());
    test::waitFor(service.willReconnect(account));
    test::waitFor(service.didCancelReconnect(account));
    // The stored token is tried again: refreshed, and this time Google agrees.
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::grant;
    test::waitFor(readLabels());
    // The refused attempt counts too, so the granted one is number two and its token is named
    // scripted-2.
    EXPECT_EQ(tokens->refreshCount, 2);
    EXPECT_EQ(server.apiRequests()[0].bearer(), "scripted-2");
}

TEST_F(GmailServiceCoreTest, RefusalWhileAnotherTaskStoredANewTokenUsesThatToken)
{
    storeToken("expired", -10);
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::refuse;
    // The new token arrives while the old one is being refreshed. The refusal then concerns a
    // token that is no longer stored, so the read goes on with the stored one instead of failing.
    tokens->duringRefresh = [this] { storeToken("stored-meanwhile", 3600); };
    test::waitFor(readLabels());
    EXPECT_EQ(server.apiRequests()[0].bearer(), "stored-meanwhile");
}

TEST_F(GmailServiceCoreTest, RefreshFinishingAfterReconnectBeganIsUsedButNotSaved)
{
    storeToken("expiring", 30);
    tokens->holdRefresh = true;
    auto read = readLabels();
    // Checked straight after the call, so the read must get as far as the refresh without waiting
    // first. The reconnect then begins while that refresh is still open.
    ASSERT_EQ(tokens->heldRefreshes(), 1u);
    test::waitFor(service.willReconnect(account));
    tokens->releaseRefresh();
    test::waitFor(std::move(read));
    // The read that was waiting may still use the refreshed token, but saving it now could
    // overwrite the token the reconnect is about to store.
    EXPECT_TRUE(tokens->saves.isEmpty());
    EXPECT_EQ(tokens->stored.value(account).accessToken, "expiring");
    EXPECT_EQ(server.apiRequests()[0].bearer(), "scripted-1");
}

TEST_F(GmailServiceCoreTest, ForcedRefreshFinishingAfterReconnectPrefersTheReconnectToken)
{
    storeToken("stale", 3600);
    server.revokeAccessToken("stale");
    // The whole reconnect happens while the forced refresh after the 401 is under way.
    tokens->duringRefresh = [this] {
        // The plain note calls are used because this hook is an ordinary function and cannot await
        // the tasks that willReconnect and didReconnect return.
        service.noteWillReconnect(account);
        storeToken("from-reconnect", 3600);
        service.noteReconnectEnded(account);
    };
    test::waitFor(readLabels());
    EXPECT_TRUE(tokens->saves.isEmpty());
    // The first request carried the stale token and got the 401, so the last one is the repeat. It
    // takes the token stored by the reconnect, not the one the refresh produced.
    EXPECT_EQ(server.apiRequests().last().bearer(), "from-reconnect");
}

TEST_F(GmailServiceCoreTest, MissingTokenAsksForReconnectWithoutRequest)
{
    EXPECT_EQ(failureOf(readLabels()), "Google requires this account to be reconnected.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GmailServiceCoreTest, OtherRefreshFailuresPassThroughAndAreNotRemembered)
{
    // An expired token forces a refresh on each read. The first fails for a reason other than a
    // refusal, so the second read tries again and the count reaches two.
    storeToken("expired", -10);
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::fail;
    EXPECT_EQ(failureOf(readLabels()), "Google token exchange failed: boom");
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::grant;
    test::waitFor(readLabels());
    EXPECT_EQ(tokens->refreshCount, 2);
}

TEST_F(GmailServiceCoreTest, RateLimitedReadRetriesAfterCoolDownsThenFails)
{
    // Two hours of validity outlast the 420 seconds of cool-down below, so no refresh gets mixed
    // into the timings.
    storeToken("fresh", 7200);
    // Three failures use up the attempts of one read. Starts fall at 0, 60 and 180 seconds; the
    // third 429 ends the read but still sets a cool-down of 240, so the next read starts at 420.
    server.failNext("labels", FakeGmailServer::tooManyRequests(), 3);
    EXPECT_EQ(failureOf(readLabels()), GmailService::rateLimitSentence);
    const QList<double> starts = network.startSeconds();
    ASSERT_EQ(starts.size(), 3);
    EXPECT_DOUBLE_EQ(starts[1] - starts[0], 60);
    EXPECT_DOUBLE_EQ(starts[2] - starts[1], 120);

    // The account's next request waits out the third cool-down.
    test::waitFor(readLabels());
    const QList<double> after = network.startSeconds();
    ASSERT_EQ(after.size(), 4);
    EXPECT_DOUBLE_EQ(after[3] - after[2], 240);
}

TEST_F(GmailServiceCoreTest, RetryAfterLongerThanBackoffIsHonoured)
{
    storeToken("fresh", 7200);
    // The first cool-down would be 60 seconds; the server asks for 300, and the longer wait wins.
    server.failNext("labels", FakeGmailServer::tooManyRequests(QByteArray("300")), 1);
    test::waitFor(readLabels());
    const QList<double> starts = network.startSeconds();
    ASSERT_EQ(starts.size(), 2);
    EXPECT_DOUBLE_EQ(starts[1] - starts[0], 300);
}

TEST_F(GmailServiceCoreTest, RetryAfterAsAnHttpDateCountsFromTheAnswer)
{
    storeToken("fresh", 7200);
    // An HTTP date needs English day and month names and a time in GMT, hence the C locale and the
    // conversion to UTC.
    const QString date = QLocale::c().toString(clock.now().addingSeconds(200).toQDateTime().toUTC(),
                                               QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    server.failNext("labels", FakeGmailServer::tooManyRequests(date.toLatin1()), 1);
    test::waitFor(readLabels());
    const QList<double> starts = network.startSeconds();
    ASSERT_EQ(starts.size(), 2);
    // The date carries whole seconds only, so the wait can differ from 200 by a fraction of a
    // second.
    EXPECT_NEAR(starts[1] - starts[0], 200, 1);
}

TEST_F(GmailServiceCoreTest, ForbiddenRateLimitIsTreatedLikeTooManyRequests)
{
    storeToken("fresh", 7200);
    // What counts is the reason in the body, not the status alone: the ForbiddenDailyQuota case
    // below is also a 403, but it fails after one request.
    server.failNext("labels",
                    FakeGmailServer::gmailError(403, "User-rate limit exceeded.", "userRateLimitExceeded"), 1);
    test::waitFor(readLabels());
    EXPECT_EQ(server.apiRequests().size(), 2);
}

TEST_F(GmailServiceCoreTest, RateLimitedWriteCoolsDownAndFailsAtOnce)
{
    const OAuthToken token = storeToken("fresh", 7200);
    // Each write is answered with 429, so a retry would show up as a second request.
    server.setWriteHandler([](const FakeGmailServer::Request &) { return FakeGmailServer::tooManyRequests(); });
    EXPECT_EQ(failureOf(GmailServiceTestAccess::request(service, "messages/m1/modify", "POST",
                                                        QByteArray(R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})"),
                                                        token, account)),
              GmailService::rateLimitSentence);
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].http.header("Content-Type"), "application/json");
    // The write is not retried, but its 429 still starts the account's first cool-down of 60
    // seconds, which later requests have to wait out.
    EXPECT_EQ(pacer.nextRequest(account), std::optional<std::chrono::nanoseconds>(clock.uptime() + 60s));
}

TEST_F(GmailServiceCoreTest, UnauthorisedWriteIsRepeatedOnceWithTheNewToken)
{
    const OAuthToken token = storeToken("stale", 3600);
    server.revokeAccessToken("stale");
    // A 401 is repeated even for a write, unlike the 429 above. The token passed in serves only
    // the first attempt; the repeat uses the refreshed one.
    test::waitFor(GmailServiceTestAccess::request(service, "labels/L1", "DELETE", std::nullopt, token, account));
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1].http.method, "DELETE");
    EXPECT_EQ(requests[1].bearer(), "scripted-1");
    EXPECT_FALSE(requests[1].http.hasHeader("Content-Type"));
}

// One failed answer and the sentence it should become. The name turns into part of the test's
// name, so it must be unique and made of letters, digits or underscores.
struct FailureCase
{
    const char *name;
    int status;
    // A byte array and not a C string, because one case contains a zero byte.
    QByteArray body;
    const char *sentence;
};

class GmailServiceCoreFailure : public GmailServiceCoreTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(GmailServiceCoreFailure, BecomesGmailRequestFailedSentence)
{
    storeToken("fresh", 7200);
    FakeHttpResponse response = FakeHttpResponse::text(GetParam().status, GetParam().body);
    server.failNext("labels", response);
    EXPECT_EQ(failureOf(readLabels()), QString::fromUtf8(GetParam().sentence));
    // Exactly one request: none of the listed statuses and bodies leads to a retry.
    EXPECT_EQ(server.apiRequests().size(), 1);
}

// The cases cover the choice of text in order: the message from the JSON error, otherwise the
// whole body, even when empty, and a fixed text when the body is not valid UTF-8. The explicit
// length 3 keeps the trailing zero byte in that last body.
INSTANTIATE_TEST_SUITE_P(
    Cases, GmailServiceCoreFailure,
    ::testing::Values(
        FailureCase{"GmailMessage", 400, R"({"error":{"code":400,"message":"Invalid label"}})",
                    "Gmail request failed: Invalid label"},
        FailureCase{"ErrorWithoutMessageGivesBody", 500, R"({"error":{"code":500}})",
                    R"(Gmail request failed: {"error":{"code":500}})"},
        FailureCase{"HtmlBody", 500, "<html><body>Internal error</body></html>",
                    "Gmail request failed: <html><body>Internal error</body></html>"},
        FailureCase{"EmptyBody", 500, "", "Gmail request failed: "},
        FailureCase{"NotUtf8", 502, QByteArray("\xff\xfe\x00", 3), "Gmail request failed: Unknown Gmail API error"},
        FailureCase{"ForbiddenDailyQuota", 403,
                    R"({"error":{"message":"Quota exceeded for quota metric 'Queries' and limit 'Queries per day'"}})",
                    "Gmail request failed: Quota exceeded for quota metric 'Queries' and limit 'Queries per day'"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(GmailServiceCoreTest, NotFoundIsTheMissingResourceError)
{
    storeToken("fresh", 7200);
    try {
        // The 404 has its own error type, so callers can tell a missing resource from other
        // failures. Its detail holds the server's text without the leading sentence that message
        // adds.
        test::waitFor(service.thread(account, "gone"));
        FAIL() << "expected a failure";
    } catch (const GmailMissingResourceError &error) {
        EXPECT_EQ(error.message(), "Gmail request failed: Requested entity was not found.");
        EXPECT_EQ(error.detail(), "Requested entity was not found.");
    }
}

TEST_F(GmailServiceCoreTest, ProfileCheckIsPacedAsGmailProfileAndNeverRefreshedAfter401)
{
    // The token is neither stored nor made known to the server, so the check gets a 401. It is
    // handed in by the caller, and the failure must not set off a refresh.
    const OAuthToken token = ScriptedGmailTokens::token("not-accepted", clock.now().addingSeconds(3600));
    EXPECT_EQ(failureOf(service.profile(token, "reconnect:1234")),
              "Gmail request failed: Request had invalid authentication credentials.");
    EXPECT_EQ(tokens->refreshCount, 0);
    EXPECT_EQ(server.apiRequests().size(), 1);
    // The pacer has an entry under the shared profile key and none under the given account ID, so
    // profile checks do not slow down that account's own requests.
    EXPECT_TRUE(pacer.nextRequest(GmailRequestPacer::profileKey).has_value());
    EXPECT_FALSE(pacer.nextRequest("reconnect:1234").has_value());
}

TEST_F(GmailServiceCoreTest, TransportFailureIsTheNetworkError)
{
    storeToken("fresh", 7200);
    FakeHttpResponse drop;
    drop.dropConnection = true;
    // The network layer itself sends an idempotent request once more on a new connection.
    server.failNext("labels", drop, 5);
    // The type is checked rather than the sentence: a dropped connection must stay distinguishable
    // from an answer that reports a failure.
    EXPECT_THROW(test::waitFor(readLabels()), OAuthTransportError);
}

TEST_F(GmailServiceCoreTest, StoppingAbortsTheRequestUnderWay)
{
    storeToken("fresh", 7200);
    server.holdMatching("labels");
    StopSource stop;
    auto read = service.labels(account, false, stop.token());
    // Waits until the request has reached the server. Its answer is held back, so only the stop
    // can end the read.
    ASSERT_TRUE(server.waitForRequests(1));
    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(read)), CancelledError);
}

TEST_F(GmailServiceCoreTest, IdsTravelAsOnePercentEncodedSegment)
{
    storeToken("fresh", 7200);
    EXPECT_THROW(test::waitFor(service.thread(account, "a/b+c d?e")), GmailMissingResourceError);
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    // The slash becomes %2F, the plus %2B, the space %20 and the question mark %3F. Left as they
    // are, the slash would split the ID into two path segments and the question mark would start
    // the query.
    EXPECT_EQ(requests[0].http.rawPath, "/gmail/v1/users/me/threads/a%2Fb%2Bc%20d%3Fe");
    EXPECT_EQ(requests[0].http.rawQuery, "format=full");
}

TEST_F(GmailServiceCoreTest, RedirectToAnotherOriginIsNotFollowedWithTheToken)
{
    storeToken("fresh", 7200);
    // A second server listens on its own port, which makes it another origin, and its request
    // count shows whether the redirect was followed.
    FakeHttpServer elsewhere;
    elsewhere.setHandler([](const RecordedRequest &) { return FakeHttpResponse::json(200, R"({"labels":[]})"); });
    FakeHttpResponse redirect = FakeHttpResponse::text(302, "");
    redirect.withHeader("Location", elsewhere.url("/gmail/v1/users/me/labels").toEncoded());
    server.failNext("labels", redirect);
    EXPECT_EQ(failureOf(readLabels()),
              "The server redirected the request to another address, which Pelmar does not follow.");
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(GmailServiceCoreTest, ClearTextRemoteAddressIsRefusedBeforeAnyRequest)
{
    storeToken("fresh", 7200);
    // Three separate reasons to refuse: plain HTTP to a remote host, a scheme other than HTTP even
    // on the loopback address, and a user name inside the address.
    for (const char *base : {"http://gmail.googleapis.com", "ftp://127.0.0.1", "http://user@127.0.0.1"}) {
        SCOPED_TRACE(base);
        GmailService cleartext{network, tokens, GmailServiceOptions{QUrl(QString::fromLatin1(base)), &pacer, &clock,
                                                                    nullptr}};
        EXPECT_EQ(failureOf(cleartext.labels(account, false)),
                  "Gmail request failed: This service address is not secure. Pelmar only connects to HTTPS "
                  "addresses.");
    }
    EXPECT_TRUE(server.apiRequests().isEmpty());
}

TEST_F(GmailServiceCoreTest, TokenThatIsNotABearerTokenIsNeverSent)
{
    // Written into the Authorization header unchanged, the line break would end that header and
    // begin a second one. The token is refused before sending and the account is reported as
    // needing a new sign-in.
    storeToken("fresh\r\nX-Injected: 1", 7200);
    try {
        test::waitFor(readLabels());
        FAIL() << "sent";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::reauthenticationRequired);
    }
    EXPECT_TRUE(server.apiRequests().isEmpty());
}

TEST_F(GmailServiceCoreTest, UnusableBaseAddressFailsInsteadOfCrashing)
{
    storeToken("fresh", 7200);
    // The text has no scheme, so no request address can be built from it. The failure has to
    // arrive as an ordinary error that the caller can show.
    GmailService broken{network, tokens, GmailServiceOptions{QUrl(QStringLiteral("no scheme here")), &pacer, &clock,
                                                             nullptr}};
    EXPECT_EQ(failureOf(broken.labels(account, false)), "Gmail request failed: The request address is not valid.");
}

TEST(GmailServiceEncoding, OnlyUnreservedCharactersStay)
{
    EXPECT_EQ(GmailService::percentEncoded("18c1f2a9"), "18c1f2a9");
    // The plus must be encoded because many servers read a bare plus in a query as a space.
    EXPECT_EQ(GmailService::percentEncoded("user+tag@example.com"), "user%2Btag%40example.com");
    EXPECT_EQ(GmailService::percentEncoded("-in:inbox is:unread"), "-in%3Ainbox%20is%3Aunread");
    // Characters outside ASCII are encoded byte by byte from their UTF-8 form, so é gives the two
    // groups %C3%A9, while the tilde, dot and underscore stay as they are.
    EXPECT_EQ(GmailService::percentEncoded(QString::fromUtf8("café/&=~._")), "caf%C3%A9%2F%26%3D~._");
}
