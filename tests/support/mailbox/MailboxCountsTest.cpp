// Tests of reading the Gmail INBOX and SENT label answers into mailbox counts.
#include "support/mailbox/MailboxCounts.h"

#include "platform/JsonCodec.h"

#include <gtest/gtest.h>

using pelmar::MailboxCounts;
using pelmar::json::DecodeError;

namespace {

TEST(MailboxCounts, ReadsTheTwoCountsAndIgnoresOtherKeys)
{
    const MailboxCounts counts = MailboxCounts::gmail(
        R"({"id":"INBOX","name":"INBOX","messagesUnread":3,"messagesTotal":999})",
        R"({"id":"SENT","messagesTotal":120,"messagesUnread":7})");
    EXPECT_EQ(counts, (MailboxCounts{3, 120}));
    EXPECT_EQ(MailboxCounts::gmail(R"({"messagesUnread":0})", R"({"messagesTotal":4294967296})"),
              (MailboxCounts{0, 4294967296LL}));
}

TEST(MailboxCounts, BadBodiesThrow)
{
    const QByteArray goodInbox = R"({"messagesUnread":1})";
    const QByteArray goodSent = R"({"messagesTotal":2})";
    const QByteArray bad[] = {
        "",
        "not json",
        R"({"messagesTotal":5})",       // the other body's key only
        R"({"messagesUnread":"3"})",    // a number written as text
        R"({"messagesUnread":null})",
        R"({"messagesUnread":2.5})",
        R"([3])",
    };
    for (const QByteArray &body : bad) {
        EXPECT_THROW(MailboxCounts::gmail(body, goodSent), DecodeError) << body.constData();
    }
    EXPECT_THROW(MailboxCounts::gmail(goodInbox, R"({"messagesUnread":2})"), DecodeError);
    EXPECT_THROW(MailboxCounts::gmail(goodInbox, R"({"messagesTotal":"2"})"), DecodeError);
}

TEST(MailboxCounts, InboxFailureIsReportedFirst)
{
    // Both bodies are bad; the error names the inbox's key, so the sent body was not read.
    try {
        MailboxCounts::gmail(R"({})", "not json");
        FAIL() << "expected a decoding error";
    } catch (const DecodeError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("messagesUnread"));
    }
}

} // namespace
