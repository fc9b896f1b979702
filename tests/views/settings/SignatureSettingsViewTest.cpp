// The Signatures pane over a real store: its targets and their order, the link and width
// rules, a logo picked through the dialog (and refused when too large or not a file), the
// save bar with Ctrl+S, a failed write, and what the composer then inserts.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "models/OutgoingMessage.h"
#include "models/SendingIdentity.h"
#include "support/mime/MIMEBuilder.h"
#include "views/composer/ComposerModel.h"
#include "views/settings/SignatureSettingsView.h"

#include <QCheckBox>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Exercises the signature pane from stored accounts and identities through its draft to the saved
// preference, and from there into the composer and the finished MIME message. The accounts() hook
// writes its lists before the store starts, and the pane is built after that. Tests that need the
// same single-account pane share SignaturePaneFixture, which looks up the widgets once; the others
// build their own harness because they need different accounts or a stored signature before the
// pane opens. Signatures are stored under a key: the account's ID, or a sending identity's address
// in lower case.
const QString kGmail = QStringLiteral("me@gmail.com");
const QString kImap = QStringLiteral("imap:work@x.example");

// Writes the list under the defaults key the identities are read from. An empty list is stored as
// an empty array, not left out.
void storeIdentities(UserDefaults &defaults, const QList<SendingIdentity> &identities)
{
    QJsonArray array;
    for (const SendingIdentity &identity : identities)
        array.append(identity.toJson());
    defaults.setData(QStringLiteral("resendSendingIdentities"), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

SettingsHarness::Prepare accounts(QList<MailAccount> list, QList<SendingIdentity> identities = {})
{
    // The lists are captured by value, since the hook is called after this function has returned
    // and its parameters are gone.
    return [list, identities](StoreHarness &files, MailStoreServices &) {
        files.storeAccounts(list);
        storeIdentities(*files.defaults, identities);
    };
}

// The ID is also demo, so an identity can name this account as its owner. The flag is what marks
// it as the demo account.
MailAccount demoAccount()
{
    MailAccount demo = sampleAccount(QStringLiteral("demo"));
    demo.email = QStringLiteral("demo@pelmar.example");
    demo.isDemo = true;
    return demo;
}

// Joins each visible label with the key stored behind it, as label=key, so one comparison covers
// the text, the key and the order.
QStringList pickerEntries(QComboBox *picker)
{
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i)
        entries.append(picker->itemText(i) + QStringLiteral("=") + picker->itemData(i).toString());
    return entries;
}

} // namespace

TEST(SignatureSettingsView, TargetsInOrderWithoutDemoUnknownInboxesOrRepeatedKeys)
{
    SettingsHarness harness(false, std::nullopt,
                            accounts({demoAccount(), sampleAccount(kGmail), sampleAccount(kImap, MailProvider::imap)},
                                     {{QStringLiteral("Shop@Brand.example"), kGmail},
                                      {QStringLiteral("lost@brand.example"), QStringLiteral("gone")},
                                      {QStringLiteral("Hello@Demo.example"), QStringLiteral("demo")},
                                      // Shares its key with the Gmail account: offered once.
                                      {kGmail, kGmail}}));
    auto *pane = harness.show(new SignatureSettingsView(harness.context()));
    auto *picker = child<QComboBox>(pane, QStringLiteral("signatureTargetPicker"));
    EXPECT_EQ(pickerEntries(picker),
              (QStringList{kGmail + "=" + kGmail, QStringLiteral("work@x.example=") + kImap,
                           QStringLiteral("Shop@Brand.example=shop@brand.example"),
                           QStringLiteral("Hello@Demo.example=hello@demo.example")}));
    // Opens on the first account that is not the demo account.
    EXPECT_EQ(picker->currentData().toString(), kGmail);
}

