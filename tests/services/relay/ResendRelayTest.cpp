// Sending identities and relay delivery: validation and storage of identities and their
// keys, the exact relay request, at-most-once delivery with markers and the idempotency
// key across a lost answer, the 23-hour window and the relay's answers.
#include "services/relay/ResendIdentityService.h"
#include "services/relay/SendingIdentityStore.h"

#include "platform/FakeClock.h"
#include "platform/InMemorySecretStore.h"
#include "platform/UserDefaults.h"
#include "services/relay/IdentityError.h"
#include "services/keychain/KeychainError.h"
#include "support/mime/RecipientListSplitter.h"

#include "common/FakeHttpServer.h"
#include "common/TestWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// The service compares this id with the accountID stored beside the identity, so a send gets past
// the ownership check only when the test saved the identity under the same value.
const QString account = QStringLiteral("microsoft:owner@contoso.example");
// Fixed, because the tests rebuild three strings from it: the defaults keys "resend-attempt-<id>"
// and "resend-accepted-<id>" and the request header "pelmar-<id>".
const QString deliveryID = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Wires the identity store, the service and a local relay to one defaults file, one secret store
// and one fake clock. A test can therefore save an identity, send through the service, read the
// markers it left and move time between sends. GoogleTest builds a new fixture for each test, so
// no identity, marker or scripted answer carries over.
class RelayTest : public ::testing::Test
{
protected:
    RelayTest()
    {
        relay.setHandler([this](const RecordedRequest &) {
            // With nothing scripted the relay accepts. Tests that look only at the request need no
            // answer, and a retry after a scripted failure succeeds by itself.
            if (answers.empty())
                return FakeHttpResponse::json(200, R"({"id":"re-email-1"})");
            FakeHttpResponse next = answers.front();
            answers.pop_front();
            return next;
        });
    }

    // Waits until the save has finished and lets its exception through. The default key starts
    // with "re_" because the store refuses any other prefix.
    void saveIdentity(const QString &email, const QString &accountID, const QString &key = "re_secret_key")
    {
        test::waitFor(identities.save(SendingIdentity{email, accountID}, key));
    }

    // Each message gets the same delivery id, so two sends in one test count as one delivery
    // unless the test changes the id.
    OutgoingMessage message(const QString &sender = "News@Brand.example")
    {
        OutgoingMessage outgoing;
        outgoing.senderIdentity = sender;
        outgoing.deliveryID = deliveryID;
        outgoing.to = "ada@example.com";
        outgoing.subject = "Launch";
        outgoing.body = "We launched.";
        return outgoing;
    }
    MailAccount sendingAccount(const QString &id = account)
    {
        return MailAccount{id, "owner@contoso.example", "Owner", 0, false, MailProvider::microsoft365};
    }

    // Turns an IdentityError into its kind and a success into an empty optional. Other exceptions
    // pass through, which RelayAnswers needs in order to catch a decode error itself.
    std::optional<IdentityError::Kind> identityFailure(QCoro::Task<void> task, int *status = nullptr)
    {
        try {
            test::waitFor(std::move(task));
        } catch (const IdentityError &error) {
            // Written only on an IdentityError, so the caller's starting value survives a success.
            if (status)
                *status = error.status();
            return error.kind();
        }
        return std::nullopt;
    }
    // A negative index picks the latest request. At least one request must have been recorded,
    // since last() on an empty list is invalid.
    QJsonObject sentBody(qsizetype index = -1)
    {
        // The list is held in a local because the reference below points into it.
        const auto requests = relay.requests();
        const RecordedRequest &request = index < 0 ? requests.last() : requests[index];
        return QJsonDocument::fromJson(request.body).object();
    }
    bool hasAttemptMarker() { return defaults.contains("resend-attempt-" + deliveryID); }

