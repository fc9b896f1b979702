// Tests of the store's AI operations against a fake Responses server: the gate and the
// monthly limit on the fake clock, usage and cost, triage with its in-flight rule, drafts,
// the connection test and the key's save and removal.
#include "StoreTestSupport.h"

#include "common/FakeHttpServer.h"
#include "services/ai/AIRequestText.h"
#include "services/ai/OpenAIService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace pelmar;
using namespace pelmar::test;
using namespace std::chrono_literals;

namespace {

const QString noKeySentence = QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI.");
const QString limitSentence =
    QStringLiteral("Your monthly Pelmar AI request limit has been reached. Increase it in Settings \u2192 AI.");

// Builds a successful answer with a reasoning item ahead of the message item. The reasoning item
// has no content, so a reader that simply took the first output entry would find no text. The
// default token counts, 1000 in and 500 out, are the basis of the cost figures checked below.
FakeHttpResponse answer(const QString &text, int input = 1000, int output = 500)
{
    const QJsonObject body{
        {"output", QJsonArray{QJsonObject{{"type", "reasoning"}},
                              QJsonObject{{"type", "message"},
                                          {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", text}}}}}}},
        {"usage", QJsonObject{{"input_tokens", input}, {"output_tokens", output}}}};
    return FakeHttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A complete answer with all four fields. Tests that need an undecodable answer leave a field out
// instead.
const QString insightsJson = QStringLiteral(
    R"({"summary":"Invoice due.","actionItems":["Pay it"],"priority":"high","priorityReason":"Due Friday."})");

class MailStoreAITest : public ::testing::Test
{
protected:
    // The order of these members matters: the key store needs the harness's secrets, and the
    // service needs the harness, the keys and the server's address. The store is handed a pointer
    // to the service, and being declared last it is destroyed first, before anything it uses.
    StoreHarness harness;
    FakeHttpServer server;
    OpenAIKeyStore keys{harness.secrets};
    OpenAIService service{harness.network, keys, QUrl(server.baseUrl())};
    std::unique_ptr<MailStore> store;

    void SetUp() override
    {
        MailStoreServices s = harness.services();
        s.openAI = &service;
        store = harness.start(false, s);
        store->setAccounts({sampleAccount("me@example.com")});
        // Every test starts with a configured key. The blanks and the newline around it are
        // deliberate: the stored item is later expected to be exactly "sk-test".
        ASSERT_TRUE(pelmar::test::waitFor(store->saveOpenAIKey(" sk-test \n")));
    }

    // Answers queue up on the one path used for AI requests, so a test may queue several before
    // making its calls.
    void respond(FakeHttpResponse response) { server.enqueue("POST", "/v1/responses", std::move(response)); }

    // Needs at least one request to have reached the server, since last() must not be called on an
    // empty list.
    QJsonObject lastRequest() const { return QJsonDocument::fromJson(server.requests().last().body).object(); }

    // With the default thread, "m1" and "m2" fall into the same conversation; a test passes
    // another thread id to get a message outside it.
    MailMessage message(const QString &id, const QString &thread = "t1") const
    {
        return sampleMessage("me@example.com", id, 7.9e8, thread);
    }
};

} // namespace

TEST_F(MailStoreAITest, TheLimitRefusesUntilANewMonth)
{
    EXPECT_EQ(harness.secrets.item(OpenAIKeyStore::defaultService, OpenAIKeyStore::defaultAccount), "sk-test");
    store->setAiMonthlyRequestLimit(3);
    // Three requests are already counted against a limit of 3, so the next one would be the fourth
    // and is refused.
    store->setAiUsage(AIMonthlyUsage{MailStore::currentMonthKey(harness.clock.now()), 3, 0, 0, 0.0});
    EXPECT_FALSE(pelmar::test::waitFor(store->testOpenAIConnection()));
    EXPECT_EQ(store->errorMessage(), limitSentence);
    // The gate comes before the network: a refused call sends nothing at all.
    EXPECT_EQ(server.requestCount(), 0);

    // Forty days is longer than any month, so the month key changes whatever day the fake clock
    // starts on.
    harness.clock.advance(std::chrono::hours(24 * 40));
    // Clears the refusal's sentence, so that the later check for no message speaks for the
    // successful call alone.
    store->setErrorMessage(std::nullopt);
    respond(answer("OK", 10, 1));
    EXPECT_TRUE(pelmar::test::waitFor(store->testOpenAIConnection()));
    EXPECT_EQ(store->aiUsage().monthKey, MailStore::currentMonthKey(harness.clock.now()));
    // The count is 1 and not 4: usage of an earlier month is dropped, not carried over, when a
    // request is counted under the new key.
    EXPECT_EQ(store->aiUsage().requests, 1);
    EXPECT_EQ(store->errorMessage(), std::nullopt);

    const QJsonObject sent = lastRequest();
    EXPECT_EQ(sent["instructions"], "Return only the word OK.");
    EXPECT_EQ(sent["input"], "Test this API connection.");
    EXPECT_EQ(sent["max_output_tokens"], 16);
    // The connection test asks for plain text. Only a request that wants structured output, such
    // as triage, carries a "text" format.
    EXPECT_FALSE(sent.contains("text"));

    // A limit of 0 behaves as 1.
    store->setAiMonthlyRequestLimit(0);
    // One request has been counted this month, which already fills a limit of 1. If 0 were taken
    // as "no limit", this call would go out.
    EXPECT_FALSE(pelmar::test::waitFor(store->testOpenAIConnection()));
    EXPECT_EQ(store->errorMessage(), limitSentence);
}

TEST_F(MailStoreAITest, UsageAndCostFollowTheModelAtAnswerTime)
{
    respond(answer("OK"));
    respond(answer("OK"));
    ASSERT_TRUE(pelmar::test::waitFor(store->testOpenAIConnection()));
    // One answer with 1000 input and 500 output tokens costs 0.004 at the prices of the model
    // selected by default.
    EXPECT_DOUBLE_EQ(store->aiUsage().estimatedCost, 0.004);
    // The model changes between two answers with equal token counts, so any difference in cost
    // comes from the price alone.
    store->setAiModel(OpenAIModel::terra);
    ASSERT_TRUE(pelmar::test::waitFor(store->testOpenAIConnection()));
    EXPECT_EQ(lastRequest()["model"], "gpt-5.6-terra");
    // The second answer adds 0.010 to the 0.004 already there. Were the whole month priced again
    // at the new model's rate, the total would be 0.020.
    EXPECT_DOUBLE_EQ(store->aiUsage().estimatedCost, 0.014);
    EXPECT_EQ(store->aiUsage().inputTokens, 2000);
    // The running totals are written out with the answers, so the stored copy has to match the one
    // in memory.
    const auto stored = json::decode<AIMonthlyUsage>(*harness.defaults->data("aiMonthlyUsage.v1"));
    EXPECT_EQ(stored, store->aiUsage());
}

TEST_F(MailStoreAITest, TriageStoresInsightsAndCountsEvenUnreadableAnswers)
{
    const MailMessage first = message("m1");
    MailMessage second = message("m2");
    // An empty sender name must still give a well-formed header: "From: " followed directly by "
    // <", hence the two spaces expected below.
    second.sender = "";
    // The message of thread t2 stands between the two of t1, so the conversation has to be picked
    // by thread and not by position in the list.
    store->setConversationMessages({first, message("other", "t2"), second});

    // The JSON comes wrapped in a Markdown code fence, which has to be stripped before decoding.
    respond(answer("```json\n" + insightsJson + "\n```"));
    // The second argument sends the whole conversation rather than this message alone; the third
    // decides whether failures are shown to the user.
    const auto result = pelmar::test::waitFor(store->analyzeMessage(second, true, true));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->priority, AIPriority::high);
    // Insights belong to the conversation, not to the message: the one analysed was the second,
    // yet the first finds the same entry.
    EXPECT_EQ(store->insights(first), result);
    EXPECT_FALSE(store->isAnalyzing(first));
    EXPECT_TRUE(harness.defaults->contains("aiMessageInsights.v1"));

    const QJsonObject sent = lastRequest();
    EXPECT_EQ(sent["instructions"], AIRequestText::triageInstructions);
    EXPECT_EQ(sent["max_output_tokens"], 600);
    EXPECT_EQ(sent["text"].toObject()["format"].toObject()["name"], "email_insights");
    const QString input = sent["input"].toString();
    // Two messages need exactly one separator between them, with none before or after.
    EXPECT_EQ(input.count("--- NEXT MESSAGE ---"), 1);
    // The first message leads the input although triage was asked for the second.
    EXPECT_TRUE(input.startsWith("From: Sender m1 <")) << input.toStdString();
    EXPECT_TRUE(input.contains("\n\n--- NEXT MESSAGE ---\n\nFrom:  <")) << input.toStdString();
    EXPECT_FALSE(input.contains("Subject other"));

    // Without the conversation only the message itself goes.
    respond(answer(R"({"summary":"s","actionItems":[],"priority":"low"})"));
    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(first, false, true)), std::nullopt);
    EXPECT_EQ(lastRequest()["input"].toString().count("From: "), 1);
    EXPECT_EQ(store->aiUsage().requests, 2); // the unreadable answer is counted
    ASSERT_TRUE(store->errorMessage());
    // The in-flight mark has to be cleared on failure too, or the conversation could never be
    // analysed again.
    EXPECT_FALSE(store->isAnalyzing(first));
    EXPECT_EQ(store->insights(first)->priority, AIPriority::high); // the earlier entry stays

    // Silent for automatic triage: neither decoding nor request failures are shown.
    store->setErrorMessage(std::nullopt);
    respond(FakeHttpResponse::json(500, R"({"error":{"message":"Overloaded"}})"));
    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(first, false, false)), std::nullopt);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    // Still 2: a request the server answers with an error is not counted, unlike an answer that
    // arrives but cannot be decoded.
    EXPECT_EQ(store->aiUsage().requests, 2);

