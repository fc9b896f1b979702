// Gmail reading end to end against the fake server: mailbox kinds, batches of four,
// newest-first pages, search encoding, threads, labels with counts, counts and profile.
#include "services/gmail/GmailService.h"

#include "services/gmail/GmailMissingResourceError.h"
#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using namespace pelmar::test;

namespace {

// Exercises the reading calls of GmailService over HTTP against a fake server and checks both the
// returned values and the exact requests. The fixture gives the account a token that the server
// accepts, and each test then scripts listings, messages or labels, makes a call and inspects what
// the server recorded. Pacing runs on a virtual clock, so the spacing between requests costs no
// real waiting. Tests about batches hold responses at the server, count what has arrived, and
// release them step by step.
const QString account = QStringLiteral("person@example.com");

class GmailServiceReadingTest : public ::testing::Test
{
protected:
    GmailServiceReadingTest()
    {
        // Both halves are needed: the token must be stored for the account and its text accepted
        // by the server. An hour of life keeps refreshes out of the tests that are not about them.
        tokens->stored.insert(account, ScriptedGmailTokens::token("good", clock.now().addingSeconds(3600)));
        server.acceptAccessToken("good");
    }

    // Messages m<first>…m<last> with dates one minute apart, listed oldest first.
    QStringList addMessages(int first, int last)
    {
        // The index drives every field, so m1 belongs to t1 and is dated 1,700,000,060,000 ms, and
        // m2 is 60,000 ms later. A page built from these ids therefore comes back in reverse
        // order. The messages are only registered with the server; the test still has to put the
        // returned ids into a listing.
        QStringList ids;
        for (int i = first; i <= last; ++i) {
            const QString id = QStringLiteral("m%1").arg(i);
            server.addMessage(FakeGmailServer::message(id, QStringLiteral("t%1").arg(i),
                                                       1'700'000'000'000 + qint64(i) * 60'000,
                                                       QStringLiteral("Sender %1 <s%1@example.com>").arg(i),
                                                       QStringLiteral("Subject %1").arg(i), QStringLiteral("Body %1").arg(i)));
            ids.append(id);
        }
        return ids;
    }

    static QStringList idsOf(const QList<MailMessage> &messages)
    {
        QStringList ids;
        for (const MailMessage &message : messages)
            ids.append(message.id);
        return ids;
    }

    static QStringList namesOf(const QList<GmailLabel> &labels)
    {
        QStringList names;
        for (const GmailLabel &label : labels)
            names.append(label.name);
        return names;
    }

    // The order of these members is their construction order: pacer, network and tokens need the
    // clock, tokens also needs the server, and service uses all of them.
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    RecordingNetwork network{clock};
    // One scripted object serves as both token store and refresher. The test keeps its own shared
    // pointer to change the refresh outcome and to read the load, save and refresh counters.
    std::shared_ptr<ScriptedGmailTokens> tokens = std::make_shared<ScriptedGmailTokens>(&server, clock);
    GmailService service{network, tokens, GmailServiceOptions{server.baseUrl(), &pacer, &clock, nullptr}};
};

} // namespace