TEST(SignatureSettingsView, OpensOnTheSelectedSendingIdentityAndShowsNoAccountWithoutTargets)
{
    {
        // The inner block destroys this harness before the second one starts.
        SettingsHarness harness(false, std::nullopt,
                                accounts({sampleAccount(kGmail)}, {{QStringLiteral("Shop@Brand.example"), kGmail}}));
        // The selection is made before the pane exists, because the test is about the target the
        // pane opens on. It is made in mixed case and must come back as the lower-case key.
        harness.store->selectSendingIdentity(SendingIdentity{QStringLiteral("Shop@Brand.example"), kGmail});
        auto *pane = harness.show(new SignatureSettingsView(harness.context()));
        EXPECT_EQ(pane->model().selectedKey(), QStringLiteral("shop@brand.example"));
        EXPECT_TRUE(child<QWidget>(pane, QStringLiteral("signatureSaveBar"))->isVisible());
    }
    // With the demo account alone there is no target, so the empty state takes the place of both
    // the editor section and the save bar.
    SettingsHarness harness(false, std::nullopt, accounts({demoAccount()}));
    auto *pane = harness.show(new SignatureSettingsView(harness.context()));
    EXPECT_EQ(child<QComboBox>(pane, QStringLiteral("signatureTargetPicker"))->count(), 0);
    EXPECT_TRUE(child<QWidget>(pane, QStringLiteral("signatureEmptyState"))->isVisible());
    EXPECT_FALSE(child<QWidget>(pane, QStringLiteral("signatureSaveBar"))->isVisible());
    EXPECT_FALSE(child<QWidget>(pane, QStringLiteral("signatureSection"))->isVisible());
}

TEST(SignatureSettingsModel, LogoLinkRules)
{
    struct Case {
        std::optional<QString> link;
        bool invalid;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {QStringLiteral(""), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("https://"), true},
        {QStringLiteral("ftp://files.example.com/logo"), true},
        {QStringLiteral("javascript:alert(1)"), true},
        {QStringLiteral("brand.example"), true},
        {QStringLiteral("HTTPS://Brand.example/about"), false},
        {QStringLiteral("  http://brand.example  "), false},
    };
    for (const Case &c : cases) {
        SignaturePreference preference;
        preference.logoLinkURL = c.link;
        EXPECT_EQ(SignatureSettingsModel::hasInvalidLogoLink(preference), c.invalid) << c.link.value_or("<none>").toStdString();
    }
}

// Opens the pane on one Gmail account with nothing stored, so each test starts from an empty,
// unchanged draft. The widget pointers are borrowed: the harness root owns the pane and the pane
// its widgets, so they are valid only while both exist.
class SignaturePaneFixture : public ::testing::Test
{
protected:
    SignaturePaneFixture() : harness(false, std::nullopt, accounts({sampleAccount(kGmail)}))
    {
        pane = harness.show(new SignatureSettingsView(harness.context()));
        // Window shortcuts (Ctrl+S) reach only the active window.
        QApplication::setActiveWindow(harness.root.get());
        text = child<QPlainTextEdit>(pane, QStringLiteral("signatureTextEditor"));
        save = child<QPushButton>(pane, QStringLiteral("saveSignatureButton"));
        revert = child<QPushButton>(pane, QStringLiteral("revertChangesButton"));
        status = child<QLabel>(pane, QStringLiteral("signatureSaveStatus"));
        message = child<QLabel>(pane, QStringLiteral("logoMessageLine"));
    }

    // Picks `path` in the logo dialog and waits for the pane to show the outcome.
    void pickLogo(const QString &path)
    {
        QTest::mouseClick(child<QPushButton>(pane, QStringLiteral("chooseLogoButton")), Qt::LeftButton);
        // The dialog is not modal, so the click returns at once and the open dialog can be fetched
        // and answered from here.
        QFileDialog *dialog = pane->logoDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose Signature Logo"));
        EXPECT_FALSE(dialog->isModal());
        // Taken before the answer, because a changed text is the sign that the pane is done. Two
        // picks in a row must therefore end in different messages, or the wait would see no
        // change.
        const QString before = message->text();
        answerFileDialog(dialog, path);
        ASSERT_TRUE(waitForLabel(pane, message, [&](const QString &t) { return t != before; }));
    }

    // Paths lie in the harness's private folder, so test files stay apart from the user's own.
    QString file(const QString &name) const { return harness.files.dir.filePath(name); }

    SettingsHarness harness;
    SignatureSettingsView *pane = nullptr;
    QPlainTextEdit *text = nullptr;
    QPushButton *save = nullptr;
    QPushButton *revert = nullptr;
    QLabel *status = nullptr;
    QLabel *message = nullptr;
};

