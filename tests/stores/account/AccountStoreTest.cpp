// The account store over the TLS fake account service and an in-memory secret store:
// start-up, sign-in and its outcomes, sign-out and start-up during a held exchange, the
// owner operations' requirements, hosted Google's account check and the browser pages.
#include "stores/account/AccountStore.h"

#include "common/FakeAccountService.h"
#include "common/TestWait.h"
#include "platform/InMemorySecretStore.h"
#include "services/account/AccountServiceError.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pelmar;
using pelmar::test::FakeAccountService;
using pelmar::test::FakeHttpResponse;
using pelmar::test::RecordedRequest;

namespace {

// The fixture reads and seeds the record under this pair directly, so it has to be the pair the
// store itself uses. With another pair, storedRecord() would find nothing after a successful
// sign-in.
const QString service = QStringLiteral("com.quillmere.pelmar.account");
const QString account = QStringLiteral("pelmar-account");

// An exception_ptr cannot be inspected directly, so it is rethrown and caught by type. A foreign
// exception yields a fixed text that matches none of the expected sentences, so the comparison
// fails readably instead of the exception escaping the test.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &caught) {
        return caught.message();
    } catch (...) {
        return QStringLiteral("<not a pelmar error>");
    }
}

// Waits for the task to end and hands back the exception it ended with, ready for messageOf(). T
// is deduced from the task, so the same helper serves operations with and without a result.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        pelmar::test::waitFor(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    // ADD_FAILURE records the failure and carries on. The fatal FAIL and ASSERT macros contain a
    // bare return and would not compile in a function that returns a value.
    ADD_FAILURE() << "the operation succeeded";
    return {};
}

// Builds stores whose outside collaborators are all fakes owned by the fixture. The callbacks
// capture the fixture and read its fields when they are called, so a test may change
// googleProfile, googleStop or browserOpens after makeStore(). Secrets and the fake service
// outlive each store a test creates, which is how a second makeStore() acts as a restart.
class AccountStoreFixture : public ::testing::Test
{
protected:
    // Without an argument the store talks to the fake. An empty QUrl is not the same as nullopt:
    // it is passed on as it is and gives a store with no service address, which BrowserPages
    // relies on.
    std::unique_ptr<AccountStore> makeStore(std::optional<QUrl> base = std::nullopt)
    {
        AccountStoreServices services;
        services.network = &network;
        services.secrets = &secrets;
        services.baseUrl = base ? *base : fake.baseUrl();
        services.tls = fake.tls();
        services.configuration = Configuration({{QStringLiteral("GOOGLE_OAUTH_CLIENT_ID"), QStringLiteral("client-1")}}, {});
        // Stands in for the browser sign-in. Recording the hint lets a test prove both that the
        // sign-in was started and with which address, or that it was never reached.
        services.googleSignIn = [this](QString hint, StopToken stop) -> QCoro::Task<OAuthToken> {
            signInHints.append(hint);
            OAuthToken token;
            token.accessToken = QStringLiteral("access");
            token.refreshToken = QStringLiteral("refresh");
            // Requesting the stop from inside the callback makes the cancellation arrive in the
            // middle of the sign-in. It takes effect in throwIfStopped() only if the store handed
            // on the token of the same source. A null pointer means no cancellation.
            if (googleStop)
                googleStop->requestStop();
            stop.throwIfStopped();
            co_return token;
        };
        // Ignores the token and answers with the field's current value, so a test chooses which
        // Google account the user appears to have picked.
        services.googleProfileAddress = [this](OAuthToken, StopToken) -> QCoro::Task<QString> {
            co_return googleProfile;
        };
        // The address is recorded even when the result is false, so an empty list means the
        // browser was not asked at all, not that it refused.
        services.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return browserOpens;
        };
        return std::make_unique<AccountStore>(std::move(services));
    }

    // Reads the secret store rather than the AccountStore, so a test compares what was persisted
    // with what is held in memory. Nullopt means there is no item.
    std::optional<PelmarCredentials> storedRecord() const
    {
        const std::optional<QByteArray> data = secrets.item(service, account);
        if (!data)
            return std::nullopt;
        return json::decode<PelmarCredentials>(*data);
    }

    // Seeds a record as if an earlier run had saved it. Call it before bootstrap(), which is where
    // the store loads the record.
    void storeRecord(const PelmarCredentials &credentials) { secrets.setItem(service, account, json::encode(credentials)); }

    static QJsonObject bodyOf(const RecordedRequest &request) { return QJsonDocument::fromJson(request.body).object(); }

    QNetworkAccessManager network;
    FakeAccountService fake;
    InMemorySecretStore secrets;
    QStringList signInHints;
    QString googleProfile = QStringLiteral("owner@gmail.com");
    // Not owned: it points at a StopSource local to a test, which sets it back to null once the
    // cancelled call is over.
    StopSource *googleStop = nullptr;
    QList<QUrl> opened;
    bool browserOpens = true;
};

} // namespace

