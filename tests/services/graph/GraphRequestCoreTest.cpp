// The Graph request core against the fake server: bearer token and refresh within 60 s,
// one forced refresh per 401, the refused token remembered until reconnect, 429/503
// retries on the clock, failure sentences, paging-link checks and the profile.
#include "GraphTestFixture.h"

#include "platform/RemoteBaseUrl.h"

using namespace std::chrono_literals;
using namespace pelmar;
using namespace pelmar::test;

namespace pelmar {
// Opens requestUrl to the tests, so the address made from a path or paging link can be checked
// without sending a request. It has to stand in pelmar: the same name inside the unnamed namespace
// below would be a different type.
struct MicrosoftGraphServiceTestAccess
{
    static QUrl requestUrl(const MicrosoftGraphService &service, const QString &path) { return service.requestUrl(path); }
};
} // namespace pelmar

namespace {

// Expected both when Graph refuses a freshly refreshed token and when the service stops a request
// locally without going online.
const QString reconnect = QStringLiteral("Microsoft requires this account to be reconnected.");

class GraphRequestCoreTest : public GraphServiceTest
{
protected:
    // The task starts running when it is called, not when it is awaited. Several tests below rely
    // on this: they keep the task, wait until its request reaches the server, change something,
    // and only then await it.
    QCoro::Task<MailPage> readInbox() { return service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50); }
};

TEST_F(GraphRequestCoreTest, FreshTokenGoesAsBearerWithThePreferHeaderAndNoContentTypeOnGet)
{
    // 120 s of remaining life lies outside the 60 s refresh window, so the token must go out
    // unchanged.
    storeToken("fresh", 120);
    test::waitFor(readInbox());
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1.0/me/mailFolders/inbox/messages");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer fresh");
    // Both preferences travel in one header. With immutable ids, Graph keeps a message's id when
    // the message moves to another folder.
    EXPECT_EQ(requests[0].header("Prefer"), R"(IdType="ImmutableId", outlook.body-content-type="html")");
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(server.refreshCount(), 0);
}