TEST_F(GmailServiceReadingTest, LocalMailboxKindsAnswerEmptyWithoutAnyRequest)
{
    for (MailboxKind kind : {MailboxKind::snoozed, MailboxKind::drafts, MailboxKind::scheduled, MailboxKind::contacts}) {
        // A page token is passed on purpose: even then these kinds give an empty page without a
        // next token. The zero load count below shows that the answer comes before the account's
        // token is looked up.
        const MailPage page = test::waitFor(service.mailboxPage(account, kind, QStringLiteral("p2"), 50));
        EXPECT_TRUE(page.messages.isEmpty());
        EXPECT_FALSE(page.nextPageToken.has_value());
    }
    EXPECT_EQ(tokens->loadCount, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GmailServiceReadingTest, EachProviderMailboxAsksForItsLabelOrQuery)
{
    // An empty optional means that the parameter must be missing from the request, not that it is
    // present with an empty value.
    struct Expectation
    {
        MailboxKind kind;
        std::optional<QString> labelIds;
        std::optional<QString> query;
    };
    const QList<Expectation> expectations = {
        {MailboxKind::inbox, "INBOX", std::nullopt},
        {MailboxKind::allMail, std::nullopt, std::nullopt},
        {MailboxKind::archive, std::nullopt, GmailService::archiveQuery},
        {MailboxKind::starred, "STARRED", std::nullopt},
        {MailboxKind::primary, "CATEGORY_PRIMARY", std::nullopt},
        {MailboxKind::promotions, "CATEGORY_PROMOTIONS", std::nullopt},
        {MailboxKind::social, "CATEGORY_SOCIAL", std::nullopt},
        {MailboxKind::updates, "CATEGORY_UPDATES", std::nullopt},
        {MailboxKind::forums, "CATEGORY_FORUMS", std::nullopt},
        {MailboxKind::spam, "SPAM", std::nullopt},
        {MailboxKind::trash, "TRASH", std::nullopt},
        {MailboxKind::sent, "SENT", std::nullopt},
    };
    for (const Expectation &expected : expectations) {
        // Clearing before each kind makes requests[0] belong to that kind. No listing is set up
        // for these queries, so exactly one request is expected, with no detail fetches after it.
        server.clearRequests();
        test::waitFor(service.mailboxPage(account, expected.kind, std::nullopt, 25));
        const auto requests = server.apiRequests();
        ASSERT_EQ(requests.size(), 1) << rawValue(expected.kind).toStdString();
        const RecordedRequest &http = requests[0].http;
        EXPECT_EQ(http.path, "/gmail/v1/users/me/messages");
        EXPECT_EQ(http.queryValue("maxResults"), QStringLiteral("25"));
        EXPECT_EQ(http.queryValue("labelIds"), expected.labelIds) << rawValue(expected.kind).toStdString();
        EXPECT_EQ(http.queryValue("q"), expected.query) << rawValue(expected.kind).toStdString();
        EXPECT_FALSE(http.queryValue("pageToken").has_value());
    }
    // The archive query goes out percent-encoded, spaces included.
    server.clearRequests();
    // The plus sign in the page token must go out as %2B, because a bare plus in a query string is
    // commonly read as a space.
    test::waitFor(service.mailboxPage(account, MailboxKind::archive, QStringLiteral("next+1"), 10));
    EXPECT_EQ(server.apiRequests()[0].http.rawQuery,
              "maxResults=10&q=-in%3Ainbox%20-in%3Asent%20-in%3Adrafts%20-in%3Aspam%20-in%3Atrash&pageToken=next%2B1");
}

TEST_F(GmailServiceReadingTest, PageFetchesDetailsInBatchesOfFourAndSortsNewestFirst)
{
    // Nine messages make batches of 4, 4 and 1. Together with the list request the running totals
    // are 5, 9 and 10, which are the numbers waited for below.
    const QStringList ids = addMessages(1, 9);
    server.setListing("INBOX", std::nullopt, std::nullopt, ids, QStringLiteral("page-2"));
    // Only detail requests match this text. The list request has no slash after messages, so it is
    // answered at once and the first batch can start.
    server.holdMatching("messages/");

    auto paging = service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50);
    ASSERT_TRUE(server.waitForRequests(5));
    EXPECT_EQ(server.apiRequests("messages/").size(), 4);
    EXPECT_EQ(server.heldCount(), 4);

    // Taken before the release, so a later arrival proves that a request of the second batch
    // waited for the first batch to be answered.
    const auto firstRelease = std::chrono::steady_clock::now();
    server.release();
    ASSERT_TRUE(server.waitForRequests(9));
    EXPECT_EQ(server.apiRequests("messages/").size(), 8);
    const auto secondRelease = std::chrono::steady_clock::now();
    server.release();
    ASSERT_TRUE(server.waitForRequests(10));
    // Holding ends before the last release, so a request that arrives between the two calls is not
    // caught with nobody left to free it.
    server.stopHolding();
    server.release();
    const MailPage page = test::waitFor(std::move(paging));

    const auto details = server.apiRequests("messages/");
    ASSERT_EQ(details.size(), 9);
    for (int i = 4; i < 8; ++i)
        EXPECT_GT(details[i].http.arrival, firstRelease) << i;
    EXPECT_GT(details[8].http.arrival, secondRelease);
    QStringList detailIds;
    for (int i = 0; i < 4; ++i)
        detailIds.append(details[i].http.path.section('/', -1));
    // Requests of one batch run together and may arrive in any order, so the ids are sorted before
    // they are compared.
    detailIds.sort();
    EXPECT_EQ(detailIds, (QStringList{"m1", "m2", "m3", "m4"}));
    EXPECT_EQ(details[0].http.rawQuery,
              "format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc&metadataHeaders=Subject"
              "&metadataHeaders=Message-ID");

    EXPECT_EQ(idsOf(page.messages), (QStringList{"m9", "m8", "m7", "m6", "m5", "m4", "m3", "m2", "m1"}));
    EXPECT_EQ(page.nextPageToken, QStringLiteral("page-2"));
    // Listed messages carry the snippet as body until their conversation is opened.
    EXPECT_EQ(page.messages[0].sender, "Sender 9");
    EXPECT_EQ(page.messages[0].subject, "Subject 9");
    EXPECT_EQ(page.messages[0].body, "Body 9");
    EXPECT_EQ(page.messages[0].accountID, account);
}

