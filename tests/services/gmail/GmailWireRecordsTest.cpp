// Strict reading of Gmail's answers (unknown keys ignored, required fields enforced, a
// numeric internalDate refused) and the exact shape of the request bodies.
#include "services/gmail/GmailWireRecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::gmailwire;

namespace {

// Feeds literal JSON to decodeAnswer and checks which fields arrive, which may be absent and which
// inputs throw json::DecodeError; request payloads go the other way through encodeBody. Encoded
// bodies are parsed back into an object here, so the comparisons do not depend on key order or
// spacing. Text that is not a JSON object gives an empty object, which then fails the comparison.
// No server or clock is involved, so each test stands alone.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(GmailWireRecords, MessageResourceReadsItsFieldsAndIgnoresTheRest)
{
    const auto message = decodeAnswer<MessageResponse>(R"({
        "id": "18c1", "threadId": "18c0", "labelIds": ["INBOX", "UNREAD"], "snippet": "Hi there",
        "historyId": "1234", "internalDate": "1700000000123", "sizeEstimate": 5120,
        "payload": {"partId": "", "mimeType": "multipart/alternative", "filename": "",
                    "headers": [{"name": "From", "value": "A <a@example.com>"}],
                    "body": {"size": 0},
                    "parts": [{"partId": "0", "mimeType": "text/plain",
                               "body": {"size": 3, "data": "SGk"}}]}})");
    EXPECT_EQ(message.id, "18c1");
    EXPECT_EQ(message.threadId, "18c0");
    EXPECT_EQ(message.labelIds, (QList<QString>{"INBOX", "UNREAD"}));
    EXPECT_EQ(message.snippet, QStringLiteral("Hi there"));
    // The date stays the string that was sent; turning it into a number is not part of decoding.
    EXPECT_EQ(message.internalDate, QStringLiteral("1700000000123"));
    ASSERT_EQ(message.payload.headers.size(), 1);
    EXPECT_EQ(message.payload.headers[0].name, "From");
    // A body of size 0 is present and differs from no body at all. Only its attachment id and data
    // are absent.
    ASSERT_TRUE(message.payload.body.has_value());
    EXPECT_EQ(message.payload.body->size, 0);
    EXPECT_FALSE(message.payload.body->attachmentId.has_value());
    EXPECT_FALSE(message.payload.body->data.has_value());
    ASSERT_EQ(message.payload.parts.size(), 1);
    EXPECT_EQ(message.payload.parts[0].body->data, QStringLiteral("SGk"));
}

TEST(GmailWireRecords, OptionalFieldsMissingOrNullReadAsAbsent)
{
    // Mixes explicit nulls with keys that are left out, since both must read the same. labelIds
    // becomes an absent optional, but parts becomes an empty list, so code that walks the parts
    // needs no check for absence.
    const auto message = decodeAnswer<MessageResponse>(
        R"({"id":"m","threadId":"t","labelIds":null,"snippet":null,"payload":{"body":null,"parts":null}})");
    EXPECT_FALSE(message.labelIds.has_value());
    EXPECT_FALSE(message.snippet.has_value());
    EXPECT_FALSE(message.internalDate.has_value());
    EXPECT_FALSE(message.payload.body.has_value());
    EXPECT_TRUE(message.payload.parts.isEmpty());
    EXPECT_FALSE(message.payload.mimeType.has_value());
}

struct RejectedAnswer
{
    // Becomes the last part of the test name, so it must be unique in the list and use only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *json;
};

class GmailWireRecordsRejects : public ::testing::TestWithParam<RejectedAnswer>
{
};

TEST_P(GmailWireRecordsRejects, MessageResource)
{
    EXPECT_THROW(decodeAnswer<MessageResponse>(GetParam().json), json::DecodeError);
}

// Apart from the two payload cases and the two inputs that are not objects, each entry has an
// otherwise acceptable message with one wrong field, so a failure points to a single rule. An
// optional field may be missing or null but not of another type, and one bad element in a list or
// nested part rejects the whole message. The function at the end takes the test names from the
// entries, giving for example Cases/GmailWireRecordsRejects.MessageResource/NotJson.
INSTANTIATE_TEST_SUITE_P(
    Cases, GmailWireRecordsRejects,
    ::testing::Values(
        RejectedAnswer{"MissingPayload", R"({"id":"m","threadId":"t"})"},
        RejectedAnswer{"NullPayload", R"({"id":"m","threadId":"t","payload":null})"},
        RejectedAnswer{"NumericInternalDate", R"({"id":"m","threadId":"t","internalDate":1700000000000,"payload":{}})"},
        RejectedAnswer{"NullRequiredId", R"({"id":null,"threadId":"t","payload":{}})"},
        RejectedAnswer{"NumericThreadId", R"({"id":"m","threadId":7,"payload":{}})"},
        RejectedAnswer{"MistypedOptionalSnippet", R"({"id":"m","threadId":"t","snippet":5,"payload":{}})"},
        RejectedAnswer{"OneBadLabelId", R"({"id":"m","threadId":"t","labelIds":["INBOX",3],"payload":{}})"},
        RejectedAnswer{"HeaderWithoutValue", R"({"id":"m","threadId":"t","payload":{"headers":[{"name":"From"}]}})"},
        RejectedAnswer{"FractionalBodySize", R"({"id":"m","threadId":"t","payload":{"body":{"size":1.5}}})"},
        RejectedAnswer{"BadNestedPart", R"({"id":"m","threadId":"t","payload":{"parts":[{"mimeType":4}]}})"},
        RejectedAnswer{"NotAnObject", R"(["m"])"},
        RejectedAnswer{"NotJson", "<html>"}),
    [](const ::testing::TestParamInfo<RejectedAnswer> &info) { return std::string(info.param.name); });

