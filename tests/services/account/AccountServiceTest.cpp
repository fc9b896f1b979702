// The account-service client at the wire, over TLS with the fake's CA: each operation's method,
// path, headers and body; status and error handling; the base-address and redirect rules.
#include "services/account/AccountService.h"
#include "services/account/AccountServiceError.h"

#include "common/FakeAccountService.h"
#include "common/TestWait.h"
#include "services/signin/OAuthTokenRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <functional>

using namespace pelmar;
using pelmar::test::FakeAccountService;
using pelmar::test::FakeHttpResponse;
using pelmar::test::FakeHttpServer;
using pelmar::test::RecordedRequest;

namespace {

// Has a session token and an empty password, the opposite of withPassword below. Tests pick
// between the two to show which secret travels: the token in the Authorization header, or the
// password in the JSON body.
const PelmarCredentials withToken{QStringLiteral("owner@example.com"), QString(), QStringLiteral("tok-1")};
// The third field is disengaged, so this sign-in has no token at all. The plus sign and the space
// in the password must reach the body unchanged; any form or percent encoding on the way would
// break the exact body comparisons.
const PelmarCredentials withPassword{QStringLiteral("owner@example.com"), QStringLiteral("p+ss word"), std::nullopt};

// Gives the client a Google client ID, without which connectHostedGoogle refuses to send. The
// secret is set as well because the expected body of that call is compared as a whole object and
// does not contain it, so sending it would fail the test.
Configuration googleConfigured()
{
    return Configuration({{QStringLiteral("GOOGLE_OAUTH_CLIENT_ID"), QStringLiteral("client-123")},
                          {QStringLiteral("GOOGLE_OAUTH_CLIENT_SECRET"), QStringLiteral("never-sent")}},
                         {});
}

// Passing std::nullopt builds a token that has access but cannot be refreshed, which is the case
// connectHostedGoogle must refuse. The default value is the one expected as "refreshToken" in the
// request body.
OAuthToken googleToken(std::optional<QString> refresh = QStringLiteral("refresh-9"))
{
    OAuthToken token;
    token.accessToken = QStringLiteral("access");
    token.refreshToken = refresh;
    return token;
}

// The failure of `task`, or a test failure when it succeeds.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    // Runs the task to its end here, so the exception that leaves the coroutine arrives in this
    // frame. The task is moved because a QCoro task cannot be copied.
    try {
        pelmar::test::waitFor(std::move(task));
    } catch (...) {
        // The returned pointer keeps the exception alive after this handler ends, so a test can
        // pass the same failure to both messageOf and statusOf.
        return std::current_exception();
    }
    // ADD_FAILURE records the failure and carries on; the FAIL macro contains a bare return and
    // would not compile in a function that returns a value.
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

// Rethrows the stored exception, since that is how its type can be examined, and reads the message
// of a program error. Another exception type gives a marker text, so a comparison with an expected
// sentence fails readably instead of the exception leaving the test.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &caught) {
        return caught.message();
    } catch (...) {
        return QStringLiteral("<not a pelmar error>");
    }
}

// Gives the HTTP status only for an AccountServiceError. Every other exception gives -1, which no
// HTTP answer uses, so a test can tell a refusal by the service from a failure in transport.
int statusOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AccountServiceError &caught) {
        return caught.httpStatus();
    } catch (...) {
        return -1;
    }
}

