// Gmail message and label actions against the fake server: the exact request of every
// action, label answers, attachment download and decoding, and the common failure paths.
#include "services/gmail/GmailService.h"

#include "services/gmail/GmailMissingResourceError.h"
#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

#include <functional>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// storeToken files the token under this same string. An action called for this account therefore
// finds a token once storeToken has run and none before that.
const QString account = QStringLiteral("person@example.com");

// By default the bytes must be fetched: embeddedData stays unset and attachmentID names what to
// download. Passing std::nullopt leaves no source at all. The local id "m1-1" differs from "att-1"
// on purpose of the path checks, which expect the latter in the request. The file name returns in
// the failure sentences, so changing it here breaks those expectations.
IncomingAttachment remoteAttachment(std::optional<QString> attachmentID = QStringLiteral("att-1"))
{
    IncomingAttachment attachment;
    attachment.id = QStringLiteral("m1-1");
    attachment.attachmentID = std::move(attachmentID);
    attachment.fileName = QStringLiteral("report.pdf");
    attachment.mimeType = QStringLiteral("application/pdf");
    return attachment;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Runs a real GmailService against the fake server, with scripted tokens and a virtual clock. A
// test first prepares the token and the server's answers, then waits for one service call, and
// last looks at the recorded requests or the result. Without storeToken the service has no access
// token to send.
class GmailActionsTest : public ::testing::Test
{
protected:
    GmailActionsTest()
    {
        // The handler looks at labelAnswer when a request arrives, so a test may replace it after
        // the fixture is built. POST "labels" and PATCH "labels/Label_7" get the label object,
        // while DELETE "labels/Label_7" and POST "messages/m1/modify" get "{}".
        server.setWriteHandler([this](const FakeGmailServer::Request &request) {
            if (labelAnswer && request.apiPath.startsWith(QLatin1String("labels")) && request.http.method != "DELETE")
                return FakeHttpResponse::json(200, compact(*labelAnswer));
            return FakeHttpResponse::json(200, "{}");
        });
    }

    // Both halves are needed: the token store gives the service something to send, and the server
    // has to know the same string to accept it. The expiry is 3600 seconds ahead on the virtual
    // clock, so real time spent in a test does not bring it closer.
    void storeToken(const QString &accessToken = QStringLiteral("fresh"))
    {
        tokens->stored.insert(account, ScriptedGmailTokens::token(accessToken, clock.now().addingSeconds(3600)));
        server.acceptAccessToken(accessToken);
    }

    // The answer the next attachment download gets.
    void answerAttachmentWith(const QByteArray &json)
    {
        // failNext replaces the answer of the next matching request whatever its status, so it
        // also serves for a 200 with chosen JSON.
        server.failNext(QStringLiteral("messages/m1/attachments/"), FakeHttpResponse::json(200, json));
    }

    // The attachment is taken by value, so a test can pass one object, change its own copy and
    // pass it again.
    QCoro::Task<QByteArray> download(IncomingAttachment attachment = remoteAttachment())
    {
        return service.attachmentData(QStringLiteral("m1"), std::move(attachment), account);
    }

    // Turns the outcome into a string that can be compared. A task that succeeds yields a marker
    // unlike the expected sentences, so a missing failure shows up as a plain mismatch. An
    // exception that is not an Error leaves this function and fails the test; tests that care
    // about the exact type catch it themselves.
    template <class T>
    QString failureOf(QCoro::Task<T> task)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const Error &error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }

    // What label writes answer; "{}" when absent.
    std::optional<QJsonObject> labelAnswer = QJsonObject{{QStringLiteral("id"), QStringLiteral("Label_7")},
                                                         {QStringLiteral("name"), QStringLiteral("Work")}};

    // The order of these members matters. Members are built from top to bottom and destroyed in
    // reverse: the pacer refers to the clock, the tokens to the server and the clock, and the
    // service to nearly everything above it. The service must stay last so that it is gone before
    // what it points to.
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    QNetworkAccessManager network;
    std::shared_ptr<ScriptedGmailTokens> tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    GmailService service{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, nullptr}};
};