TEST_F(AccountStoreFixture, StartUpWithNothingStoredEndsSignedOutOnce)
{
    auto store = makeStore();
    // A new store already counts as checking before bootstrap() is called, and only the end of
    // start-up clears that.
    EXPECT_TRUE(store->isChecking());
    pelmar::test::waitFor(store->bootstrap());
    EXPECT_FALSE(store->isChecking());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->credentials());
    // The second call must neither read the secret store nor contact the service again. The single
    // call counted next is the load made by the first bootstrap().
    pelmar::test::waitFor(store->bootstrap());
    EXPECT_EQ(secrets.calls().size(), 1u);
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountStoreFixture, SignInStoresTheTokenInPlaceOfThePasswordAndARestartUsesTheTokenAlone)
{
    // The blanks around the password are deliberate test data: the fake knows the password with
    // them, so a store that trimmed it would be rejected.
    fake.addUser(QStringLiteral("owner@example.com"), QStringLiteral(" pw "));
    {
        auto store = makeStore();
        pelmar::test::waitFor(store->bootstrap());
        QSignalSpy accepted(store.get(), &AccountStore::signInAccepted);
        pelmar::test::waitFor(store->signIn(QStringLiteral("  Owner@Example.COM\n"), QStringLiteral(" pw ")));
        EXPECT_EQ(accepted.count(), 1);
        EXPECT_EQ(bodyOf(fake.server.requests().front()),
                  (QJsonObject{{"email", "owner@example.com"}, {"password", " pw "}}));
        EXPECT_EQ(store->accountEmail(), QStringLiteral("owner@example.com"));
        ASSERT_TRUE(store->credentials());
        // Once a token has arrived, the password is emptied in memory as well as in the record.
        // Comparing with QString() accepts a null or an empty string, since Qt treats the two as
        // equal.
        EXPECT_EQ(store->credentials()->password, QString());
        EXPECT_EQ(store->credentials()->sessionToken, QStringLiteral("session-1"));
        EXPECT_FALSE(store->isChecking());
        EXPECT_FALSE(store->errorMessage());
        const std::optional<PelmarCredentials> record = storedRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->password, QString());
        EXPECT_EQ(record->sessionToken, QStringLiteral("session-1"));
    }

    // Restart: the token alone, answered {}, writes nothing.
    fake.server.clearRequests();
    // Both logs are emptied so that the counts below cover the restart alone. The first store was
    // already destroyed at the end of its block, while the secrets and the fake's sessions live
    // on.
    secrets.clearCalls();
    auto restarted = makeStore();
    pelmar::test::waitFor(restarted->bootstrap());
    ASSERT_EQ(fake.server.requestCount(), 1);
    const RecordedRequest exchange = fake.server.requests().front();
    EXPECT_EQ(exchange.header("Authorization"), "Bearer session-1");
    // The password field is still present, as an empty string. What identifies the user in this
    // exchange is the Bearer header checked above.
    EXPECT_EQ(bodyOf(exchange), (QJsonObject{{"email", "owner@example.com"}, {"password", ""}}));
    EXPECT_EQ(restarted->accountEmail(), QStringLiteral("owner@example.com"));
    EXPECT_FALSE(restarted->isChecking());
    EXPECT_EQ(secrets.calls().size(), 1u); // the load only

    // A different token at start-up rewrites the record although nothing asked to save.
    fake.rotateOnTokenExchange = true;
    // The stored session-1 is exchanged for session-2. Memory and record have to change together,
    // or the next start would present the token that has just been replaced.
    auto rotated = makeStore();
    pelmar::test::waitFor(rotated->bootstrap());
    EXPECT_EQ(rotated->credentials()->sessionToken, QStringLiteral("session-2"));
    EXPECT_EQ(storedRecord()->sessionToken, QStringLiteral("session-2"));
}

