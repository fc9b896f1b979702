// Tests of the AI request rules: the gate's sentences and limit, usage with each model's
// prices, request texts with the grapheme-counted cut, and insight decoding.
#include "services/ai/AIRequestText.h"
#include "services/ai/AIUsageAccounting.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace pelmar;

namespace {

// Builds the moment in UTC, so the tests do not depend on the time zone of the machine.
Date utc(int year, int month, int day, int hour = 12, int minute = 0)
{
    return Date::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

// Sets only the month and the request count, which is what the gate test needs; the other fields
// keep their defaults.
AIMonthlyUsage usage(const QString &month, int requests)
{
    AIMonthlyUsage u;
    u.monthKey = month;
    u.requests = requests;
    return u;
}

// Every message gets the same fixed time, 4 March 2025 at 09:05 UTC. The conversation test builds
// its expected date from the same numbers, so the two must change together.
MailMessage mail(const QString &sender, const QString &address, const QString &subject, const QString &body)
{
    MailMessage m;
    m.sender = sender;
    m.senderEmail = address;
    m.subject = subject;
    m.body = body;
    m.receivedAt = utc(2025, 3, 4, 9, 5);
    return m;
}

} // namespace

TEST(AIUsageAccounting, GateSentencesAndLimit)
{
    const QString noKey = QStringLiteral("Add your OpenAI API key in Pelmar Settings \u2192 AI.");
    const QString limit = QStringLiteral(
        "Your monthly Pelmar AI request limit has been reached. Increase it in Settings \u2192 AI.");
    struct Case {
        bool key;
        int requests;
        int limit;
        std::optional<QString> refusal;
    };
    // Refusal starts when the count reaches the limit, not when it passes it: 499 of 500 goes
    // through and 500 does not. Limits below 1 are raised to 1, so with -5 the first request is
    // allowed and the second refused.
    const Case cases[] = {
        {false, 0, 500, noKey},
        {false, 900, 500, noKey}, // the key is checked first
        {true, 499, 500, std::nullopt},
        {true, 500, 500, limit},
        {true, 2, 3, std::nullopt},
        {true, 3, 3, limit},
        {true, 0, 0, std::nullopt}, // a limit of 0 behaves as 1
        {true, 1, 0, limit},
        {true, 0, -5, std::nullopt},
        {true, 1, -5, limit},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AIUsageAccounting::refusal(c.key, usage("2025-03", c.requests), c.limit), c.refusal)
            << c.requests << "/" << c.limit;
}

TEST(AIUsageAccounting, OneRequestsUsageAtTheModelsPrices)
{
    // The same 1000 input and 500 output tokens are priced for both models, so the different
    // costs, 0.004 and 0.01, come from the model alone.
    const AITextResult answer{"ok", 1000, 500};
    const AIMonthlyUsage luna = AIUsageAccounting::requestUsage(answer, OpenAIModel::luna);
    EXPECT_EQ(luna.requests, 1);
    EXPECT_EQ(luna.inputTokens, 1000);
    EXPECT_EQ(luna.outputTokens, 500);
    EXPECT_DOUBLE_EQ(luna.estimatedCost, 0.004);
    EXPECT_DOUBLE_EQ(AIUsageAccounting::requestUsage(answer, OpenAIModel::terra).estimatedCost, 0.01);
    // A request that reports no tokens still counts towards the monthly limit. Its cost is exactly
    // zero, so a plain equality check works here.
    const AIMonthlyUsage none = AIUsageAccounting::requestUsage(AITextResult{"x", 0, 0}, OpenAIModel::terra);
    EXPECT_EQ(none.requests, 1);
    EXPECT_EQ(none.estimatedCost, 0.0);
}

TEST(AIRequestText, TriageInstructionsAreFourLines)
{
    // Pins the exact length, so any edit of the instructions fails here until the number is
    // updated. Three line breaks and none at the end make four lines.
    EXPECT_EQ(AIRequestText::triageInstructions.size(), 438);
    EXPECT_EQ(AIRequestText::triageInstructions.count(QLatin1Char('\n')), 3);
    EXPECT_FALSE(AIRequestText::triageInstructions.endsWith(QLatin1Char('\n')));
}

TEST(AIRequestText, ConversationTextJoinsMessagesAndWritesTheHeaders)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString text = AIRequestText::conversationText(
        {mail("Ana", "ana@x.example", "Plan", "First."), mail("", "bo@x.example", "Re: Plan", "Second.")}, locale,
        QTimeZone::utc());
    // Formatted by the same locale as the code under test, because the exact form of the time
    // comes from Qt's locale data and may vary. The last check below pins only the date part.
    const QString date = locale.toString(utc(2025, 3, 4, 9, 5).toQDateTime(), QLocale::ShortFormat);
    EXPECT_EQ(text, "From: Ana <ana@x.example>\nDate: " + date + "\nSubject: Plan\n\nFirst."
                        "\n\n--- NEXT MESSAGE ---\n\n"
                        "From:  <bo@x.example>\nDate: " + date + "\nSubject: Re: Plan\n\nSecond.");
    EXPECT_TRUE(date.contains("3/4/25")) << date.toStdString();
}