TEST_F(GmailServiceReadingTest, RequestsOfOnePageAreSpaced250msApart)
{
    server.setListing("INBOX", std::nullopt, std::nullopt, addMessages(1, 5));
    test::waitFor(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
    // Six starts are one list request and five details. The gap is the same inside a batch and
    // between batches, so the pacer spaces single requests, not groups. The times come from the
    // virtual clock, and 0.25 is exact in binary.
    const QList<double> starts = network.startSeconds();
    ASSERT_EQ(starts.size(), 6);
    for (int i = 1; i < starts.size(); ++i)
        EXPECT_DOUBLE_EQ(starts[i] - starts[i - 1], 0.25);
}

TEST_F(GmailServiceReadingTest, EqualDatesKeepTheOrderInWhichTheyWereCollected)
{
    server.addMessage(FakeGmailServer::message("a", "t", 1000, "a@x", "A"));
    server.addMessage(FakeGmailServer::message("old", "t", 500, "a@x", "Old"));
    server.addMessage(FakeGmailServer::message("b", "t", 2000, "a@x", "B"));
    server.addMessage(FakeGmailServer::message("c", "t", 100, "a@x", "C"));
    server.addMessage(FakeGmailServer::message("same", "t", 1000, "a@x", "Same"));
    // "a" is collected in the first batch, "same" in the second.
    server.setListing("SENT", std::nullopt, std::nullopt, {"a", "old", "b", "c", "same"});
    const MailPage page = test::waitFor(service.mailboxPage(account, MailboxKind::sent, std::nullopt, 10));
    // The dates give b 2000, then a and same at 1000, old 500 and c 100. The tie is settled by
    // collection order, which needs a stable sort across the joined batches.
    EXPECT_EQ(idsOf(page.messages), (QStringList{"b", "a", "same", "old", "c"}));
}

TEST_F(GmailServiceReadingTest, ListWithoutMessagesKeepsItsNextPageToken)
{
    // An empty page is not the end of a mailbox: the token must be passed on so that the caller
    // can go on paging. With no ids there is nothing to fetch in detail, hence the single request.
    server.setListing("STARRED", std::nullopt, std::nullopt, {}, QStringLiteral("more"));
    const MailPage page = test::waitFor(service.mailboxPage(account, MailboxKind::starred, std::nullopt, 50));
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_EQ(page.nextPageToken, QStringLiteral("more"));
    EXPECT_EQ(server.apiRequests().size(), 1);

    const MailPage last = test::waitFor(service.mailboxPage(account, MailboxKind::spam, std::nullopt, 50));
    EXPECT_FALSE(last.nextPageToken.has_value());
}

TEST_F(GmailServiceReadingTest, MessageDeletedBeforeItsDetailsArriveIsLeftOut)
{
    // The id vanished is listed but never added to the server, so its detail cannot be found. That
    // one message is skipped and the rest of the page still arrives.
    server.setListing("INBOX", std::nullopt, std::nullopt, {"m1", "vanished", "m2"});
    addMessages(1, 2);
    const MailPage page = test::waitFor(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
    EXPECT_EQ(idsOf(page.messages), (QStringList{"m2", "m1"}));
}

TEST_F(GmailServiceReadingTest, OtherDetailFailureFailsThePageAndStopsFurtherBatches)
{
    server.setListing("INBOX", std::nullopt, std::nullopt, addMessages(1, 6));
    // m2 is in the first batch, m1 to m4, so the failure has to surface before m5 and m6 are asked
    // for. The response text must end up in the error message.
    server.failNext("messages/m2", FakeHttpResponse::text(500, "backend down"));
    try {
        test::waitFor(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.message(), "Gmail request failed: backend down");
    }
    // Checks only which ids may appear, not how many, since the failure may cut short the other
    // requests of its batch.
    for (const auto &request : server.apiRequests("messages/"))
        EXPECT_TRUE(request.apiPath.startsWith("messages/m1") || request.apiPath.startsWith("messages/m2")
                    || request.apiPath.startsWith("messages/m3") || request.apiPath.startsWith("messages/m4"))
            << request.apiPath.toStdString();
}

TEST_F(GmailServiceReadingTest, UndecodableDetailFailsThePage)
{
    server.setListing("INBOX", std::nullopt, std::nullopt, addMessages(1, 2));
    // The answer is a 200 with a numeric internalDate and no payload. A malformed message fails
    // the page; only a missing one is left out.
    server.failNext("messages/m1", FakeHttpResponse::json(200, R"({"id":"m1","threadId":"t1","internalDate":5})"));
    EXPECT_THROW(test::waitFor(service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50)), json::DecodeError);
}

TEST_F(GmailServiceReadingTest, StoppingAPageCancelsTheBatchUnderWay)
{
    server.setListing("INBOX", std::nullopt, std::nullopt, addMessages(1, 6));
    server.holdMatching("messages/");
    StopSource stop;
    auto paging = service.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50, stop.token());
    // Two requests mean the list was answered and at least one detail is waiting at the server, so
    // the stop lands in the middle of a batch. Nothing is ever released, so the page can end only
    // by cancellation.
    ASSERT_TRUE(server.waitForRequests(2));
    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(paging)), CancelledError);
    // An upper bound, because the stop may come before all four requests of the batch have gone
    // out. A fifth would mean that another batch had started.
    EXPECT_LE(server.apiRequests("messages/").size(), 4);
}