    respond(FakeHttpResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})"));
    // The same kind of failure as the one before, now with errors shown: the server's own message
    // is put behind a fixed prefix.
    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(first, false, true)), std::nullopt);
    EXPECT_EQ(store->errorMessage(), "OpenAI request failed: Incorrect API key provided.");
}

TEST_F(MailStoreAITest, AConversationInFlightSendsNothingMore)
{
    FakeHttpResponse held = answer(insightsJson);
    // The server keeps this answer back until releaseHeld(), which holds the first analysis in
    // flight for as long as the checks need.
    held.hold = true;
    respond(held);
    const MailMessage m = message("m1");
    // The task is kept, not awaited, so that further calls can be made while it is suspended on
    // its request.
    auto running = store->analyzeMessage(m, false, true);
    // Waits until the request has reached the server; only then does the request count below show
    // that the later calls added nothing.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(store->isAnalyzing(m));

    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(m, false, true)), std::nullopt);
    // Triage and drafting share one in-flight rule per conversation, so a running analysis blocks
    // a reply draft as well.
    EXPECT_EQ(pelmar::test::waitFor(store->generateDraftReply(m)), std::nullopt);
    EXPECT_EQ(server.requestCount(), 1);

    server.releaseHeld();
    // The task can only be moved, not copied. Its result shows that the refused calls did not
    // disturb the first one.
    EXPECT_TRUE(pelmar::test::waitFor(std::move(running)));
    EXPECT_FALSE(store->isAnalyzing(m));
}

