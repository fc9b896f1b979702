// The Gmail provider wired as in the program: tokens in the secret store, refreshed by the
// Google sign-in service at the fake token endpoint, reading through the provider interface.
#include "services/gmail/GmailService.h"

#include "platform/SecretStore.h"
#include "services/signin/GoogleOAuthService.h"
#include "services/keychain/KeychainTokenStore.h"
#include "services/signin/OAuthError.h"

#include "common/FakeGmailServer.h"
#include "common/TestWait.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pelmar;
using namespace pelmar::test;

namespace {

// Drives GmailService through its provider interface with KeychainTokenStore and
// GoogleOAuthService behind it, on top of an in-memory secret map and a fake HTTP server. A test
// seeds a token through storeToken, calls the provider, then compares the requests the server
// recorded, the bearer they carried and the token that storedToken reads back. One virtual clock
// is shared by token expiry, pacer, network and both services, so a token is expired relative to
// that clock, not to real time.
const QString account = QStringLiteral("person@example.com");

// Secret items in memory. Every read hands out a copy of the stored bytes (a task that
// co_returns a stored member directly would move it out under this QCoro).
class MemorySecrets final : public SecretStore
{
public:
    // The strings come by value because a coroutine keeps its own copies of such parameters, while
    // references could outlive the caller's temporaries. A throw in the body reaches the caller
    // when the task is awaited.
    QCoro::Task<QByteArray> copy(QString service, QString account) override
    {
        const auto it = m_items.constFind({service, account});
        if (it == m_items.constEnd())
            throw SecretStoreError(SecretStatus::itemNotFound);
        QByteArray data = *it;
        co_return data;
    }
    // Refuses a missing key, just as add refuses a present one, so the token store has to pick the
    // right call for a first save and for a later one.
    QCoro::Task<void> update(QString service, QString account, QByteArray data) override
    {
        const auto it = m_items.find({service, account});
        if (it == m_items.end())
            throw SecretStoreError(SecretStatus::itemNotFound);
        *it = data;
        // Nothing here is awaited; this statement is what makes the body a coroutine that yields a
        // Task.
        co_return;
    }
    QCoro::Task<void> add(QString service, QString account, QByteArray data) override
    {
        if (m_items.contains({service, account}))
            throw SecretStoreError(SecretStatus::duplicateItem);
        m_items.insert({service, account}, data);
        co_return;
    }
    QCoro::Task<void> remove(QString service, QString account) override
    {
        if (m_items.remove({service, account}) == 0)
            throw SecretStoreError(SecretStatus::itemNotFound);
        co_return;
    }

private:
    QHash<std::pair<QString, QString>, QByteArray> m_items;
};

class GmailServiceKeychainTest : public ::testing::Test
{
protected:
    // m1 is listed first but m2 is dated 60,000 ms later, so a newest-first page must begin with
    // m2.
    GmailServiceKeychainTest()
    {
        server.setListing("INBOX", std::nullopt, std::nullopt, {"m1", "m2"});
        server.addMessage(FakeGmailServer::message("m1", "t1", 1'700'000'000'000, "A <a@example.com>", "First", "one"));
        server.addMessage(FakeGmailServer::message("m2", "t2", 1'700'000'060'000, "B <b@example.com>", "Second", "two"));
    }

    // Expiry is counted from the virtual clock: -100 gives a token that has already run out, 3600
    // one with an hour left. Saving through tokenStore writes the same form the service will read.
    void storeToken(const QString &accessToken, double seconds)
    {
        const OAuthToken token{accessToken, QStringLiteral("refresh-secret"), clock.now().addingSeconds(seconds),
                               QStringLiteral("https://www.googleapis.com/auth/gmail.modify")};
        test::waitFor(tokenStore.save(token, account));
    }

    // Dereferences the loaded value unchecked, so a token must have been saved first.
    OAuthToken storedToken() { return *test::waitFor(tokenStore.load(account)); }

