// Pictures of the Signatures, Sending, Automation, AI and Support panes in the settings
// window at its fixed size, with some content in each, for people to look at.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "models/SendingIdentity.h"
#include "views/settings/PelmarSettingsView.h"
#include "views/settings/SettingsTab.h"
#include "views/shell/Screenshot.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

using namespace pelmar;
using namespace pelmar::test;

// Fills a private store with two accounts, a sending identity, a signature with a logo, a filter
// rule and a template, then opens the whole settings window and saves one picture for each listed
// tab. The content is in place before the window is built. The checks cover only that a picture
// was written and has the right size; how a pane looks is left to the viewer.
TEST(SettingsPanesScreenshot, EveryPaneAtTheWindowsSize)
{
    SettingsHarness harness(false, std::nullopt, [](StoreHarness &files, MailStoreServices &) {
        files.storeAccounts({sampleAccount(QStringLiteral("me@gmail.com")),
                             sampleAccount(QStringLiteral("imap:work@x.example"), MailProvider::imap)});
        // The identity is written to the defaults as a JSON array inside the hook, so it is there
        // when the store starts.
        QJsonArray identities{SendingIdentity{QStringLiteral("hello@brand.example"), QStringLiteral("me@gmail.com")}.toJson()};
        files.defaults->setData(QStringLiteral("resendSendingIdentities"), QJsonDocument(identities).toJson());
    });
    QImage logo(600, 200, QImage::Format_ARGB32);
    logo.fill(QColor(30, 110, 200));
    QByteArray png;
    // The buffer writes into png, which must outlive it; no image file is needed on disk.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    SignaturePreference signature;
    signature.text = QStringLiteral("Best regards,\nMe");
    signature.logoData = png;
    signature.logoMimeType = QStringLiteral("image/png");
    signature.logoFileName = QStringLiteral("logo-optimized.png");
    signature.logoWidth = 160;
    signature.logoLinkURL = QStringLiteral("https://brand.example");
    ASSERT_TRUE(harness.store->setSignaturePreference(signature, QStringLiteral("me@gmail.com")));
    harness.store->addFilterRule(QStringLiteral("Receipts"), QStringLiteral("subject:receipt"), QString(), true);
    MailTemplate thanks;
    thanks.id = QUuid::createUuid();
    thanks.name = QStringLiteral("Thanks");
    harness.store->setTemplates({thanks});

    PelmarSettingsView window(harness.context());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString folder = QStringLiteral(PELMAR_BINARY_DIR "/screenshots/settings");
    const std::pair<SettingsTab, const char *> panes[] = {
        {SettingsTab::signatures, "signatures"}, {SettingsTab::sending, "sending"}, {SettingsTab::automation, "automation"},
        {SettingsTab::ai, "ai"},                 {SettingsTab::support, "support"}};
    for (const auto &[tab, name] : panes) {
        window.selectTab(tab);
        // Selecting a tab can leave layout requests queued; running them first keeps half-placed
        // widgets out of the picture.
        flushLayouts();
        const QString path = saveScreenshot(&window, folder, QString::fromLatin1(name));
        EXPECT_FALSE(path.isEmpty()) << name;
        // The picture is measured in device pixels and the fixed size in logical ones. At a ratio
        // of 2 the image is twice as wide and high, and the division brings it back.
        EXPECT_EQ(QImage(path).size() / window.devicePixelRatio(), QSize(PelmarSettingsView::fixedWidth, PelmarSettingsView::fixedHeight));
    }
}
