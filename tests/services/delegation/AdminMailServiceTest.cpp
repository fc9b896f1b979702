// The delegation client at the wire, against the TLS fake service: addresses and headers,
// the error framing, attachments and their limits, redirects, bounds, the deadline, logout.
#include "common/FakeDelegationService.h"
#include "common/TestWait.h"
#include "platform/Configuration.h"
#include "platform/FakeClock.h"
#include "services/signin/OAuthTokenRequest.h"
#include "services/delegation/AdminMailService.h"
#include "services/http/BoundedExchange.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>

namespace pelmar {
namespace {

using test::FakeDelegationService;
using test::FakeHttpResponse;
using test::FakeHttpServer;

template <class T>
AdminServiceError serviceError(QCoro::Task<T> task)
{
    try {
        test::waitFor(std::move(task));
    } catch (const AdminServiceError &error) {
        return error;
    }
    ADD_FAILURE() << "no AdminServiceError";
    return AdminServiceError(QString(), -1);
}

// One clock for the whole test process: a detached logout may still be finishing when its
// test ends, and its time limit lives on this clock.
FakeClock &processClock()
{
    static FakeClock *clock = new FakeClock;
    return *clock;
}

class AdminMailServiceTest : public ::testing::Test
{
protected:
    AdminMailServiceTest()
    {
        fake.addUser(QStringLiteral("admin@example.org"), QStringLiteral("s3cret pass"), {QStringLiteral("m-1")});
        fake.addWorkspace({QStringLiteral("m-1"), QStringLiteral("owner-1"), QStringLiteral("Owner One"),
                           {{QStringLiteral("team/sales+1"), QStringLiteral("sales@example.com"), QStringLiteral("manageMail")}}});
    }

    AdminMailService serviceAt(std::optional<QUrl> base)
    {
        return AdminMailService(std::move(base), AdminMailService::Transport{&clock, fake.tls()});
    }
    AdminMailService service() { return serviceAt(fake.baseUrl()); }

    QString openSession()
    {
        return test::waitFor(service().login(QStringLiteral("admin@example.org"), QStringLiteral("s3cret pass"),
                                             QStringLiteral("m-1")))
            .token;
    }

    // Every operation of the client, for rules that hold at every request.
    std::vector<std::function<QCoro::Task<void>(const AdminMailService &)>> everyCall()
    {
        return {
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.workspaces(QStringLiteral("a"), QStringLiteral("b"));
                co_await t;
            },
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.login(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("m"));
                co_await t;
            },
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.workspace(QStringLiteral("tok"));
                co_await t;
            },
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.act(QStringLiteral("tok"), QStringLiteral("mb"), {});
                co_await t;
            },
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.attachment(QStringLiteral("tok"), QStringLiteral("mb"), QStringLiteral("m"), QStringLiteral("a"));
                co_await t;
            },
            [](const AdminMailService &s) -> QCoro::Task<void> {
                auto t = s.request<AdminMessagePage>(QStringLiteral("mailboxes/mb/messages"), "GET", QStringLiteral("tok"),
                                                     std::nullopt, {{QStringLiteral("folder"), QStringLiteral("inbox")}});
                co_await t;
            },
        };
    }

    FakeClock &clock = processClock();
    FakeDelegationService fake;
};

TEST_F(AdminMailServiceTest, TheBuildSettingGivesTheAddressAndEmptyMeansNotConfigured)
{
    EXPECT_FALSE(AdminMailService::configuredBaseURL(Configuration({}, {})).has_value());
    EXPECT_FALSE(AdminMailService::configuredBaseURL(
                     Configuration({}, {{QStringLiteral("PelmarAdminAPIBaseURL"), QString()}}))
                     .has_value());
    EXPECT_EQ(AdminMailService::configuredBaseURL(Configuration(
                  {{QStringLiteral("PelmarAdminAPIBaseURL"), QStringLiteral("https://env.example")}},
                  {{QStringLiteral("PelmarAdminAPIBaseURL"), QStringLiteral("https://admin.example/base")}})),
              QUrl(QStringLiteral("https://admin.example/base")));

    const AdminMailService unconfigured = serviceAt(std::nullopt);
    for (const auto &call : everyCall()) {
        const AdminServiceError error = serviceError(call(unconfigured));
        EXPECT_EQ(error.message(), QStringLiteral("The Pelmar admin service is not configured in this build."));
        EXPECT_EQ(error.status(), 0);
    }
    EXPECT_EQ(AdminMailService(QUrl()).baseURL(), std::nullopt);
    EXPECT_EQ(fake.server().requestCount(), 0);
}