// Parsing before comparing makes key order and spacing irrelevant. Bytes that do not hold a JSON
// object give an empty object rather than an error.
QJsonObject jsonBody(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Googletest builds a new fixture for each test, so queued answers and recorded requests do not
// carry over from one test to the next. Within a test they do, which is why the loops clear the
// record or compare counts. A test queues answers on the fake, runs a client made by service() or
// serviceAt(), then reads what the fake recorded.
class AccountServiceWire : public ::testing::Test
{
protected:
    // Builds a client that points at the fake and uses its TLS settings. The default configuration
    // is empty, so it names no Google client. The method is const, which makes the member const
    // here, hence the cast for a constructor that takes the manager as non-const; the fixture
    // object itself is not const.
    AccountService service(Configuration configuration = Configuration({}, {})) const
    {
        return AccountService(const_cast<QNetworkAccessManager &>(network), fake.baseUrl(), fake.tls(),
                              std::move(configuration));
    }
    // Like service(), but with a base address chosen by the test and always an empty
    // configuration.
    AccountService serviceAt(const QUrl &base) const
    {
        return AccountService(const_cast<QNetworkAccessManager &>(network), base, fake.tls(), Configuration({}, {}));
    }

    QNetworkAccessManager network;
    FakeAccountService fake;
};

// One row of the wire test: what to call, what the fake answers, and what the request must look
// like. The method and path serve twice, as the key under which the answer is queued and as the
// expected values.
struct OperationCase
{
    const char *name;
    PelmarCredentials credentials;
    // The client and credentials arrive as arguments, so the loop can make one client for the
    // whole table and later check the Authorization header against the same credentials the call
    // used.
    std::function<QCoro::Task<void>(const AccountService &, const PelmarCredentials &)> call;
    QByteArray answer;
    QByteArray method;
    QString path;
    // An empty object is different from none: the "admin setup" row expects a body that parses to
    // {}, while the GET row expects zero bytes.
    std::optional<QJsonObject> body; // none: no body at all
};

// Turns a task with a result into a Task<void>, so that operations with different results fit one
// std::function type. The task is taken by value and lives in this coroutine's frame until it
// finishes; co_await rethrows its exception, so failures still reach the waiting test.
QCoro::Task<void> discard(QCoro::Task<QString> task) { QString ignored = co_await task; (void)ignored; }
template <class T>
QCoro::Task<void> discardAny(QCoro::Task<T> task) { T ignored = co_await task; (void)ignored; }

} // namespace