// One store goes through the outcomes in sequence, and each step builds on the one before: the
// rejection sets the flag that the unanswered attempts must leave alone and that the last,
// accepted sign-in must clear.
TEST_F(AccountStoreFixture, ExchangeOutcomes)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("right"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("right")));
    // Kept as the reference for the check after the rejection, which must find the same token
    // still in the record.
    const std::optional<PelmarCredentials> signedIn = storedRecord();

    // Rejected: the account signed in before stays, in memory and in the record; no alert.
    pelmar::test::waitFor(store->signIn(QStringLiteral("b@example.com"), QStringLiteral("wrong")));
    EXPECT_TRUE(store->credentialsRejected());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(store->accountEmail(), QStringLiteral("a@example.com"));
    EXPECT_EQ(storedRecord()->sessionToken, signedIn->sessionToken);

    // No answer: the message is shown, the rejection flag and the account stay.
    struct Row
    {
        FakeHttpResponse response;
        QString message;
    };
    FakeHttpResponse dropped;
    // The connection is closed without an answer. The wording then comes from the network layer,
    // so its row carries an empty message and the loop only requires that some message is present.
    dropped.dropConnection = true;
    // A JSON body with a message is shown word for word, a 502 with an HTML page gives the general
    // unavailable sentence, and a 200 with an empty body counts as an invalid answer, not as an
    // accepted sign-in.
    const std::vector<Row> rows = {
        {FakeHttpResponse::json(500, R"({"message":"Maintenance until noon."})"), QStringLiteral("Maintenance until noon.")},
        {FakeHttpResponse::text(502, "<html>Bad gateway</html>"), AccountServiceError::unavailableSentence},
        {FakeHttpResponse::json(200, ""), AccountServiceError::invalidResponseSentence},
        {dropped, QString()},
    };
    for (const Row &row : rows) {
        // The scripted answer replaces the fake's own handling of the next session request. The
        // credentials sent are correct, so the outcome depends on the script alone, and once the
        // queue is used up the fake answers normally again.
        fake.server.enqueue("POST", QStringLiteral("/api/session"), row.response);
        pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("right")));
        ASSERT_TRUE(store->errorMessage());
        if (!row.message.isEmpty())
            EXPECT_EQ(*store->errorMessage(), row.message);
        EXPECT_TRUE(store->credentialsRejected());
        EXPECT_EQ(store->accountEmail(), QStringLiteral("a@example.com"));
        EXPECT_FALSE(store->isChecking());
    }

    // An accepted sign-in clears both.
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("right")));
    // The flag was set by the rejection and the message by the last row, so this sign-in has both
    // to clear.
    EXPECT_FALSE(store->credentialsRejected());
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(AccountStoreFixture, EmptyFieldsStartNothing)
{
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    // The first address consists of whitespace only and becomes empty when trimmed. The second row
    // has a usable address but no password, so either field alone is enough to refuse.
    for (const auto &[email, password] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("  \n"), QStringLiteral("pw")}, {QStringLiteral("a@example.com"), QString()}}) {
        // Cleared on each round, because otherwise the second row could pass on the sentence left
        // by the first.
        store->setErrorMessage(std::nullopt);
        pelmar::test::waitFor(store->signIn(email, password));
        EXPECT_EQ(store->errorMessage(), AccountStore::emptyFieldsSentence);
        EXPECT_FALSE(store->isChecking());
    }
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountStoreFixture, KeychainWriteFailureKeepsTheSignInForThisRun)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    // Set after bootstrap(), so the start-up read still works and the failure falls on the save
    // that follows the accepted sign-in.
    secrets.failAll(SecretStatus::interactionNotAllowed);
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    // The text is the store's own prefix followed by the secret store's sentence, in which
    // interactionNotAllowed appears as -25308. The account is signed in even though a message is
    // shown.
    EXPECT_EQ(store->errorMessage(), AccountStore::keychainFailurePrefix + QStringLiteral("Keychain error (-25308)."));
    EXPECT_EQ(store->accountEmail(), QStringLiteral("a@example.com"));
    EXPECT_FALSE(storedRecord());
}

