// Sending identities against a real Secret Service (the keyring test fixture): the relay
// key lands as one item per lower-cased address, is replaced in place and reads back.
#include "services/relay/IdentityError.h"
#include "services/relay/SendingIdentityStore.h"

#include "common/TestServers.h"
#include "common/TestWait.h"
#include "platform/KeychainSecretStore.h"
#include "platform/UserDefaults.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using pelmar::test::TestServer;

namespace {

// Saves, replaces and reads a sending identity's key against a live keyring, and checks each save
// from outside by asking the secret-tool command. The fixture's environment is exported first,
// because the child process inherits it from this one. The helper turns a failed start, a 20
// second timeout or a non-zero exit into an empty array, which then fails the comparison with the
// expected key.
QByteArray secretToolLookup(const QString &account)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                                  QStringLiteral("com.quillmere.pelmar.resend"),
                                                  QStringLiteral("user"), account});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

} // namespace

TEST(IntegrationKeyringSendingIdentity, RelayKeyIsStoredReplacedAndReadBack)
{
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    QTemporaryDir folder;
    pelmar::UserDefaults defaults(folder.filePath("defaults.conf"));
    pelmar::KeychainSecretStore secrets;
    pelmar::SendingIdentityStore store(defaults, secrets);
    const pelmar::SendingIdentity identity{QStringLiteral("News@Keyring.example"), QStringLiteral("microsoft:a")};

    // Reading before any save must throw; FAIL() also returns from the test, so a leftover key
    // stops it before anything is overwritten.
    try {
        pelmar::test::waitFor(store.key(identity), 20s);
        FAIL() << "a key before any save";
    } catch (const pelmar::IdentityError &error) {
        EXPECT_EQ(error.kind(), pelmar::IdentityError::Kind::missingKey);
    }

    pelmar::test::waitFor(store.save(identity, QStringLiteral("re_first")), 20s);
    EXPECT_EQ(secretToolLookup(QStringLiteral("news@keyring.example")), "re_first");
    pelmar::test::waitFor(store.save(identity, QStringLiteral("re_second")), 20s);
    EXPECT_EQ(secretToolLookup(QStringLiteral("news@keyring.example")), "re_second");
    EXPECT_EQ(pelmar::test::waitFor(store.key(identity), 20s), "re_second");
    // The second save added no second entry, and the listed identity keeps the capitals it was
    // given.
    EXPECT_EQ(store.all(), (QList<pelmar::SendingIdentity>{identity}));
}