// Each row is one round trip: queue the answer, run the call, then compare the single recorded
// request field by field. Bodies are compared as whole objects, so an additional key fails as
// surely as a missing one.
TEST_F(AccountServiceWire, EveryOperationSendsItsMethodPathHeadersAndBody)
{
    // The JSON form of the one grant used by both the invitation and the membership change, which
    // pins the key spelling "mailboxID" and the text sent for readAndReply.
    const QJsonArray grants{QJsonObject{{"mailboxID", "b1"}, {"level", "readAndReply"}}};
    const AdminInvitationRequest invitation{QStringLiteral("req-1"), QStringLiteral("Admin@Example.com"),
                                            {{QStringLiteral("b1"), AdminMailboxAccess::readAndReply}}};
    const std::vector<OperationCase> cases = {
        {"exchange with password", withPassword,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.exchangeSession(c)); },
         R"({"sessionToken":"new"})", "POST", "/api/session",
         QJsonObject{{"email", "owner@example.com"}, {"password", "p+ss word"}}},
        {"exchange with token alone", withToken,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.exchangeSession(c)); }, "{}",
         "POST", "/api/session", QJsonObject{{"email", "owner@example.com"}, {"password", ""}}},
        {"connect hosted Google", withToken,
         [](const AccountService &s, const PelmarCredentials &c) {
             // The leading space and the capitals are deliberate input: the expected body holds
             // the address exactly as given, neither trimmed nor lowercased.
             return s.connectHostedGoogle(c, QStringLiteral(" Owner@Gmail.com"), googleToken());
         },
         R"({"connected":true})", "POST", "/api/delegation/owner/mailboxes",
         QJsonObject{{"email", " Owner@Gmail.com"}, {"clientID", "client-123"}, {"refreshToken", "refresh-9"},
                     {"consent", true}}},
        {"invite admin", withToken,
         [invitation](const AccountService &s, const PelmarCredentials &c) {
             return discardAny(s.inviteAdmin(c, invitation));
         },
         R"({"invitationID":"i1","status":"accepted_by_email_provider","recipient":"a","expiresAt":"x"})", "POST",
         "/api/delegation/owner/invitations",
         QJsonObject{{"requestID", "req-1"}, {"adminEmail", "Admin@Example.com"}, {"permissions", grants}}},
        {"revoke invitation", withToken,
         [](const AccountService &s, const PelmarCredentials &c) { return s.revokeAdminInvitation(c, QStringLiteral("i1")); },
         R"({"revoked":true})", "DELETE", "/api/delegation/owner/invitations", QJsonObject{{"invitationID", "i1"}}},
        {"change admin", withToken,
         [](const AccountService &s, const PelmarCredentials &c) {
             // With a grant list changeAdmin sends a PATCH that carries the permissions; the next
             // row passes std::nullopt to the same method and expects a DELETE that names only the
             // membership.
             return s.changeAdmin(c, QStringLiteral("m1"),
                                  QList<AdminInvitationGrant>{{QStringLiteral("b1"), AdminMailboxAccess::readAndReply}});
         },
         R"({"updated":true})", "PATCH", "/api/delegation/owner/memberships",
         QJsonObject{{"membershipID", "m1"}, {"permissions", grants}}},
        {"remove admin", withToken,
         [](const AccountService &s, const PelmarCredentials &c) {
             return s.changeAdmin(c, QStringLiteral("m1"), std::nullopt);
         },
         R"({"revoked":true})", "DELETE", "/api/delegation/owner/memberships", QJsonObject{{"membershipID", "m1"}}},
        {"admin memberships", withPassword,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.adminMemberships(c)); },
         R"({"memberships":[],"permissions":[]})", "GET", "/api/delegation/owner/memberships", std::nullopt},
        {"admin setup", withToken,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.adminSetup(c)); },
         R"({"ready":false,"message":"m","mailboxes":[],"invitations":[]})", "POST", "/api/delegation/owner/setup",
         QJsonObject{}},
        {"support with token", withToken,
         [](const AccountService &s, const PelmarCredentials &c) {
             // With a token the expected body has no "password" key at all, unlike the session
             // exchange, which sends the key even then. The spaces around the message must
             // survive.
             return discard(s.submitSupportRequest(c, QStringLiteral("bug"), QStringLiteral("Subj"), QStringLiteral(" Text ")));
         },
         R"({"message":"ok"})", "POST", "/api/support",
         QJsonObject{{"email", "owner@example.com"}, {"category", "bug"}, {"subject", "Subj"}, {"message", " Text "}}},
        {"support with password", withPassword,
         [](const AccountService &s, const PelmarCredentials &c) {
             return discard(s.submitSupportRequest(c, QStringLiteral("bug"), QStringLiteral("Subj"), QStringLiteral("Text")));
         },
         R"({"message":"ok"})", "POST", "/api/support",
         QJsonObject{{"email", "owner@example.com"}, {"password", "p+ss word"}, {"category", "bug"},
                     {"subject", "Subj"}, {"message", "Text"}}},
        {"referral with token", withToken,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.referralURL(c)); },
         R"({"url":"https://pelmar.example/r/abc"})", "POST", "/api/referrals", QJsonObject{{"email", "owner@example.com"}}},
        {"referral with password", withPassword,
         [](const AccountService &s, const PelmarCredentials &c) { return discardAny(s.referralURL(c)); },
         R"({"url":"https://pelmar.example/r/abc"})", "POST", "/api/referrals",
         QJsonObject{{"email", "owner@example.com"}, {"password", "p+ss word"}}},
    };

    // One client serves all rows, so it needs the Google configuration for the row that connects a
    // mailbox.
    const AccountService client = service(googleConfigured());
    for (const OperationCase &row : cases) {
        SCOPED_TRACE(row.name);
        // Without this the first recorded request would still be that of the first row, and the
        // count below would grow with each row.
        fake.server.clearRequests();
        fake.server.enqueue(row.method, row.path, FakeHttpResponse::json(200, row.answer));
        pelmar::test::waitFor(row.call(client, row.credentials));
        // This has to be an ASSERT, since front() on an empty list is undefined. It also catches a
        // client that sends the same operation twice.
        ASSERT_EQ(fake.server.requestCount(), 1);
        const RecordedRequest request = fake.server.requests().front();
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.path, row.path);
        // No operation may put an address, ID or other argument in the URL; they belong in the
        // body.
        EXPECT_TRUE(request.rawQuery.isEmpty());
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Cache-Control"), "no-store");
        // The header must follow the token: present with "Bearer " in front when there is one, and
        // missing altogether, not merely blank, for a password sign-in.
        if (row.credentials.sessionToken)
            EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");
        else
            EXPECT_FALSE(request.hasHeader("Authorization"));
        if (row.body)
            EXPECT_EQ(jsonBody(request), *row.body) << request.body.toStdString();
        else
            EXPECT_TRUE(request.body.isEmpty());
        // The password never rides in a header.
        for (const auto &header : request.headers)
            EXPECT_FALSE(header.second.contains("p+ss"));
    }
}