// ---- The request of every action ---------------------------------------------------------

using Action = std::function<QCoro::Task<void>(GmailService &)>;

// One row of the table: a call on the service and the single request it must cause. The
// parameterised tests below read the expectation from here and hold no knowledge of the separate
// actions.
struct ActionCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char *name;
    // Takes the service as an argument because the table is shared, while each test has a fixture
    // and service of its own.
    Action run;
    QByteArray method;
    // As sent, below "/gmail/v1/users/me/".
    QByteArray path;
    // "none" expects an empty body and no Content-Type, "exact" compares bytes, and "json"
    // compares the parsed object, so spacing and member order are free. Only the matching one of
    // the two fields below is read.
    enum class BodyKind { none, exact, json } bodyKind;
    QByteArray exactBody = {};
    QJsonObject jsonBody = {};
};

// Drops the result: the table compares requests only.
template <class T>
Action discarding(std::function<QCoro::Task<T>(GmailService &)> call)
{
    // T has to be written out at the call, since a lambda does not let the compiler deduce the
    // std::function's result. The captured call lives in the closure and not in the coroutine's
    // frame, so it is used only before the co_await; the task it returns is a local and survives
    // the suspension.
    return [call](GmailService &service) -> QCoro::Task<void> {
        QCoro::Task<T> running = call(service);
        co_await running;
    };
}

// Both members are present even when one list is empty, and the comparison insists on it. For
// markAsRead the expected body is {"addLabelIds":[],"removeLabelIds":["UNREAD"]}; leaving out the
// empty array would not be equal.
QJsonObject modifyBody(const QStringList &add, const QStringList &remove)
{
    return QJsonObject{{QStringLiteral("addLabelIds"), QJsonArray::fromStringList(add)},
                       {QStringLiteral("removeLabelIds"), QJsonArray::fromStringList(remove)}};
}

// Creating and renaming send the same three members, so a rename states the visibility again. The
// name is expected untouched: the createLabel row keeps its leading and trailing spaces.
QJsonObject labelBody(const QString &name)
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("labelListVisibility"), QStringLiteral("labelShow")},
                       {QStringLiteral("messageListVisibility"), QStringLiteral("show")}};
}

using Body = ActionCase::BodyKind;
const QByteArray modifyPath = "messages/m1/modify";

ActionCase modifyCase(const char *name, Action run, const QStringList &add, const QStringList &remove)
{
    // The empty braces fill exactBody, which the json kind does not read, so that the expected
    // object lands in jsonBody.
    return {name, std::move(run), "POST", modifyPath, Body::json, {}, modifyBody(add, remove)};
}