TEST_F(AccountStoreFixture, StartUpReadFailureSignsOutWithItsMessage)
{
    // Valid JSON, but without a password field. A record saved after a sign-in holds an empty
    // password rather than none, so the absence counts as damage and the message names the field.
    secrets.setItem(service, account, QByteArrayLiteral(R"({"email":"a@example.com"})"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    EXPECT_FALSE(store->isChecking());
    EXPECT_FALSE(store->credentials());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->contains(QStringLiteral("password")));
    EXPECT_TRUE(secrets.item(service, account)); // the damaged item stays
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountStoreFixture, ExpiredTokenAtStartUpIsARejection)
{
    // The fake never issued this token, so it refuses the exchange. The result is the same as for
    // a wrong password: the rejection flag is set and no message appears.
    storeRecord({QStringLiteral("a@example.com"), QString(), QStringLiteral("gone")});
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    EXPECT_TRUE(store->credentialsRejected());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_FALSE(store->isChecking());
}

TEST_F(AccountStoreFixture, SignOutDuringAHeldExchangeWins)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    fake.holdSessions = true;
    QSignalSpy accepted(store.get(), &AccountStore::signInAccepted);
    // A QCoro task starts running at once and goes on until it first has to wait. It is kept here
    // unawaited so that the test can act while the exchange is open.
    QCoro::Task<void> signingIn = store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    // Waiting for the request to arrive proves the exchange is under way. Without it, the sign-out
    // might run before anything had been sent and the test would not cover the late answer.
    ASSERT_TRUE(fake.server.waitForRequests(1));
    EXPECT_TRUE(store->isChecking());
    pelmar::test::waitFor(store->signOut());
    // The credentials are right, so the answer released here is an acceptance. It comes after the
    // sign-out and must therefore bring back no credentials, write no record and emit no
    // signInAccepted.
    fake.server.releaseHeld();
    pelmar::test::waitFor(std::move(signingIn));
    EXPECT_FALSE(store->credentials());
    EXPECT_FALSE(store->accountEmail());
    EXPECT_FALSE(store->isChecking());
    EXPECT_FALSE(storedRecord());
    EXPECT_EQ(accepted.count(), 0);
}