// Checks where success ends and which sentence an error shows. 200 and 299 succeed and 300 fails,
// so the range is 200 to 299. A failed answer shows its own "message" when that is a string; HTML
// or a number there, such as 42, falls back to the general sentence.
TEST_F(AccountServiceWire, StatusesAndErrorBodies)
{
    struct Row
    {
        // Used both for the answer the fake gives and for the status the error must report, so the
        // fallback sentence must not lose the real code.
        int status;
        QByteArray body;
        bool succeeds;
        QString message;
    };
    const std::vector<Row> rows = {
        {200, R"({"message":"two hundred"})", true, "two hundred"},
        {299, R"({"message":"two ninety-nine"})", true, "two ninety-nine"},
        {300, R"({"message":"Moved."})", false, "Moved."},
        {400, R"({"message":"Bad category."})", false, "Bad category."},
        {500, R"({"message":""})", false, ""},
        {502, "<html><body>Bad gateway</body></html>", false, AccountServiceError::unavailableSentence},
        {503, "", false, AccountServiceError::unavailableSentence},
        {500, R"({"message":42})", false, AccountServiceError::unavailableSentence},
    };
    const AccountService client = service();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        FakeHttpResponse response = FakeHttpResponse::json(row.status, row.body);
        // The HTML row goes out as text instead of JSON, as a gateway in front of the service
        // would send it.
        if (row.body.startsWith("<html"))
            response = FakeHttpResponse::text(row.status, row.body);
        fake.server.enqueue("POST", QStringLiteral("/api/support"), response);
        // The call is started once and the task then moves into just one of the two branches, so
        // each row uses up exactly the one answer queued for it.
        auto task = client.submitSupportRequest(withToken, QStringLiteral("c"), QStringLiteral("s"), QStringLiteral("m"));
        if (row.succeeds) {
            EXPECT_EQ(pelmar::test::waitFor(std::move(task)), row.message);
        } else {
            const std::exception_ptr error = failureOf(std::move(task));
            EXPECT_EQ(messageOf(error), row.message);
            EXPECT_EQ(statusOf(error), row.status);
        }
    }
}