    // Declaration order matters: members are built top to bottom, the later ones take references
    // to the earlier ones, and oauth asks server for its token endpoint while being built.
    VirtualTimeClock clock;
    GmailRequestPacer pacer{clock};
    FakeGmailServer server;
    RecordingNetwork network{clock};
    MemorySecrets secrets;
    KeychainTokenStore tokenStore{secrets};
    GoogleOAuthService oauth{network, [](const QUrl &) { return false; }, clock,
                             Configuration({{"GOOGLE_OAUTH_CLIENT_ID", "desktop-client"}}, {}),
                             GoogleOAuthService::Endpoints{QUrl("http://127.0.0.1:1/auth"), server.tokenEndpoint()}};
    GmailService gmail{network, tokenStore, oauth, GmailServiceOptions{server.baseUrl(), &pacer, &clock, nullptr}};
    MailProviderService &provider = gmail;
};

} // namespace

TEST_F(GmailServiceKeychainTest, ExpiredTokenIsRefreshedAtGoogleStoredAndUsed)
{
    storeToken("expired", -100);
    const MailPage page = test::waitFor(provider.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
    ASSERT_EQ(page.messages.size(), 2);
    EXPECT_EQ(page.messages[0].id, "m2");

    ASSERT_EQ(server.tokenRequests().size(), 1);
    EXPECT_TRUE(server.tokenRequests()[0].http.body.contains("grant_type=refresh_token"));
    EXPECT_EQ(storedToken().accessToken, "refreshed-1");
    // The refresh token has to survive the save, or the next expiry could not be refreshed.
    EXPECT_EQ(storedToken().refreshToken, QStringLiteral("refresh-secret"));
    for (const auto &request : server.apiRequests())
        EXPECT_EQ(request.bearer(), "refreshed-1");
}

TEST_F(GmailServiceKeychainTest, RevokedAccessTokenIsRefreshedAfter401)
{
    // By the clock this token has an hour left, so nothing prompts a refresh up front. The server
    // was never told to accept it, so its refusal triggers one refresh and one repeat of the same
    // call.
    storeToken("revoked", 3600);
    const QList<MailMessage> thread = test::waitFor(provider.thread(account, "t1"));
    ASSERT_EQ(thread.size(), 1);
    EXPECT_EQ(thread[0].body, "one");
    EXPECT_EQ(server.refreshCount(), 1);
    const auto requests = server.apiRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].bearer(), "revoked");
    EXPECT_EQ(requests[1].bearer(), "refreshed-1");
    EXPECT_EQ(storedToken().accessToken, "refreshed-1");
}

TEST_F(GmailServiceKeychainTest, RefusedGrantStopsAllTrafficUntilReconnect)
{
    storeToken("expired", -100);
    server.refuseRefresh = true;
    try {
        test::waitFor(provider.labels(account, true));
        FAIL() << "expected a failure";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.kind(), OAuthError::Kind::reauthenticationRequired);
    }
    EXPECT_THROW(test::waitFor(provider.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50)), OAuthError);
    EXPECT_THROW(test::waitFor(provider.search(account, std::nullopt, "x", 10)), OAuthError);
    // One refused refresh, then nothing at all goes out.
    EXPECT_EQ(server.tokenRequests().size(), 1);
    EXPECT_TRUE(server.apiRequests().isEmpty());

    // The new token is stored between willReconnect and didReconnect. It lasts an hour, so the
    // count of token requests stays at one.
    test::waitFor(provider.willReconnect(account));
    server.acceptAccessToken("new-sign-in");
    storeToken("new-sign-in", 3600);
    test::waitFor(provider.didReconnect(account));
    const MailPage page = test::waitFor(provider.mailboxPage(account, MailboxKind::inbox, std::nullopt, 50));
    EXPECT_EQ(page.messages.size(), 2);
    EXPECT_EQ(server.tokenRequests().size(), 1);
}

TEST_F(GmailServiceKeychainTest, UnreadableStoredTokenPassesTheDecoderErrorOn)
{
    // Written straight into the secrets, past tokenStore, so that load meets bytes it cannot
    // decode.
    test::waitFor(secrets.add(KeychainTokenStore::service, account, "not a token"));
    EXPECT_THROW(test::waitFor(provider.labels(account, false)), json::DecodeError);
    EXPECT_TRUE(server.requests().isEmpty());
}
