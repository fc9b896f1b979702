// Tests of the Responses client at the wire: a local fake server records the exact request
// and answers with reasoning and message outputs, error bodies, HTML and oversized answers.
#include "services/ai/OpenAIService.h"

#include "common/FakeHttpServer.h"
#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "platform/JsonCodec.h"
#include "platform/RemoteBaseUrl.h"
#include "services/keychain/KeychainError.h"
#include "services/signin/OAuthTokenRequest.h"
#include "services/ai/OpenAIServiceError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using pelmar::test::FakeHttpResponse;
using pelmar::test::FakeHttpServer;

namespace {

const QString keyService = QStringLiteral("com.example.Pelmar.openai");
const QString keyAccount = QStringLiteral("api-key");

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

QByteArray answerBody(const QJsonArray &output, std::optional<QJsonObject> usage = QJsonObject{
                                                     {"input_tokens", 1200}, {"output_tokens", 34}})
{
    QJsonObject object{{"id", "resp_1"}, {"object", "response"}, {"output", output}};
    if (usage)
        object.insert("usage", *usage);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject reasoningItem() { return QJsonObject{{"type", "reasoning"}, {"id", "rs_1"}, {"summary", QJsonArray()}}; }

QJsonObject messageItem(const QJsonArray &content)
{
    return QJsonObject{{"type", "message"}, {"role", "assistant"}, {"content", content}};
}

QJsonObject outputText(const QString &text)
{
    return QJsonObject{{"type", "output_text"}, {"text", text}, {"annotations", QJsonArray()}};
}

class OpenAIServiceTest : public ::testing::Test
{
protected:
    FakeHttpServer server;
    QNetworkAccessManager network;
    InMemorySecretStore secrets;
    OpenAIKeyStore keyStore{secrets};
    OpenAIService service{network, keyStore, QUrl(server.baseUrl())};

    void SetUp() override { secrets.setItem(keyService, keyAccount, "sk-test-123"); }

    void answer(FakeHttpResponse response) { server.enqueue("POST", "/v1/responses", std::move(response)); }

    QCoro::Task<AITextResult> ask(bool structured = false, OpenAIModel model = OpenAIModel::luna)
    {
        return service.respond(QStringLiteral("Say \"hi\".\nThen stop."), QStringLiteral("Hello\u00e9 \\ there"),
                               model, 600, structured);
    }
};

} // namespace

TEST_F(OpenAIServiceTest, SendsExactlyOneRequestWithTheDocumentedBody)
{
    answer(FakeHttpResponse::json(200, answerBody({messageItem({outputText("Hi.")})})));
    pelmar::test::waitFor(ask(false, OpenAIModel::terra), 20s);

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.rawPath, "/v1/responses");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-123");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body,
              QByteArray("{\"model\":\"gpt-5.6-terra\",\"instructions\":\"Say \\\"hi\\\".\\nThen stop.\","
                         "\"input\":\"Hello\xc3\xa9 \\\\ there\",\"reasoning\":{\"effort\":\"none\"},"
                         "\"max_output_tokens\":600}"));
}

TEST_F(OpenAIServiceTest, StructuredInsightsCarryTheStrictSchema)
{
    answer(FakeHttpResponse::json(200, answerBody({messageItem({outputText("{}")})})));
    pelmar::test::waitFor(ask(true), 20s);
    ASSERT_EQ(server.requestCount(), 1);

    const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(body.keys(), (QStringList{"input", "instructions", "max_output_tokens", "model", "reasoning", "text"}));
    EXPECT_EQ(body["model"], "gpt-5.6-luna");
    EXPECT_EQ(body["reasoning"].toObject(), (QJsonObject{{"effort", "none"}}));
    const QJsonObject format = body["text"].toObject()["format"].toObject();
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "type": "json_schema", "name": "email_insights", "strict": true,
        "schema": {
            "type": "object",
            "properties": {
                "summary": {"type": "string"},
                "actionItems": {"type": "array", "items": {"type": "string"}},
                "priority": {"type": "string", "enum": ["high", "medium", "low"]},
                "priorityReason": {"type": "string"}
            },
            "required": ["summary", "actionItems", "priority", "priorityReason"],
            "additionalProperties": false
        }})").object();
    EXPECT_EQ(format, expected);
}