    // Declaration order matters from here on: members are built top to bottom and destroyed in
    // reverse. The folder must exist before the defaults file inside it and outlast it.
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath("defaults.conf")};
    InMemorySecretStore secrets;
    SendingIdentityStore identities{defaults, secrets};
    // A fixed start keeps the age of an attempt exact to the second, which the 23-hour test
    // depends on.
    FakeClock clock{Date::fromSecondsSinceReferenceDate(800'000'000)};
    FakeHttpServer relay;
    std::deque<FakeHttpResponse> answers;
    QNetworkAccessManager network;
    // Stays last, because its initialiser asks the relay for its address and takes the store,
    // clock, defaults and network declared above.
    ResendIdentityService service{network, identities, {QUrl(relay.baseUrl()), &clock, &defaults}};
};

// ---- Identities ----------------------------------------------------------------------------

TEST_F(RelayTest, SavingTheSameAddressInOtherLetterCaseReplacesItAndMovesItToTheEnd)
{
    // The list goes from [News, sales] to [sales, NEWS]: the third save drops the entry that
    // differs only in letter case and appends the new spelling with its new account.
    saveIdentity("News@Brand.example", "microsoft:a", "re_first");
    saveIdentity("sales@brand.example", "microsoft:a", "re_sales");
    saveIdentity("NEWS@brand.example", "imap:b", "re_second");

    EXPECT_EQ(identities.all(), (QList<SendingIdentity>{{"sales@brand.example", "microsoft:a"},
                                                        {"NEWS@brand.example", "imap:b"}}));
    // The secret is filed under the lowercased address, so both spellings share one item, while
    // the list keeps the spelling as typed.
    EXPECT_EQ(secrets.item("com.quillmere.pelmar.resend", "news@brand.example"), "re_second");
    // The key was replaced by an update, never removed and added again.
    std::vector<InMemorySecretStore::Operation> operations;
    for (const auto &call : secrets.calls())
        operations.push_back(call.operation);
    using Op = InMemorySecretStore::Operation;
    // Each save tries an update first and adds only when there is no item yet. The first two
    // addresses give update and add, the third save finds its item and stops after the update.
    EXPECT_EQ(operations, (std::vector<Op>{Op::update, Op::add, Op::update, Op::add, Op::update}));
    // The list is the JSON array of both keys, as the sidebar reads it.
    const QJsonArray stored = QJsonDocument::fromJson(*defaults.data("resendSendingIdentities")).array();
    EXPECT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].toObject().value("accountID").toString(), "imap:b");
}

TEST_F(RelayTest, InvalidAddressesAndKeysAreRefusedBeforeAnythingIsStored)
{
    struct Case
    {
        QString email;
        QString key;
    };
    // Each row has a single defect. The first six pair a good key with a bad address: no dot in
    // the domain, a one-letter last label, or white space at the edges or inside. The last five
    // pair a good address with a bad key: wrong prefix, a line break, a space, a no-break space
    // beyond ASCII, or "re" without its underscore.
    const Case cases[] = {
        {"news@localhost", "re_ok"},        {"news@brand.c", "re_ok"},      {" news@brand.example", "re_ok"},
        {"news@brand.example ", "re_ok"},   {"news@brand.example\n", "re_ok"}, {"news brand@x.example", "re_ok"},
        {"news@brand.example", "sk_nope"},  {"news@brand.example", "re_key\n"}, {"news@brand.example", "re_a b"},
        {"news@brand.example", QString::fromUtf8("re_a\u00a0b")}, {"news@brand.example", "re"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.email + " / " + c.key).toStdString());
        EXPECT_EQ(identityFailure(identities.save(SendingIdentity{c.email, account}, c.key)),
                  IdentityError::Kind::invalidConfiguration);
    }
    // Not even an update was tried, so validation has to run before the first keychain call.
    EXPECT_TRUE(secrets.calls().empty());
    EXPECT_FALSE(defaults.contains("resendSendingIdentities"));
    // The counterpart to the refusals: dots, a plus tag and a hyphen in the domain are all
    // allowed.
    EXPECT_NO_THROW(saveIdentity("first.last+tag@sub-domain.brand.example", account, "re_ok"));
}