TEST_F(AccountStoreFixture, StartUpRunsOnceEvenDuringItsHeldExchange)
{
    const PelmarCredentials stored{QStringLiteral("a@example.com"), QString(), QString()};
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    // Gives a valid session without a sign-in, so the start-up exchange will be the only session
    // request the fake sees.
    const QString token = fake.issueToken(QStringLiteral("a@example.com"));
    storeRecord({QStringLiteral("a@example.com"), QString(), token});
    fake.holdSessions = true;
    auto store = makeStore();
    QCoro::Task<void> starting = store->bootstrap();
    ASSERT_TRUE(fake.server.waitForRequests(1));
    EXPECT_TRUE(store->isChecking());
    // The address from the record is already available while the service has yet to confirm the
    // token.
    EXPECT_EQ(store->accountEmail(), QStringLiteral("a@example.com"));
    // This call has to return while the first is still held. If it waited for the first one, the
    // test would get stuck here, because the answer is released only afterwards.
    pelmar::test::waitFor(store->bootstrap());
    fake.server.releaseHeld();
    pelmar::test::waitFor(std::move(starting));
    EXPECT_EQ(fake.sessionRequests().size(), 1);
    EXPECT_FALSE(store->isChecking());
    EXPECT_EQ(store->credentials()->sessionToken, token);
}