TEST_F(GmailServiceReadingTest, SearchEncodesPlusSignsAndDropsThePageToken)
{
    addMessages(1, 2);
    // The server matches the decoded query, while the check further down compares the encoded
    // form. The listing also offers a next page token, which search drops because it returns a
    // plain list of messages.
    server.setListing(std::nullopt, QStringLiteral("from:user+tag@example.com"), std::nullopt, {"m1", "m2"},
                      QStringLiteral("ignored"));
    const QList<MailMessage> found =
        test::waitFor(service.search(account, std::nullopt, QStringLiteral("from:user+tag@example.com"), 20));
    EXPECT_EQ(idsOf(found), (QStringList{"m2", "m1"}));
    const auto list = server.apiRequests("messages?");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].http.rawQuery, "maxResults=20&q=from%3Auser%2Btag%40example.com");

    server.clearRequests();
    // An empty query string is still sent as q= with no value, unlike an absent query, which
    // leaves the parameter out.
    test::waitFor(service.search(account, QStringLiteral("Label_7"), QString(), 5));
    EXPECT_EQ(server.apiRequests()[0].http.rawQuery, "maxResults=5&labelIds=Label_7&q=");
}

TEST_F(GmailServiceReadingTest, UnreadInboxAndLabelPagesUseFixedArguments)
{
    // The caller supplies only the account and the page token; the page size of 50, the inbox
    // label and the unread query come from the method itself.
    test::waitFor(service.unreadInboxPage(account, QStringLiteral("tok")));
    EXPECT_EQ(server.apiRequests()[0].http.rawQuery, "maxResults=50&labelIds=INBOX&q=is%3Aunread&pageToken=tok");

    server.clearRequests();
    test::waitFor(service.labelPage(account, QStringLiteral("Label_3"), std::nullopt, 30));
    EXPECT_EQ(server.apiRequests()[0].http.rawQuery, "maxResults=30&labelIds=Label_3");
}