TEST_F(MailStoreAITest, ReplyAndLinkedInDrafts)
{
    // The blanks and the newline around the text are trimmed before the draft is returned.
    respond(answer("  Thanks, I will pay today.\n"));
    EXPECT_EQ(pelmar::test::waitFor(store->generateDraftReply(message("m1"))), std::optional<QString>("Thanks, I will pay today."));
    EXPECT_EQ(lastRequest()["instructions"], AIRequestText::replyInstructions);
    EXPECT_EQ(lastRequest()["max_output_tokens"], 800);

    // An objective of white space counts as missing. The call is refused before anything is sent,
    // so the request count stays at 1.
    EXPECT_EQ(pelmar::test::waitFor(store->generateLinkedInDraft("Ana", " \n ", "", "Warm")), std::nullopt);
    EXPECT_EQ(store->errorMessage(), "Describe what you want the LinkedIn message to accomplish.");
    EXPECT_EQ(server.requestCount(), 1);

    respond(answer("Hi Ana"));
    EXPECT_EQ(pelmar::test::waitFor(store->generateLinkedInDraft(" Ana ", " Intro ", "", "Professional")),
              std::optional<QString>("Hi Ana"));
    // Recipient and objective are trimmed on their way into the prompt, while an empty context
    // still leaves its heading in place.
    EXPECT_EQ(lastRequest()["input"],
              "Recipient: Ana\nObjective: Intro\nTone: Professional\nContext supplied by the user:\n");
    EXPECT_EQ(lastRequest()["max_output_tokens"], 500);
    // Two answers, two counted requests; the refused draft in between cost nothing.
    EXPECT_EQ(store->aiUsage().requests, 2);
}