TEST_F(RelayTest, KeychainFailureLeavesTheListUnchanged)
{
    // A locked keychain is not the same as a missing item. The save must report this status and
    // not fall through to an add.
    secrets.failNext(InMemorySecretStore::Operation::update, SecretStatus::interactionNotAllowed);
    try {
        test::waitFor(identities.save(SendingIdentity{"news@brand.example", account}, "re_key"));
        FAIL() << "expected a failure";
    } catch (const KeychainError &error) {
        EXPECT_EQ(error.status(), SecretStatus::interactionNotAllowed);
    }
    // Here the update finds no item, so the save reaches the add and fails there. Together the two
    // halves cover both keychain calls.
    secrets.failNext(InMemorySecretStore::Operation::add, SecretStatus::authFailed);
    EXPECT_THROW(test::waitFor(identities.save(SendingIdentity{"news@brand.example", account}, "re_key")),
                 KeychainError);
    // The key has to be stored before the list is written. In the other order a failure would
    // leave an identity listed without a key.
    EXPECT_TRUE(identities.all().isEmpty());
}

TEST_F(RelayTest, UndecodableListReadsAsEmpty)
{
    // The second text lacks the account, and the third has one good entry beside one whose address
    // is a number. A single bad entry empties the whole list; the good one is not salvaged.
    for (const QByteArray stored : {QByteArray("not json"), QByteArray(R"([{"email":"a@b.example"}])"),
                                    QByteArray(R"([{"email":"a@b.example","accountID":"x"},{"email":1,"accountID":"y"}])")}) {
        defaults.setData("resendSendingIdentities", stored);
        EXPECT_TRUE(identities.all().isEmpty());
    }
}

// ---- The relay request ---------------------------------------------------------------------

TEST_F(RelayTest, RequestCarriesTheKeyTheIdempotencyKeyAndTheWholeMessage)
{
    saveIdentity("News@Brand.example", account, "re_secret_key");
    // Differs in letter case from the saved address, so the expected body can show that "from" and
    // "reply_to" use the stored spelling.
    OutgoingMessage outgoing = message("news@brand.EXAMPLE");
    // Covers the splitting rules in one string: the comma inside the quotes does not separate,
    // semicolons and commas outside do, empty parts vanish and outer spaces are trimmed. Two
    // recipients remain.
    outgoing.to = R"( "Lovelace, Ada" <ada@example.com> ; grace@example.com,, )";
    // Blank but not empty, so "cc" is sent as an empty array. A truly empty text leaves the member
    // out, as the next test shows.
    outgoing.cc = "   ";
    outgoing.bodyHTML = "<p>We launched.</p>";
    outgoing.inReplyTo = "<orig@example.com>";
    // Only the first attachment has a content id, so only its JSON object may carry "content_id".
    outgoing.attachments = {MailAttachment{QUuid::createUuid(), "logo.png", "image/png", QByteArray("PNG"), "logo"},
                            MailAttachment{QUuid::createUuid(), "a.txt", "text/plain", QByteArray("hi"), std::nullopt}};
    test::waitFor(service.send(outgoing, sendingAccount()));

    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/emails");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer re_secret_key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Idempotency-Key"), "pelmar-" + deliveryID.toUtf8());

    // Comparing the whole object also catches members that should not be there, such as "bcc".
    // Contents are base64: the three bytes "PNG" become "UE5H", and the two bytes "hi" need one
    // padding sign, "aGk=".
    const QJsonObject expected{
        {"from", "News@Brand.example"},
        {"reply_to", "News@Brand.example"},
        {"to", QJsonArray{R"("Lovelace, Ada" <ada@example.com>)", "grace@example.com"}},
        {"cc", QJsonArray{}},
        {"subject", "Launch"},
        {"text", "We launched."},
        {"html", "<p>We launched.</p>"},
        {"headers", QJsonObject{{"In-Reply-To", "<orig@example.com>"}, {"References", "<orig@example.com>"}}},
        {"attachments", QJsonArray{QJsonObject{{"filename", "logo.png"}, {"content", "UE5H"},
                                               {"content_type", "image/png"}, {"content_id", "logo"}},
                                   QJsonObject{{"filename", "a.txt"}, {"content", "aGk="},
                                               {"content_type", "text/plain"}}}},
    };
    EXPECT_EQ(sentBody(), expected);
    // The id from the relay's answer is the value of the acceptance marker, and its presence ends
    // the delivery.
    EXPECT_EQ(defaults.string("resend-accepted-" + deliveryID), "re-email-1");
}

