// Tests of the attachment limits: the Gmail and the other limit at their edges, a choice
// added whole or not at all, the logo part counting, the message line, and file import.
#include "ComposerFixtures.h"

#include "common/TestWait.h"
#include "platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace pelmar;
using namespace pelmar::test;
using namespace Qt::StringLiterals;

namespace {

// Puts a composer model through its attachment limits, first with files built in memory and then
// with files read from disk on a worker. The first group hands MailAttachment values to
// addAttachments and reads back the list, the byte total and the error text. The import group
// writes real files to a temporary folder, starts importAttachments and waits for it to finish
// before looking at the same state. The limit in force follows the sending path, so several tests
// change the provider or the sender identity to move between the two limits.
MailAttachment fileOf(qint64 bytes, const QString &name = u"file.bin"_s)
{
    MailAttachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.fileName = name;
    attachment.mimeType = u"application/octet-stream"_s;
    attachment.data = QByteArray(bytes, 'x');
    return attachment;
}

// Both texts are compared whole, so a wording change in the model has to be repeated here. The two
// limits count differently: the tests below place Gmail's 25 MB at 25'000'000 bytes and the other
// 50 MB at 52'428'800, which is 50 × 1024 × 1024.
const QString gmailMessage =
    u"Gmail allows up to 25 MB of attachments in total, including signature images. Upload larger files to Google "
    u"Drive and paste a sharing link instead. Pelmar does not upload files to Drive automatically."_s;
const QString otherMessage = u"Attachments must total 50 MB or less. Your sending provider may have a lower limit."_s;

struct LimitCase
{
    const char *name;
    bool throughGmail;
    qint64 attached;
    // Size of the second choice. Together with `attached` it lands exactly on the limit or one
    // byte past it.
    qint64 chosen;
    bool accepted;
};

class ComposerAttachmentLimit : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(ComposerAttachmentLimit, EqualToTheLimitIsAllowed)
{
    const LimitCase &c = GetParam();
    ComposerFixture fixture;
    // The fixture's account sends through Gmail unless changed, and the provider is set before the
    // model is made.
    if (!c.throughGmail)
        fixture.context.account->provider = MailProvider::imap;
    const auto model = fixture.make(ComposeMode::new_());
    // The first file has to fit by itself; otherwise the second result would say nothing about the
    // sum.
    ASSERT_TRUE(model->addAttachments({fileOf(c.attached)}));
    EXPECT_EQ(model->addAttachments({fileOf(c.chosen)}), c.accepted);
    EXPECT_EQ(model->attachments().size(), c.accepted ? 2 : 1);
    EXPECT_EQ(model->attachmentError(),
              c.accepted ? std::nullopt : std::optional<QString>(c.throughGmail ? gmailMessage : otherMessage));
    // Holds for refused choices too: the refused file is not kept, so the total stays at
    // `attached`, which is below the limit.
    EXPECT_FALSE(model->isOverAttachmentLimit());
}

// 20'000'000 + 5'000'000 is exactly the Gmail limit and 50'000'000 + 2'428'800 exactly the other
// one; each gets a partner one byte larger that must be refused.
INSTANTIATE_TEST_SUITE_P(
    Edges, ComposerAttachmentLimit,
    ::testing::Values(LimitCase{"GmailExactly", true, 20'000'000, 5'000'000, true},
                      LimitCase{"GmailOneByteOver", true, 20'000'000, 5'000'001, false},
                      LimitCase{"OtherExactly", false, 50'000'000, 2'428'800, true},
                      LimitCase{"OtherOneByteOver", false, 50'000'000, 2'428'801, false}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return info.param.name; });

TEST(ComposerAttachments, AChoiceIsAddedWholeOrNotAtAll)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    // The first two files make 20'000'000 and would fit, but the third brings the sum to
    // 25'000'001, so all three are refused together.
    EXPECT_FALSE(model->addAttachments({fileOf(10'000'000), fileOf(10'000'000), fileOf(5'000'001)}));
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_EQ(model->attachmentMessageLine(), gmailMessage);

    // An import failure replaces the limit message and gets a fixed prefix before the reason; the
    // list is left alone.
    model->failAttachmentImport(u"The file doesn’t exist."_s);
    EXPECT_EQ(model->attachmentError(), u"Could not attach that file: The file doesn’t exist."_s);
    EXPECT_TRUE(model->attachments().isEmpty());