TEST_F(AccountStoreFixture, OnlyTheNewestExchangeChangesState)
{
    fake.addUser(QStringLiteral("first@example.com"), QStringLiteral("pw"));
    fake.addUser(QStringLiteral("second@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    fake.holdSessions = true;
    QCoro::Task<void> first = store->signIn(QStringLiteral("first@example.com"), QStringLiteral("pw"));
    QCoro::Task<void> second = store->signIn(QStringLiteral("second@example.com"), QStringLiteral("pw"));
    // Both requests must be at the server before the release, so that two acceptances are
    // outstanding together. The fake accepts either account, which leaves the store alone to
    // decide that the later call wins.
    ASSERT_TRUE(fake.server.waitForRequests(2));
    fake.server.releaseHeld();
    // The superseded sign-in still has to finish normally. It ends without an exception and
    // without changing the account or the record.
    pelmar::test::waitFor(std::move(first));
    pelmar::test::waitFor(std::move(second));
    EXPECT_EQ(store->accountEmail(), QStringLiteral("second@example.com"));
    EXPECT_EQ(storedRecord()->email, QStringLiteral("second@example.com"));
    EXPECT_FALSE(store->isChecking());
}

TEST_F(AccountStoreFixture, AStoreDeletedDuringAHeldExchangeIsNotTouched)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    fake.holdSessions = true;
    QCoro::Task<void> signingIn = store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    ASSERT_TRUE(fake.server.waitForRequests(1));
    // Destroys the store while its sign-in is suspended. The coroutine must then notice that the
    // store is gone when the answer resumes it, and end without using it.
    store.reset();
    fake.server.releaseHeld();
    pelmar::test::waitFor(std::move(signingIn));
    // The service accepted the credentials, so the absence of a record shows that the late answer
    // was dropped.
    EXPECT_FALSE(storedRecord());
}

TEST_F(AccountStoreFixture, OwnerOperationsRequireTheirSignIn)
{
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    const AdminInvitationRequest invitation{QStringLiteral("r"), QStringLiteral("a@x.example"), {}};
    // Checks the refusal sentences for one sign-in state. The first argument is the sentence
    // expected from adminSetup(). The second is for the operations that need credentials but no
    // token, and nullopt skips them because they would succeed in that state.
    auto expectRefusals = [&](const QString &tokenSentence, const std::optional<QString> &credentialSentence) {
        EXPECT_EQ(messageOf(failureOf(store->connectHostedGoogle(QStringLiteral("owner@gmail.com")))),
                  AccountStore::ownerSignInSentence);
        EXPECT_EQ(messageOf(failureOf(store->adminSetup())), tokenSentence);
        EXPECT_EQ(messageOf(failureOf(store->inviteAdmin(invitation))), AccountStore::inviteSignInSentence);
        if (credentialSentence) {
            EXPECT_EQ(messageOf(failureOf(store->adminMemberships())), *credentialSentence);
            EXPECT_EQ(messageOf(failureOf(store->submitSupportRequest("c", "s", "m"))),
                      AccountStore::supportSignInSentence);
        }
    };
    expectRefusals(AccountStore::adminSetupSignInSentence, AccountStore::ownerSignInSentence);
    EXPECT_EQ(fake.server.requestCount(), 0);
    // connectHostedGoogle() has to refuse before it opens the Google sign-in, not after the user
    // has gone through it.
    EXPECT_TRUE(signInHints.isEmpty());

    // Credentials without a token (the service answered {} to a password sign-in): the admin
    // list goes without Authorization, the token-bound operations send nothing.
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    fake.server.enqueue("POST", QStringLiteral("/api/session"), FakeHttpResponse::json(200, "{}"));
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(store->credentials());
    // With no token to take its place, the password stays in memory, and the support request
    // further down depends on it.
    EXPECT_FALSE(store->credentials()->sessionToken);
    fake.server.clearRequests();
    // Nullopt leaves out adminMemberships() and submitSupportRequest(), which work with a password
    // alone and are called for real below.
    expectRefusals(AccountStore::adminSetupSignInSentence, std::nullopt);
    EXPECT_EQ(fake.server.requestCount(), 0);
    EXPECT_EQ(pelmar::test::waitFor(store->adminMemberships()).memberships.size(), 1);
    EXPECT_FALSE(fake.server.requests().front().hasHeader("Authorization"));
    EXPECT_EQ(pelmar::test::waitFor(store->submitSupportRequest("bug", "Subject", "Text")),
              QStringLiteral("Thanks, we received your request."));
    // Without a token, the support request proves who is asking by carrying the password in its
    // body.
    EXPECT_EQ(QJsonDocument::fromJson(fake.server.requests().back().body).object().value("password").toString(),
              QStringLiteral("pw"));
    // Refusals and results of the owner operations reach the caller through the task. They leave
    // the store's own message untouched.
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(AccountStoreFixture, OwnerOperationsRoundTripWithTheToken)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    const AdminSetupStatus setup = pelmar::test::waitFor(store->adminSetup());
    EXPECT_TRUE(setup.ready);
    const AdminInvitationReceipt receipt = pelmar::test::waitFor(store->inviteAdmin(
        {QStringLiteral("r1"), QStringLiteral("admin@example.com"), {{setup.mailboxes.front().id, AdminMailboxAccess::readOnly}}}));
    EXPECT_EQ(receipt.invitationID, QStringLiteral("i1"));
    EXPECT_EQ(pelmar::test::waitFor(store->adminMemberships()).permissions.front().access_level,
              AdminMailboxAccess::readOnly);
    // The lambda runs at once and returns the newest recorded request, which is the support
    // request because it has just been awaited.
    const RecordedRequest support = [&] {
        pelmar::test::waitFor(store->submitSupportRequest("bug", "Subject", "Text"));
        return fake.server.requests().back();
    }();
    // Here a token exists, so it goes in the header and the body has no password field at all, not
    // even an empty one.
    EXPECT_FALSE(QJsonDocument::fromJson(support.body).object().contains("password"));
    EXPECT_EQ(support.header("Authorization"), "Bearer session-1");
}

TEST_F(AccountStoreFixture, HostedGoogleChecksTheChosenAccount)
{
    fake.addUser(QStringLiteral("a@example.com"), QStringLiteral("pw"));
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    pelmar::test::waitFor(store->signIn(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    // Removes the account sign-in from the log, so the request counts below concern the Google
    // connection alone.
    fake.server.clearRequests();

    googleProfile = QStringLiteral("someone.else@gmail.com");
    EXPECT_EQ(messageOf(failureOf(store->connectHostedGoogle(QStringLiteral("Owner@Gmail.com")))),
              QStringLiteral("You signed in as someone.else@gmail.com. Please choose Owner@Gmail.com to allow sharing."));
    // The hint passes on the address as the caller spelled it, capitals included.
    EXPECT_EQ(signInHints, QStringList{QStringLiteral("Owner@Gmail.com")});
    EXPECT_EQ(fake.server.requestCount(), 0);

    // Cancelled during the browser sign-in: nothing reaches the service.
    StopSource stop;
    // The same source feeds the token passed to the call and the fixture's pointer, so the fake
    // Google sign-in cancels the very call that is running it.
    googleStop = &stop;
    googleProfile = QStringLiteral("owner@gmail.com");
    EXPECT_EQ(messageOf(failureOf(store->connectHostedGoogle(QStringLiteral("Owner@Gmail.com"), stop.token()))),
              CancelledError().message());
    EXPECT_EQ(fake.server.requestCount(), 0);
    googleStop = nullptr;

    pelmar::test::waitFor(store->connectHostedGoogle(QStringLiteral("Owner@Gmail.com")));
    ASSERT_EQ(fake.server.requestCount(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(fake.server.requests().front().body).object(),
              (QJsonObject{{"email", "Owner@Gmail.com"}, {"clientID", "client-1"}, {"refreshToken", "refresh"},
                           {"consent", true}}));
    // The hosting token is never kept among the secrets.
    EXPECT_EQ(secrets.itemCount(), 1u);
}

TEST_F(AccountStoreFixture, BrowserPages)
{
    auto store = makeStore();
    store->openPasswordResetPage(QStringLiteral(" A+B@Example.com "));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().toString(QUrl::FullyEncoded),
              fake.baseUrl().toString() + QStringLiteral("account/forgot-password?email=a%2Bb%40example.com"));
    store->openOwnerSecurity();
    EXPECT_EQ(opened.back(), QUrl(fake.baseUrl().toString() + QStringLiteral("account/security")));
    EXPECT_FALSE(store->errorMessage());

    browserOpens = false;
    store->openPasswordResetPage(QString());
    // When the browser will not open, the message names host and path without the scheme, so the
    // user can type the address in.
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Pelmar could not open the password-reset page in your browser. "
                                                    "Visit 127.0.0.1/account/forgot-password."));

    // Not HTTPS, or not configured: the browser is never asked.
    opened.clear();
    for (const QUrl &base : {QUrl(QStringLiteral("http://pelmar.example/")), QUrl()}) {
        auto refused = makeStore(base);
        refused->openPasswordResetPage(QStringLiteral("a@b.example"));
        EXPECT_EQ(refused->errorMessage(), base.isEmpty() ? AccountServiceError::notConfiguredSentence
                                                          : AccountServiceError::insecureSentence);
        // Cleared so that the message expected next must come from openOwnerSecurity() and cannot
        // be left over from the reset page.
        refused->setErrorMessage(std::nullopt);
        refused->openOwnerSecurity();
        EXPECT_TRUE(refused->errorMessage());
        pelmar::test::waitFor(refused->bootstrap());
        pelmar::test::waitFor(refused->signIn(QStringLiteral("a@b.example"), QStringLiteral("pw")));
        // Signing in is refused with the same sentence as opening the page, and the count after
        // the loop confirms that no request was sent.
        EXPECT_EQ(refused->errorMessage(), base.isEmpty() ? AccountServiceError::notConfiguredSentence
                                                          : AccountServiceError::insecureSentence);
    }
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(fake.server.requestCount(), 0);
}

TEST_F(AccountStoreFixture, SignOutKeepsAnEarlierMessageAndReportsAFailedDelete)
{
    auto store = makeStore();
    pelmar::test::waitFor(store->bootstrap());
    store->setErrorMessage(QStringLiteral("earlier"));
    pelmar::test::waitFor(store->signOut());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("earlier"));
    // Nobody is signed in, yet signOut() still tries the delete, which is how this prepared
    // failure comes to be used. Its text then replaces "earlier", which a successful sign-out had
    // left in place.
    secrets.failNext(InMemorySecretStore::Operation::remove, SecretStatus::authFailed);
    pelmar::test::waitFor(store->signOut());
    EXPECT_EQ(store->errorMessage(), QStringLiteral("Keychain error (-25293)."));
}