TEST_F(AccountServiceWire, EmptyTokenSendsNoAuthorizationButKeepsThePasswordOut)
{
    // The last field is an engaged optional holding an empty string, which is not the same as the
    // std::nullopt in withPassword. Such a sign-in counts as having a token, so the password stays
    // out of the body, yet no header is sent for it.
    const PelmarCredentials emptyToken{QStringLiteral("owner@example.com"), QStringLiteral("secret"), QString()};
    fake.server.enqueue("POST", QStringLiteral("/api/referrals"),
                        FakeHttpResponse::json(200, R"({"url":"https://pelmar.example/r/1"})"));
    // The temporary client lives until the end of this full expression, and waitFor finishes the
    // task within it, so the coroutine does not outlive its client.
    pelmar::test::waitFor(service().referralURL(emptyToken));
    const RecordedRequest request = fake.server.requests().front();
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(jsonBody(request), (QJsonObject{{"email", "owner@example.com"}}));
}

// Every row is answered with status 200, so each failure comes from what the body says. This
// separates a request that was received from an action that was confirmed.
TEST_F(AccountServiceWire, ConfirmationFailuresUseTheirSentences)
{
    const AccountService client = service(googleConfigured());
    struct Row
    {
        QByteArray method;
        QString path;
        QByteArray answer;
        // Takes no arguments, unlike the calls in the table above: the lambdas capture the client
        // and the invitation by reference, so both are declared before the rows and outlive them.
        std::function<QCoro::Task<void>()> call;
        QString message;
    };
    const AdminInvitationRequest invitation{QStringLiteral("r"), QStringLiteral("a@example.com"), {}};
    const QString retry = QStringLiteral("Email delivery was not confirmed. Retry this same invitation.");
    // An invitation counts only with the status "accepted_by_email_provider" and an invitation ID;
    // plain "accepted" is not enough. A referral address must be https: both the http and the
    // javascript address are turned down as an invalid response.
    const std::vector<Row> rows = {
        {"POST", "/api/delegation/owner/invitations",
         R"({"invitationID":"i1","status":"accepted","recipient":"a","expiresAt":"x"})",
         [&] { return discardAny(client.inviteAdmin(withToken, invitation)); }, retry},
        {"POST", "/api/delegation/owner/invitations",
         R"({"invitationID":"","status":"accepted_by_email_provider","recipient":"a","expiresAt":"x"})",
         [&] { return discardAny(client.inviteAdmin(withToken, invitation)); }, retry},
        {"DELETE", "/api/delegation/owner/invitations", R"({"revoked":false})",
         [&] { return client.revokeAdminInvitation(withToken, QStringLiteral("i1")); },
         QStringLiteral("Revocation was not confirmed.")},
        {"PATCH", "/api/delegation/owner/memberships", "{}",
         [&] { return client.changeAdmin(withToken, QStringLiteral("m1"), QList<AdminInvitationGrant>{}); },
         QStringLiteral("Admin change was not confirmed.")},
        {"POST", "/api/delegation/owner/mailboxes", R"({"connected":false})",
         [&] { return client.connectHostedGoogle(withToken, QStringLiteral("o@gmail.com"), googleToken()); },
         QStringLiteral("Connection was not confirmed.")},
        {"POST", "/api/referrals", R"({"url":""})", [&] { return discardAny(client.referralURL(withToken)); },
         AccountServiceError::invalidResponseSentence},
        {"POST", "/api/referrals", R"({"url":"http://pelmar.example/r/1"})",
         [&] { return discardAny(client.referralURL(withToken)); }, AccountServiceError::invalidResponseSentence},
        {"POST", "/api/referrals", R"j({"url":"javascript:alert(1)"})j",
         [&] { return discardAny(client.referralURL(withToken)); }, AccountServiceError::invalidResponseSentence},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer.toStdString());
        fake.server.enqueue(row.method, row.path, FakeHttpResponse::json(200, row.answer));
        EXPECT_EQ(messageOf(failureOf(row.call())), row.message);
    }

    // A PATCH answered "revoked" and a DELETE answered "updated" both count as done.
    fake.server.enqueue("PATCH", "/api/delegation/owner/memberships", FakeHttpResponse::json(200, R"({"revoked":true})"));
    // Passes when nothing is thrown: the call returns no value, so an exception leaving waitFor is
    // what would fail the test.
    pelmar::test::waitFor(client.changeAdmin(withToken, QStringLiteral("m1"), QList<AdminInvitationGrant>{}));
    fake.server.enqueue("DELETE", "/api/delegation/owner/memberships", FakeHttpResponse::json(200, R"({"updated":true})"));
    pelmar::test::waitFor(client.changeAdmin(withToken, QStringLiteral("m1"), std::nullopt));

    // A missing confirmation key is a decoding error, not a confirmation failure.
    fake.server.enqueue("DELETE", "/api/delegation/owner/invitations", FakeHttpResponse::json(200, "{}"));
    // Here the exception type matters, not its sentence, so failureOf and messageOf are not used;
    // an exception of another type leaves the test and fails it. Compare the PATCH row above,
    // where {} gives "Admin change was not confirmed.": changeAdmin tolerates missing keys, while
    // revokeAdminInvitation requires "revoked".
    try {
        pelmar::test::waitFor(client.revokeAdminInvitation(withToken, QStringLiteral("i1")));
        ADD_FAILURE() << "decoded";
    } catch (const json::DecodeError &) {
    }
}

// Each case removes one of the two requirements and keeps the other, so neither check can hide
// behind the other. Both share one sentence.
TEST_F(AccountServiceWire, HostedGoogleNeedsARefreshTokenAndAClientBeforeSending)
{
    const QString reconnect = QStringLiteral("Reconnect Google before enabling hosted access.");
    // The client ID is configured, but the token has no refresh token.
    EXPECT_EQ(messageOf(failureOf(service(googleConfigured())
                                      .connectHostedGoogle(withToken, QStringLiteral("o@gmail.com"), googleToken(std::nullopt)))),
              reconnect);
    // The refresh token is there, but the configuration names no client.
    EXPECT_EQ(messageOf(failureOf(service(Configuration({}, {}))
                                      .connectHostedGoogle(withToken, QStringLiteral("o@gmail.com"), googleToken()))),
              reconnect);
    // No answer was queued either; the count shows that both checks come before any request.
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountServiceWire, UnusableBaseAddressesSendNothing)
{
    QNetworkAccessManager manager;
    struct Row
    {
        QUrl base;
        QString message;
    };
    // An empty address means the service is not configured; the others are refused as insecure.
    // Plain HTTP gets no exception for the loopback host, and a user name and password in the
    // address are refused even with https.
    const std::vector<Row> rows = {
        {QUrl(), AccountServiceError::notConfiguredSentence},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(fake.server.port())), AccountServiceError::insecureSentence},
        {QUrl(QStringLiteral("https://user:pw@127.0.0.1:%1/").arg(fake.server.port())),
         AccountServiceError::insecureSentence},
        {QUrl(QStringLiteral("ftp://127.0.0.1/")), AccountServiceError::insecureSentence},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.base.toString().toStdString());
        const AccountService client(manager, row.base, fake.tls());
        // Tries a POST with a password and a GET with a token, so the address rule is seen to hold
        // for both kinds of request and sign-in.
        EXPECT_EQ(messageOf(failureOf(client.exchangeSession(withPassword))), row.message);
        EXPECT_EQ(messageOf(failureOf(client.adminMemberships(withToken))), row.message);
    }
    EXPECT_EQ(fake.server.requestCount(), 0);
    // Stricter than the request count: a plain HTTP attempt on the TLS port could fail before a
    // request is recorded, but it would still have opened a connection.
    EXPECT_EQ(fake.server.connectionCount(), 0);
}