TEST_F(AdminMailServiceTest, OnlyAnHttpsBaseWithoutUserInformationIsUsedAndItIsTestedAtEveryRequest)
{
    const QString port = QString::number(fake.server().port());
    const QStringList refused = {
        QStringLiteral("http://127.0.0.1:") + port,
        QStringLiteral("ftp://127.0.0.1:") + port,
        QStringLiteral("//127.0.0.1:") + port,
        QStringLiteral("https://user:pass@127.0.0.1:") + port,
        QStringLiteral("https://user@127.0.0.1:") + port,
        QStringLiteral("https:///no-host"),
    };
    for (const QString &base : refused) {
        const AdminMailService insecure = serviceAt(QUrl(base));
        for (const auto &call : everyCall()) {
            const AdminServiceError error = serviceError(call(insecure));
            EXPECT_EQ(error.message(), QStringLiteral("Secure admin service required.")) << base.toStdString();
            EXPECT_EQ(error.status(), 0);
        }
    }
    EXPECT_EQ(fake.server().requestCount(), 0);
}

TEST_F(AdminMailServiceTest, RequestsGoToTheRootWithTheBaseQueryFirstAndEncodedItems)
{
    QUrl base = fake.baseUrl();
    base.setPath(QStringLiteral("/prefix/dropped/"));
    base.setQuery(QStringLiteral("tenant=a%2Bb&flag"), QUrl::StrictMode);
    const AdminMailService withQuery = serviceAt(base);

    const QList<AdminWorkspaceChoice> choices =
        test::waitFor(withQuery.workspaces(QStringLiteral("admin@example.org"), QStringLiteral("s3cret pass")));
    EXPECT_EQ(choices, (QList<AdminWorkspaceChoice>{{QStringLiteral("m-1"), QStringLiteral("Owner One")}}));
    const test::RecordedRequest login = fake.server().requests().last();
    EXPECT_EQ(login.method, "POST");
    EXPECT_EQ(login.rawPath, "/api/delegation/session/login");
    EXPECT_EQ(login.rawQuery, "tenant=a%2Bb&flag");
    EXPECT_FALSE(login.hasHeader("Authorization"));
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_FALSE(login.hasHeader("Cache-Control"));
    EXPECT_EQ(QJsonDocument::fromJson(login.body).object(),
              (QJsonObject{{QStringLiteral("email"), QStringLiteral("admin@example.org")},
                           {QStringLiteral("password"), QStringLiteral("s3cret pass")}}));

    const QString token = openSession();
    const AdminMessagePage page = test::waitFor(withQuery.request<AdminMessagePage>(
        AdminMailService::mailboxPath(QStringLiteral("team/sales+1"), QStringLiteral("messages")), "GET", token,
        std::nullopt,
        {{QStringLiteral("folder"), QStringLiteral("inbox & more")}, {QStringLiteral("pageToken"), FakeDelegationService::pageToken(0)}}));
    EXPECT_TRUE(page.messages.isEmpty());
    const test::RecordedRequest listing = fake.server().requests().last();
    EXPECT_EQ(listing.rawPath, "/api/delegation/mailboxes/team%2Fsales%2B1/messages");
    EXPECT_EQ(listing.rawQuery, "tenant=a%2Bb&flag&folder=inbox%20%26%20more&pageToken=pg%2B0%2Ftok%3D%3D");
    EXPECT_EQ(listing.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_FALSE(listing.hasHeader("Content-Type"));
    EXPECT_FALSE(listing.hasHeader("Cache-Control"));
    EXPECT_FALSE(listing.hasHeader("Pragma"));
    EXPECT_TRUE(listing.body.isEmpty());
}

struct FramingCase
{
    int status;
    QByteArray body;
    QString message;
};

TEST_F(AdminMailServiceTest, FailedAnswersAreFramedAsTheServiceSaysOrWithTheStatus)
{
    const QList<FramingCase> cases = {
        {403, R"({"message":"Your access level does not allow this."})", QStringLiteral("Your access level does not allow this.")},
        {401, R"({"message":"Session <b>ended</b>","code":7})", QStringLiteral("Session <b>ended</b>")},
        {502, "<html><body>Bad gateway</body></html>", QStringLiteral("Admin service unavailable (502).")},
        {404, "{}", QStringLiteral("Admin service unavailable (404).")},
        {500, R"({"message":null})", QStringLiteral("Admin service unavailable (500).")},
        {400, R"({"message":42})", QStringLiteral("Admin service unavailable (400).")},
        {409, R"(["message"])", QStringLiteral("Admin service unavailable (409).")},
        {503, "", QStringLiteral("Admin service unavailable (503).")},
        {302, "", QStringLiteral("Admin service unavailable (302).")},
    };
    const AdminMailService client = service();
    for (const FramingCase &c : cases) {
        fake.answerNext(FakeDelegationService::Call::workspace, FakeHttpResponse::json(c.status, c.body));
        const AdminServiceError error = serviceError(client.workspace(QStringLiteral("tok")));
        EXPECT_EQ(error.message(), c.message) << c.status;
        EXPECT_EQ(error.status(), c.status);
    }
}

TEST_F(AdminMailServiceTest, SuccessfulAnswersThatDoNotDecodeFailWithTheDecoder)
{
    const AdminMailService client = service();
    fake.answerNext(FakeDelegationService::Call::workspace, FakeHttpResponse::json(200, ""));
    EXPECT_THROW(test::waitFor(client.workspace(QStringLiteral("tok"))), json::DecodeError);
    fake.answerNext(FakeDelegationService::Call::action, FakeHttpResponse::json(200, "{}"));
    EXPECT_THROW(test::waitFor(client.act(QStringLiteral("tok"), QStringLiteral("mb"), {})), json::DecodeError);

    fake.answerNext(FakeDelegationService::Call::action, FakeHttpResponse::json(200, R"({"completed":false})"));
    const AdminServiceError unconfirmed = serviceError(client.act(QStringLiteral("tok"), QStringLiteral("mb"), {}));
    EXPECT_EQ(unconfirmed.message(), QStringLiteral("Operation was not confirmed."));
    EXPECT_EQ(unconfirmed.status(), 0);

    fake.answerNext(FakeDelegationService::Call::login, FakeHttpResponse::json(200, R"({"workspaces":[],"total":0})"));
    EXPECT_TRUE(test::waitFor(client.workspaces(QStringLiteral("a"), QStringLiteral("b"))).isEmpty());
}

TEST_F(AdminMailServiceTest, ActionsSendTheCallersBodyUnchanged)
{
    const QString token = openSession();
    const AdminMailService::Body body{{QStringLiteral("requestID"), QStringLiteral("0C3C5B0E-2F7A-4F3B-9D53-0A0B5B7E1A11")},
                                      {QStringLiteral("action"), QStringLiteral("reply")},
                                      {QStringLiteral("text"), QStringLiteral(" Thanks,\nAda ")},
                                      {QStringLiteral("to"), QStringLiteral("customer@example.net")},
                                      {QStringLiteral("subject"), QStringLiteral("Re: \"Order\"")},
                                      {QStringLiteral("messageID"), QStringLiteral("msg-1")}};
    test::waitFor(service().act(token, QStringLiteral("team/sales+1"), body));
    ASSERT_EQ(fake.performedActions().size(), 1);
    QJsonObject expected;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        expected.insert(it.key(), it.value());
    EXPECT_EQ(fake.performedActions().first().body, expected);
    EXPECT_EQ(fake.performedActions().first().mailboxID, QStringLiteral("team/sales+1"));
    EXPECT_EQ(fake.server().requests().last().rawPath, "/api/delegation/mailboxes/team%2Fsales%2B1/actions");
}

struct AttachmentCase
{
    const char *name;
    qint64 size;
    QByteArray data;
    std::optional<QByteArray> bytes; // none: fails with `message`
    const char *message;
};

TEST(AdminMailServiceAttachment, DataIsBase64UrlWithinTheLimits)
{
    const QByteArray big(10'000'001, 'x');
    const QByteArray exact(10'000'000, 'y');
    const QList<AttachmentCase> cases = {
        {"two bytes without padding", 2, "AQI", QByteArray("\x01\x02", 2), nullptr},
        {"two bytes with its one =", 2, "AQI=", QByteArray("\x01\x02", 2), nullptr},
        {"url alphabet", 3, "-_8A", QByteArray::fromBase64("+/8A"), nullptr},
        {"empty", 0, "", QByteArray(), nullptr},
        {"size at the limit", 10'000'000, "AQI", QByteArray("\x01\x02", 2), nullptr},
        {"exactly ten million bytes", 3, exact.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals), exact, nullptr},
        {"declared size above the limit", 10'000'001, "AQI", std::nullopt, "Attachment exceeds 10 MB."},
        {"declared size above the limit, bad data", 10'000'001, "!", std::nullopt, "Attachment exceeds 10 MB."},
        {"one character", 1, "A", std::nullopt, "Invalid attachment."},
        {"standard alphabet mixed in is fine", 3, "+/8A", QByteArray::fromBase64("+/8A"), nullptr},
        {"line break", 6, "AQID\nBAUG", std::nullopt, "Invalid attachment."},
        {"space", 6, "AQID BAUG", std::nullopt, "Invalid attachment."},
        {"padding inside", 6, "AQ==BAUG", std::nullopt, "Invalid attachment."},
        {"non-ASCII", 2, "AQ\xc3\xa9", std::nullopt, "Invalid attachment."},
        {"small size, too much data", 10, big.toBase64(QByteArray::Base64UrlEncoding), std::nullopt, "Invalid attachment."},
    };
    for (const AttachmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes) {
            EXPECT_EQ(AdminMailService::decodeAttachment(c.size, QString::fromUtf8(c.data)), *c.bytes);
            continue;
        }
        try {
            AdminMailService::decodeAttachment(c.size, QString::fromUtf8(c.data));
            ADD_FAILURE() << "decoded";
        } catch (const AdminServiceError &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
            EXPECT_EQ(error.status(), 0);
        }
    }
}