TEST_F(RelayTest, OptionalMembersAreLeftOutWhenTheirTextsAreEmpty)
{
    saveIdentity("news@brand.example", account);
    OutgoingMessage outgoing = message("news@brand.example");
    // A reply id containing a line break is dropped and the message still goes out, unlike a
    // recipient with one, which stops the send.
    outgoing.inReplyTo = "<a@x>\r\nBcc: victim@example.com";
    test::waitFor(service.send(outgoing, sendingAccount()));
    const QJsonObject body = sentBody();
    EXPECT_FALSE(body.contains("cc"));
    EXPECT_FALSE(body.contains("bcc"));
    EXPECT_FALSE(body.contains("html"));
    EXPECT_FALSE(body.contains("headers"));
    EXPECT_EQ(body.value("attachments").toArray(), QJsonArray{});
}

TEST_F(RelayTest, RecipientWithALineBreakInsideIsRefusedBeforeAnyMarkOrRequest)
{
    saveIdentity("news@brand.example", account);
    OutgoingMessage outgoing = message("news@brand.example");
    // The break sits between other characters, so trimming the ends cannot remove it.
    outgoing.bcc = "ada@example.com\r\nX-Injected: yes";
    EXPECT_THROW(test::waitFor(service.send(outgoing, sendingAccount())), RecipientLineBreakError);
    // Recipients must be split before the attempt is marked. Otherwise a message that never left
    // would start the 23-hour window.
    EXPECT_FALSE(hasAttemptMarker());
    EXPECT_EQ(relay.requestCount(), 0);
}

// ---- Who may send ----------------------------------------------------------------------------

TEST_F(RelayTest, SenderMustBeAnIdentityOfThisAccountWithADeliveryIdentifier)
{
    // The address is known, but under another account, which is refused just like an unknown
    // sender would be in the last case below.
    saveIdentity("news@brand.example", "imap:other");
    EXPECT_EQ(identityFailure(service.send(message("news@brand.example"), sendingAccount())),
              IdentityError::Kind::wrongAccount);
    // Moves the address to the sending account, so the refusals that follow come from the delivery
    // id alone.
    saveIdentity("news@brand.example", account);
    OutgoingMessage withoutID = message("news@brand.example");
    withoutID.deliveryID.reset();
    EXPECT_EQ(identityFailure(service.send(withoutID, sendingAccount())), IdentityError::Kind::wrongAccount);
    withoutID.deliveryID = "";
    EXPECT_EQ(identityFailure(service.send(withoutID, sendingAccount())), IdentityError::Kind::wrongAccount);
    // The id becomes part of a request header, so a line break in it is refused along with a
    // missing and an empty id.
    withoutID.deliveryID = "id\r\nX: y";
    EXPECT_EQ(identityFailure(service.send(withoutID, sendingAccount())), IdentityError::Kind::wrongAccount);
    OutgoingMessage noSender = message();
    noSender.senderIdentity.reset();
    EXPECT_EQ(identityFailure(service.send(noSender, sendingAccount())), IdentityError::Kind::wrongAccount);
    EXPECT_EQ(relay.requestCount(), 0);
    EXPECT_FALSE(hasAttemptMarker());
    // Letter case of the sender does not matter.
    test::waitFor(service.send(message("NEWS@Brand.Example"), sendingAccount()));
    EXPECT_EQ(relay.requestCount(), 1);
}

TEST_F(RelayTest, MissingKeyMarksNothing)
{
    saveIdentity("news@brand.example", account);
    // Removes only the secret. The identity stays in the list, so the send passes the ownership
    // check and fails at the key.
    test::waitFor(secrets.remove("com.quillmere.pelmar.resend", "news@brand.example"));
    EXPECT_EQ(identityFailure(service.send(message("news@brand.example"), sendingAccount())),
              IdentityError::Kind::missingKey);
    // The key is looked up before the attempt is marked, so the user can enter it again later
    // without an old window running.
    EXPECT_FALSE(hasAttemptMarker());
    EXPECT_EQ(relay.requestCount(), 0);
}

// ---- At most once ----------------------------------------------------------------------------