TEST_F(AccountServiceWire, ABasePathStaysInFrontOfEveryPath)
{
    fake.server.enqueue("GET", QStringLiteral("/v2/api/delegation/owner/memberships"),
                        FakeHttpResponse::json(200, R"({"memberships":[],"permissions":[]})"));
    // The paths begin with a slash, so resolving one against the base by the usual URL rules would
    // drop "/v2". The client has to append the path to the base instead.
    pelmar::test::waitFor(serviceAt(QUrl(fake.server.baseUrl() + QStringLiteral("/v2"))).adminMemberships(withToken));
    EXPECT_EQ(fake.server.requests().front().path, QStringLiteral("/v2/api/delegation/owner/memberships"));
}

TEST_F(AccountServiceWire, TransportFailuresAndUnreadableAnswers)
{
    const AccountService client = service();
    FakeHttpResponse dropped;
    dropped.dropConnection = true;
    fake.server.enqueue("POST", QStringLiteral("/api/session"), dropped);
    const std::exception_ptr noAnswer = failureOf(client.exchangeSession(withPassword));
    EXPECT_FALSE(messageOf(noAnswer).isEmpty());
    // An answer with an error status would give that status here, so -1 shows that a broken
    // connection is reported as another kind of error.
    EXPECT_EQ(statusOf(noAnswer), -1); // not an answer of the service at all

    // An empty 200 for the exchange is no verdict; an empty object keeps what is held.
    fake.server.enqueue("POST", QStringLiteral("/api/session"), FakeHttpResponse::json(200, ""));
    EXPECT_EQ(messageOf(failureOf(client.exchangeSession(withPassword))), AccountServiceError::invalidResponseSentence);
    fake.server.enqueue("POST", QStringLiteral("/api/session"), FakeHttpResponse::json(200, "{}"));
    // Succeeds with no token in the result, which leaves it to the caller to keep the token it
    // already has. The null in the next case is treated like the missing key.
    EXPECT_FALSE(pelmar::test::waitFor(client.exchangeSession(withToken)).sessionToken);
    fake.server.enqueue("POST", QStringLiteral("/api/session"), FakeHttpResponse::json(200, R"({"sessionToken":null})"));
    EXPECT_FALSE(pelmar::test::waitFor(client.exchangeSession(withToken)).sessionToken);
    fake.server.enqueue("POST", QStringLiteral("/api/session"), FakeHttpResponse::json(401, R"({"message":"No."})"));
    EXPECT_EQ(statusOf(failureOf(client.exchangeSession(withPassword))), 401);

    // Without the fake's CA the TLS handshake fails and nothing is read.
    QNetworkAccessManager manager;
    // Leaves out the TLS argument, so the client has only its default trust and does not know the
    // fake's CA.
    const AccountService untrusting(manager, fake.baseUrl());
    // The exchanges above are already recorded, so the check compares with this count rather than
    // with zero.
    const qsizetype before = fake.server.requestCount();
    // The returned error is not needed: failureOf itself fails the test if the exchange succeeds.
    failureOf(untrusting.exchangeSession(withPassword));
    EXPECT_EQ(fake.server.requestCount(), before);
}

