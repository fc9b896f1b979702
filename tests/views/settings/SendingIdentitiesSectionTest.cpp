// The sending-identities section of the Sending pane over a real store and its secret
// store: the key-file rules, saving an address (and a refused keyring write), key files that
// are too large or no file at all, the inbox choices, and the sidebar listing a saved address.
#include "PaneTestSupport.h"
#include "SettingsTestSupport.h"

#include "platform/InMemorySecretStore.h"
#include "views/settings/SendingIdentitiesSection.h"
#include "views/settings/SendingSettingsView.h"
#include "views/window/SidebarModel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

using namespace pelmar;
using namespace pelmar::test;

namespace {

// Follows a sending address from the form to the keyring, the saved list and the sidebar. The
// key-file parser is tested first on plain bytes, without a pane. The other tests share a fixture
// that stores four accounts, builds the Sending pane and finds the section's widgets, then saves
// or imports through pressSave and importFile. Both helpers empty the status label and wait for
// new text in it, since that text tells that the section's work has ended. The keyring and the
// settings may be checked only after that.
const QString kGmail = QStringLiteral("me@gmail.com");

TEST(SendingIdentityKeyFile, ParsingRules)
{
    struct Case {
        QByteArray bytes;
        // nullopt means the file holds no key. That differs from an empty key, which is what a
        // line with nothing after the equals sign gives.
        std::optional<QString> key;
    };
    // The first line that begins with the exact upper-case name wins; trailing blanks and carriage
    // returns go first, then the quotes, while a leading tab stays. Without such a line the whole
    // text is the key if it begins with re_, inner line breaks included, so "re_line one\nline
    // two" comes back as it is. Bytes that aren't valid UTF-8 refuse the file.
    const Case cases[] = {
        {"RESEND_API_KEY=\"re_abc123\"\n", QStringLiteral("re_abc123")},
        {"# env\nRESEND_API_KEY='re_first' \r\nRESEND_API_KEY=re_second\n", QStringLiteral("re_first")},
        {" RESEND_API_KEY=re_indented\n", std::nullopt},
        {"re_bare\n", QStringLiteral("re_bare")},
        {"bare-without-prefix\n", std::nullopt},
        {"re_line one\nline two\n", QStringLiteral("re_line one\nline two")},
        {"RESEND_API_KEY=\n", QStringLiteral("")},
        {"RESEND_API_KEY=\tre_tab\n", QStringLiteral("\tre_tab")},
        {"resend_api_key=re_lower\n", std::nullopt},
        {QByteArray("RESEND_API_KEY=re_\xff\xfe\n"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SendingIdentityKeyFile::parse(c.bytes), c.key) << c.bytes.toStdString();
}

class SendingIdentitiesFixture : public ::testing::Test
{
protected:
    // The accounts go in through the harness's constructor, ahead of the body, because the pane
    // built there fills its inbox list from them.
    SendingIdentitiesFixture()
        : harness(false, std::nullopt, [](StoreHarness &files, MailStoreServices &) {
            // Differs from an ordinary sample account by its flag, so it shows that a demo inbox
            // is left out whatever its provider.
            MailAccount demo = sampleAccount(QStringLiteral("demo"));
            demo.isDemo = true;
            files.storeAccounts({sampleAccount(kGmail), sampleAccount(QStringLiteral("imap:w@x.example"), MailProvider::imap),
                                 sampleAccount(QStringLiteral("ms:o@y.example"), MailProvider::microsoft365), demo});
        })
    {
        pane = harness.show(new SendingSettingsView(harness.context()));
        // The widgets below are searched for inside the section, so a widget of the same name
        // elsewhere in the pane can't be picked up.
        section = child<SendingIdentitiesSection>(pane, QStringLiteral("sendingIdentitiesSection"));
        email = child<QLineEdit>(section, QStringLiteral("sendingAddressField"));
        inbox = child<QComboBox>(section, QStringLiteral("receivingInboxPicker"));
        key = child<QLineEdit>(section, QStringLiteral("resendKeyField"));
        save = child<QPushButton>(section, QStringLiteral("saveSendingAddressButton"));
        status = child<QLabel>(section, QStringLiteral("sendingIdentityStatus"));
    }

    void pressSave()
    {
        // In a helper, a failed ASSERT leaves only the helper: the calling test records the
        // failure and runs on.
        ASSERT_TRUE(save->isEnabled());
        const QString before = status->text();
        // Two saves in a row can end with the same message, so the old text has to go or the wait
        // below would end at once.
        status->clear();
        QTest::mouseClick(save, Qt::LeftButton);
        // waitForLabel looks at the text before it waits for a signal, so a result that arrived
        // during the press isn't missed.
        ASSERT_TRUE(waitForLabel(section, status, [](const QString &t) { return !t.isEmpty(); }));
        (void)before;
    }

    void importFile(const QString &path)
    {
        QTest::mouseClick(child<QPushButton>(section, QStringLiteral("importResendKeyButton")), Qt::LeftButton);
        // Emptied once the dialog is open but before it is answered, as the result may come as
        // soon as the file is confirmed.
        status->clear();
        answerFileDialog(section->keyDialog(), path);
        ASSERT_TRUE(waitForLabel(section, status, [](const QString &t) { return !t.isEmpty(); }));
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = harness.files.dir.filePath(name);
        // Closed, and so flushed, by its destructor on return: the bytes are on disk before the
        // caller uses the path.
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }

    SettingsHarness harness;
    SendingSettingsView *pane = nullptr;
    SendingIdentitiesSection *section = nullptr;
    QLineEdit *email = nullptr;
    QComboBox *inbox = nullptr;
    QLineEdit *key = nullptr;
    QPushButton *save = nullptr;
    QLabel *status = nullptr;
};

} // namespace

TEST_F(SendingIdentitiesFixture, OnlyGoogleInboxesAreOfferedAndEveryFieldIsNeeded)
{
    QStringList entries;
    for (int i = 0; i < inbox->count(); ++i)
        entries.append(inbox->itemText(i));
    // Entry 0 is the prompt and no inbox, so index 1 means the Google account in all the tests
    // below.
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Choose inbox"), kGmail}));
    QTest::keyClicks(email, QStringLiteral("shop@brand.example"));
    // Spaces count as typed and let the button turn on once an inbox is chosen; the save itself
    // then refuses them.
    QTest::keyClicks(key, QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    inbox->setCurrentIndex(1);
    EXPECT_TRUE(save->isEnabled());
    pressSave();
    EXPECT_EQ(status->text(), QStringLiteral("Enter a valid sender address and Resend API key."));
    EXPECT_EQ(key->text(), QStringLiteral("   "));
}

TEST_F(SendingIdentitiesFixture, SavingListsTheAddressOnceAndTheSidebarShowsIt)
{
    // Made before the save, so the new address has to reach a sidebar that already exists.
    SidebarModel sidebar(*harness.store);
    auto identityRows = [&] {
        QStringList found;
        for (const SidebarRow &row : sidebar.rows()) {
            if (row.kind == SidebarRow::Kind::identity)
                found.append(row.identity.email);
        }
        return found;
    };
    EXPECT_TRUE(identityRows().isEmpty());
    QTest::keyClicks(email, QStringLiteral("  Shop@Brand.Example "));
    inbox->setCurrentIndex(1);
    QTest::keyClicks(key, QStringLiteral(" re_live_1 "));
    pressSave();
    EXPECT_EQ(status->text(), QStringLiteral("Saved. Choose this address in the composer’s From menu."));
    // Success empties the key field but leaves the address as typed, so a second save needs only a
    // new key.
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(email->text(), QStringLiteral("  Shop@Brand.Example "));
    // The keyring entry is filed under the trimmed, lower-case address, and the key is trimmed
    // too. Without this one spelling, saving again could create a second entry.
    EXPECT_EQ(harness.files.secrets.item(QStringLiteral("com.quillmere.pelmar.resend"), QStringLiteral("shop@brand.example")),
              QByteArray("re_live_1"));
    EXPECT_EQ(identityRows(), QStringList{QStringLiteral("shop@brand.example")});

    // Saved again: replaced in place in the keyring, listed once.
    QTest::keyClicks(key, QStringLiteral("re_live_2"));
    pressSave();
    EXPECT_EQ(SendingIdentity::all(harness.defaults()).size(), 1);
    EXPECT_EQ(harness.files.secrets.item(QStringLiteral("com.quillmere.pelmar.resend"), QStringLiteral("shop@brand.example")),
              QByteArray("re_live_2"));
    // Counts what is drawn, not only what is saved: the second save must replace the row and not
    // add another.
    QStringList rows;
    for (QLabel *row : section->findChildren<QLabel *>(QStringLiteral("sendingIdentityRow")))
        rows.append(row->text());
    EXPECT_EQ(rows, QStringList{QStringLiteral("Replies arrive in ") + kGmail});
}

TEST_F(SendingIdentitiesFixture, ARefusedKeyringWriteShowsWhyAndListsNothing)
{
    // Makes the secret store refuse; the same code must come back in the message.
    harness.files.secrets.failAll(-25308);
    QTest::keyClicks(email, QStringLiteral("shop@brand.example"));
    inbox->setCurrentIndex(1);
    QTest::keyClicks(key, QStringLiteral("re_live_1"));
    pressSave();
    EXPECT_EQ(status->text(), QStringLiteral("Keychain error (-25308)."));
    EXPECT_EQ(key->text(), QStringLiteral("re_live_1"));
    // No address may be listed without its key in the keyring, so a refused write has to leave the
    // saved list empty.
    EXPECT_TRUE(SendingIdentity::all(harness.defaults()).isEmpty());
    // The three fields keep their contents, so the save can be tried again without typing.
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(SendingIdentitiesFixture, KeyFilesAreReadWhenSmallRegularFilesOnly)
{
    importFile(file(QStringLiteral("resend.env"), "APP=1\nRESEND_API_KEY=\"re_from_file\"\n"));
    EXPECT_EQ(status->text(), QStringLiteral("Key loaded locally. Choose Save sending address to store it in Keychain."));
    EXPECT_EQ(key->text(), QStringLiteral("re_from_file"));

    const QString failed = QStringLiteral("Could not import a Resend key from that file.");
    // The key line is 22 bytes and the padding 65,536, which makes 65,558 in all. The key stands
    // at the very start, so reading just the first part would find it; the file must be refused
    // for its size instead.
    importFile(file(QStringLiteral("big.env"), QByteArray("RESEND_API_KEY=re_big\n") + QByteArray(64 * 1024, '#')));
    EXPECT_EQ(status->text(), failed);
    // Opening a pipe that has no writer would normally block, so this must be refused by its kind
    // before any read.
    importFile(makeFifo(harness.files.dir.filePath(QStringLiteral("pipe.env"))));
    EXPECT_EQ(status->text(), failed);
    importFile(file(QStringLiteral("other.txt"), "nothing here\n"));
    EXPECT_EQ(status->text(), failed);
    // Three failed imports in a row must leave the key from the first file in place.
    EXPECT_EQ(key->text(), QStringLiteral("re_from_file"));

    // Nothing after the equals sign empties the key field.
    importFile(file(QStringLiteral("empty.env"), "RESEND_API_KEY=\n"));
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_FALSE(save->isEnabled());
}

TEST_F(SendingIdentitiesFixture, AKeyFileIsReadToItsEndWhateverSizeItStates)
{
    // A file of the process file system states a size of 0: the environment of a program
    // that carries the key on a line of its own.
    QProcess holder;
    QProcessEnvironment environment;
    // The kernel separates environment entries with NUL bytes, not line breaks. The break before
    // the name puts it at the start of a line, and the one after the value keeps the closing NUL
    // out of the key.
    environment.insert(QStringLiteral("NOTE"), QStringLiteral("kept here\nRESEND_API_KEY=re_from_proc\n"));
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    const QString target = QStringLiteral("/proc/%1/environ").arg(holder.processId());
    // Checks the premise: if the stated size weren't 0, the test would prove nothing about reading
    // past it.
    ASSERT_EQ(QFileInfo(target).size(), 0);
    // Picked through a link in the test's own folder: a file dialog remembers the last
    // folder it showed, and a later one listing the process file system would read
    // /proc/kmsg, which blocks.
    const QString path = harness.files.dir.filePath(QStringLiteral("environment.env"));
    ASSERT_TRUE(QFile::link(target, path));

    importFile(path);
    EXPECT_EQ(status->text(), QStringLiteral("Key loaded locally. Choose Save sending address to store it in Keychain."));
    EXPECT_EQ(key->text(), QStringLiteral("re_from_proc"));
    // The process has to live until the import is done, as its environ file goes with it. It is
    // ended here so as not to sleep on after the test.
    holder.kill();
    holder.waitForFinished();
}