const std::vector<ActionCase> &actionCases()
{
    // Built on the first call and kept, so the returned reference stays valid. The rows are
    // positional: name, call, method, path, body kind, exact body, JSON body. Rows without a body
    // simply stop after the kind.
    static const std::vector<ActionCase> cases{
        {"moveToTrash", [](GmailService &s) { return s.moveToTrash("m1", account); }, "POST", "messages/m1/trash",
         Body::exact, "{}"},
        {"restoreFromTrash",
         discarding<QString>([](GmailService &s) { return s.restoreFromTrash("m1", account); }), "POST",
         "messages/m1/untrash", Body::exact, "{}"},
        // An undo puts back the labels that said where the message was, in the request
        // that takes it out of the trash; read and star state and Gmail's own labels stay.
        modifyCase("restoreFromTrashIntoArchive",
                   discarding<QString>([](GmailService &s) {
                       // Of the four labels, IMPORTANT and Label_7 return while UNREAD and STARRED
                       // are left out. The order counts as well, because JSON arrays compare
                       // element by element. The path is "modify" here and not "untrash", since
                       // one request must both add labels and remove TRASH.
                       return s.restoreFromTrash(
                           "m1", account,
                           MessageOrigin{MailboxKind::archive, std::nullopt, {"IMPORTANT", "UNREAD", "Label_7", "STARRED"}});
                   }),
                   {"IMPORTANT", "Label_7"}, {"TRASH"}),
        modifyCase("restoreFromTrashIntoSpam",
                   discarding<QString>([](GmailService &s) {
                       // SPAM is put back alone; INBOX must not appear beside it.
                       return s.restoreFromTrash("m1", account, MessageOrigin{MailboxKind::spam, std::nullopt, {"SPAM"}});
                   }),
                   {"SPAM"}, {"TRASH"}),
        modifyCase("restoreFromTrashIntoALabelOfACopyWithoutLabels",
                   discarding<QString>([](GmailService &s) {
                       // The label list is empty here, so the label to add can only come from the
                       // second member of the origin.
                       return s.restoreFromTrash("m1", account, MessageOrigin{MailboxKind::allMail, "Label_7", {}});
                   }),
                   {"Label_7"}, {"TRASH"}),
        modifyCase("restoreFromTrashIntoTheInbox",
                   discarding<QString>([](GmailService &s) {
                       // With neither a label nor a list given, the mailbox kind alone has to
                       // yield INBOX.
                       return s.restoreFromTrash("m1", account, MessageOrigin{MailboxKind::inbox, std::nullopt, {}});
                   }),
                   {"INBOX"}, {"TRASH"}),
        // Sent keeps its label through the trash: nothing to put back.
        {"restoreFromTrashIntoSent",
         discarding<QString>([](GmailService &s) {
             // SENT is in the list and still is not sent back: the request equals the one of a
             // restore without an origin.
             return s.restoreFromTrash("m1", account, MessageOrigin{MailboxKind::sent, std::nullopt, {"SENT"}});
         }),
         "POST", "messages/m1/untrash", Body::exact, "{}"},
        {"permanentlyDelete", [](GmailService &s) { return s.permanentlyDelete("m1", account); }, "DELETE",
         "messages/m1", Body::none},
        modifyCase("markAsRead", [](GmailService &s) { return s.markAsRead("m1", account); }, {}, {"UNREAD"}),
        modifyCase("markAsUnread", [](GmailService &s) { return s.markAsUnread("m1", account); }, {"UNREAD"}, {}),
        modifyCase("archive", [](GmailService &s) { return s.archive("m1", account); }, {}, {"INBOX"}),
        modifyCase("restoreToInbox",
                   discarding<QString>([](GmailService &s) { return s.restoreToInbox("m1", account); }), {"INBOX"},
                   {}),
        modifyCase("setStarredTrue", [](GmailService &s) { return s.setStarred(true, "m1", account); }, {"STARRED"},
                   {}),
        modifyCase("setStarredFalse", [](GmailService &s) { return s.setStarred(false, "m1", account); }, {},
                   {"STARRED"}),
        modifyCase("applyLabel", [](GmailService &s) { return s.applyLabel("Label_7", "m1", account); },
                   {"Label_7"}, {}),
        modifyCase("removeLabel", [](GmailService &s) { return s.removeLabel("Label_7", "m1", account); }, {},
                   {"Label_7"}),
        modifyCase("moveToLabel", [](GmailService &s) { return s.moveToLabel("Label_7", "m1", account); },
                   {"Label_7"}, {"INBOX"}),
        modifyCase("reportSpam", [](GmailService &s) { return s.reportSpam("m1", account); }, {"SPAM"}, {"INBOX"}),
        modifyCase("restoreFromSpam",
                   discarding<QString>([](GmailService &s) { return s.restoreFromSpam("m1", account); }), {"INBOX"},
                   {"SPAM"}),
        {"createLabel",
         discarding<GmailLabel>([](GmailService &s) { return s.createLabel("  Projects/Ünïcode ", account); }),
         "POST", "labels", Body::json, {}, labelBody("  Projects/Ünïcode ")},
        {"renameLabel",
         discarding<GmailLabel>([](GmailService &s) { return s.renameLabel("Label_7", "Renamed", account); }),
         "PATCH", "labels/Label_7", Body::json, {}, labelBody("Renamed")},
        {"deleteLabel", [](GmailService &s) { return s.deleteLabel("Label_7", account); }, "DELETE",
         "labels/Label_7", Body::none},
        {"attachmentData",
         discarding<QByteArray>(
             [](GmailService &s) { return s.attachmentData("m1", remoteAttachment(), account); }),
         "GET", "messages/m1/attachments/att-1", Body::none},
    };
    return cases;
}

