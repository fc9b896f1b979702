// Every Graph operation at the wire: method, path, query, headers and body of each
// request, paging by "@odata.nextLink", ordering, label refusals and attachment bytes.
#include "GraphTestFixture.h"

#include "../PeakInChild.h"

#include "support/mime/MIMEBuilder.h"

#include <QJsonDocument>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Runs the service against the fake server and checks the exact requests it sends and the records
// or failures it makes of the answers. A test installs a handler in `server.api` where the default
// answer will not do, waits for the service's task, and then reads the recorded requests. Tests
// that loop over cases with one server clear the record before each case, because the helper that
// fetches a request expects exactly one. A pair of tests near the end measures memory: one starts
// the other in a child process and judges the peak it reports.
const QString listSelect = "id,conversationId,internetMessageId,subject,bodyPreview,receivedDateTime,isRead,flag,"
                           "categories,from,toRecipients,ccRecipients,hasAttachments,inferenceClassification";
// The list select with `body` added after the preview. The tests compare the value as text, so the
// order of the names counts.
const QString detailSelect = "id,conversationId,internetMessageId,subject,bodyPreview,body,receivedDateTime,isRead,"
                             "flag,categories,from,toRecipients,ccRecipients,hasAttachments,inferenceClassification";
// Each refused label operation has to fail with exactly this sentence.
const QString categoriesSentence = "Outlook categories are not available in this Microsoft 365 preview yet.";

class GraphOperationsTest : public GraphServiceTest
{
protected:
    // Each test starts with this token stored; the paging test checks that it is the one sent as
    // the bearer.
    GraphOperationsTest() { storeToken("token", 1e6); }

    RecordedRequest onlyRequest()
    {
        const auto requests = server.apiRequests();
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The test goes on after a wrong count, so an empty list yields a blank
        // record instead of a call to first() on nothing.
        EXPECT_EQ(requests.size(), 1);
        return requests.isEmpty() ? RecordedRequest{} : requests.first();
    }
    QList<QPair<QString, QString>> query(const RecordedRequest &request) { return request.queryItems; }
};

TEST_F(GraphOperationsTest, MailboxKindsListTheirFolderNewestFirstWithTheListSelect)
{
    struct Case
    {
        MailboxKind kind;
        QString path;
        std::optional<QString> filter;
    };
    // Five kinds read one well-known folder each. The last three read across all folders, and
    // starred and primary narrow that down with a filter.
    const Case cases[] = {
        {MailboxKind::inbox, "/v1.0/me/mailFolders/inbox/messages", std::nullopt},
        {MailboxKind::archive, "/v1.0/me/mailFolders/archive/messages", std::nullopt},
        {MailboxKind::spam, "/v1.0/me/mailFolders/junkemail/messages", std::nullopt},
        {MailboxKind::trash, "/v1.0/me/mailFolders/deleteditems/messages", std::nullopt},
        {MailboxKind::sent, "/v1.0/me/mailFolders/sentitems/messages", std::nullopt},
        {MailboxKind::allMail, "/v1.0/me/messages", std::nullopt},
        {MailboxKind::starred, "/v1.0/me/messages", "flag/flagStatus eq 'flagged'"},
        {MailboxKind::primary, "/v1.0/me/messages", "inferenceClassification eq 'focused'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        // The rows share one server; without this the second row would find two requests.
        server.http().clearRequests();
        test::waitFor(service.mailboxPage(graphAccount, c.kind, std::nullopt, 50));
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, c.path);
        // The lists are compared in order, so the filter, where there is one, must come last.
        QList<QPair<QString, QString>> expected{
            {"$top", "50"}, {"$orderby", "receivedDateTime desc"}, {"$select", listSelect}};
        if (c.filter)
            expected.append({"$filter", *c.filter});
        EXPECT_EQ(query(request), expected);
    }
}

TEST_F(GraphOperationsTest, PageSizeIsCappedAtOneHundred)
{
    // A wish for 500 goes out as 100, while the 50 in the test above passes unchanged.
    test::waitFor(service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 500));
    EXPECT_EQ(onlyRequest().queryValue("$top"), "100");
}

