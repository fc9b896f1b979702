// The Pelmar account credentials against a real Secret Service (the keyring test fixture):
// one item, replaced in place, read back with and without a token, removed twice.
#include "services/account/AccountCredentialStore.h"

#include "common/TestServers.h"
#include "common/TestWait.h"
#include "platform/KeychainSecretStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pelmar::test::TestServer;

namespace {

// Reads the item through a separate program, so the tests can compare what the keyring holds with
// what the store reports. The result is also empty when the tool cannot start, runs past 20
// seconds or exits with a nonzero code.
QByteArray secretToolLookup()
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                                  QStringLiteral("com.quillmere.pelmar.account"), QStringLiteral("user"),
                                                  QStringLiteral("pelmar-account")});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

TEST(IntegrationKeyringAccountCredentials, SavedReplacedReadBackAndRemoved)
{
    // This comes before any keyring call because the test main by default points
    // DBUS_SESSION_BUS_ADDRESS at a path without a bus.
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore secrets;
    const pelmar::AccountCredentialStore store(secrets);
    // Clears whatever an earlier run left, so the load below must find nothing.
    pelmar::test::waitFor(store.remove(), 20s);
    EXPECT_FALSE(pelmar::test::waitFor(store.load(), 20s));

    pelmar::test::waitFor(store.save({QStringLiteral("owner@example.com"), QStringLiteral("pw"), std::nullopt}), 20s);
    const QJsonObject first = QJsonDocument::fromJson(secretToolLookup()).object();
    // Comparing the whole object also proves that a missing token writes no sessionToken key, not
    // even a null one.
    EXPECT_EQ(first, (QJsonObject{{"email", "owner@example.com"}, {"password", "pw"}}));
    const std::optional<pelmar::PelmarCredentials> withoutToken = pelmar::test::waitFor(store.load(), 20s);
    ASSERT_TRUE(withoutToken);
    EXPECT_FALSE(withoutToken->sessionToken);

    // Saves over the existing item with no remove between; the empty password shows that the old
    // "pw" is not carried over.
    pelmar::test::waitFor(store.save({QStringLiteral("owner@example.com"), QString(), QStringLiteral("tok-1")}), 20s);
    const std::optional<pelmar::PelmarCredentials> withToken = pelmar::test::waitFor(store.load(), 20s);
    ASSERT_TRUE(withToken);
    EXPECT_EQ(withToken->sessionToken, QStringLiteral("tok-1"));
    EXPECT_EQ(withToken->password, QString());

    pelmar::test::waitFor(store.remove(), 20s);
    // The item is already gone here, and waitFor rethrows, so an exception from this second
    // removal would fail the test.
    pelmar::test::waitFor(store.remove(), 20s);
    EXPECT_FALSE(pelmar::test::waitFor(store.load(), 20s));
    EXPECT_TRUE(secretToolLookup().isEmpty());
}

TEST(IntegrationKeyringAccountCredentials, DamagedItemsFailToLoadAndStay)
{
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore secrets;
    const pelmar::AccountCredentialStore store(secrets);
    for (const QByteArray &stored : {QByteArrayLiteral(R"({"email":"a@example.com","password":"p","sessionToken":null})"),
                                     QByteArrayLiteral(R"({"email":"a@example.com"})")}) {
        pelmar::test::waitFor(store.remove(), 20s);
        // Adds raw text under the store's own service and account, so load() meets JSON that
        // save() did not write.
        pelmar::test::waitFor(secrets.add(store.service(), store.account(), stored), 20s);
        // The text with a null token must load as having no token; the other, which lacks a
        // password, must throw.
        if (stored.contains("null")) {
            const std::optional<pelmar::PelmarCredentials> loaded = pelmar::test::waitFor(store.load(), 20s);
            ASSERT_TRUE(loaded);
            EXPECT_FALSE(loaded->sessionToken);
        } else {
            EXPECT_THROW(pelmar::test::waitFor(store.load(), 20s), pelmar::json::DecodeError);
            // The exact bytes must remain after the failed load, neither removed nor rewritten.
            EXPECT_EQ(secretToolLookup(), stored);
        }
    }
    pelmar::test::waitFor(store.remove(), 20s);
}