    // Both entries carry one id, because the same value is passed twice. That is what lets a
    // single removeAttachment call below empty the list.
    const MailAttachment same = fileOf(3);
    ASSERT_TRUE(model->addAttachments({same, same}));
    EXPECT_EQ(model->attachments().size(), 2) << "the same file twice is attached twice";
    EXPECT_EQ(model->attachmentError(), std::nullopt) << "a successful choice clears the error";

    model->failAttachmentImport(u"x"_s);
    model->removeAttachment(same.id);
    EXPECT_TRUE(model->attachments().isEmpty()) << "every attachment with the chip's id goes";
    EXPECT_EQ(model->attachmentError(), u"Could not attach that file: x"_s) << "removing keeps the message";
}

TEST(ComposerAttachments, LogoCountsWhileTheSignatureIsIncluded)
{
    ComposerFixture fixture;
    // The logo is part of the signature preference, yet its 300'000 bytes count towards the
    // message total, leaving 24'700'000 for files.
    fixture.signatures->byKey[u"acct-1"_s].logoData = QByteArray(300'000, 'L');
    const auto model = fixture.make(ComposeMode::new_());
    ASSERT_TRUE(model->includeSignature());
    EXPECT_EQ(model->attachmentBytes(), 300'000);
    EXPECT_FALSE(model->addAttachments({fileOf(24'700'001)}));
    EXPECT_TRUE(model->addAttachments({fileOf(24'700'000)}));
    // Logo and file now fill the limit exactly, so not even one more byte is admitted.
    EXPECT_FALSE(model->admitsAdditionalBytes(1));
    // Leaving the signature out frees the logo's 300'000 bytes, and exactly that many are admitted
    // again. A negative size is refused even though there is room.
    model->setIncludeSignature(false);
    EXPECT_EQ(model->attachmentBytes(), 24'700'000);
    EXPECT_TRUE(model->admitsAdditionalBytes(300'000));
    EXPECT_FALSE(model->admitsAdditionalBytes(-1));
}

TEST(ComposerAttachments, ChangingThePathCanPutTheMessageOverTheLimit)
{
    ComposerFixture fixture;
    const auto model = fixture.make(ComposeMode::new_());
    // This identity takes the message off the Gmail path, so 30'000'000 bytes fit under the larger
    // limit.
    model->setSenderIdentity(u"ann@x.example"_s);
    ASSERT_FALSE(model->usesGmail());
    ASSERT_TRUE(model->addAttachments({fileOf(30'000'000)}));
    EXPECT_EQ(model->attachmentMessageLine(), std::nullopt);

    // An empty identity returns to the Gmail path, where the same 30'000'000 bytes are too many.
    // The model reports this without dropping the file, and admits no further bytes, not even
    // zero, while it is over.
    model->setSenderIdentity(QString());
    EXPECT_TRUE(model->isOverAttachmentLimit());
    EXPECT_EQ(model->attachmentMessageLine(), gmailMessage) << "shown at once, with no file added";
    EXPECT_EQ(model->attachments().size(), 1) << "nothing is removed";
    EXPECT_FALSE(model->admitsAdditionalBytes(0));
}

// The extension is matched without regard to case. A name with no extension, an unknown one, or
// only a leading dot falls back to the generic binary type.
TEST(ComposerAttachments, MimeTypeFromTheExtension)
{
    const std::pair<QString, QString> cases[] = {
        {u"report.pdf"_s, u"application/pdf"_s},
        {u"Photo.JPG"_s, u"image/jpeg"_s},
        {u"notes.txt"_s, u"text/plain"_s},
        {u"README"_s, u"application/octet-stream"_s},
        {u"archive.unknownext42"_s, u"application/octet-stream"_s},
        {u".hidden"_s, u"application/octet-stream"_s},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(ComposerModel::mimeTypeForFileName(name), type) << name.toStdString();
}

} // namespace

// --- Importing files ---

namespace {

class ComposerImport : public ::testing::Test
{
protected:
    // The QFile closes when it leaves scope, so the data is on disk before the returned path
    // reaches the worker. Writing the same name twice overwrites the file and returns the same
    // path.
    QString write(const QString &name, const QByteArray &data)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    }

    // A file of `size` bytes that takes no disk space.
    QString sparse(const QString &name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // Declared first and so destroyed last: the folder is deleted only after the worker that reads
    // from it is gone.
    QTemporaryDir dir;
    SerialWorker worker{u"composer-import-test"_s};
    ComposerFixture fixture;
};

TEST_F(ComposerImport, AddsTheChosenFilesInOrderWithTheirTypes)
{
    const auto model = fixture.make(ComposeMode::new_());
    // Leaves an earlier error in place, so the last check shows that a successful import clears
    // it.
    model->failAttachmentImport(u"earlier"_s);
    // notes.txt is chosen twice by the same path. The import makes a separate attachment with its
    // own id for each choice, so the two can be removed one at a time.
    pelmar::test::waitFor(model->importAttachments(
        {write(u"notes.txt"_s, "hello"), write(u"README"_s, "raw"), write(u"notes.txt"_s, "hello")}, worker));
    ASSERT_EQ(model->attachments().size(), 3);
    EXPECT_EQ(model->attachments()[0].fileName, u"notes.txt"_s);
    EXPECT_EQ(model->attachments()[0].mimeType, u"text/plain"_s);
    EXPECT_EQ(model->attachments()[0].data, "hello");
    EXPECT_EQ(model->attachments()[0].contentID, std::nullopt);
    EXPECT_EQ(model->attachments()[1].mimeType, u"application/octet-stream"_s);
    EXPECT_NE(model->attachments()[0].id, model->attachments()[2].id);
    EXPECT_EQ(model->attachmentError(), std::nullopt);
}

TEST_F(ComposerImport, OneUnreadableFileAddsNoneOfTheChoice)
{
    const auto model = fixture.make(ComposeMode::new_());
    // The missing file stands between two readable ones, so neither a file read before the failure
    // nor one after it may be added. The error names the file that failed.
    pelmar::test::waitFor(model->importAttachments(
        {write(u"a.txt"_s, "a"), dir.filePath(u"missing.pdf"_s), write(u"c.txt"_s, "c")}, worker));
    EXPECT_TRUE(model->attachments().isEmpty());
    ASSERT_TRUE(model->attachmentError().has_value());
    EXPECT_TRUE(model->attachmentError()->startsWith(u"Could not attach that file: "_s));
    EXPECT_TRUE(model->attachmentError()->contains(u"missing.pdf"_s));

    pelmar::test::waitFor(model->importAttachments({dir.path()}, worker));
    EXPECT_TRUE(model->attachments().isEmpty()) << "a folder is not a file";
}

TEST_F(ComposerImport, AChoiceOverTheLimitIsRefusedByItsSize)
{
    const auto model = fixture.make(ComposeMode::new_());
    pelmar::test::waitFor(
        model->importAttachments({sparse(u"big.bin"_s, 20'000'000), sparse(u"more.bin"_s, 5'000'001)}, worker));
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_EQ(model->attachmentError(), gmailMessage);

    // One byte less in the second file makes the sum exactly 25'000'000, and the same choice goes
    // through.
    pelmar::test::waitFor(
        model->importAttachments({sparse(u"big.bin"_s, 20'000'000), sparse(u"more.bin"_s, 5'000'000)}, worker));
    EXPECT_EQ(model->attachmentBytes(), 25'000'000);
}

TEST_F(ComposerImport, AFileThatNeverEndsIsNotReadPastTheLimit)
{
    // A device such as /dev/zero reports no useful size, so a check of sizes beforehand cannot
    // stop it; the read itself has to be bounded. Without that bound the wait below would not end.
    if (!QFileInfo::exists(u"/dev/zero"_s))
        GTEST_SKIP() << "no /dev/zero";
    const auto model = fixture.make(ComposeMode::new_());
    pelmar::test::waitFor(model->importAttachments({u"/dev/zero"_s}, worker));
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_EQ(model->attachmentError(), gmailMessage);
}

TEST_F(ComposerImport, TheLimitIsCheckedAgainAfterReading)
{
    const auto model = fixture.make(ComposeMode::new_());
    model->setSenderIdentity(u"ann@x.example"_s);
    // The import starts while the larger limit applies, so 30'000'000 bytes pass the first check.
    // Clearing the identity before the wait means the result must be judged against 25'000'000
    // when it is added.
    auto import = model->importAttachments({sparse(u"big.bin"_s, 30'000'000)}, worker);
    // The path switches to Gmail while the file is read.
    model->setSenderIdentity(QString());
    pelmar::test::waitFor(std::move(import));
    EXPECT_TRUE(model->attachments().isEmpty());
    EXPECT_EQ(model->attachmentError(), gmailMessage);
}

TEST_F(ComposerImport, AClosedComposerIgnoresTheResult)
{
    auto model = fixture.make(ComposeMode::new_());
    auto import = model->importAttachments({write(u"a.txt"_s, "a")}, worker);
    // The model is destroyed with its import still outstanding. There is nothing left to inspect:
    // the test passes if the wait ends without the result touching the destroyed model.
    model.reset();
    pelmar::test::waitFor(std::move(import));
}

} // namespace