TEST_F(GraphOperationsTest, LocalAndGmailOnlyKindsGiveAnEmptyPageWithoutTouchingTheAccount)
{
    for (const MailboxKind kind : {MailboxKind::promotions, MailboxKind::social, MailboxKind::updates,
                                   MailboxKind::forums, MailboxKind::snoozed, MailboxKind::drafts,
                                   MailboxKind::scheduled, MailboxKind::contacts}) {
        // The account is not the one the fixture set up, so the empty page has to come from the
        // kind alone, before any look at credentials.
        const MailPage page = test::waitFor(service.mailboxPage("microsoft:not-signed-in", kind, std::nullopt, 50));
        EXPECT_EQ(page, MailPage{});
    }
    // Asks the HTTP server directly, because apiRequests() would leave out a request for a token.
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(GraphOperationsTest, NextLinkIsFollowedUnchangedAndItsAbsenceEndsPaging)
{
    // The link carries "$", "+" and "=" in percent-encoded form. Taking it apart and encoding it
    // anew could change those bytes, and with them the server's paging token.
    const QString next = server.baseUrl()
        + "/v1.0/me/mailFolders/inbox/messages?%24top=2&%24skiptoken=Zm9v%2Bbar%3D&%24select=id";
    // Only the followed link has a skip token, so its presence tells the second page from the
    // first. The second answer has no next link, which is what ends the paging.
    server.api = [&](const RecordedRequest &request) {
        if (request.queryValue("$skiptoken"))
            return FakeGraphServer::page({graphMessage("m3", "2026-01-01T00:00:00Z")});
        return FakeGraphServer::page({graphMessage("m1", "2026-01-03T00:00:00Z"),
                                      graphMessage("m2", "2026-01-02T00:00:00Z")},
                                     next);
    };
    const MailPage first = test::waitFor(service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 2));
    ASSERT_EQ(first.nextPageToken, next);
    const MailPage second = test::waitFor(service.mailboxPage(graphAccount, MailboxKind::inbox, first.nextPageToken, 2));
    EXPECT_FALSE(second.nextPageToken);
    ASSERT_EQ(second.messages.size(), 1);
    EXPECT_EQ(second.messages[0].id, "m3");

    const RecordedRequest paged = server.apiRequests().last();
    EXPECT_EQ(paged.path, "/v1.0/me/mailFolders/inbox/messages");
    // The raw query has to equal the link's byte for byte; the service may add no page size, order
    // or select of its own.
    EXPECT_EQ(paged.rawQuery, "%24top=2&%24skiptoken=Zm9v%2Bbar%3D&%24select=id");
    // A followed link needs the bearer like any other API request.
    EXPECT_EQ(paged.header("Authorization"), "Bearer token");
}

TEST_F(GraphOperationsTest, PagesComeNewestFirstAndConversationsOldestFirst)
{
    const QList<graphwire::GraphMessage> shuffled{graphMessage("b", "2026-01-02T00:00:00Z"),
                                                  graphMessage("c", "2026-01-03T00:00:00Z"),
                                                  graphMessage("a", "2026-01-01T00:00:00Z")};
    // Both calls get the same shuffled answer, so the two orders checked below are the work of the
    // service and not of the server.
    server.api = [&](const RecordedRequest &) { return FakeGraphServer::page(shuffled); };
    QStringList listed;
    for (const MailMessage &m : test::waitFor(service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50)).messages)
        listed.append(m.id);
    QStringList conversation;
    for (const MailMessage &m : test::waitFor(service.thread(graphAccount, "conv")))
        conversation.append(m.id);
    EXPECT_EQ(listed, (QStringList{"c", "b", "a"}));
    EXPECT_EQ(conversation, (QStringList{"a", "b", "c"}));
}

TEST_F(GraphOperationsTest, ConversationRequestQuotesTheIdAndAsksForBodiesAndAttachments)
{
    // The apostrophe would end the quoted text in the filter, so it has to be doubled: "O'Brien"
    // becomes "O''Brien". The "+" tests the encoding of the query.
    const QString threadID = "AAQk+O'Brien=";
    test::waitFor(service.thread(graphAccount, threadID));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.path, "/v1.0/me/messages");
    EXPECT_EQ(query(request), (QList<QPair<QString, QString>>{
                                  {"$filter", "conversationId eq 'AAQk+O''Brien='"},
                                  {"$orderby", "receivedDateTime asc"},
                                  {"$top", "100"},
                                  {"$select", detailSelect},
                                  {"$expand", "attachments($select=id,name,contentType,size,isInline,contentId)"}}));
    // A "+" sent raw would reach Graph as a space.
    EXPECT_TRUE(request.rawQuery.contains("AAQk%2BO"));
}