TEST_F(OpenAIServiceTest, ReadsTheFirstOutputTextAfterAReasoningItem)
{
    answer(FakeHttpResponse::json(
        200, answerBody({reasoningItem(), messageItem({outputText("  \n Dear Ana,\nthanks. \n"), outputText("second")})})));
    const AITextResult result = pelmar::test::waitFor(ask(), 20s);
    EXPECT_EQ(result, (AITextResult{"Dear Ana,\nthanks.", 1200, 34}));
}

TEST_F(OpenAIServiceTest, AnswerWithoutUsageCountsNoTokens)
{
    answer(FakeHttpResponse::json(200, answerBody({messageItem({outputText("OK")})}, std::nullopt)));
    EXPECT_EQ(pelmar::test::waitFor(ask(), 20s), (AITextResult{"OK", 0, 0}));
}

TEST_F(OpenAIServiceTest, UnusableAnswersAreInvalid)
{
    const QByteArray bodies[] = {
        // The first output_text is blank; a later one never stands in.
        answerBody({messageItem({outputText("  \n"), outputText("later")})}),
        // No output_text at all.
        answerBody({reasoningItem(), messageItem({QJsonObject{{"type", "refusal"}, {"refusal", "no"}}})}),
        // The part has no text.
        answerBody({messageItem({QJsonObject{{"type", "output_text"}}})}),
        answerBody({}),
    };
    for (const QByteArray &body : bodies) {
        answer(FakeHttpResponse::json(200, body));
        const auto error = failureOf<OpenAIServiceError>(ask());
        ASSERT_TRUE(error) << body.constData();
        EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::invalidResponse);
        EXPECT_EQ(error->message(), "OpenAI returned a response Pelmar could not read.");
    }
}

TEST_F(OpenAIServiceTest, SuccessBodiesOfAnotherShapeGiveTheDecoderError)
{
    const QByteArray bodies[] = {
        R"({"usage": {"input_tokens": 1, "output_tokens": 2}})",
        R"({"output": [{"content": [{"text": "no type"}]}]})",
        R"({"output": [], "usage": {"input_tokens": 1}})",
        R"({"output": [], "usage": {"input_tokens": 1.5, "output_tokens": 2}})",
        "not json",
    };
    for (const QByteArray &body : bodies) {
        answer(FakeHttpResponse::json(200, body));
        EXPECT_TRUE(failureOf<json::DecodeError>(ask())) << body.constData();
    }
}

TEST_F(OpenAIServiceTest, FailedStatusesCarryTheServersMessageOrTheStatus)
{
    struct Case {
        FakeHttpResponse response;
        QString message;
    };
    const Case cases[] = {
        {FakeHttpResponse::json(401, R"({"error": {"message": "Incorrect API key provided: sk-te***23.", "type": "invalid_request_error"}})"),
         "OpenAI request failed: Incorrect API key provided: sk-te***23."},
        {FakeHttpResponse::text(502, "<html><body><h1>502 Bad Gateway</h1></body></html>")
             .withHeader("Content-Type", "text/html"),
         "OpenAI request failed: HTTP 502"},
        {FakeHttpResponse::json(429, "{}"), "OpenAI request failed: HTTP 429"},
        {FakeHttpResponse::json(500, ""), "OpenAI request failed: HTTP 500"},
        {FakeHttpResponse::json(300, answerBody({messageItem({outputText("not used")})})),
         "OpenAI request failed: HTTP 300"},
    };
    for (const Case &c : cases) {
        answer(c.response);
        const auto error = failureOf<OpenAIServiceError>(ask());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::requestFailed);
        EXPECT_EQ(error->message(), c.message);
    }
}