TEST_F(MailStoreAITest, DemoMailIsNeverSent)
{
    // The rule hangs on the account's flag, so the message below has to carry this account's
    // address.
    MailAccount demo = sampleAccount("demo@example.com");
    demo.isDemo = true;
    store->setAccounts({demo});
    const MailMessage m = sampleMessage("demo@example.com", "d1", 7.9e8);
    // No answer is queued here, because nothing may reach the server for either kind of call.
    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(m, true, false)), std::nullopt);
    EXPECT_EQ(pelmar::test::waitFor(store->generateDraftReply(m)), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(store->isAnalyzing(m));
}

TEST_F(MailStoreAITest, RemovingTheKeyForgetsInsightsAndTriageButKeepsUsage)
{
    respond(answer(insightsJson));
    ASSERT_TRUE(pelmar::test::waitFor(store->analyzeMessage(message("m1"), false, true)));
    // Switched on beforehand, so that the removal has something to switch off.
    store->setAiAutomaticTriage(true);
    const AIMonthlyUsage usage = store->aiUsage();

    // Makes just the next removal fail. Key, triage setting and insights must all survive it,
    // which means the secret has to be deleted first and the rest cleared only after that worked.
    harness.secrets.failNext(InMemorySecretStore::Operation::remove, SecretStatus::interactionNotAllowed);
    EXPECT_FALSE(pelmar::test::waitFor(store->removeOpenAIKey()));
    EXPECT_EQ(store->errorMessage(), "Could not remove the OpenAI key: Keychain error (-25308).");
    EXPECT_TRUE(store->aiKeyIsConfigured());
    EXPECT_TRUE(store->aiAutomaticTriage());
    EXPECT_FALSE(store->aiInsightsByConversation().isEmpty());

    // The injected failure is used up, so the same call now goes through.
    EXPECT_TRUE(pelmar::test::waitFor(store->removeOpenAIKey()));
    EXPECT_FALSE(store->aiKeyIsConfigured());
    EXPECT_FALSE(store->aiAutomaticTriage());
    EXPECT_TRUE(store->aiInsightsByConversation().isEmpty());
    // The stored insights go as well; otherwise they would be there again at the next start.
    EXPECT_FALSE(harness.defaults->contains("aiMessageInsights.v1"));
    const QJsonObject preferences = json::parseDocument(*harness.defaults->data("aiPreferences.v1")).toObject();
    EXPECT_EQ(preferences["automaticTriage"], false);
    // Usage outlives the key, so removing a key and adding one again does not reset the monthly
    // limit.
    EXPECT_EQ(store->aiUsage(), usage);

    EXPECT_FALSE(pelmar::test::waitFor(store->testOpenAIConnection()));
    EXPECT_EQ(store->errorMessage(), noKeySentence);
    // Automatic triage reports nothing else, but the gate's sentences are always shown.
    store->setErrorMessage(std::nullopt);
    EXPECT_EQ(pelmar::test::waitFor(store->analyzeMessage(message("m2"), false, false)), std::nullopt);
    EXPECT_EQ(store->errorMessage(), noKeySentence);
    // The one request is the triage at the top: calls without a key stop at the gate.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(MailStoreAITest, ABlankKeyIsRefusedAndTheOldOneKept)
{
    // Only blanks, so nothing is left after trimming. The refusal must come before the stored item
    // is touched.
    EXPECT_FALSE(pelmar::test::waitFor(store->saveOpenAIKey("   ")));
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->startsWith("Could not save the OpenAI key: "));
    EXPECT_TRUE(store->aiKeyIsConfigured());
    EXPECT_EQ(harness.secrets.item(OpenAIKeyStore::defaultService, OpenAIKeyStore::defaultAccount), "sk-test");
}