TEST_F(GmailServiceReadingTest, ThreadIsFetchedInFullInteractivelyAndOldestFirst)
{
    gmailwire::MessageResponse reply = FakeGmailServer::message("r", "conv", 3000, "B <b@x>", "Re: Hi", "Second");
    gmailwire::MessageResponse first = FakeGmailServer::message("f", "conv", 1000, "A <a@x>", "Hi", "First");
    gmailwire::Payload html;
    html.mimeType = QStringLiteral("text/html");
    html.body = gmailwire::Body{std::nullopt, 9, FakeGmailServer::base64Url("<b>Hi</b>")};
    gmailwire::Payload pdf;
    pdf.mimeType = QStringLiteral("application/pdf");
    pdf.filename = QStringLiteral("plan.pdf");
    pdf.body = gmailwire::Body{QStringLiteral("ATT1"), 1234, std::nullopt};
    // Copied before first.payload is turned into a container, otherwise the text body would be
    // lost. The headers are cleared on the copy because they belong to the outer message, where
    // the subject and sender are read from.
    gmailwire::Payload plain = first.payload;
    plain.headers.clear();
    first.payload.mimeType = QStringLiteral("multipart/mixed");
    first.payload.body = gmailwire::Body{std::nullopt, 0, std::nullopt};
    first.payload.parts = {plain, html, pdf};
    // The reply is added first although its date, 3000, is later than 1000, so the expected order
    // f, r cannot come from the order of adding.
    server.addMessage(reply);
    server.addMessage(first);

    const QList<MailMessage> messages = test::waitFor(service.thread(account, "conv"));
    ASSERT_EQ(idsOf(messages), (QStringList{"f", "r"}));
    EXPECT_EQ(messages[0].body, "First");
    EXPECT_EQ(messages[0].bodyHTML, QStringLiteral("<b>Hi</b>"));
    ASSERT_EQ(messages[0].attachments.size(), 1);
    EXPECT_EQ(messages[0].attachments[0].attachmentID, QStringLiteral("ATT1"));
    EXPECT_EQ(messages[1].sender, "B");
    EXPECT_EQ(server.apiRequests()[0].apiPath, "threads/conv?format=full");
}

TEST_F(GmailServiceReadingTest, OnlyTheThreadFetchWaitsAsInteractive)
{
    // A clock that stands still, so the second request of the account stays at the pacer.
    FakeClock still;
    GmailRequestPacer stillPacer{still};
    GmailService paced{network, tokens, GmailServiceOptions{server.baseUrl(), &stillPacer, &still, nullptr}};
    server.addMessage(FakeGmailServer::message("x", "open", 1000, "a@x", "Open me"));
    server.setLabels({{"INBOX", "INBOX", QStringLiteral("system"), 1, 0}});

    // Uses the one request that may start at once. The clock does not move by itself, so whatever
    // follows for this account stays queued in the pacer.
    test::waitFor(paced.labels(account, false));
    // The listing is already waiting here but is not counted as interactive, while the thread
    // opened after it is.
    auto listing = paced.mailboxPage(account, MailboxKind::inbox, std::nullopt, 10);
    EXPECT_EQ(stillPacer.interactiveWaiters(account), 0);
    auto opening = paced.thread(account, "open");
    EXPECT_EQ(stillPacer.interactiveWaiters(account), 1);

    // The first 250 ms free one slot, and the thread takes it ahead of the listing that was queued
    // earlier. The second 250 ms let the listing go, which gives the request order checked below.
    still.advance(250ms);
    EXPECT_EQ(stillPacer.interactiveWaiters(account), 0);
    still.advance(250ms);
    test::waitFor(std::move(opening));
    test::waitFor(std::move(listing));
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].apiPath, "threads/open?format=full");
    EXPECT_TRUE(requests[2].apiPath.startsWith("messages?"));
}