TEST_F(RelayTest, LostAnswerIsRetriedWithTheSameIdempotencyKeyAndAnAcceptanceEndsIt)
{
    saveIdentity("news@brand.example", account);
    // The relay has the request but its answer never arrives: the send is given up.
    FakeHttpResponse lost = FakeHttpResponse::json(200, R"({"id":"re-email-1"})");
    // The relay records the request but keeps back its answer, which leaves the outcome unknown to
    // the sender.
    lost.hold = true;
    answers.push_back(lost);
    StopSource stop;
    auto sending = service.send(message("news@brand.example"), sendingAccount(), stop.token());
    // Cancelling before the request has arrived would test a send that never left.
    ASSERT_TRUE(relay.waitForRequests(1));
    stop.requestStop();
    EXPECT_THROW(test::waitFor(std::move(sending)), CancelledError);
    // The marker is written before the outcome is known and survives the cancellation; it is the
    // only trace that the relay may already have the message.
    ASSERT_TRUE(hasAttemptMarker());
    const double firstAttempt = *defaults.doubleValue("resend-attempt-" + deliveryID);
    EXPECT_FALSE(defaults.contains("resend-accepted-" + deliveryID));

    clock.advance(std::chrono::hours(1));
    test::waitFor(service.send(message("news@brand.example"), sendingAccount()));
    ASSERT_EQ(relay.requestCount(), 2);
    EXPECT_EQ(relay.requests()[1].header("Idempotency-Key"), "pelmar-" + deliveryID.toUtf8());
    // An idempotency key stands for one particular payload, so the retry must repeat the body byte
    // for byte.
    EXPECT_EQ(relay.requests()[1].body, relay.requests()[0].body);
    // The retry keeps the first time. If each attempt renewed it, the window would never close.
    EXPECT_EQ(*defaults.doubleValue("resend-attempt-" + deliveryID), firstAttempt);
    EXPECT_EQ(defaults.string("resend-accepted-" + deliveryID), "re-email-1");

    // Accepted: a further send of the same delivery sends nothing, however late.
    clock.advance(std::chrono::hours(48));
    // Now 49 hours after the first attempt, far outside the window, yet the send succeeds because
    // the acceptance is looked up first.
    test::waitFor(service.send(message("news@brand.example"), sendingAccount()));
    EXPECT_EQ(relay.requestCount(), 2);
}

TEST_F(RelayTest, DroppedConnectionsFailAsTransportErrorsAndEveryRequestKeepsTheKey)
{
    saveIdentity("news@brand.example", account);
    FakeHttpResponse dropped;
    dropped.dropConnection = true;
    // More than one, because the network layer may repeat the request by itself. Once the queue
    // ran dry, the default answer would accept the message.
    for (int i = 0; i < 8; ++i)
        answers.push_back(dropped);
    try {
        test::waitFor(service.send(message("news@brand.example"), sendingAccount()));
        FAIL() << "expected a failure";
    } catch (const Error &error) {
        EXPECT_EQ(error.message(), "The network connection was lost.");
    }
    // A dropped connection does not tell whether the relay took the message, so the attempt stays
    // open.
    EXPECT_TRUE(hasAttemptMarker());
    EXPECT_FALSE(defaults.contains("resend-accepted-" + deliveryID));
    // The network layer may repeat a request whose connection closed unanswered; the
    // relay recognises every repetition by its key.
    ASSERT_GE(relay.requestCount(), 1);
    for (const RecordedRequest &request : relay.requests())
        EXPECT_EQ(request.header("Idempotency-Key"), "pelmar-" + deliveryID.toUtf8());
}