TEST_F(GraphOperationsTest, ConversationReturnsTheFirstHundredAndDropsTheNextLink)
{
    QList<graphwire::GraphMessage> hundred;
    // The minute is i % 60 with two digits, so message 5 gets 00:05 and message 65 gets it again.
    // Messages with equal dates must not be merged or dropped, since all 100 are expected back.
    for (int i = 0; i < 100; ++i)
        hundred.append(graphMessage(QStringLiteral("m%1").arg(i), QStringLiteral("2026-01-01T00:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'))));
    server.api = [&](const RecordedRequest &) {
        // Offers a next link, so that the test can show it is not taken.
        return FakeGraphServer::page(hundred, server.baseUrl() + "/v1.0/me/messages?$skip=100");
    };
    EXPECT_EQ(test::waitFor(service.thread(graphAccount, "conv")).size(), 100);
    // A single request proves that the link was dropped and not followed.
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GraphOperationsTest, SearchWrapsTheQueryInOnePairOfQuotes)
{
    server.api = [&](const RecordedRequest &) {
        // The answer has a next link, but a search hands back just the messages; the request count
        // below shows that it stays unused.
        return FakeGraphServer::page({graphMessage("m1", "2026-01-01T00:00:00Z")}, server.baseUrl() + "/v1.0/x");
    };
    // Quotes inside the query would end the search phrase early, so they are taken out before the
    // outer pair is added: say "hi" + bye becomes "say hi + bye". The limit of 500 is cut to 100
    // as for lists.
    const QList<MailMessage> found = test::waitFor(service.search(graphAccount, std::nullopt, R"(say "hi" + bye)", 500));
    EXPECT_EQ(found.size(), 1);
    test::waitFor(service.search(graphAccount, QString("folder/id"), "invoice", 20));

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1.0/me/messages");
    EXPECT_EQ(query(requests[0]),
              (QList<QPair<QString, QString>>{{"$search", R"("say hi + bye")"}, {"$top", "100"}, {"$select", listSelect}}));
    // The slash in the folder id has to travel as "%2F", or the id would become two path segments.
    // The raw path is compared because decoding would hide the difference.
    EXPECT_EQ(requests[1].rawPath, "/v1.0/me/mailFolders/folder%2Fid/messages");
    EXPECT_EQ(requests[1].queryValue("$top"), "20");
    // Graph does not take an order together with a search on messages, so none may be sent.
    EXPECT_FALSE(requests[1].queryValue("$orderby"));
}

TEST_F(GraphOperationsTest, MovesPostTheirWellKnownDestination)
{
    using Move = QCoro::Task<void> (MicrosoftGraphService::*)(QString, QString, StopToken);
    using Restore = QCoro::Task<QString> (MicrosoftGraphService::*)(QString, QString, StopToken);
    // Binds a member function to the fixed account, so that operations of two different signatures
    // fit into one table.
    const auto moving = [](Move operation) {
        return [operation](MicrosoftGraphService &s, QString id) { return (s.*operation)(id, graphAccount, {}); };
    };
    const auto restoring = [](Restore operation) {
        // Awaits the restore and drops the id it returns, to match the table's type. The coroutine
        // reads `operation` through the lambda object, so that object has to outlive the task;
        // `cases` holds it until waitFor returns.
        return [operation](MicrosoftGraphService &s, QString id) -> QCoro::Task<void> {
            auto asking = (s.*operation)(id, graphAccount, {});
            co_await asking;
        };
    };
    // An undo names the folder the message was trashed from.
    const auto untrashing = [](std::optional<MessageOrigin> origin) {
        // The same lifetime rule holds for `origin`, which is read from the lambda while the task
        // runs.
        return [origin](MicrosoftGraphService &s, QString id) -> QCoro::Task<void> {
            auto asking = s.restoreFromTrash(id, graphAccount, origin);
            co_await asking;
        };
    };
    const auto from = [](MailboxKind mailbox, std::optional<QString> folderID = std::nullopt) {
        return std::optional(MessageOrigin{mailbox, std::move(folderID), {}});
    };
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(MicrosoftGraphService &, QString)> operation;
        QString destination;
    };
    // A restore goes to the folder that its origin names. A folder id is used as it is, even
    // though the kind beside it, all mail, stands for no single folder. Without an origin the
    // message goes to the inbox, as it does for the restores that take no origin.
    const Case cases[] = {
        {"trash", moving(&MicrosoftGraphService::moveToTrash), "deleteditems"},
        {"archive", moving(&MicrosoftGraphService::archive), "archive"},
        {"spam", moving(&MicrosoftGraphService::reportSpam), "junkemail"},
        {"restore from trash", untrashing(std::nullopt), "inbox"},
        {"undo of trash from the archive", untrashing(from(MailboxKind::archive)), "archive"},
        {"undo of trash from junk", untrashing(from(MailboxKind::spam)), "junkemail"},
        {"undo of trash from sent", untrashing(from(MailboxKind::sent)), "sentitems"},
        {"undo of trash from the inbox", untrashing(from(MailboxKind::inbox)), "inbox"},
        {"undo of trash from a folder", untrashing(from(MailboxKind::allMail, QStringLiteral("AAMkFolder="))),
         "AAMkFolder="},
        // A list that spans folders does not say which one the message was in.
        {"undo of trash from starred", untrashing(from(MailboxKind::starred)), "inbox"},
        {"restore to inbox", restoring(&MicrosoftGraphService::restoreToInbox), "inbox"},
        {"restore from spam", restoring(&MicrosoftGraphService::restoreFromSpam), "inbox"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.http().clearRequests();
        // The id has a slash, a plus and an equals sign. All three must be percent-encoded, or the
        // slash would split the id and the path would name something else.
        test::waitFor(c.operation(service, QStringLiteral("AAMk/x+y=")));
        const RecordedRequest request = onlyRequest();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.rawPath, "/v1.0/me/messages/AAMk%2Fx%2By%3D/move");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // The whole body is compared, so the destination must be its only key.
        EXPECT_EQ(request.body, QByteArray(R"({"destinationId":")") + c.destination.toUtf8() + R"("})");
    }
}

TEST_F(GraphOperationsTest, ARestoreAnswersWithTheIdentifierOfTheMovedMessage)
{
    // The default answer to a POST is "{}", which has no id, so the caller gets back the id it
    // passed in.
    EXPECT_EQ(test::waitFor(service.restoreToInbox("AAMk-1", graphAccount)), "AAMk-1");
    // Graph may give a message a new id when it moves, and the caller needs that one to reach the
    // message again.
    server.api = [](const RecordedRequest &) {
        return FakeGraphServer::json(QJsonObject{{QStringLiteral("id"), QStringLiteral("AAMk-2")}});
    };
    EXPECT_EQ(test::waitFor(service.restoreFromTrash("AAMk-1", graphAccount)), "AAMk-2");
}

TEST_F(GraphOperationsTest, ReadStateAndFlagArePatchedAndDeleteCarriesNoBody)
{
    test::waitFor(service.markAsRead("m1", graphAccount));
    test::waitFor(service.markAsUnread("m1", graphAccount));
    test::waitFor(service.setStarred(true, "m1", graphAccount));
    test::waitFor(service.setStarred(false, "m1", graphAccount));
    test::waitFor(service.permanentlyDelete("m1", graphAccount));
    const auto requests = server.apiRequests();
    // Stops here on a wrong count, since the checks below index up to 4.
    ASSERT_EQ(requests.size(), 5);
    const QByteArray bodies[] = {R"({"isRead":true})", R"({"isRead":false})", R"({"flag":{"flagStatus":"flagged"}})",
                                 R"({"flag":{"flagStatus":"notFlagged"}})"};
    // The four patches were sent one after another, so the index of a request matches the index of
    // its expected body. The delete is the fifth and is checked apart.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "PATCH");
        EXPECT_EQ(requests[i].path, "/v1.0/me/messages/m1");
        EXPECT_EQ(requests[i].body, bodies[i]);
    }
    EXPECT_EQ(requests[4].method, "DELETE");
    EXPECT_EQ(requests[4].path, "/v1.0/me/messages/m1");
    EXPECT_TRUE(requests[4].body.isEmpty());
    // A content type would announce a body that a DELETE does not have.
    EXPECT_FALSE(requests[4].hasHeader("Content-Type"));
}

TEST_F(GraphOperationsTest, IdsMadeOfDotsAreRefusedWithoutARequest)
{
    // Dots are not changed by percent-encoding, and a ".." segment resolves to the parent, so the
    // DELETE could reach another resource than a message. The service must fail before it sends
    // anything.
    EXPECT_EQ(failureOf(service.permanentlyDelete("..", graphAccount)).message,
              "Pelmar could not create the Microsoft Graph request.");
    // An empty id would leave an empty segment in the path; it is refused with the same sentence.
    EXPECT_EQ(failureOf(service.archive("", graphAccount)).message,
              "Pelmar could not create the Microsoft Graph request.");
    EXPECT_TRUE(server.apiRequests().isEmpty());
}

TEST_F(GraphOperationsTest, LabelOperationsAreRefusedWithoutARequestAndLabelsAreEmpty)
{
    test::waitFor(service.willReconnect(graphAccount)); // no token is needed for any of them
    EXPECT_EQ(failureOf(service.applyLabel("Red", "m1", graphAccount)).message, categoriesSentence);
    EXPECT_EQ(failureOf(service.removeLabel("Red", "m1", graphAccount)).message, categoriesSentence);
    EXPECT_EQ(failureOf(service.createLabel("Red", graphAccount)).message, categoriesSentence);
    EXPECT_EQ(failureOf(service.renameLabel("Red", "Blue", graphAccount)).message, categoriesSentence);
    EXPECT_EQ(failureOf(service.deleteLabel("Red", graphAccount)).message, categoriesSentence);
    EXPECT_EQ(failureOf(service.moveToLabel("Red", "m1", graphAccount)).message, categoriesSentence);
    // Reading labels is no failure: it gives an empty list and an empty page, while each attempt
    // to change them is refused.
    EXPECT_TRUE(test::waitFor(service.labels(graphAccount, true)).isEmpty());
    EXPECT_EQ(test::waitFor(service.labelPage(graphAccount, "Red", std::nullopt, 50)), MailPage{});
    // Covers token requests as well, so the refusals cannot have come after a refresh.
    EXPECT_TRUE(server.http().requests().isEmpty());
}

TEST_F(GraphOperationsTest, AttachmentBytes)
{
    IncomingAttachment embedded{"a0", "a0", "inline.png", "image/png", 3, QByteArray("png"), "logo", std::nullopt};
    // Bytes that came with the message are returned as they are, even for an account that the
    // fixture did not set up.
    EXPECT_EQ(test::waitFor(service.attachmentData("m1", embedded, "microsoft:not-signed-in")), "png");
    EXPECT_TRUE(server.http().requests().isEmpty());

    server.api = [](const RecordedRequest &request) {
        graphwire::GraphAttachment answer{"a1", "report.pdf", "application/pdf", 9, false, std::nullopt, std::nullopt};
        // Only "a1" gets content; the request for "a2" further down receives an answer without it.
        if (request.path.endsWith("/a1"))
            answer.contentBytes = QString::fromLatin1(QByteArray("PDF bytes").toBase64());
        return FakeGraphServer::json(answer.toJson());
    };
    IncomingAttachment remote{"a1", "a1", "report.pdf", "application/pdf", 9, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(test::waitFor(service.attachmentData("m/1", remote, graphAccount)), "PDF bytes");
    // The slash in the message id is encoded, so it stays one segment between "messages" and
    // "attachments".
    EXPECT_EQ(server.apiRequests().last().rawPath, "/v1.0/me/messages/m%2F1/attachments/a1");
    EXPECT_EQ(server.apiRequests().last().method, "GET");

    IncomingAttachment empty{"a2", "a2", "empty.txt", "text/plain", 0, std::nullopt, std::nullopt, std::nullopt};
    // An answer without content is a failure that names the file, not an empty result, even for an
    // attachment that states a size of 0.
    EXPECT_EQ(failureOf(service.attachmentData("m1", empty, graphAccount)).message,
              "Microsoft did not provide downloadable data for empty.txt.");
}

TEST_F(GraphOperationsTest, EachAnswerIsBoundedByWhatItsKindNeeds)
{
    const QString tooLarge = "Microsoft 365 request failed: The answer is too large.";
    // A valid page, padded past what 100 summaries need.
    graphwire::GraphMessage padded = graphMessage("m1", "2026-03-01T10:00:00Z");
    // The preview alone is as long as the limit, so the JSON around it takes the answer over.
    padded.bodyPreview = QString(int(MicrosoftGraphService::maxListAnswerBytes), QLatin1Char('p'));
    server.api = [&](const RecordedRequest &) { return FakeGraphServer::page({padded}); };
    EXPECT_EQ(failureOf(service.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50)).message, tooLarge);
    // A search is held to the same limit as a list.
    EXPECT_EQ(failureOf(service.search(graphAccount, std::nullopt, "x", 50)).message, tooLarge);

    // An attachment said to hold 9 bytes whose answer carries far more.
    server.api = [](const RecordedRequest &) {
        graphwire::GraphAttachment answer{"a1", "report.pdf", "application/pdf", 9, false, std::nullopt, std::nullopt};
        // Base64 makes 4 characters of 3 bytes, so these 204800 bytes travel as 273068 characters,
        // far more than 9 bytes can account for.
        answer.contentBytes = QString::fromLatin1(QByteArray(200 * 1024, 'x').toBase64());
        return FakeGraphServer::json(answer.toJson());
    };
    IncomingAttachment stated{"a1", "a1", "report.pdf", "application/pdf", 9, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(failureOf(service.attachmentData("m1", stated, graphAccount)).message, tooLarge);
    // The same answer for an attachment that states its real size is taken.
    stated.size = 200 * 1024;
    // Only the stated size has changed, which shows that the limit for an attachment follows from
    // it.
    EXPECT_EQ(test::waitFor(service.attachmentData("m1", stated, graphAccount)), QByteArray(200 * 1024, 'x'));

    // A message action answers a few lines.
    server.api = [](const RecordedRequest &) {
        // Well-formed JSON with an id of 2 MiB, so its length is the only ground for refusing it.
        return FakeHttpResponse::json(200, "{\"id\":\"" + QByteArray(2 * 1024 * 1024, 'i') + "\"}");
    };
    EXPECT_EQ(failureOf(service.markAsRead("m1", graphAccount)).message, tooLarge);
}

// ---- What a large attachment costs ------------------------------------------------------

constexpr qsizetype largeAttachmentBytes = 24 * 1024 * 1024;

// Runs only as the child of the test below, so that the peak it reads is the download's own.
TEST_F(GraphOperationsTest, LargeAttachmentPeakChild)
{
    // In an ordinary run the process has already done other work, and its peak would say nothing
    // about one download.
    if (!test::isPeakChild())
        GTEST_SKIP() << "runs only as the child of the attachment cost test";
    // Declared outside the block below, so that only the finished answer lives on. The attachment
    // and its text are freed before the measurement starts.
    FakeHttpResponse answer;
    {
        graphwire::GraphAttachment attachment{"a1", "big.bin", "application/octet-stream", largeAttachmentBytes,
                                              false, std::nullopt, std::nullopt};
        // 24 MiB become 32 MiB of base64, and twice that in memory while the text is held as
        // UTF-16.
        attachment.contentBytes = QString::fromLatin1(QByteArray(largeAttachmentBytes, 'z').toBase64());
        answer = FakeGraphServer::json(attachment.toJson());
    }
    server.api = [&](const RecordedRequest &) { return answer; };
    const IncomingAttachment stated{"a1", "a1", "big.bin", "application/octet-stream", largeAttachmentBytes,
                                    std::nullopt, std::nullopt, std::nullopt};
    // A small download first, so that what the first request sets up is not counted.
    {
        graphwire::GraphAttachment attachment{"a1", "s.bin", "application/octet-stream", 3, false, std::nullopt,
                                              std::nullopt};
        attachment.contentBytes = QStringLiteral("YWJj");
        const FakeHttpResponse warmUp = FakeGraphServer::json(attachment.toJson());
        // Holds `warmUp` by reference, so it has to be replaced before this block ends.
        server.api = [&](const RecordedRequest &) { return warmUp; };
        IncomingAttachment s = stated;
        // The size must match the small answer, because it sets how much the service will accept.
        s.size = 3;
        ASSERT_EQ(test::waitFor(service.attachmentData("m1", s, graphAccount)), QByteArray("abc"));
        server.api = [&](const RecordedRequest &) { return answer; };
    }
    // Taken after the warm-up, with the large answer already in memory, so both belong to the
    // starting level and not to the growth.
    const qint64 start = test::startPeakMeasurement();
    const QByteArray bytes = test::waitFor(service.attachmentData("m1", stated, graphAccount));
    // Passes on the size of the JSON body, which the parent test uses as its measure, together
    // with the starting level.
    test::reportPeak(answer.body.size(), start);
    // Guards against a low peak that came from a download cut short.
    EXPECT_EQ(bytes.size(), largeAttachmentBytes);
}

TEST(GraphAttachmentCost, ALargeAttachmentCostsAtMostTwiceItsAnswer)
{
    // Sanitizers add memory of their own, so the ratio would no longer describe the download.
    if (!test::peaksAreMeaningful())
        GTEST_SKIP() << "memory peaks are measured without sanitizers";
    QString output;
    // The child is chosen by its suite and test name, so renaming that test means changing this
    // text too. For an answer of a little over 32 MiB the limit is about 64 MiB: one received copy
    // and the 24 MiB of decoded bytes fit, but a further copy of the base64 as UTF-16 text would
    // not.
    const std::optional<test::PeakReport> report = test::peakOfChild("GraphOperationsTest.LargeAttachmentPeakChild", output);
    // No report means that the child did not get as far as measuring; its output is printed to
    // show why.
    ASSERT_TRUE(report) << output.toStdString();
    // The fake server's copy of the answer lives in the same process; it was made before
    // the measurement began.
    EXPECT_LE(report->peakGrowth, 2 * report->baseBytes)
        << "peak " << report->peakGrowth << " for an answer of " << report->baseBytes;
}

TEST_F(GraphOperationsTest, SentMimeEndsEveryLineWithCRLF)
{
    const MailAccount from{graphAccount, "person@contoso.example", "Person", 0, false, MailProvider::microsoft365};
    OutgoingMessage message;
    message.to = "ada@example.com";
    message.subject = "Lines";
    // Mixes a bare LF, a CRLF and a bare CR. Each has to come out as one CRLF, and the one that is
    // already right must not be doubled.
    message.body = "one\ntwo\r\nthree\rfour\n";
    // The HTML part has a bare LF of its own, so its line endings are checked apart from the plain
    // text.
    message.bodyHTML = "<p>one</p>\n<p>two</p>";
    test::waitFor(service.send(message, from));

    // With this option a character outside the base64 alphabet fails the decoding instead of being
    // skipped, so a result also proves that the body was pure base64.
    const auto mime = QByteArray::fromBase64Encoding(onlyRequest().body, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(mime);
    const QByteArray &bytes = *mime;
    // Scans the whole message, headers and part boundaries included. An LF needs a CR before it
    // and a CR needs an LF after it. The index is tested first, so an LF at the very start or a CR
    // at the very end fails without a read outside the array.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n')
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        if (bytes[i] == '\r')
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
    }
    // The empty line ahead of "one" ends the headers of the part, so the text must follow them
    // directly and unencoded.
    EXPECT_TRUE(bytes.contains("\r\n\r\none\r\ntwo\r\nthree\r\nfour\r\n"));
    EXPECT_TRUE(bytes.contains("<p>one</p>\r\n<p>two</p>"));
}

TEST_F(GraphOperationsTest, SendingPostsTheMimeMessageAsBase64Text)
{
    const MailAccount from{graphAccount, "person@contoso.example", "Person", 0, false, MailProvider::microsoft365};
    OutgoingMessage message;
    message.to = "Ada <ada@example.com>";
    // The request has nothing but the MIME text, so a hidden recipient can reach Graph only
    // through a header in it.
    message.bcc = "hidden@example.com";
    message.subject = "Quarterly numbers";
    message.body = "See attached.";
    test::waitFor(service.send(message, from));

    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1.0/me/sendMail");
    // Graph takes a MIME message as base64 under the plain text type; its JSON type is for
    // messages given as objects.
    EXPECT_EQ(request.header("Content-Type"), "text/plain");
    // The base64 has to be one unbroken line, without the wrapping that is usual inside mail.
    EXPECT_FALSE(request.body.contains('\n'));
    const auto mime = QByteArray::fromBase64Encoding(request.body, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(mime);
    EXPECT_TRUE((*mime).contains("Subject: Quarterly numbers"));
    // The address stands alone, although the account also has the display name "Person".
    EXPECT_TRUE((*mime).contains("From: person@contoso.example"));
    EXPECT_TRUE((*mime).contains("Bcc: hidden@example.com"));
}

} // namespace
