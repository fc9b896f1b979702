// Microsoft 365 accounts end to end through the provider router: reading and actions
// reach the fake Graph server, plain mail goes out through Graph's sendMail and mail from
// a sending identity through the relay, once per delivery identifier.
#include "GraphTestFixture.h"

#include "platform/UserDefaults.h"
#include "services/gmail/GmailService.h"
#include "services/provider/MailServiceRouter.h"
#include "services/relay/ResendIdentityService.h"
#include "services/relay/SendingIdentityStore.h"

#include <QJsonDocument>
#include <QTemporaryDir>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Wires a real MailServiceRouter to the Graph service of the base fixture and to a relay service
// that talks to a second fake HTTP server. A test sends its call through the router and then looks
// at which fake recorded a request, and under which path, to see where the router sent it. Members
// are built in the order they are declared, so the stores and the relay server come before the
// services that take them, and the router comes after all four services.
class GraphThroughRouterTest : public GraphServiceTest
{
protected:
    GraphThroughRouterTest()
    {
        storeToken("token", 1e6);
        // Repeated requests get this same success, so a duplicate delivery would not fail; it
        // would show only in the request count.
        relay.setHandler([](const RecordedRequest &) { return FakeHttpResponse::json(200, R"({"id":"re-1"})"); });
    }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("defaults.conf")};
    SendingIdentityStore identities{defaults, secrets};
    FakeHttpServer relay;
    ResendIdentityService relayService{network, identities, {QUrl(relay.baseUrl()), &clock, &defaults}};
    // No token provider and a host under the reserved .invalid domain: a call routed here by
    // mistake cannot succeed.
    GmailService gmail{network, std::shared_ptr<GmailService::TokenProvider>{},
                       GmailServiceOptions{QUrl("https://gmail.invalid"), nullptr, &clock, &defaults}};
    // Fills the router's third slot, again on a host that cannot resolve.
    MicrosoftGraphService unusedImap{network, tokens, oauth, MicrosoftGraphServiceOptions{QUrl("https://imap.invalid"), &clock}};
    MailServiceRouter router{gmail, service, unusedImap, relayService};
    MailAccount account{graphAccount, "person@contoso.example", "Person", 0, false, MailProvider::microsoft365};
};

TEST_F(GraphThroughRouterTest, ReadingAndActionsReachGraph)
{
    // A GET is the listing; the move arrives as another method and gets the 201.
    server.api = [](const RecordedRequest &request) {
        if (request.method == "GET")
            return FakeGraphServer::page({graphMessage("m1", "2026-01-01T00:00:00Z")});
        return FakeHttpResponse::json(201, "{}");
    };
    const MailPage page = test::waitFor(router.mailboxPage(graphAccount, MailboxKind::inbox, std::nullopt, 50));
    ASSERT_EQ(page.messages.size(), 1);
    EXPECT_EQ(page.messages[0].accountID, graphAccount);
    test::waitFor(router.moveToTrash("m1", graphAccount));
    // Refused before anything is sent: the two requests counted below are the listing and the
    // move.
    EXPECT_THROW(test::waitFor(router.applyLabel("Red", "m1", graphAccount)), MicrosoftOAuthError);

    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1.0/me/mailFolders/inbox/messages");
    EXPECT_EQ(requests[1].path, "/v1.0/me/messages/m1/move");
}

TEST_F(GraphThroughRouterTest, PlainMailGoesThroughGraphAndIdentityMailThroughTheRelayOnce)
{
    // Saved before the plain send, so that send also shows that owning an identity does not by
    // itself divert an account's mail.
    test::waitFor(identities.save(SendingIdentity{"news@brand.example", graphAccount}, "re_key"));
    OutgoingMessage plain;
    plain.to = "ada@example.com";
    plain.subject = "Plain";
    test::waitFor(router.send(plain, account));
    ASSERT_EQ(server.apiRequests().size(), 1);
    EXPECT_EQ(server.apiRequests()[0].path, "/v1.0/me/sendMail");
    EXPECT_EQ(relay.requestCount(), 0);

    OutgoingMessage branded = plain;
    branded.senderIdentity = "news@brand.example";
    branded.deliveryID = "delivery-1";
    test::waitFor(router.send(branded, account));
    // The repeat finishes without an error, yet the relay's count stays at one because the
    // delivery identifier is the same.
    test::waitFor(router.send(branded, account));
    EXPECT_EQ(relay.requestCount(), 1);
    EXPECT_EQ(server.apiRequests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(relay.requests()[0].body).object().value("from").toString(),
              "news@brand.example");
}

} // namespace