TEST_F(AccountServiceWire, RedirectsStayOnTheFirstOrigin)
{
    const AccountService client = service();
    // Builds an answer with a Location header and no content. The location goes out as given, so a
    // test can use a relative path or a full address.
    auto redirect = [](int status, const QString &location) {
        return FakeHttpResponse::json(status, "").withHeader("Location", location.toUtf8());
    };

    // Same origin: followed with the first request's headers and body.
    fake.server.enqueue("POST", QStringLiteral("/api/support"), redirect(307, QStringLiteral("/api/support-moved")));
    fake.server.enqueue("POST", QStringLiteral("/api/support-moved"), FakeHttpResponse::json(200, R"({"message":"moved ok"})"));
    EXPECT_EQ(pelmar::test::waitFor(client.submitSupportRequest(withToken, "c", "s", "m")), QStringLiteral("moved ok"));
    // Two requests, the original and the followed one; the ASSERT also protects at(1) below.
    ASSERT_EQ(fake.server.requestCount(), 2);
    const RecordedRequest followed = fake.server.requests().at(1);
    // A 307 keeps the method and the body, so the second request must be the same POST, with its
    // Authorization header, and not a bare GET.
    EXPECT_EQ(followed.method, "POST");
    EXPECT_EQ(followed.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(followed.header("Cache-Control"), "no-store");
    EXPECT_EQ(jsonBody(followed), jsonBody(fake.server.requests().at(0)));

    // To plain HTTP on the same host and port, and to another port: refused, the 307 is the answer.
    FakeHttpServer elsewhere(FakeHttpServer::Transport::tls);
    for (const QString &target : {QStringLiteral("http://127.0.0.1:%1/api/support").arg(fake.server.port()),
                                  QStringLiteral("https://127.0.0.1:%1/api/support").arg(elsewhere.port())}) {
        SCOPED_TRACE(target.toStdString());
        fake.server.clearRequests();
        fake.server.enqueue("POST", QStringLiteral("/api/support"), redirect(307, target));
        const std::exception_ptr error = failureOf(client.submitSupportRequest(withToken, "c", "s", "m"));
        // The refused redirect is handled like any other answer outside 200 to 299. It has no
        // message of its own, so the general sentence is shown along with the status 307.
        EXPECT_EQ(messageOf(error), AccountServiceError::unavailableSentence);
        EXPECT_EQ(statusOf(error), 307);
        EXPECT_EQ(fake.server.requestCount(), 1);
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0);

    // At most five hops: the sixth redirect is the answer.
    fake.server.clearRequests();
    // Seven answers are queued although six should be used. The first request and five followed
    // hops make six requests, and the sixth 302 is returned as the error; a client that followed
    // one more would find an answer and the count would be 7.
    for (int i = 0; i < 7; ++i)
        fake.server.enqueue("GET", QStringLiteral("/api/delegation/owner/memberships"),
                            redirect(302, QStringLiteral("/api/delegation/owner/memberships")));
    EXPECT_EQ(statusOf(failureOf(client.adminMemberships(withToken))), 302);
    EXPECT_EQ(fake.server.requestCount(), 6);
}

// Uses no fixture and no server, because these methods only build addresses for a page and send
// nothing.
TEST(AccountServicePages, PasswordResetAndSecurityAddresses)
{
    QNetworkAccessManager manager;
    const AccountService plain(manager, QUrl(QStringLiteral("https://pelmar.example/base")));
    // The address is trimmed and lowercased first, then encoded. The plus sign must become %2B,
    // since a plain plus in a query is commonly read as a space, which would turn "jo+mail" into
    // "jo mail".
    EXPECT_EQ(plain.passwordResetURL(QStringLiteral("  Jo+Mail@Example.COM\n")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://pelmar.example/base/account/forgot-password?email=jo%2Bmail%40example.com"));
    // Trimming leaves nothing of the spaces, so the whole query is left out, not just the value.
    EXPECT_EQ(plain.passwordResetURL(QStringLiteral("   ")).toString(),
              QStringLiteral("https://pelmar.example/base/account/forgot-password"));
    EXPECT_EQ(plain.ownerSecurityURL().toString(), QStringLiteral("https://pelmar.example/base/account/security"));

    // A query on the base address is kept, but its old "email" entry is replaced: "lang" and "b"
    // stay in their order and the new address comes last, so the page never receives two
    // addresses.
    const AccountService withQuery(manager, QUrl(QStringLiteral("https://pelmar.example/?lang=en&email=old%40x.example&b=2")));
    EXPECT_EQ(withQuery.passwordResetURL(QStringLiteral("new@example.com")).toString(QUrl::FullyEncoded),
              QStringLiteral("https://pelmar.example/account/forgot-password?lang=en&b=2&email=new%40example.com"));

    const AccountService none(manager, QUrl());
    // With no base address the result is an empty URL and not an exception, unlike the operations
    // that send.
    EXPECT_TRUE(none.passwordResetURL(QStringLiteral("a@b.c")).isEmpty());
}