TEST_F(GraphRequestCoreTest, PatchWithABodyCarriesJsonContentType)
{
    storeToken("fresh", 3600);
    test::waitFor(service.markAsRead("m1", graphAccount));
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(GraphRequestCoreTest, TokenWithinSixtySecondsOfExpiryIsRefreshedAndStored)
{
    struct Case
    {
        double expiresIn;
        bool refreshed;
    };
    // The limit is inclusive: exactly 60 s left refreshes, 61 s does not, and a token already 5 s
    // past its expiry refreshes too. The exact edge can be tested because expiry is reckoned from
    // the fixture's clock, not from the wall clock.
    for (const Case c : {Case{60, true}, Case{61, false}, Case{-5, true}}) {
        SCOPED_TRACE(c.expiresIn);
        server.http().clearRequests();
        // Comparing with the count at the start of the case keeps refreshes made by earlier cases
        // out of the result.
        const int before = server.refreshCount();
        storeToken(QStringLiteral("token-%1").arg(c.expiresIn), c.expiresIn);
        test::waitFor(readInbox());
        EXPECT_EQ(server.refreshCount() - before, c.refreshed ? 1 : 0);
        const QString used = QString::fromUtf8(FakeGraphServer::bearer(server.apiRequests().last()));
        EXPECT_EQ(used.startsWith("refreshed-"), c.refreshed);
        // Holds for both outcomes: at 60 s the refreshed token was sent and must have replaced the
        // old one in the store, while at 61 s "token-61" was sent and must still be there.
        EXPECT_EQ(storedAccessToken(), used);
    }
    // The refresh asks the identity platform with the stored refresh token.
    const QUrlQuery form(QString::fromUtf8(server.tokenRequests().first().body));
    EXPECT_EQ(form.queryItemValue("grant_type"), "refresh_token");
    EXPECT_EQ(form.queryItemValue("refresh_token"), "refresh-token");
}

TEST_F(GraphRequestCoreTest, A401ForcesOneRefreshAndRepeatsWithTheNewToken)
{
    storeToken("stale", 3600);
    // Has to follow storeToken, which also registers the token as accepted. The token still has an
    // hour to run locally, so only the server's 401 can reveal that it no longer works.
    server.revokeAccessToken("stale");
    test::waitFor(readInbox());
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(FakeGraphServer::bearer(requests[0]), "stale");
    EXPECT_EQ(FakeGraphServer::bearer(requests[1]), "refreshed-1");
    // The repeat must ask for the same page with the same options, with nothing but the token
    // changed.
    EXPECT_EQ(requests[1].rawQuery, requests[0].rawQuery);
    EXPECT_EQ(server.refreshCount(), 1);
    EXPECT_EQ(storedAccessToken(), "refreshed-1");
}

TEST_F(GraphRequestCoreTest, A401AfterTheForcedRefreshAsksForReconnectWithoutASecondRefresh)
{
    storeToken("stale", 3600);
    // Two scripted refusals, one for "stale" and one for the token that the forced refresh brings.
    // The order is request, 401, refresh, request, 401, and then the failure, which gives two
    // Graph requests and one refresh.
    server.failNext("me/", FakeGraphServer::graphError(401, "Expired"), 2);
    const Failure failure = failureOf(readInbox());
    EXPECT_EQ(failure.kind, MicrosoftOAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(failure.message, reconnect);
    EXPECT_EQ(server.apiRequests().size(), 2);
    EXPECT_EQ(server.refreshCount(), 1);
}

TEST_F(GraphRequestCoreTest, A401AfterAnotherRequestStoredANewerTokenRepeatsWithItAndDoesNotRefresh)
{
    storeToken("old", 3600);
    FakeHttpResponse refused = FakeGraphServer::graphError(401, "Expired");
    // Holding the 401 back opens a gap in which the store can change while the request is still
    // under way.
    refused.hold = true;
    server.failNext("me/", refused);
    auto reading = readInbox();
    // Without this wait "newer" could be stored before the read picks its token, and the first
    // request would no longer carry "old".
    ASSERT_TRUE(server.http().waitForRequests(1));
    storeToken("newer", 3600);
    server.http().releaseHeld();
    test::waitFor(std::move(reading));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    // On a 401 the service must compare the refused token with the stored one. They differ here,
    // so the stored token is worth trying before a refresh is spent.
    EXPECT_EQ(FakeGraphServer::bearer(requests[1]), "newer");
    EXPECT_EQ(server.refreshCount(), 0);
}

TEST_F(GraphRequestCoreTest, RefusedRefreshIsRememberedUntilTheReconnectEnds)
{
    // Already expired, so the refresh comes before any Graph request. That is why the refusal
    // leaves the list of API requests empty.
    storeToken("expired", -10);
    server.refuseRefresh = true;
    EXPECT_EQ(failureOf(readInbox()).kind, MicrosoftOAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(server.refreshCount(), 1);

    // Neither network nor identity platform while the refused token is still the stored one.
    EXPECT_EQ(failureOf(readInbox()).message, reconnect);
    // A different operation gets the same answer, so the refusal is remembered for the account and
    // not for the single call that met it.
    EXPECT_EQ(failureOf(service.thread(graphAccount, "c1")).message, reconnect);
    EXPECT_EQ(server.refreshCount(), 1);
    EXPECT_TRUE(server.apiRequests().isEmpty());

    // Between the notices nothing runs at all, even with the reconnect's token stored.
    test::waitFor(service.willReconnect(graphAccount));
    // This token is valid and differs from the refused one, so only the reconnect in progress can
    // be what stops the next read.
    storeToken("reconnected", 3600);
    EXPECT_EQ(failureOf(readInbox()).message, reconnect);
    EXPECT_TRUE(server.apiRequests().isEmpty());
    // Ends the block. From here on requests read the store again and find the token saved between
    // the two notices.
    test::waitFor(service.didReconnect(graphAccount));

    test::waitFor(readInbox());
    ASSERT_EQ(server.apiRequests().size(), 1);
    EXPECT_EQ(FakeGraphServer::bearer(server.apiRequests()[0]), "reconnected");
}

TEST_F(GraphRequestCoreTest, CancelledReconnectTriesTheStoredTokenAgain)
{
    storeToken("expired", -10);
    server.refuseRefresh = true;
    failureOf(readInbox());
    test::waitFor(service.willReconnect(graphAccount));
    // The store still holds the expired token. Cancelling must therefore lift the block and also
    // forget the refusal, or the next read would fail without asking the identity platform.
    test::waitFor(service.didCancelReconnect(graphAccount));
    server.refuseRefresh = false;
    test::waitFor(readInbox());
    EXPECT_EQ(server.refreshCount(), 2);
    // The fake server numbers its tokens by refresh attempts. The refused attempt was the first,
    // so the first token actually issued is "refreshed-2".
    EXPECT_EQ(FakeGraphServer::bearer(server.apiRequests()[0]), "refreshed-2");
}

TEST_F(GraphRequestCoreTest, RefreshFinishingDuringAReconnectIsUsedButNotStored)
{
    // 10 s left is inside the refresh window, so the read begins with a refresh, whose answer is
    // then held back.
    storeToken("expiring", 10);
    server.holdRefresh = true;
    auto reading = readInbox();
    // The request awaited here is the refresh itself, since no Graph request goes out before it is
    // answered.
    ASSERT_TRUE(server.http().waitForRequests(1));
    // Must complete while the refresh is still unanswered. If it waited for running refreshes,
    // this line would never get past the held answer.
    test::waitFor(service.willReconnect(graphAccount));
    storeToken("from-reconnect", 3600);
    server.http().releaseHeld();
    test::waitFor(std::move(reading));
    // The read that began before the reconnect may finish with the token its own refresh obtained.
    // Only the store belongs to the reconnect.
    EXPECT_EQ(FakeGraphServer::bearer(server.apiRequests()[0]), "refreshed-1");
    EXPECT_EQ(storedAccessToken(), "from-reconnect");
}

TEST_F(GraphRequestCoreTest, RefreshFinishingAfterAWholeReconnectDoesNotReplaceItsToken)
{
    storeToken("expiring", 10);
    server.holdRefresh = true;
    auto reading = readInbox();
    ASSERT_TRUE(server.http().waitForRequests(1));
    test::waitFor(service.willReconnect(graphAccount));
    storeToken("from-reconnect", 3600);
    // The reconnect is over before the refresh answers, so checking only for a reconnect in
    // progress would let the late result overwrite the new token. The service must also notice one
    // that began and ended in the meantime.
    test::waitFor(service.didReconnect(graphAccount));
    server.http().releaseHeld();
    test::waitFor(std::move(reading));
    EXPECT_EQ(storedAccessToken(), "from-reconnect");
}

TEST_F(GraphRequestCoreTest, MissingTokenSentences)
{
    EXPECT_EQ(failureOf(readInbox()).message, "This Microsoft 365 account is not signed in on this Mac.");
    // Looks at all requests and not just the API ones, so it rules out a refresh attempt as well.
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(GraphRequestCoreTest, RetryWaitsFollowRetryAfterWithinOneToTenSeconds)
{
    struct Case
    {
        // No value means that the response carries no Retry-After header at all.
        std::optional<QByteArray> retryAfter;
        double wait;
    };
    // Numbers are held between 1 and 10 s: "2.5" is used as it is, "120" becomes 10, and "0" and
    // "-3" become 1. "nan" needs care because it compares false with both bounds. The date form is
    // not read as a time and gives the same 1 s as a missing header.
    const Case cases[] = {{"0", 1.0}, {"2.5", 2.5}, {"120", 10.0}, {"-3", 1.0}, {"nan", 1.0},
                          {"Wed, 21 Oct 2026 07:28:00 GMT", 1.0}, {std::nullopt, 1.0}};
    // Retry waits move the virtual clock forward, so the token gets a very long life to keep it
    // from entering the refresh window during the cases.
    storeToken("fresh", 1e6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retryAfter.value_or("<none>").constData());
        // The fixture adds every arrival to this list. Without clearing it, the gap between two
        // cases would be counted as a retry wait.
        arrivals.clear();
        server.http().clearRequests();
        FakeHttpResponse limited = FakeGraphServer::graphError(429, "Too many requests");
        if (c.retryAfter)
            limited.withHeader("Retry-After", *c.retryAfter);
        server.failNext("me/", limited);
        test::waitFor(readInbox());
        ASSERT_EQ(server.apiRequests().size(), 2);
        ASSERT_EQ(gapsBetweenArrivals().size(), 1);
        EXPECT_DOUBLE_EQ(gapsBetweenArrivals()[0], c.wait);
    }
}

TEST_F(GraphRequestCoreTest, WithoutRetryAfterWaitsOneTwoFourThenFailsWithGraphsMessage)
{
    storeToken("fresh", 1e6);
    // Four failures use up the first attempt and its three retries. The waits double from 1 s to 4
    // s, which makes 7 s on the virtual clock, and after the fourth 503 the error is reported.
    server.failNext("me/", FakeGraphServer::graphError(503, "Service is busy"), 4);
    const Failure failure = failureOf(readInbox());
    EXPECT_EQ(failure.kind, MicrosoftOAuthError::Kind::server);
    EXPECT_EQ(failure.message, "Microsoft 365 request failed: Service is busy");
    EXPECT_EQ(server.apiRequests().size(), 4);
    EXPECT_EQ(gapsBetweenArrivals(), (QList<double>{1.0, 2.0, 4.0}));
}

TEST_F(GraphRequestCoreTest, RateLimitRetriesAndTheForcedRefreshAreCountedApart)
{
    storeToken("stale", 1e6);
    // The revoked token is noticed only after the two scripted 429s are used up, so the third
    // attempt is the one that gets the 401.
    server.revokeAccessToken("stale");
    server.failNext("me/", FakeGraphServer::graphError(429, "Slow down"), 2);
    // 429, 429, 401 (refresh), then three more 429s would exceed the three retries.
    test::waitFor(readInbox());
    const auto requests = server.apiRequests();
    // The attempts are 429, 429, 401 and success. If the forced refresh and the rate limit retries
    // shared an allowance of one, the fourth request would never be sent.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(FakeGraphServer::bearer(requests[3]), "refreshed-1");
}

TEST_F(GraphRequestCoreTest, WritesOtherThanSendingAreRetriedLikeReads)
{
    storeToken("fresh", 1e6);
    server.failNext("me/messages/m1/move", FakeGraphServer::graphError(503, "Busy"));
    test::waitFor(service.archive("m1", graphAccount));
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    // The move has to be repeated with its full body, because that names the folder the message
    // goes to.
    EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(GraphRequestCoreTest, SendMailIsNeverRepeatedAfterA503OrA429)
{
    storeToken("fresh", 1e6);
    const MailAccount from{graphAccount, "person@contoso.example", "Person", 0, false, MailProvider::microsoft365};
    OutgoingMessage message;
    message.to = "ada@example.com";
    message.subject = "Once";
    // These are the two statuses after which reads are retried. Sending is the exception because a
    // repeat could deliver the same mail twice.
    for (const int status : {503, 429}) {
        SCOPED_TRACE(status);
        server.http().clearRequests();
        // Even an explicit Retry-After must not bring about a second attempt.
        server.failNext("me/sendMail", FakeGraphServer::graphError(status, "Try later").withHeader("Retry-After", "1"));
        EXPECT_EQ(failureOf(service.send(message, from)).message, "Microsoft 365 request failed: Try later");
        EXPECT_EQ(server.apiRequests().size(), 1);
    }
}

TEST_F(GraphRequestCoreTest, SendMailWhoseConnectionClosesUnansweredIsNotSentAgain)
{
    storeToken("fresh", 1e6);
    const MailAccount from{graphAccount, "person@contoso.example", "Person", 0, false, MailProvider::microsoft365};
    OutgoingMessage message;
    message.to = "ada@example.com";
    FakeHttpResponse dropped;
    // A connection closed without an answer leaves open whether the mail was accepted, so the only
    // sound outcome is to report the failure once.
    dropped.dropConnection = true;
    // Answers every API request this way, not just the next one, so it also governs the read
    // further down.
    server.api = [&](const RecordedRequest &) { return dropped; };
    EXPECT_EQ(failureOf(service.send(message, from)).message, "The network connection was lost.");
    EXPECT_EQ(server.apiRequests().size(), 1);

    // A read may be repeated by the network layer; it still fails cleanly in the end.
    server.http().clearRequests();
    EXPECT_EQ(failureOf(readInbox()).message, "The network connection was lost.");
    EXPECT_GE(server.apiRequests().size(), 1);
}

TEST_F(GraphRequestCoreTest, CancellingDuringARetryWaitEndsWithCancellation)
{
    storeToken("fresh", 1e6);
    server.failNext("me/", FakeGraphServer::graphError(429, "Slow").withHeader("Retry-After", "5"));
    StopSource stop;
    auto reading = service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50, stop.token());
    // Makes sure that the first request is out before the stop is asked for. The single request
    // counted at the end then shows that the retry never followed.
    ASSERT_TRUE(server.http().waitForRequests(1));
    stop.requestStop();
    // Cancellation arrives as its own error type, so callers can tell it from a failure worth
    // showing to the user.
    EXPECT_TRUE(failureOf(std::move(reading)).cancelled);
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GraphRequestCoreTest, FailureSentences)
{
    struct Case
    {
        const char *name;
        FakeHttpResponse response;
        QString sentence;
    };
    // The text is chosen in steps: the error object's message, otherwise the whole body as text,
    // otherwise a fixed phrase when the body is not valid UTF-8. An empty body is valid text, so
    // that sentence simply ends after the colon. The byte 0xff cannot occur in UTF-8.
    const Case cases[] = {
        {"error object with message", FakeGraphServer::graphError(404, "The specified object was not found."),
         "Microsoft 365 request failed: The specified object was not found."},
        {"error object without message", FakeHttpResponse::json(400, R"({"error":{"code":"BadRequest"}})"),
         R"(Microsoft 365 request failed: {"error":{"code":"BadRequest"}})"},
        {"not JSON", FakeHttpResponse::text(500, "Internal trouble"), "Microsoft 365 request failed: Internal trouble"},
        {"empty", FakeHttpResponse::text(403, ""), "Microsoft 365 request failed: "},
        {"not UTF-8", FakeHttpResponse::text(502, QByteArray("\xff\xfe\xfd", 3)),
         "Microsoft 365 request failed: Unknown Microsoft Graph error"},
    };
    storeToken("fresh", 1e6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only one failure is scripted. If any of these statuses were retried, the second attempt
        // would succeed and failureOf would report that nothing failed.
        server.failNext("me/", c.response);
        const Failure failure = failureOf(readInbox());
        EXPECT_EQ(failure.kind, MicrosoftOAuthError::Kind::server);
        EXPECT_EQ(failure.message, c.sentence);
    }
}

TEST_F(GraphRequestCoreTest, PagingLinksAwayFromGraphAreRefusedWithoutARequest)
{
    storeToken("fresh", 1e6);
    const QUrl base(server.baseUrl());
    const QString port = QString::number(base.port());
    // A link must match the base in scheme, host and port, carry no user name and lie below
    // /v1.0/. The path with ".." begins with the right prefix and leaves it only once resolved, so
    // comparing the start of the text is not enough. The last link stops at the version and names
    // nothing below it.
    const QString links[] = {
        "https://attacker.example/v1.0/me/messages?$skiptoken=1",
        "https://127.0.0.1:" + port + "/v1.0/me/messages",             // other scheme
        "http://127.0.0.1:" + QString::number(base.port() + 1) + "/v1.0/me/messages",
        "http://localhost:" + port + "/v1.0/me/messages",               // other host name
        "http://user@127.0.0.1:" + port + "/v1.0/me/messages",
        "http://127.0.0.1:" + port + "/beta/me/messages",
        "http://127.0.0.1:" + port + "/v1.0/../beta/me/messages",
        "http://127.0.0.1:" + port + "/v1.0",
    };
    for (const QString &link : links) {
        SCOPED_TRACE(link.toStdString());
        const Failure failure =
            failureOf(service.mailboxPage(graphAccount, MailboxKind::inbox, link, 50));
        EXPECT_EQ(failure.message, "Microsoft returned an invalid paging link.");
    }
    // Checked after the loop, so it covers every link: the refusal comes before any token or Graph
    // request.
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(GraphRequestCoreTest, RedirectToAnotherOriginNeverCarriesTheToken)
{
    // A second server on its own port, which is enough to make it another origin.
    FakeHttpServer elsewhere;
    storeToken("fresh", 1e6);
    // A 307 asks the client to repeat the same request at the new address, and the repeat could
    // take the Authorization header along.
    server.api = [&](const RecordedRequest &) {
        return FakeHttpResponse::text(307, {}).withHeader("Location",
                                                          elsewhere.url("/v1.0/me/messages").toEncoded());
    };
    EXPECT_FALSE(failureOf(readInbox()).message.isEmpty());
    // Stricter than checking for the token: the other server must not be contacted at all.
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(GraphRequestCoreTest, PagingLinkWithTheDefaultPortWrittenOutIsGraphsOwn)
{
    MicrosoftGraphService production{network, tokens, oauth,
                                     MicrosoftGraphServiceOptions{QUrl("https://graph.microsoft.com"), &clock}};
    // 443 is the default port for https, and scheme and host ignore case, so both spellings name
    // the same origin as the base address.
    const QString accepted[] = {"https://graph.microsoft.com:443/v1.0/me/messages?%24skip=10",
                                "HTTPS://GRAPH.MICROSOFT.COM/v1.0/me/messages"};
    // The expected value is the link parsed by QUrl itself. Comparing fully encoded forms shows
    // that the query is passed on as Graph wrote it, with %24 intact.
    for (const QString &link : accepted)
        EXPECT_EQ(MicrosoftGraphServiceTestAccess::requestUrl(production, link).toString(QUrl::FullyEncoded),
                  QUrl::fromEncoded(link.toUtf8()).toString(QUrl::FullyEncoded));
    EXPECT_THROW(MicrosoftGraphServiceTestAccess::requestUrl(production,
                                                             "https://graph.microsoft.com:8443/v1.0/me/messages"),
                 MicrosoftOAuthError);
    // A relative path is placed below /v1.0/, and its query is not encoded a second time: %24
    // becomes neither "$" nor %2524.
    EXPECT_EQ(MicrosoftGraphServiceTestAccess::requestUrl(production, "me/messages?%24top=5").toString(),
              "https://graph.microsoft.com/v1.0/me/messages?%24top=5");
}

TEST_F(GraphRequestCoreTest, InsecureBaseAddressIsRefusedBeforeAnyRequest)
{
    // Constructing the service with a plain http address does not throw; the refusal comes with
    // the first operation. The fixture's own server also uses http, but on the loopback address,
    // and is accepted.
    MicrosoftGraphService insecure{network, tokens, oauth,
                                   MicrosoftGraphServiceOptions{QUrl("http://graph.example.com"), &clock}};
    // With a usable token in the store, the failure cannot come from a missing sign-in.
    storeToken("fresh", 1e6);
    EXPECT_EQ(failureOf(insecure.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50)).message,
              InsecureBaseUrlError().message());
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(GraphRequestCoreTest, ProfileTakesMailThenThePrincipalNameTrimmed)
{
    struct Case
    {
        QJsonObject answer;
        // Empty means that the profile call is expected to fail.
        QString address;
    };
    // A null, missing or blank "mail" falls through to "userPrincipalName". Surrounding white
    // space is removed but letter case is kept, and with neither field usable the call fails
    // instead of returning an empty address.
    const Case cases[] = {
        {{{"mail", "Person@Contoso.example"}, {"userPrincipalName", "other@contoso.example"}}, "Person@Contoso.example"},
        {{{"mail", QJsonValue::Null}, {"userPrincipalName", "  upn@contoso.example \n"}}, "upn@contoso.example"},
        {{{"mail", " \t"}, {"userPrincipalName", "upn@contoso.example"}}, "upn@contoso.example"},
        {{{"mail", ""}}, ""},
        {{}, ""},
    };
    const OAuthToken token{"signed-in", "refresh", clock.now().addingSeconds(3600), "Mail.Send"};
    // The token is handed straight to profile and never passes through storeToken, so the server
    // has to be told to accept it.
    server.acceptAccessToken("signed-in");
    for (const Case &c : cases) {
        server.api = [&c](const RecordedRequest &) { return FakeGraphServer::json(c.answer); };
        if (c.address.isEmpty()) {
            EXPECT_EQ(failureOf(service.profile(token, "microsoft:pending:1")).message,
                      "Microsoft did not return an email address for this account.");
            continue;
        }
        const auto [address, used] = test::waitFor(service.profile(token, "microsoft:pending:1"));
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(used.accessToken, "signed-in");
    }
    const RecordedRequest request = server.apiRequests().first();
    EXPECT_EQ(request.path, "/v1.0/me");
    EXPECT_EQ(request.queryValue("$select"), "mail,userPrincipalName");
    // The account is still pending at this point, so its token must not have reached the secret
    // store.
    EXPECT_EQ(secrets.itemCount(), 0u);
}

TEST_F(GraphRequestCoreTest, ProfileRefreshesAnExpiringTokenWithoutStoringIt)
{
    server.api = [](const RecordedRequest &) { return FakeGraphServer::json({{"mail", "p@contoso.example"}}); };
    const OAuthToken token{"short", "refresh", clock.now().addingSeconds(30), "Mail.Send"};
    const auto [address, used] = test::waitFor(service.profile(token, "microsoft:pending:2"));
    // The caller gets back the token that was really used. As nothing is stored, this return value
    // is its only way to obtain the refreshed one.
    EXPECT_EQ(used.accessToken, "refreshed-1");
    EXPECT_EQ(FakeGraphServer::bearer(server.apiRequests()[0]), "refreshed-1");
    EXPECT_EQ(secrets.itemCount(), 0u);
}

TEST_F(GraphRequestCoreTest, ProfileWhoseRefreshIsRefusedAsksForReconnectWithoutAGraphRequest)
{
    server.refuseRefresh = true;
    // 60 s is again the inclusive edge of the refresh window, so a token passed in directly
    // follows the same rule as a stored one.
    const OAuthToken token{"short", "refresh", clock.now().addingSeconds(60), "Mail.Send"};
    EXPECT_EQ(failureOf(service.profile(token, "microsoft:pending:3")).kind,
              MicrosoftOAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(server.refreshCount(), 1);
    EXPECT_TRUE(server.apiRequests().isEmpty());
}

TEST_F(GraphRequestCoreTest, ProfileWith401AsksForReconnectWithoutRefreshing)
{
    // The server was never told about this token and answers 401, although by its expiry it has an
    // hour left. Unlike a read with a stored token, profile does not force a refresh here, so one
    // Graph request is all that is sent.
    const OAuthToken token{"unknown", "refresh", clock.now().addingSeconds(3600), "Mail.Send"};
    EXPECT_EQ(failureOf(service.profile(token, "reconnect:1")).kind,
              MicrosoftOAuthError::Kind::reauthenticationRequired);
    EXPECT_EQ(server.refreshCount(), 0);
    EXPECT_EQ(server.apiRequests().size(), 1);
}

} // namespace
