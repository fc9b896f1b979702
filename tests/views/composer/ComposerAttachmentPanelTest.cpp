// Tests of the attachment panel on real widgets offscreen: chips and their remove buttons,
// the message line, and files chosen in the file panel.
#include "views/composer/ComposerAttachmentPanel.h"

#include "ComposerFixtures.h"
#include "platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Every call makes a new id, so two files of equal name and size are still different attachments.
// The data really has the given length, which the size limit test depends on.
MailAttachment fileOf(qint64 bytes, const QString &name)
{
    MailAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.fileName = name;
    attachment.data = QByteArray(bytes, 'x');
    return attachment;
}

class AttachmentPanel : public ::testing::Test
{
protected:
    // The panel refers to the model and the worker, so the model is made first. It is shown
    // because the tests ask whether the message line is visible, which is false for any child of a
    // hidden window.
    void SetUp() override
    {
        model = fixture.make(ComposeMode::new_());
        panel = std::make_unique<ComposerAttachmentPanel>(*model, worker);
        panel->resize(600, 120);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    QStringList chipNames() const
    {
        QStringList names;
        for (const QLabel *label : panel->findChildren<QLabel *>(u"composer.attachmentName"_s))
            names.append(label->text());
        return names;
    }

    QLabel *message() const { return panel->findChild<QLabel *>(u"composer.attachmentMessage"_s); }

    // The panel is declared last and therefore destroyed first, before the model and the worker it
    // refers to.
    ComposerFixture fixture;
    SerialWorker worker{u"attachment-panel-test"_s};
    std::unique_ptr<ComposerModel> model;
    std::unique_ptr<ComposerAttachmentPanel> panel;
};

TEST_F(AttachmentPanel, ChipPerFileAndItsButtonRemovesIt)
{
    EXPECT_FALSE(model->showsAttachmentPanel());
    const MailAttachment a = fileOf(1, u"a.txt"_s);
    const MailAttachment b = fileOf(1, u"<b>bold</b>.txt"_s);
    // The same attachment is added twice, with one id. That gives three chips, but pressing the
    // first remove button takes out both copies: a, b, a becomes b.
    ASSERT_TRUE(model->addAttachments({a, b, a}));
    EXPECT_TRUE(model->showsAttachmentPanel());
    EXPECT_EQ(chipNames(), (QStringList{u"a.txt"_s, u"<b>bold</b>.txt"_s, u"a.txt"_s}));
    // File names are foreign text. With automatic format detection a label would show this one in
    // bold and swallow the tags.
    EXPECT_EQ(panel->findChild<QLabel *>(u"composer.attachmentName"_s)->textFormat(), Qt::PlainText);
    EXPECT_FALSE(message()->isVisible());

    QTest::mouseClick(panel->findChildren<QToolButton *>(u"composer.attachmentRemove"_s).first(), Qt::LeftButton);
    EXPECT_EQ(model->attachments(), QList<MailAttachment>{b});
    EXPECT_EQ(chipNames(), QStringList{u"<b>bold</b>.txt"_s});
}

TEST_F(AttachmentPanel, MessageLinePrefersTheLimitOverTheImportError)
{
    model->failAttachmentImport(u"gone"_s);
    EXPECT_TRUE(message()->isVisible());
    EXPECT_EQ(message()->text(), u"Could not attach that file: gone"_s);

    model->setSenderIdentity(u"ann@x.example"_s);
    // 30,000,000 bytes are above 25 MB whether a megabyte is counted as 1,000,000 or 1,048,576
    // bytes. No message appears while another sender identity is chosen; clearing the identity
    // brings up the Gmail limit for the very same file.
    ASSERT_TRUE(model->addAttachments({fileOf(30'000'000, u"big.bin"_s)}));
    EXPECT_FALSE(message()->isVisible());
    model->setSenderIdentity(QString());
    EXPECT_TRUE(message()->isVisible());
    EXPECT_TRUE(message()->text().startsWith(u"Gmail allows up to 25 MB"_s));
}

TEST_F(AttachmentPanel, FilesChosenInThePanelAreImported)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"report.pdf"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    file.close();

    panel->chooseAttachments();
    QFileDialog *filePanel = panel->filePanel();
    ASSERT_NE(filePanel, nullptr);
    EXPECT_EQ(filePanel->windowTitle(), u"Attach Files"_s);
    EXPECT_EQ(filePanel->labelText(QFileDialog::Accept), u"Attach"_s);
    // The panel must not block: chooseAttachments() returns at once, and the test goes on to
    // operate the open dialog.
    EXPECT_FALSE(filePanel->isModal());
    filePanel->setDirectory(dir.path());
    filePanel->selectFile(path);
    QSignalSpy changes(model.get(), &ComposerModel::changed);
    // QFileDialog declares accept() protected, while QDialog has it public; the cast makes the
    // call possible, and virtual dispatch still runs the file dialog's version. The spy is already
    // listening, since the import reports back later.
    static_cast<QDialog *>(filePanel)->accept(); // the Attach button
    ASSERT_TRUE(changes.wait(20000));
    ASSERT_EQ(model->attachments().size(), 1);
    EXPECT_EQ(model->attachments()[0].fileName, u"report.pdf"_s);
    EXPECT_EQ(model->attachments()[0].mimeType, u"application/pdf"_s);
    EXPECT_EQ(chipNames(), QStringList{u"report.pdf"_s});
}

} // namespace

namespace {

TEST_F(AttachmentPanel, CancellingThePanelChangesNothing)
{
    // An error is already showing, so the test can tell that cancelling neither clears nor
    // replaces it. The spy starts after this call and counts only what the cancel causes.
    model->failAttachmentImport(u"earlier"_s);
    panel->chooseAttachments();
    ASSERT_NE(panel->filePanel(), nullptr);
    QSignalSpy changes(model.get(), &ComposerModel::changed);
    static_cast<QDialog *>(panel->filePanel())->reject();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model->attachmentError(), u"Could not attach that file: earlier"_s);
}

} // namespace
