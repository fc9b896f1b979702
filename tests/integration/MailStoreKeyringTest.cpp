// The mail store on the real Secret Service (the keyring fixture): its owned secret store
// finds the OpenAI key item at start.
#include "common/TestServers.h"
#include "common/TestWait.h"
#include "platform/KeychainSecretStore.h"
#include "platform/UserDefaults.h"
#include "services/ai/OpenAIKeyStore.h"
#include "stores/MailStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelmar::test::TestServer;

// The key is written through this test's own KeychainSecretStore before the MailStore exists, so
// the store can learn of it only from the service that both of them reach.
TEST(IntegrationKeyringMailStore, TheStoreSeesTheOpenAIKeyInTheSecretService)
{
    // The environment comes first, so that the secret stores made below find the fixture's
    // service.
    TestServer::load(QStringLiteral("keyring")).exportToEnvironment();
    pelmar::KeychainSecretStore secrets;
    pelmar::OpenAIKeyStore keys(secrets);
    pelmar::test::waitFor(keys.save(QStringLiteral("sk-integration")));

    QTemporaryDir dir;
    pelmar::UserDefaults defaults(dir.filePath(QStringLiteral("Pelmar.conf")));
    pelmar::MailStoreServices services;
    services.cacheDatabasePath = dir.filePath(QStringLiteral("MailCache.sqlite3"));
    services.appFolder = pelmar::AppFolder(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("tmp")));
    pelmar::MailStore store(defaults, true, {}, services);
    // Startup may already be over when the constructor returns, and the signal would then not come
    // again, so the test waits only when the flag is still false.
    if (!store.isStartupFinished()) {
        QSignalSpy finished(&store, &pelmar::MailStore::startupFinished);
        ASSERT_TRUE(finished.wait(20000));
    }
    EXPECT_TRUE(store.aiKeyIsConfigured());
    EXPECT_NE(store.mailCache(), nullptr);

    // The key outlives the objects of this test in the service and has to be taken out.
    pelmar::test::waitFor(keys.remove());
}