TEST_F(RelayTest, AnUnsettledAttemptOlderThanTwentyThreeHoursIsNotRepeated)
{
    saveIdentity("news@brand.example", account);
    // A 500 is reported as rejected but does not clear the attempt, so the window keeps running
    // from this send.
    answers.push_back(FakeHttpResponse::text(500, "busy"));
    EXPECT_EQ(identityFailure(service.send(message("news@brand.example"), sendingAccount())),
              IdentityError::Kind::rejected);
    // 82,800 seconds are 23 × 3,600, exactly the limit, and the retry is still sent.
    clock.advance(std::chrono::seconds(82'800));
    answers.push_back(FakeHttpResponse::text(500, "busy"));
    EXPECT_EQ(identityFailure(service.send(message("news@brand.example"), sendingAccount())),
              IdentityError::Kind::rejected);
    EXPECT_EQ(relay.requestCount(), 2);

    // At 82,801 seconds the send fails before any request. This also shows that the retry one
    // second ago did not restart the window.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(identityFailure(service.send(message("news@brand.example"), sendingAccount())),
              IdentityError::Kind::expiredRetry);
    EXPECT_EQ(relay.requestCount(), 2);

    // An acceptance recorded meanwhile wins over the age.
    defaults.setString("resend-accepted-" + deliveryID, "re-earlier");
    EXPECT_NO_THROW(test::waitFor(service.send(message("news@brand.example"), sendingAccount())));
    EXPECT_EQ(relay.requestCount(), 2);
}

TEST_F(RelayTest, RelayAnswers)
{
    struct Case
    {
        const char *name;
        FakeHttpResponse answer;
        std::optional<int> rejectedStatus; // nothing: accepted
        bool decodeError = false;
    };
    // Acceptance needs both a 2xx status and a JSON object with a text id. A 200 without one is a
    // rejection carrying status 200, a 422 is rejected even though it has an id, and a body that
    // is not JSON surfaces as a decode error.
    const Case cases[] = {
        {"200 with id", FakeHttpResponse::json(200, R"({"id":"abc","object":"email"})"), std::nullopt},
        {"202 with id", FakeHttpResponse::json(202, R"({"id":"abc"})"), std::nullopt},
        {"200 without id", FakeHttpResponse::json(200, "{}"), 200},
        {"200 with a numeric id", FakeHttpResponse::json(200, R"({"id":7})"), 200},
        {"200 with an array", FakeHttpResponse::json(200, R"([{"id":"abc"}])"), 200},
        {"422", FakeHttpResponse::json(422, R"({"id":"ignored","message":"domain not verified"})"), 422},
        {"2xx not JSON", FakeHttpResponse::text(200, "OK"), std::nullopt, true},
    };
    saveIdentity("news@brand.example", account);
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMessage outgoing = message("news@brand.example");
        // Each row needs its own delivery, since the first acceptance would otherwise keep later
        // rows from sending anything.
        outgoing.deliveryID = QStringLiteral("delivery-%1").arg(++index);
        answers.push_back(c.answer);
        // No HTTP status is -1, so a rejection that failed to report its status would show.
        int status = -1;
        std::optional<IdentityError::Kind> kind;
        bool decodeError = false;
        try {
            kind = identityFailure(service.send(outgoing, sendingAccount()), &status);
        } catch (const json::DecodeError &) {
            decodeError = true;
        }
        EXPECT_EQ(decodeError, c.decodeError);
        // The marker remains whatever the relay answers; only the acceptance marker tells the
        // outcomes apart.
        EXPECT_TRUE(defaults.contains("resend-attempt-" + *outgoing.deliveryID));
        if (c.rejectedStatus) {
            EXPECT_EQ(kind, IdentityError::Kind::rejected);
            EXPECT_EQ(status, *c.rejectedStatus);
            EXPECT_FALSE(defaults.contains("resend-accepted-" + *outgoing.deliveryID));
        } else if (!c.decodeError) {
            EXPECT_FALSE(kind);
            EXPECT_EQ(defaults.string("resend-accepted-" + *outgoing.deliveryID), "abc");
        }
    }
    EXPECT_EQ(IdentityError::rejected(422).message(),
              "Resend did not accept this message (HTTP 422). Check its domain verification and sending quota.");
}

TEST_F(RelayTest, RedirectToAnotherOriginDoesNotCarryTheKey)
{
    FakeHttpServer elsewhere;
    saveIdentity("news@brand.example", account);
    // A 307 keeps method and body, so following it would repeat the whole request, key included,
    // at the second server.
    answers.push_back(FakeHttpResponse::text(307, {}).withHeader("Location", elsewhere.url("/emails").toEncoded()));
    EXPECT_ANY_THROW(test::waitFor(service.send(message("news@brand.example"), sendingAccount())));
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

} // namespace