TEST_F(AdminMailServiceTest, AttachmentsAreFetchedByTheirIdsWithoutAFolder)
{
    const QByteArray bytes("\xfb\xff\xfe binary \x00 pdf", 16);
    fake.addAttachment(QStringLiteral("msg 1"), QStringLiteral("att+1"), bytes);
    const QString token = openSession();
    EXPECT_EQ(test::waitFor(service().attachment(token, QStringLiteral("team/sales+1"), QStringLiteral("msg 1"),
                                                 QStringLiteral("att+1"))),
              bytes);
    const test::RecordedRequest request = fake.server().requests().last();
    EXPECT_EQ(request.rawPath, "/api/delegation/mailboxes/team%2Fsales%2B1/messages");
    EXPECT_EQ(request.rawQuery, "messageID=msg%201&attachmentID=att%2B1");
}

TEST_F(AdminMailServiceTest, AnswersAreBoundedInSize)
{
    const AdminMailService client = service();
    // Well-formed JSON, far larger than any workspace.
    const QByteArray huge = R"({"membershipID":"m","ownerID":"o","ownerName":")" + QByteArray(5 * 1024 * 1024, 'a')
                            + R"(","mailboxes":[]})";
    fake.answerNext(FakeDelegationService::Call::workspace, FakeHttpResponse::json(200, huge));
    EXPECT_THROW(test::waitFor(client.workspace(QStringLiteral("tok"))), http::AnswerTooLargeError);

    const QByteArray hugeAttachment =
        R"({"size":1,"data":")" + QByteArray(15 * 1024 * 1024, 'A') + R"("})";
    fake.answerNext(FakeDelegationService::Call::attachment, FakeHttpResponse::json(200, hugeAttachment));
    const AdminServiceError error =
        serviceError(client.attachment(QStringLiteral("tok"), QStringLiteral("mb"), QStringLiteral("m"), QStringLiteral("a")));
    EXPECT_EQ(error.message(), QStringLiteral("Attachment exceeds 10 MB."));
}