TEST(GmailWireRecords, MessageListWithoutMessagesIsAnEmptyPage)
{
    // The messages key may be missing altogether, which reads as an empty list and not as an
    // error.
    const auto empty = decodeAnswer<MessageListResponse>(R"({"resultSizeEstimate":0})");
    EXPECT_TRUE(empty.messages.isEmpty());
    EXPECT_FALSE(empty.nextPageToken.has_value());

    const auto tokenOnly = decodeAnswer<MessageListResponse>(R"({"nextPageToken":"p2"})");
    EXPECT_TRUE(tokenOnly.messages.isEmpty());
    EXPECT_EQ(tokenOnly.nextPageToken, QStringLiteral("p2"));

    // The second entry has no threadId and is accepted, so a listed message needs only its id; the
    // check at the end shows that a missing id is refused.
    const auto listed =
        decodeAnswer<MessageListResponse>(R"({"messages":[{"id":"a","threadId":"x"},{"id":"b"}]})");
    ASSERT_EQ(listed.messages.size(), 2);
    EXPECT_EQ(listed.messages[1].id, "b");
    EXPECT_THROW(decodeAnswer<MessageListResponse>(R"({"messages":[{"threadId":"x"}]})"), json::DecodeError);
}

TEST(GmailWireRecords, LabelsKeepAMissingTypeAbsentAndCountsAsIntegers)
{
    const auto list = decodeAnswer<LabelListResponse>(
        R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system","messagesTotal":12,"messagesUnread":3},
                      {"id":"Label_1","name":"Receipts","color":{"textColor":"#000000"}}]})");
    ASSERT_EQ(list.labels.size(), 2);
    EXPECT_EQ(list.labels[0].type, QStringLiteral("system"));
    EXPECT_EQ(list.labels[0].messagesTotal, 12);
    EXPECT_EQ(list.labels[0].messagesUnread, 3);
    // A missing type stays absent at this level, so any default has to be filled in by the code
    // that uses the record.
    EXPECT_FALSE(list.labels[1].type.has_value());
    EXPECT_FALSE(list.labels[1].messagesTotal.has_value());
    // Unlike messages in a message list, the labels key is required.
    EXPECT_THROW(decodeAnswer<LabelListResponse>(R"({})"), json::DecodeError);
    // Counts must be JSON numbers; a number in quotes is not converted.
    EXPECT_THROW(decodeAnswer<LabelResponse>(R"({"id":"L","name":"N","messagesTotal":"12"})"), json::DecodeError);
}

TEST(GmailWireRecords, ErrorBodyNeedsTheErrorObject)
{
    EXPECT_EQ(decodeAnswer<GmailErrorResponse>(R"({"error":{"code":404,"message":"Not Found"}})").error.message,
              QStringLiteral("Not Found"));
    // Inside the error object the message may be missing, so a caller needs a fallback text. The
    // object itself is required: neither a message at the top level nor a plain string under error
    // is accepted.
    EXPECT_FALSE(decodeAnswer<GmailErrorResponse>(R"({"error":{"code":500}})").error.message.has_value());
    EXPECT_THROW(decodeAnswer<GmailErrorResponse>(R"({"message":"top level only"})"), json::DecodeError);
    EXPECT_THROW(decodeAnswer<GmailErrorResponse>(R"({"error":"invalid_grant"})"), json::DecodeError);
}

TEST(GmailWireRecords, AttachmentAnswerRequiresData)
{
    // The data is handed back still encoded, exactly as it was sent. A size alone is not enough.
    EXPECT_EQ(decodeAnswer<AttachmentResponse>(R"({"size":3,"data":"QUJD"})").data, "QUJD");
    EXPECT_THROW(decodeAnswer<AttachmentResponse>(R"({"size":3})"), json::DecodeError);
    EXPECT_EQ(decodeAnswer<ProfileResponse>(R"({"emailAddress":"A@b.c","historyId":"1"})").emailAddress, "A@b.c");
}

TEST(GmailWireRecords, RequestBodiesWriteEveryFieldAndLeaveAbsentOptionalsOut)
{
    // The comparison covers the whole object, so an absent threadId must leave out its key and not
    // write null.
    EXPECT_EQ(objectOf(encodeBody(SendPayload{QStringLiteral("cmF3"), std::nullopt})),
              QJsonObject({{"raw", "cmF3"}}));
    EXPECT_EQ(objectOf(encodeBody(SendPayload{QStringLiteral("cmF3"), QStringLiteral("t1")})),
              QJsonObject({{"raw", "cmF3"}, {"threadId", "t1"}}));
    // An empty list is not treated as absent: addLabelIds is still written, as an empty array.
    EXPECT_EQ(objectOf(encodeBody(ModifyLabelsPayload{{}, {QStringLiteral("UNREAD")}})),
              QJsonObject({{"addLabelIds", QJsonArray()}, {"removeLabelIds", QJsonArray{"UNREAD"}}}));
    // The spaces around the name are kept, so any trimming has to happen before the payload is
    // built. The two visibility values come from the payload's own defaults.
    EXPECT_EQ(objectOf(encodeBody(LabelMutationPayload{QStringLiteral(" Work ")})),
              QJsonObject({{"name", " Work "}, {"labelListVisibility", "labelShow"}, {"messageListVisibility", "show"}}));
}