TEST_F(GmailServiceReadingTest, LabelsAreSortedByNameIgnoringCaseWithSystemTypeByDefault)
{
    server.setLabels({{"INBOX", "INBOX", QStringLiteral("system"), 10, 2},
                      {"Label_2", "banking", QStringLiteral("user"), std::nullopt, std::nullopt},
                      {"Label_1", "Archive 2020", std::nullopt, std::nullopt, std::nullopt},
                      {"Label_3", "Banking", QStringLiteral("user"), std::nullopt, std::nullopt},
                      {"CATEGORY_SOCIAL", "CATEGORY_SOCIAL", QStringLiteral("system"), std::nullopt, std::nullopt}});
    const QList<GmailLabel> labels = test::waitFor(service.labels(account, false));
    // banking and Banking are equal when case is ignored and stay in the order the server listed
    // them. Archive 2020 came without a type and is reported as SYSTEM in capitals, while types
    // that were sent keep their spelling.
    EXPECT_EQ(namesOf(labels), (QStringList{"Archive 2020", "banking", "Banking", "CATEGORY_SOCIAL", "INBOX"}));
    EXPECT_EQ(labels[0].type, "SYSTEM");
    EXPECT_EQ(labels[4].messagesTotal, 10);
    EXPECT_EQ(labels[4].messagesUnread, 2);
    // With the counts flag false, even the user labels cause no request beyond the list.
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GmailServiceReadingTest, CountsAreFetchedForUserLabelsOnlyInBatchesOfFour)
{
    QList<gmailwire::LabelResponse> listed{{"INBOX", "INBOX", QStringLiteral("system"), 10, 2}};
    for (int i = 1; i <= 5; ++i) {
        const QString id = QStringLiteral("Label_%1").arg(i);
        // The first label is typed User with a capital, so the test for user labels has to ignore
        // case. Otherwise only four details would be fetched.
        listed.append({id, QStringLiteral("Label %1").arg(i), i == 1 ? QStringLiteral("User") : QStringLiteral("user"),
                       std::nullopt, std::nullopt});
        server.setLabelDetail({id, QStringLiteral("Label %1").arg(i), std::nullopt, i * 10, i});
    }
    server.setLabels(listed);
    server.holdMatching("labels/");

    auto loading = service.labels(account, true);
    // One list request and four details make 5; the fifth label brings the total to 6, and only
    // after the first batch has been released.
    ASSERT_TRUE(server.waitForRequests(5));
    EXPECT_EQ(server.apiRequests("labels/").size(), 4);
    server.release();
    ASSERT_TRUE(server.waitForRequests(6));
    server.stopHolding();
    server.release();
    const QList<GmailLabel> labels = test::waitFor(std::move(loading));

    EXPECT_EQ(namesOf(labels), (QStringList{"INBOX", "Label 1", "Label 2", "Label 3", "Label 4", "Label 5"}));
    EXPECT_EQ(labels[0].type, "system");
    EXPECT_EQ(labels[0].messagesTotal, 10);
    // Index 3 is Label 3, since INBOX sorts to the front. Its detail carries no type and the
    // result says USER in capitals; the counts 30 and 3 come from that detail, because the listing
    // had none. INBOX keeps its listed values.
    EXPECT_EQ(labels[3].type, "USER");
    EXPECT_EQ(labels[3].messagesTotal, 30);
    EXPECT_EQ(labels[3].messagesUnread, 3);
    for (const auto &request : server.apiRequests("labels/"))
        EXPECT_TRUE(request.apiPath.startsWith("labels/Label_")) << request.apiPath.toStdString();
}