TEST(AIRequestText, TheCutCountsUserPerceivedCharacters)
{
    // "e" + combining acute is one character of two code units; a flag is one of four.
    const QString accented = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // Three characters here are six code units; a cut that counted code units would stop after the
    // first "e" and its accent and one more bare "e".
    EXPECT_EQ(AIRequestText::firstCharacters(accented.repeated(5), 3), accented.repeated(3));
    EXPECT_EQ(AIRequestText::firstCharacters(flag + "ab" + flag, 3), flag + "ab");
    EXPECT_EQ(AIRequestText::firstCharacters("short", 10), "short");
    EXPECT_EQ(AIRequestText::firstCharacters("abc", 0), "");

    // 70,000 characters take 140,000 code units, so the body exceeds the 60,000 limit however it
    // is counted, and the resulting size shows which way was used.
    const QString body = accented.repeated(70'000);
    const QString cut = AIRequestText::conversationText({mail("A", "a@x", "S", body)}, QLocale::c(), QTimeZone::utc());
    const QString head = cut.left(cut.indexOf(accented));
    // The limit covers the headers too. With a head of 50 characters, for example, 59,950 remain
    // for the body at two units each, so the size would be 50 + 119,900 = 119,950.
    EXPECT_EQ(cut.size(), head.size() + (60'000 - head.size()) * 2);
    // The last character is whole; the cut did not part an "e" from its accent.
    EXPECT_TRUE(cut.endsWith(accented));
}

TEST(AIRequestText, LinkedInInputTrimsAllButTheTone)
{
    // The tone keeps its own spaces, so "Tone: " and " Warm " give two spaces after the colon. A
    // context of spaces only is trimmed away, but its heading line stays.
    EXPECT_EQ(AIRequestText::linkedInInput("  Ana, former colleague \n", "\tAsk for an intro ", " Warm ", "  "),
              "Recipient: Ana, former colleague\nObjective: Ask for an intro\nTone:  Warm \n"
              "Context supplied by the user:\n");
}

TEST(AIRequestText, InsightsAreDecodedFromFencesAndProse)
{
    const AIMessageInsights expected{"Meeting moved.", {"Reply by Friday"}, AIPriority::high, "Deadline."};
    // The unknown key "extra" must be ignored, not rejected, since the answer is written by a
    // model.
    const QString object =
        R"({"summary":"Meeting moved.","actionItems":["Reply by Friday"],"priority":"high","priorityReason":"Deadline.","extra":1})";
    for (const QString &answer : {object, "```json\n" + object + "\n```", "Here you go:\n" + object + "\nThanks!",
                                  "```" + object + "```"})
        EXPECT_EQ(AIRequestText::decodeInsights(answer), expected) << answer.toStdString();

    // In order: braces the wrong way round, so no object lies between them; a missing
    // "priorityReason"; a priority in the wrong case, as "High" is not "high"; an object with none
    // of the required keys; and an empty answer. Each must throw rather than return partly filled
    // insights.
    const QString failing[] = {
        "} nothing {",
        R"({"summary":"s","actionItems":[],"priority":"high"})",
        R"({"summary":"s","actionItems":[],"priority":"High","priorityReason":"r"})",
        "```JSON\n{}```",
        "",
    };
    for (const QString &answer : failing)
        EXPECT_THROW(AIRequestText::decodeInsights(answer), json::DecodeError) << answer.toStdString();
}