TEST_F(SignaturePaneFixture, TypingSavingWithCtrlSAndUndoingBackToTheStoredText)
{
    // The draft equals what is stored, so there is nothing to save or revert and no status to
    // show.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(revert->isEnabled());
    EXPECT_TRUE(status->text().isEmpty());
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("Best, Me"));
    EXPECT_EQ(status->text(), QStringLiteral("Unsaved changes"));
    EXPECT_TRUE(save->isEnabled());
    // The key goes to the text editor, not to the button, so this also shows that the shortcut
    // works while typing.
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(status->text(), QStringLiteral("Signature saved"));
    EXPECT_EQ(harness.store->signaturePreference(kGmail).text, QStringLiteral("Best, Me"));
    EXPECT_FALSE(save->isEnabled());

    QTest::keyClick(text, Qt::Key_X);
    EXPECT_EQ(status->text(), QStringLiteral("Unsaved changes"));
    // Typing x and deleting it brings the draft back to the stored text. The status goes empty,
    // which shows that the draft is compared with the stored signature and not merely marked as
    // touched.
    QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_TRUE(status->text().isEmpty());

    // The composer of that account inserts what was saved.
    ComposerContext context;
    context.account = harness.store->accounts().first();
    // The composer asks the store through this function, so it sees the saved signature and not
    // the pane's draft.
    context.signaturePreference = [this](const QString &key) { return harness.store->signaturePreference(key); };
    ComposerModel composer(ComposeMode::new_(), context);
    EXPECT_EQ(composer.signaturePreference().text, QStringLiteral("Best, Me"));
}

TEST_F(SignaturePaneFixture, AFailedWriteShowsAFailureAndKeepsTheDraftUnsaved)
{
    QTest::keyClicks(text, QStringLiteral("Kept only if written"));
    // The settings file's folder becomes a plain file: the next write cannot land. (A
    // folder at the file's own place would be set aside and a fresh file started.)
    const QString folder = QFileInfo(harness.defaults().filePath()).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(status->text(), QStringLiteral("Could not save the signature."));
    // After a failed write the store must still answer with the old, empty text; otherwise the
    // pane would take the draft as saved.
    EXPECT_EQ(harness.store->signaturePreference(kGmail).text, QString());
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(revert->isEnabled());
    // Only the blocking file is removed. The folder is not made again here, so the second save has
    // to create it.
    ASSERT_TRUE(QFile::remove(folder));
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(status->text(), QStringLiteral("Signature saved"));
}

TEST_F(SignaturePaneFixture, LogoIsProcessedGetsTheDefaultWidthAndItsLinkIsChecked)
{
    // The name has a space and a letter outside ASCII on purpose: both are followed into the
    // draft's file name and the message header below.
    pickLogo(writePng(file(QStringLiteral("Br\u00e4nd Logo.png")), QSize(1600, 400), true));
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Optimized "))) << message->text().toStdString();
    EXPECT_TRUE(message->text().endsWith(QStringLiteral(". Click Save Signature to keep it.")));
    EXPECT_EQ(pane->model().draft().logoWidth, 140);
    // The suffix goes before the extension, and the rest of the picked name is kept.
    EXPECT_EQ(pane->model().draft().logoFileName, QStringLiteral("Br\u00e4nd Logo-optimized.png"));
    EXPECT_EQ(child<QPushButton>(pane, QStringLiteral("chooseLogoButton"))->text(), QStringLiteral("Replace Logo"));
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("logoWidthValue"))->text(), QStringLiteral("140 px"));

    auto *link = child<QLineEdit>(pane, QStringLiteral("logoLinkField"));
    auto *invalid = child<QLabel>(pane, QStringLiteral("logoLinkInvalidNote"));
    QTest::keyClicks(link, QStringLiteral("https://"));
    EXPECT_TRUE(invalid->isVisible());
    EXPECT_FALSE(save->isEnabled());
    // The disabled button is not enough, as the shortcut is a second way to save. The store must
    // still have no logo afterwards.
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(harness.store->signaturePreference(kGmail).logoData);
    QTest::keyClicks(link, QStringLiteral("Brand.example/?a=1&b=2"));
    EXPECT_FALSE(invalid->isVisible());
    QTest::mouseClick(save, Qt::LeftButton);
    const SignaturePreference stored = harness.store->signaturePreference(kGmail);
    ASSERT_TRUE(stored.logoData);
    // The link is stored as typed, with its capital letter; the host is put in lower case only in
    // the composer's HTML.
    EXPECT_EQ(stored.logoLinkURL, QStringLiteral("https://Brand.example/?a=1&b=2"));

    // The composer links the logo with the address escaped for HTML.
    ComposerContext context;
    context.account = harness.store->accounts().first();
    context.signaturePreference = [this](const QString &key) { return harness.store->signaturePreference(key); };
    ComposerModel composer(ComposeMode::new_(), context);
    const std::optional<QString> html = composer.signatureLogoHTML();
    ASSERT_TRUE(html);
    // The ampersand between the two parameters must appear as &amp; inside the attribute.
    EXPECT_TRUE(html->contains(QStringLiteral("href=\"https://brand.example/?a=1&amp;b=2\""))) << html->toStdString();
    // The picked file's name reaches the message only as a quoted parameter value.
    OutgoingMessage outgoing;
    outgoing.to = QStringLiteral("you@example.com");
    outgoing.body = QStringLiteral("Hi");
    outgoing.bodyHTML = QStringLiteral("<p>Hi</p>") + *html;
    // The signature is switched on before its attachments are asked for, so that the logo is among
    // them.
    composer.setIncludeSignature(true);
    outgoing.attachments = composer.signatureLogoAttachments();
    ASSERT_EQ(outgoing.attachments.size(), 1);
    const QString mime = QString::fromUtf8(MIMEBuilder::mimeMessageData(kGmail, outgoing, MIMEBuilder::BccHeader::Omit));
    // The name appears as plain UTF-8 inside the quotes, which keep its space from ending the
    // value.
    EXPECT_TRUE(mime.contains(QStringLiteral("Content-Disposition: inline; filename=\"Br\u00e4nd Logo-optimized.png\"\r\n")))
        << mime.left(2000).toStdString();

    // Removing keeps the width; saving then drops the logo only.
    QTest::mouseClick(child<QPushButton>(pane, QStringLiteral("removeLogoButton")), Qt::LeftButton);
    // Removal changes only the draft; the stored logo goes with this save.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(harness.store->signaturePreference(kGmail).logoData);
    EXPECT_EQ(harness.store->signaturePreference(kGmail).logoWidth, 140);
}