TEST_F(GmailServiceReadingTest, WithoutUserLabelsCountsNeedNoFurtherRequest)
{
    // INBOX has no type here and must not be taken for a user label, so even with counts requested
    // the list request is enough.
    server.setLabels({{"SENT", "SENT", QStringLiteral("system"), 4, 0}, {"INBOX", "INBOX", std::nullopt, 1, 1}});
    const QList<GmailLabel> labels = test::waitFor(service.labels(account, true));
    EXPECT_EQ(namesOf(labels), (QStringList{"INBOX", "SENT"}));
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GmailServiceReadingTest, FailingLabelCountFailsTheWholeList)
{
    // The two rows differ in name but share an id, so duplicates are recognised by id.
    server.setLabels({{"Label_1", "One", QStringLiteral("user"), std::nullopt, std::nullopt},
                      {"Label_1", "One again", QStringLiteral("user"), std::nullopt, std::nullopt}});
    server.failNext("labels/Label_1", FakeHttpResponse::text(503, "unavailable"));
    EXPECT_THROW(test::waitFor(service.labels(account, true)), OAuthError);
    // The duplicate id was asked for once.
    EXPECT_EQ(server.apiRequests("labels/").size(), 1);
}

TEST_F(GmailServiceReadingTest, MailboxCountsAskInboxThenSent)
{
    server.inboxUnread = 3;
    server.sentTotal = 120;
    const MailboxCounts counts = test::waitFor(service.mailboxCounts(account));
    EXPECT_EQ(counts.inboxUnread, 3);
    EXPECT_EQ(counts.sentTotal, 120);
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].apiPath, "labels/INBOX?fields=messagesUnread");
    EXPECT_EQ(requests[1].apiPath, "labels/SENT?fields=messagesTotal");

    server.clearRequests();
    // The inbox is asked first and its failure ends the call, so the request for SENT is never
    // made and no half-filled counts are returned.
    server.failNext("labels/INBOX", FakeHttpResponse::text(500, "no"));
    EXPECT_THROW(test::waitFor(service.mailboxCounts(account)), OAuthError);
    EXPECT_EQ(server.apiRequests().size(), 1);
}

TEST_F(GmailServiceReadingTest, ProfileRefreshesAShortLivedTokenAndKeepsTheAddressAsSent)
{
    // 120 seconds of remaining life are enough to use the token as it is, while the 30 seconds
    // further down lead to a refresh although that token has not expired yet.
    const OAuthToken lasting = ScriptedGmailTokens::token("signin", clock.now().addingSeconds(120));
    server.acceptAccessToken("signin");
    const auto [email, used] = test::waitFor(service.profile(lasting, "reconnect:abc"));
    // The capitals must come through unchanged; profile does not normalise the address.
    EXPECT_EQ(email, "Person@Example.com");
    EXPECT_EQ(used.accessToken, "signin");
    EXPECT_EQ(tokens->refreshCount, 0);

    const OAuthToken shortLived = ScriptedGmailTokens::token("short", clock.now().addingSeconds(30));
    const auto [sameEmail, refreshed] = test::waitFor(service.profile(shortLived, "reconnect:abc"));
    EXPECT_EQ(refreshed.accessToken, "scripted-1");
    EXPECT_EQ(server.apiRequests().last().bearer(), "scripted-1");
    // profile returns the refreshed token but does not save it, so a caller that wants to keep it
    // has to store the returned token itself.
    EXPECT_TRUE(tokens->saves.isEmpty());
    EXPECT_FALSE(server.apiRequests().last().http.hasHeader("Content-Type"));
}

TEST_F(GmailServiceReadingTest, ProfileWithRefusedRefreshMakesNoRequest)
{
    tokens->outcome = ScriptedGmailTokens::RefreshOutcome::refuse;
    // Already expired by five seconds, so a refresh is due before anything else. Its refusal must
    // end the call without trying the old token at the API.
    const OAuthToken expired = ScriptedGmailTokens::token("old", clock.now().addingSeconds(-5));
    EXPECT_THROW(test::waitFor(service.profile(expired, "reconnect:abc")), OAuthError);
    EXPECT_TRUE(server.apiRequests().isEmpty());
}