TEST_F(OpenAIServiceTest, Status299IsSuccess)
{
    answer(FakeHttpResponse::json(299, answerBody({messageItem({outputText("fine")})})));
    EXPECT_EQ(pelmar::test::waitFor(ask(), 20s).text, "fine");
}

TEST_F(OpenAIServiceTest, NoKeyOrAnEmptyKeySendsNothing)
{
    secrets.setItem(keyService, keyAccount, QByteArray());
    auto error = failureOf<OpenAIServiceError>(ask());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::missingKey);
    EXPECT_EQ(error->message(), QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI."));

    test::waitFor(keyStore.remove());
    error = failureOf<OpenAIServiceError>(ask());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::missingKey);

    secrets.failNext(InMemorySecretStore::Operation::copy, SecretStatus::interactionNotAllowed);
    const auto keychain = failureOf<KeychainError>(ask());
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->status(), SecretStatus::interactionNotAllowed);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(OpenAIServiceTest, TheKeyIsReadAtEveryCall)
{
    answer(FakeHttpResponse::json(200, answerBody({messageItem({outputText("1")})})));
    answer(FakeHttpResponse::json(200, answerBody({messageItem({outputText("2")})})));
    pelmar::test::waitFor(ask(), 20s);
    test::waitFor(keyStore.save(QStringLiteral("sk-replaced")));
    pelmar::test::waitFor(ask(), 20s);
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer sk-replaced");
}

TEST_F(OpenAIServiceTest, ARedirectNeverTakesTheKeyToAnotherOrigin)
{
    FakeHttpServer elsewhere;
    answer(FakeHttpResponse::json(307, "").withHeader("Location", elsewhere.url("/v1/responses").toEncoded()));
    const auto error = failureOf<OpenAIServiceError>(ask());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::requestFailed);
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(OpenAIServiceTest, AnOversizedAnswerIsRefused)
{
    answer(FakeHttpResponse::json(
        200, answerBody({messageItem({outputText(QString(int(OpenAIService::maxAnswerBytes), QLatin1Char('a')))})})));
    const auto error = failureOf<OpenAIServiceError>(ask());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OpenAIServiceError::Kind::invalidResponse);
}

TEST_F(OpenAIServiceTest, ARequestWhoseConnectionClosesUnansweredIsNotSentAgain)
{
    // Each request is billed; the network layer would otherwise post the buffered body
    // again by itself on a fresh connection.
    FakeHttpResponse dropped;
    dropped.dropConnection = true;
    server.setHandler([&](const pelmar::test::RecordedRequest &) { return dropped; });
    const auto error = failureOf<OAuthTransportError>(ask());
    ASSERT_TRUE(error);
    EXPECT_EQ(QString::fromUtf8(error->what()), QStringLiteral("The network connection was lost."));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(OpenAIServiceTest, ATransportFailureIsPassedOn)
{
    QString closedAddress;
    {
        FakeHttpServer gone;
        closedAddress = gone.baseUrl();
    }
    OpenAIService unreachable(network, keyStore, QUrl(closedAddress));
    const auto error = failureOf<OAuthTransportError>(unreachable.respond("i", "x", OpenAIModel::luna, 16, false));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
}

TEST(OpenAIServiceAddress, AnInsecureBaseAddressNeverReadsOrSendsTheKey)
{
    QNetworkAccessManager network;
    InMemorySecretStore secrets;
    secrets.setItem(keyService, keyAccount, "sk-test");
    OpenAIKeyStore keyStore(secrets);
    for (const char *address : {"http://api.example.com", "ftp://127.0.0.1", "relative/path"}) {
        OpenAIService service(network, keyStore, QUrl(QString::fromLatin1(address)));
        EXPECT_TRUE(failureOf<InsecureBaseUrlError>(
            service.respond("i", "x", OpenAIModel::luna, 16, false)))
            << address;
    }
    EXPECT_TRUE(secrets.calls().empty());
    EXPECT_EQ(OpenAIService::productionBaseUrl, "https://api.openai.com");
}
