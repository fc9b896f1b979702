// The OAuth token store against a real Secret Service (the keyring test fixture):
// tokens land as one item per account under "com.example.Pelmar.oauth", readable by secret-tool.
#include "services/keychain/KeychainItemWriter.h"
#include "services/keychain/KeychainTokenStore.h"

#include "common/TestServers.h"
#include "common/TestWait.h"
#include "platform/KeychainSecretStore.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pelmar::test::TestServer;

namespace {

// Checks the OAuth token store and the item writer beneath it against a live keyring, reading
// results back both through the stores and through the separate secret-tool program. Every
// coroutine is driven to its end by a blocking wait of up to 20 seconds, so the steps of a test
// run strictly in order. Both tests export the keyring fixture's environment first, because the
// secret store and the secret-tool child process depend on it to reach the same service.
struct Lookup {
    int exitCode = -1;
    QByteArray output;
};

// If the tool cannot start or runs past 20 seconds, the result is the default one, exit code -1
// with no output, so it cannot pass for a found item.
Lookup secretToolLookup(const QString &account)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"),
                  {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("com.example.Pelmar.oauth"),
                   QStringLiteral("user"), account});
    if (!process.waitForFinished(20000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

template <class T>
T wait(QCoro::Task<T> task)
{
    return pelmar::test::waitFor(std::move(task), 20s);
}

pelmar::OAuthToken token(const QString &access, std::optional<QString> refresh)
{
    // The half second is exact in a double, so expiresAt can be compared for equality after the
    // round trip. A store that cut dates to whole seconds would fail there.
    return pelmar::OAuthToken{access, std::move(refresh), pelmar::Date::fromSecondsSinceReferenceDate(7.25e8 + 0.5),
                              QStringLiteral("https://www.googleapis.com/auth/gmail.modify")};
}

} // namespace

TEST(IntegrationKeyringTokenStore, TokensRoundTripThroughTheSecretService)
{
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore secrets;
    const pelmar::KeychainTokenStore store(secrets);
    const QString account = QStringLiteral("google:token-store@example.com");

    // An account with no item loads as nothing, and removing it is no error. The account name is
    // fixed, so this needs a keyring that holds no item for it yet.
    EXPECT_FALSE(wait(store.load(account)).has_value());
    EXPECT_NO_THROW(wait(store.remove(account)));

    wait(store.save(token("first", QStringLiteral("refresh-1")), account));
    const Lookup first = secretToolLookup(account);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.output, pelmar::json::encode(token("first", QStringLiteral("refresh-1"))));

    // Saving over an existing item must replace it whole: the absent refresh token has to clear
    // "refresh-1", not leave it in place.
    wait(store.save(token("second", std::nullopt), account));
    const std::optional<pelmar::OAuthToken> loaded = wait(store.load(account));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accessToken, "second");
    EXPECT_FALSE(loaded->refreshToken);
    EXPECT_EQ(loaded->expiresAt, pelmar::Date::fromSecondsSinceReferenceDate(7.25e8 + 0.5));
    EXPECT_EQ(secretToolLookup(account).output, pelmar::json::encode(token("second", std::nullopt)));

    wait(store.remove(account));
    EXPECT_FALSE(wait(store.load(account)).has_value());
    EXPECT_NE(secretToolLookup(account).exitCode, 0);
}

TEST(IntegrationKeyringTokenStore, WriterUpdatesAgainWhenAnotherWriterAddedFirst)
{
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore secrets;
    const QString account = QStringLiteral("microsoft:race@example.com");
    wait(secrets.add(pelmar::KeychainTokenStore::service, account, "the other writer's value"));

    // The first update behaves as if the item did not exist yet, so the writer's add meets
    // the real store's duplicate and must update once more.
    int updates = 0;
    // Call one raises the count from 0 to 1 and throws; call two raises it to 2 and reaches the
    // store.
    pelmar::KeychainItemWriter::Operation update = [&](QString service, QString name,
                                                       QByteArray data) -> QCoro::Task<void> {
        if (updates++ == 0)
            throw pelmar::SecretStoreError(pelmar::SecretStatus::itemNotFound);
        QCoro::Task<void> updating = secrets.update(std::move(service), std::move(name), std::move(data));
        co_await updating;
    };
    pelmar::KeychainItemWriter::Operation add = [&](QString service, QString name, QByteArray data) {
        return secrets.add(std::move(service), std::move(name), std::move(data));
    };
    wait(pelmar::KeychainItemWriter::save("ours", pelmar::KeychainItemQuery{pelmar::KeychainTokenStore::service, account},
                                          update, add));
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(wait(secrets.copy(pelmar::KeychainTokenStore::service, account)), "ours");
    // Without this removal, the add at the top would meet a leftover item if the test ran again on
    // the same keyring.
    wait(secrets.remove(pelmar::KeychainTokenStore::service, account));
}