TEST_F(SignaturePaneFixture, OversizedFifoAndUnreadableFilesAreRefusedAndTheDraftKept)
{
    // 50 MB is counted as 50 * 1024 * 1024 = 52,428,800 bytes, so this file is one byte over. It
    // is sparse and takes up hardly any disk space.
    pickLogo(writeSparseFile(file(QStringLiteral("huge.png")), 52'428'801));
    EXPECT_EQ(message->text(), QStringLiteral("Could not load that logo: Choose an image smaller than 50 MB."));
    EXPECT_FALSE(pane->model().draft().logoData);

    // Opening a FIFO for reading normally blocks until something writes to it, so the pane has to
    // refuse it without hanging. Only the start of the message is compared.
    pickLogo(makeFifo(file(QStringLiteral("pipe.png"))));
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Could not load that logo: "))) << message->text().toStdString();

    QFile junk(file(QStringLiteral("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    // Closed before the pick, so the bytes are on disk when the pane reads them. The name ends in
    // .png, so it is the content that has to be refused.
    junk.close();
    pickLogo(junk.fileName());
    EXPECT_EQ(message->text(), QStringLiteral("Could not load that logo: That file could not be read as an image."));
    // After three refusals the draft still equals the stored signature, so there is nothing to
    // save.
    EXPECT_FALSE(pane->model().hasChanges());
}

TEST(SignatureSettingsView, AStoredWidthOutsideTheSliderIsShownAndKeptUntilMoved)
{
    SettingsHarness harness(false, std::nullopt, accounts({sampleAccount(kGmail)}));
    SignaturePreference stored;
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    stored.logoData = png;
    stored.logoWidth = 500;
    // Stored before the pane is built, so the pane meets the odd width when it loads.
    ASSERT_TRUE(harness.store->setSignaturePreference(stored, kGmail));
    auto *pane = harness.show(new SignatureSettingsView(harness.context()));
    auto *slider = child<QSlider>(pane, QStringLiteral("logoWidthSlider"));
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("logoWidthValue"))->text(), QStringLiteral("500 px"));
    // The slider can only stand at its end while the label shows the real 500. Placing it there
    // must not write its own value into the draft, which the check for changes below would reveal.
    EXPECT_EQ(slider->value(), slider->maximum());
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("signatureLogoPreview"))->width(), 210);
    EXPECT_FALSE(pane->model().hasChanges());
    slider->setFocus();
    // The first real move hands the width over to the slider: one step left of its end gives 290,
    // and the stored 500 is no longer kept in the draft.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(pane->model().draft().logoWidth, 290);
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("logoWidthValue"))->text(), QStringLiteral("290 px"));
}
