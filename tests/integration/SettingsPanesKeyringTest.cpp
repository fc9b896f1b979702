// The AI pane and the sending-identities section against a real Secret Service (the keyring
// test fixture): what the user saves lands in the keyring, a second save replaces it in
// place, and a removal reported as done has really removed the item.
#include "../views/settings/PaneTestSupport.h"
#include "../views/settings/SettingsTestSupport.h"

#include "common/TestServers.h"
#include "platform/KeychainSecretStore.h"
#include "views/settings/AISettingsView.h"
#include "views/settings/SendingIdentitiesSection.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Operates two settings panels through their widgets, as a user would, and looks in the real
// keyring for the effect. The fixture exports the keyring environment, then hands its keychain
// store to the harness, whose context the panels are built from. Each test fills in fields, clicks
// a button, waits for the status line to show text and then asks secret-tool for the item. A
// lookup that fails, times out or finds nothing gives an empty array.
QByteArray secretToolLookup(const QString &service, const QString &account)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"),
                  {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), account});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

class IntegrationKeyringSettingsPanes : public ::testing::Test
{
protected:
    // Runs once before the first fixture object exists, so the environment is in place when a
    // keychain store is built.
    static void SetUpTestSuite() { TestServer::load(QStringLiteral("keyring")).exportToEnvironment(); }

    // The callback puts one sample account on disk and directs the services to the real keychain.
    // It takes the address of keychain, which must therefore outlive the harness.
    IntegrationKeyringSettingsPanes()
        : harness(false, std::nullopt, [this](StoreHarness &files, MailStoreServices &services) {
            files.storeAccounts({sampleAccount(QStringLiteral("me@gmail.com"))});
            services.secrets = &keychain;
        })
    {
    }

    // Declared before harness on purpose: members are built in this order and destroyed in
    // reverse, so the pointer held by the services stays valid for the harness's whole life.
    KeychainSecretStore keychain;
    SettingsHarness harness;
};

} // namespace

TEST_F(IntegrationKeyringSettingsPanes, OpenAIKeyIsSavedReplacedAndRemoved)
{
    const QString service = QStringLiteral("com.example.Pelmar.openai");
    auto *pane = harness.show(new AISettingsView(harness.context()));
    auto *key = child<QLineEdit>(pane, QStringLiteral("aiKeyField"));
    auto *status = child<QLabel>(pane, QStringLiteral("aiStatusLine"));
    // Saves a key and waits up to 30 seconds for the result. The status is cleared before the
    // click because the wait ends at the first non-empty text; the message of an earlier save,
    // which reads the same, would end it at once.
    auto saveKey = [&](const QString &text) {
        key->setText(text);
        status->clear();
        QTest::mouseClick(child<QPushButton>(pane, QStringLiteral("saveAIKeyButton")), Qt::LeftButton);
        ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }, 30000));
        EXPECT_EQ(status->text(), QStringLiteral("Key saved securely."));
    };
    // The blanks around the key must be trimmed before it is stored: " sk-first " is expected back
    // as "sk-first".
    saveKey(QStringLiteral(" sk-first "));
    EXPECT_EQ(secretToolLookup(service, QStringLiteral("api-key")), "sk-first");
    // The saved label replaces the field; the key is replaced as a user would: remove, save.
    harness.store->setAiKeyIsConfigured(false);
    saveKey(QStringLiteral("sk-second"));
    EXPECT_EQ(secretToolLookup(service, QStringLiteral("api-key")), "sk-second");

    // The line still shows the message of the last save, so it is emptied before the removal is
    // awaited.
    status->clear();
    QTest::mouseClick(child<QPushButton>(pane, QStringLiteral("removeAIKeyButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForLabel(pane, status, [](const QString &t) { return !t.isEmpty(); }, 30000));
    EXPECT_EQ(status->text(), QStringLiteral("Key removed from Keychain."));
    EXPECT_TRUE(secretToolLookup(service, QStringLiteral("api-key")).isEmpty());
}

TEST_F(IntegrationKeyringSettingsPanes, SendingAddressKeyLandsInTheKeyring)
{
    auto *section = harness.show(new SendingIdentitiesSection(harness.context()));
    // Key events also raise the field's textEdited signal, which setText would not.
    QTest::keyClicks(child<QLineEdit>(section, QStringLiteral("sendingAddressField")), QStringLiteral("Desk@Keyring.example"));
    child<QComboBox>(section, QStringLiteral("receivingInboxPicker"))->setCurrentIndex(1);
    QTest::keyClicks(child<QLineEdit>(section, QStringLiteral("resendKeyField")), QStringLiteral("re_keyring_1"));
    auto *status = child<QLabel>(section, QStringLiteral("sendingIdentityStatus"));
    QTest::mouseClick(child<QPushButton>(section, QStringLiteral("saveSendingAddressButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForLabel(section, status, [](const QString &t) { return !t.isEmpty(); }, 30000));
    EXPECT_EQ(status->text(), QStringLiteral("Saved. Choose this address in the composer’s From menu."));
    EXPECT_EQ(secretToolLookup(QStringLiteral("com.quillmere.pelmar.resend"), QStringLiteral("desk@keyring.example")),
              "re_keyring_1");
}