TEST_F(AdminMailServiceTest, SameOriginRedirectsAreFollowedWithTheTokenAndOthersAreTheAnswer)
{
    const QString token = openSession();
    const AdminMailService client = service();
    // Same origin, 307: the method, body and bearer token go along.
    fake.answerNext(FakeDelegationService::Call::action,
                    FakeHttpResponse::json(307, "").withHeader("Location", "/api/delegation/mailboxes/team%2Fsales%2B1/actions?moved=1"));
    test::waitFor(client.act(token, QStringLiteral("team/sales+1"),
                             {{QStringLiteral("requestID"), QStringLiteral("R-1")}, {QStringLiteral("action"), QStringLiteral("archive")}}));
    const QList<test::RecordedRequest> requests = fake.server().requests();
    ASSERT_GE(requests.size(), 2);
    const test::RecordedRequest followed = requests.last();
    EXPECT_EQ(followed.method, "POST");
    EXPECT_EQ(followed.rawQuery, "moved=1");
    EXPECT_EQ(followed.header("Authorization"), "Bearer " + token.toUtf8());
    EXPECT_EQ(followed.body, requests[requests.size() - 2].body);
    EXPECT_EQ(fake.performedActions().size(), 1);

    // Another origin (a different port on the same host) never sees the request.
    FakeHttpServer elsewhere(FakeHttpServer::Transport::tls);
    for (const QByteArray &target : {QByteArray(elsewhere.baseUrl().toUtf8() + "/steal"),
                                     QByteArray("http://127.0.0.1:" + QByteArray::number(fake.server().port()) + "/x")}) {
        fake.answerNext(FakeDelegationService::Call::workspace,
                        FakeHttpResponse::json(302, R"({"message":"Moved."})").withHeader("Location", target));
        const AdminServiceError error = serviceError(client.workspace(token));
        EXPECT_EQ(error.message(), QStringLiteral("Moved."));
        EXPECT_EQ(error.status(), 302);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(AdminMailServiceTest, TheWholeCallEndsAfterFortyFiveSecondsOnTheClock)
{
    const AdminMailService client = service();
    fake.holdNext(FakeDelegationService::Call::workspace);
    bool finished = false;
    std::optional<QString> failure;
    auto watcher = [&]() -> QCoro::Task<void> {
        try {
            auto reading = client.workspace(QStringLiteral("tok"));
            co_await reading;
        } catch (const OAuthTransportError &error) {
            failure = error.message();
        }
        finished = true;
    };
    QCoro::Task<void> running = watcher();
    ASSERT_TRUE(fake.server().waitForRequests(1));
    clock.advance(std::chrono::seconds(44));
    EXPECT_FALSE(finished);
    clock.advance(std::chrono::seconds(1));
    test::waitFor(std::move(running));
    EXPECT_EQ(failure, QStringLiteral("The request timed out."));
}

TEST_F(AdminMailServiceTest, ADroppedConnectionReachesTheCallerAsANetworkFailure)
{
    fake.setDropping(FakeDelegationService::Call::workspace, true);
    EXPECT_THROW(test::waitFor(service().workspace(QStringLiteral("tok"))), OAuthTransportError);
}

TEST_F(AdminMailServiceTest, ASignInWhoseAnswerIsLostIsSentOnceAndFailsWithTheNetworkSentence)
{
    // The service opens a session for every login it reads: a second POST after a lost
    // answer would leave one open that the admin never learns of.
    fake.setDropping(FakeDelegationService::Call::login, true);
    const std::vector<std::pair<const char *, std::function<QCoro::Task<void>(const AdminMailService &)>>> steps = {
        {"choosing a workspace",
         [](const AdminMailService &s) -> QCoro::Task<void> {
             auto t = s.workspaces(QStringLiteral("admin@example.org"), QStringLiteral("s3cret pass"));
             co_await t;
         }},
        {"opening its session",
         [](const AdminMailService &s) -> QCoro::Task<void> {
             auto t = s.login(QStringLiteral("admin@example.org"), QStringLiteral("s3cret pass"), QStringLiteral("m-1"));
             co_await t;
         }},
    };
    for (const auto &[name, step] : steps) {
        SCOPED_TRACE(name);
        fake.server().clearRequests();
        std::optional<QString> failure;
        try {
            test::waitFor(step(service()));
        } catch (const OAuthTransportError &error) {
            failure = error.message();
        }
        EXPECT_EQ(failure, QStringLiteral("The network connection was lost."));
        qsizetype posts = 0;
        for (const test::RecordedRequest &request : fake.server().requests())
            posts += request.method == "POST" && request.rawPath == "/api/delegation/session/login";
        EXPECT_EQ(posts, 1);
    }
    EXPECT_EQ(fake.openSessions().size(), 1);
}

TEST_F(AdminMailServiceTest, LogoutNeverFails)
{
    const QString token = openSession();
    test::waitFor(service().logout(token));
    EXPECT_EQ(fake.logoutCount(token), 1);
    const test::RecordedRequest logout = fake.server().requests().last();
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(logout.header("Content-Type"), "application/json");

    fake.answerNext(FakeDelegationService::Call::logout, FakeHttpResponse::text(500, "boom"));
    test::waitFor(service().logout(token));
    fake.setDropping(FakeDelegationService::Call::logout, true);
    test::waitFor(service().logout(token));
    fake.setDropping(FakeDelegationService::Call::logout, false);
    test::waitFor(serviceAt(std::nullopt).logout(token));
    test::waitFor(serviceAt(QUrl(QStringLiteral("http://127.0.0.1:1"))).logout(token));
    QUrl gone;
    {
        FakeHttpServer closed(FakeHttpServer::Transport::tls);
        gone = QUrl(closed.baseUrl());
    }
    test::waitFor(serviceAt(gone).logout(token));
    EXPECT_EQ(fake.logoutCount(token), 1);
}

TEST_F(AdminMailServiceTest, EachClientKeepsItsOwnCookies)
{
    fake.answerNext(FakeDelegationService::Call::workspace,
                    FakeHttpResponse::json(200, R"({"membershipID":"m","ownerID":"o","ownerName":"n","mailboxes":[]})")
                        .withHeader("Set-Cookie", "affinity=node-7; Path=/; Secure"));
    const AdminMailService first = service();
    const AdminMailService copy = first;
    const AdminMailService other = service();
    test::waitFor(first.workspace(QStringLiteral("tok")));
    EXPECT_THROW(test::waitFor(copy.workspace(QStringLiteral("tok"))), AdminServiceError);
    EXPECT_EQ(fake.server().requests().last().header("Cookie"), "affinity=node-7");
    EXPECT_THROW(test::waitFor(other.workspace(QStringLiteral("tok"))), AdminServiceError);
    EXPECT_FALSE(fake.server().requests().last().hasHeader("Cookie"));
}

} // namespace
} // namespace pelmar