// Joins the fixture with the table, so a row added to actionCases runs through the three tests
// below without further code.
class GmailActionsRequestTest : public GmailActionsTest, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P(GmailActionsRequestTest, SendsExactlyItsRequest)
{
    const ActionCase &action = GetParam();
    // Only the attachmentData row needs this, but the test body does not know which row it runs.
    server.setAttachment(QStringLiteral("att-1"), "%PDF-1.7");
    storeToken();
    test::waitFor(action.run(service));

    const auto requests = server.apiRequests();
    // An assertion that ends the test, because the next line reads the first element. It also
    // catches an action that needs a second request to do its work.
    ASSERT_EQ(requests.size(), 1);
    const RecordedRequest &http = requests[0].http;
    EXPECT_EQ(http.method, action.method);
    // The raw path is compared as it was sent, so a difference in escaping is not hidden by
    // decoding.
    EXPECT_EQ(http.rawPath, "/gmail/v1/users/me/" + action.path);
    EXPECT_TRUE(http.rawQuery.isEmpty());
    EXPECT_EQ(http.header("Authorization"), "Bearer fresh");
    switch (action.bodyKind) {
    case Body::none:
        EXPECT_TRUE(http.body.isEmpty());
        EXPECT_FALSE(http.hasHeader("Content-Type"));
        break;
    case Body::exact:
        EXPECT_EQ(http.body, action.exactBody);
        EXPECT_EQ(http.header("Content-Type"), "application/json");
        break;
    case Body::json: {
        QJsonParseError error;
        const QJsonDocument sent = QJsonDocument::fromJson(http.body, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << http.body.constData();
        // Objects compare without regard to member order; the label arrays inside them must still
        // match in order. The body is printed on a mismatch.
        EXPECT_EQ(sent.object(), action.jsonBody) << http.body.constData();
        EXPECT_EQ(http.header("Content-Type"), "application/json");
        break;
    }
    }
}

TEST_P(GmailActionsRequestTest, WithoutAStoredTokenAsksForReconnectAndSendsNothing)
{
    // No token was stored, so the call must fail before anything reaches the server. The
    // attachmentData row belongs here too, since its attachment carries no embedded bytes.
    EXPECT_EQ(failureOf(GetParam().run(service)), "Google requires this account to be reconnected.");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_P(GmailActionsRequestTest, MissingResourceComesBackAsItsOwnError)
{
    storeToken();
    // No path is named because the rows send different ones; the next request gets the 404
    // whichever action made it.
    server.failNext(QString(), FakeGmailServer::gmailError(404, QStringLiteral("Requested entity was not found.")));
    // Catching the precise type is part of the check: another exception passes this handler and
    // fails the test. FAIL returns from the test and throws nothing, so the handler cannot swallow
    // it.
    try {
        test::waitFor(GetParam().run(service));
        FAIL() << "expected a failure";
    } catch (const GmailMissingResourceError &error) {
        EXPECT_EQ(error.message(), "Gmail request failed: Requested entity was not found.");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, GmailActionsRequestTest, ::testing::ValuesIn(actionCases()),
                         [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

// ---- Identifiers in paths ----------------------------------------------------------------

TEST_F(GmailActionsTest, IdentifiersAreEscapedAsOnePathSegment)
{
    storeToken();
    // "/" becomes %2F, the space %20, "?" %3F and "#" %23. Left as they are, they would split the
    // path or start a query or fragment.
    test::waitFor(service.markAsRead(QStringLiteral("a/b c?d#e"), account));
    // Letters, digits and "-", ".", "_", "~" need no escaping in a path and are expected
    // unchanged.
    test::waitFor(service.renameLabel(QStringLiteral("Label_1-2.3~"), QStringLiteral("x"), account));
    // A one-time answer that decodes to "ab", so the download of the odd id completes and the test
    // can go on to its recorded path.
    server.failNext(QString(), FakeHttpResponse::json(200, R"({"data":"YWI"})"));
    test::waitFor(download(remoteAttachment(QStringLiteral("../../profile"))));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].http.rawPath, "/gmail/v1/users/me/messages/a%2Fb%20c%3Fd%23e/modify");
    EXPECT_TRUE(requests[0].http.rawQuery.isEmpty());
    EXPECT_EQ(requests[1].http.rawPath, "/gmail/v1/users/me/labels/Label_1-2.3~");
    EXPECT_EQ(requests[2].http.rawPath, "/gmail/v1/users/me/messages/m1/attachments/..%2F..%2Fprofile");
}

// URL handling resolves "." and ".." even when escaped, so such an id would address the
// mailbox itself ("DELETE labels/.." is "DELETE users/me").
TEST_F(GmailActionsTest, IdentifierThatNamesNoSingleResourceIsRefusedUnsent)
{
    // With a usable token in place, the refusals below can only come from the identifiers.
    storeToken();
    const QString sentence = QStringLiteral("Gmail request failed: The request address is not valid.");
    EXPECT_EQ(failureOf(service.deleteLabel(QStringLiteral(".."), account)), sentence);
    EXPECT_EQ(failureOf(service.renameLabel(QStringLiteral("."), QStringLiteral("x"), account)), sentence);
    // Without an id the path would end at "messages/" and name no message.
    EXPECT_EQ(failureOf(service.permanentlyDelete(QString(), account)), sentence);
    // Three dots are refused too, although only one or two have a meaning in a path. Dots within a
    // longer id, such as "Label_1-2.3~" above, still pass.
    EXPECT_EQ(failureOf(service.markAsRead(QStringLiteral("..."), account)), sentence);
    EXPECT_EQ(failureOf(download(remoteAttachment(QStringLiteral("..")))), sentence);
    EXPECT_TRUE(server.requests().isEmpty());
}

// ---- Label answers -----------------------------------------------------------------------

TEST_F(GmailActionsTest, CreatedLabelWithoutTypeIsAUserLabelWithoutCounts)
{
    storeToken();
    // The answer has no type and no counts. The type is filled in as "USER", while the counts stay
    // absent, so that unknown is not mistaken for zero. The additional visibility member does no
    // harm.
    labelAnswer = QJsonObject{{QStringLiteral("id"), QStringLiteral("Label_9")},
                              {QStringLiteral("name"), QStringLiteral("Receipts")},
                              {QStringLiteral("messageListVisibility"), QStringLiteral("show")}};
    const GmailLabel label = test::waitFor(service.createLabel(QStringLiteral("Receipts"), account));
    EXPECT_EQ(label, (GmailLabel{"Label_9", "Receipts", "USER", std::nullopt, std::nullopt}));
}

TEST_F(GmailActionsTest, RenamedLabelKeepsTheTypeAndCountsAsAnswered)
{
    storeToken();
    labelAnswer = QJsonObject{{QStringLiteral("id"), QStringLiteral("Label_7")},
                              {QStringLiteral("name"), QStringLiteral("Renamed")},
                              {QStringLiteral("type"), QStringLiteral("user")},
                              {QStringLiteral("messagesTotal"), 12},
                              {QStringLiteral("messagesUnread"), 3}};
    const GmailLabel label =
        test::waitFor(service.renameLabel(QStringLiteral("Label_7"), QStringLiteral("Renamed"), account));
    // The type stays in lower case as answered, unlike the "USER" filled in when it is absent, so
    // it is not brought to one spelling.
    EXPECT_EQ(label, (GmailLabel{"Label_7", "Renamed", "user", 12, 3}));
}

TEST_F(GmailActionsTest, LabelAnswerThatDoesNotDecodeFailsWithTheDecoderError)
{
    storeToken();
    // A name without an id is not enough for a label. The type of the exception is checked here,
    // since the failure must come from the decoder and not be reworded.
    labelAnswer = QJsonObject{{QStringLiteral("name"), QStringLiteral("No id")}};
    EXPECT_THROW(test::waitFor(service.createLabel(QStringLiteral("No id"), account)), json::DecodeError);
}

// ---- Writes and the request core ---------------------------------------------------------

TEST_F(GmailActionsTest, RateLimitedWriteIsNotRepeated)
{
    storeToken();
    // Only the next request is refused. A repeat would meet the usual "{}" answer and succeed, so
    // both the sentence and the count of one would show it.
    server.failNext(QStringLiteral("messages/m1/modify"), FakeGmailServer::tooManyRequests());
    EXPECT_EQ(failureOf(service.archive(QStringLiteral("m1"), account)), GmailService::rateLimitSentence);
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GmailActionsTest, RefusedAccessTokenIsRefreshedAndTheWriteSentOnceMore)
{
    storeToken(QStringLiteral("stale"));
    // By its expiry the stored token is still good, so the service learns that it is refused only
    // from the server's answer.
    server.revokeAccessToken(QStringLiteral("stale"));
    test::waitFor(service.moveToTrash(QStringLiteral("m1"), account));
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    // The second request carries the token from the refresh and the complete body again, not just
    // the new header.
    EXPECT_EQ(requests[1].bearer(), "scripted-1");
    EXPECT_EQ(requests[1].http.body, "{}");
}

// ---- Attachments -------------------------------------------------------------------------

TEST_F(GmailActionsTest, EmbeddedBytesNeedNeitherTokenNorRequest)
{
    // The attachment also has an attachmentID, so this shows that embedded bytes take precedence
    // over a download.
    IncomingAttachment attachment = remoteAttachment();
    attachment.embeddedData = QByteArray("inline bytes");
    EXPECT_EQ(test::waitFor(download(attachment)), "inline bytes");
    // An empty array still counts as embedded data. Only an unset optional sends the service on to
    // the attachmentID.
    attachment.embeddedData = QByteArray();
    const QByteArray empty = test::waitFor(download(attachment));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(tokens->loadCount, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GmailActionsTest, AttachmentWithoutAnySourceFailsWithoutToken)
{
    // The token is there to rule it out as the cause. That it is not even loaded shows that the
    // missing source is noticed first.
    storeToken();
    EXPECT_EQ(failureOf(download(remoteAttachment(std::nullopt))),
              "Gmail did not provide downloadable data for report.pdf.");
    EXPECT_EQ(tokens->loadCount, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GmailActionsTest, DownloadedBytesComeBackWhole)
{
    // Since 7 is odd, i * 7 % 256 runs through all 256 byte values every 256 steps, zero and
    // values above 127 included. A place that treats the data as text or stops at a zero byte
    // would alter the result.
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i * 7 % 256));
    server.setAttachment(QStringLiteral("att-1"), bytes);
    storeToken();
    EXPECT_EQ(test::waitFor(download()), bytes);
}

struct AttachmentDataCase
{
    const char *name;
    QByteArray data; // the "data" member of the answer, as JSON text
    // Without a value the download must fail; an empty array means that it succeeds with no bytes.
    std::optional<QByteArray> bytes;
};

class GmailActionsAttachmentDataTest : public GmailActionsTest,
                                       public ::testing::WithParamInterface<AttachmentDataCase>
{
};

TEST_P(GmailActionsAttachmentDataTest, DecodesTheUrlSafeAlphabetOrFails)
{
    storeToken();
    // The size of 99 fits none of the rows, so the decoded bytes must come from "data" alone. The
    // row brings its own quotation marks.
    answerAttachmentWith(R"({"size":99,"data":)" + GetParam().data + "}");
    if (GetParam().bytes) {
        EXPECT_EQ(test::waitFor(download()), *GetParam().bytes);
    } else {
        EXPECT_EQ(failureOf(download()), "The attachment data for report.pdf could not be decoded.");
    }
}

// "YWI" is read as "YWI=" and gives "ab"; "-_8" becomes "+/8=" and gives the bytes FB FF. "YWJjZ"
// has five characters, and the one left over holds just 6 bits, too few for a byte. In the line
// break row the \n is a JSON escape, so the decoder receives a real line break.
INSTANTIATE_TEST_SUITE_P(
    Answers, GmailActionsAttachmentDataTest,
    ::testing::Values(AttachmentDataCase{"ThreeCharactersGetOnePad", R"("YWI")", QByteArray("ab")},
                      AttachmentDataCase{"SixCharactersGetTwoPads", R"("YWJjZA")", QByteArray("abcd")},
                      AttachmentDataCase{"PaddedAlready", R"("YWJjZA==")", QByteArray("abcd")},
                      AttachmentDataCase{"UrlSafeLettersAreTurnedBack", R"("-_8")", QByteArray("\xfb\xff")},
                      AttachmentDataCase{"Empty", R"("")", QByteArray()},
                      AttachmentDataCase{"OneMoreThanAMultipleOfFour", R"("YWJjZ")", std::nullopt},
                      AttachmentDataCase{"LineBreak", R"("YWJj\nZA")", std::nullopt},
                      AttachmentDataCase{"StandardAlphabetSignsStay", R"("+/8")", QByteArray("\xfb\xff")},
                      AttachmentDataCase{"PadInTheMiddle", R"("YQ==YWJj")", std::nullopt}),
    [](const ::testing::TestParamInfo<AttachmentDataCase> &info) { return std::string(info.param.name); });

TEST_F(GmailActionsTest, AttachmentAnswerWithoutDataFailsWithTheDecoderError)
{
    storeToken();
    answerAttachmentWith(R"({"size":3})");
    // Reaching the empty last handler is the pass. The handler for OAuthError stands apart to give
    // a clearer message when the failure was turned into a sentence for the user.
    try {
        test::waitFor(download());
        FAIL() << "expected a failure";
    } catch (const OAuthError &) {
        FAIL() << "expected the JSON decoder's error, not a sentence of the download";
    } catch (const json::DecodeError &) {
    }
}

TEST(GmailActionsAttachmentLimit, BytesBeyondTheLimitAreRefused)
{
    // The limit is inclusive and counts decoded bytes: 1000 pass and 1001 do not. Encoded, the two
    // differ by a single character, 1334 against 1335, so the length of the text would be a poor
    // measure at this edge.
    const QByteArray fits = R"({"data":")" + FakeGmailServer::base64Url(QByteArray(1000, 'x')).toLatin1() + "\"}";
    EXPECT_EQ(GmailService::attachmentBytes(fits, QStringLiteral("a.bin"), 1000), QByteArray(1000, 'x'));
    const QByteArray tooMany = R"({"data":")" + FakeGmailServer::base64Url(QByteArray(1001, 'x')).toLatin1() + "\"}";
    try {
        GmailService::attachmentBytes(tooMany, QStringLiteral("a.bin"), 1000);
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.message(), "The attachment a.bin is too large to download.");
    }
}

TEST(GmailActionsAttachmentLimit, AnswerTooLongForTheLimitIsRefusedBeforeParsing)
{
    // Not even JSON: the length alone decides.
    const QByteArray answer(200 * 1024, '!');
    // The answer has 204800 characters against a limit of 1000. Had it been parsed first, a
    // DecodeError would come out instead and escape this handler.
    try {
        GmailService::attachmentBytes(answer, QStringLiteral("a.bin"), 1000);
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.message(), "The attachment a.bin is too large to download.");
    }
    // The same text under the default limit gets past the length check and fails in the parser, so
    // the default must stay above its 204800 characters.
    EXPECT_THROW(GmailService::attachmentBytes(answer, QStringLiteral("a.bin")), json::DecodeError);
}

} // namespace
