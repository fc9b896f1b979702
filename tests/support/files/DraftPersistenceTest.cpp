// Tests of the draft and pending-send files: places, folder and file modes, whole-file
// replacement, the JSON form, and bad files set aside instead of overwritten.
#include "support/files/DraftPersistence.h"
#include "support/files/PendingSendPersistence.h"
#include "support/files/PersistenceFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelmar;
using namespace Qt::StringLiterals;

namespace {

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type bits and keeps the permission bits, so results compare directly with values such
// as 0600. If lstat fails, the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// A file that cannot be opened marks the test as failed but does not end it; the caller then gets
// empty bytes.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Replaces whatever the file held. The assertion ends only this helper, not the test calling it,
// and the bytes reach the disk when the QFile closes on return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Makes a draft with a new id on each call, leaving cc and senderIdentity unset because the JSON
// test checks that they are absent from the file. The fractions .25 and .5 are exact in binary
// floating point, so the dates can be compared for equality after a round trip.
MailDraft draft(const QString &subject)
{
    MailDraft d;
    d.id = QUuid::createUuid();
    d.accountID = u"me@example.com"_s;
    d.kind = MailDraftKind::reply;
    d.to = u"you@example.com"_s;
    d.subject = subject;
    d.bodyRTF = "{\\rtf1 hi}";
    d.bodyPreview = u"hi"_s;
    d.includeSignature = true;
    d.attachments = {MailAttachment{QUuid::createUuid(), u"a.txt"_s, u"text/plain"_s, "bytes", std::nullopt}};
    d.createdAt = Date::fromSecondsSinceReferenceDate(700000000.25);
    d.updatedAt = Date::fromSecondsSinceReferenceDate(700000100.5);
    return d;
}

// Makes an entry with new ids on each call, due ten seconds after its creation: 700000010 against
// 700000000.
PendingSend pendingSend(const QString &subject)
{
    PendingSend p;
    p.id = QUuid::createUuid();
    p.accountID = u"me@example.com"_s;
    p.message.to = u"you@example.com"_s;
    p.message.subject = subject;
    p.message.body = u"body"_s;
    p.message.deliveryID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    p.sendAt = Date::fromSecondsSinceReferenceDate(700000010);
    p.createdAt = Date::fromSecondsSinceReferenceDate(700000000);
    return p;
}

// Gives each test its own temporary root, removed with the fixture. Neither the data nor the tmp
// folder exists at the start, so a test that plants files must first create the folders itself.
class DraftPersistenceFiles : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString data() const { return m_root.filePath(u"data"_s); }
    QString temporary() const { return m_root.filePath(u"tmp"_s); }
    // Builds a new AppFolder on each call, so a test can change the disk first and then see how
    // the folder is judged.
    AppFolder folder() const { return AppFolder(data(), temporary()); }
    QString pelmar() const { return data() + u"/Pelmar"_s; }

    QTemporaryDir m_root;
};

TEST_F(DraftPersistenceFiles, PlacesAndModes)
{
    const DraftPersistence drafts(folder());
    const PendingSendPersistence sends(folder());
    EXPECT_EQ(drafts.fileURL, QUrl::fromLocalFile(pelmar() + u"/Drafts.json"_s));
    EXPECT_EQ(sends.fileURL, QUrl::fromLocalFile(pelmar() + u"/PendingSends.json"_s));
    EXPECT_FALSE(QFileInfo::exists(pelmar())) << "locating creates nothing";

    drafts.save({draft(u"one"_s)});
    EXPECT_EQ(modeOf(pelmar()), 0700u);
    EXPECT_EQ(modeOf(drafts.fileURL.toLocalFile()), 0600u);
    sends.save({pendingSend(u"s"_s)});
    EXPECT_EQ(modeOf(sends.fileURL.toLocalFile()), 0600u);
}

TEST_F(DraftPersistenceFiles, ExistingModes)
{
    ASSERT_TRUE(QDir().mkpath(pelmar()));
    ::chmod(QFile::encodeName(pelmar()).constData(), 0755);
    const DraftPersistence drafts(folder());
    writeFile(drafts.fileURL.toLocalFile(), "[]");
    ::chmod(QFile::encodeName(drafts.fileURL.toLocalFile()).constData(), 0644);

    // With a mask of 0 the mode asked for at creation is the mode the file gets, so the 0600
    // checked below cannot be owed to the mask. The mask belongs to the whole process and is put
    // back right after the save.
    const mode_t oldMask = ::umask(0);
    drafts.save({draft(u"one"_s)});
    ::umask(oldMask);
    EXPECT_EQ(modeOf(pelmar()), 0755u) << "an existing folder keeps its mode";
    EXPECT_EQ(modeOf(drafts.fileURL.toLocalFile()), 0600u);
    // Hidden is needed here because the temporaries of a save start with a dot and would otherwise
    // not be listed.
    EXPECT_EQ(QDir(pelmar()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"Drafts.json"_s})
        << "no temporary file is left behind";
}

TEST_F(DraftPersistenceFiles, SavesReplaceWholeFile)
{
    const DraftPersistence drafts(folder());
    const QList<MailDraft> first{draft(u"a"_s), draft(u"b"_s)};
    const QList<MailDraft> second{draft(u"c"_s)};
    drafts.save(first);
    drafts.save(second);
    EXPECT_EQ(drafts.load(), second);
    drafts.save({});
    // Saving an empty list writes an empty array; it does not delete the file.
    EXPECT_EQ(contentsOf(drafts.fileURL.toLocalFile()), "[]");
    EXPECT_EQ(drafts.load(), QList<MailDraft>{});

    const PendingSendPersistence sends(folder());
    const QList<PendingSend> queued{pendingSend(u"x"_s), pendingSend(u"y"_s)};
    sends.save(queued);
    EXPECT_EQ(sends.load(), queued);
}

TEST_F(DraftPersistenceFiles, JSONFormSortedKeysNoEmptyOptionals)
{
    const DraftPersistence drafts(folder());
    drafts.save({draft(u"subject"_s)});
    const QByteArray bytes = contentsOf(drafts.fileURL.toLocalFile());
    EXPECT_TRUE(bytes.startsWith("[{")) << "a bare array, no wrapper";
    EXPECT_FALSE(bytes.contains('\n')) << "no pretty printing";
    EXPECT_FALSE(bytes.contains("\"cc\"")) << "absent optionals are left out";
    EXPECT_FALSE(bytes.contains("\"senderIdentity\""));

    // Keys of every object in sorted order, as written.
    const QString text = QString::fromUtf8(bytes);
    QStringList keysOfDraft;
    QRegularExpression key(u"\"([A-Za-z]+)\":"_s);
    const qsizetype attachmentsAt = text.indexOf(u"\"attachments\":[{"_s);
    ASSERT_GE(attachmentsAt, 0);
    // The draft has one attachment, without nested objects, so the first "}]" after the start
    // closes the attachments array. The "}]" that ends the whole file comes later.
    const qsizetype attachmentsEnd = text.indexOf(u"}]"_s, attachmentsAt);
    QStringList attachmentKeys;
    // Sorts each key by its position into one of two lists, keeping the written order. The key
    // "attachments" starts exactly at attachmentsAt, and the strict comparison leaves it with the
    // draft's own keys.
    for (auto it = key.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        (m.capturedStart() > attachmentsAt && m.capturedStart() < attachmentsEnd ? attachmentKeys : keysOfDraft)
            .append(m.captured(1));
    }
    QStringList sorted = keysOfDraft;
    sorted.sort();
    EXPECT_EQ(keysOfDraft, sorted);
    sorted = attachmentKeys;
    sorted.sort();
    EXPECT_EQ(attachmentKeys, sorted);
    // The attachment's fifth value is nullopt, so just four keys are written.
    EXPECT_EQ(attachmentKeys, (QStringList{u"data"_s, u"fileName"_s, u"id"_s, u"mimeType"_s}));
}

TEST_F(DraftPersistenceFiles, FallsBackToPrivateTemporaryFolder)
{
    // A data location under a plain file cannot be created.
    writeFile(m_root.filePath(u"blocked"_s), "x");
    const AppFolder unusable(m_root.filePath(u"blocked/data"_s), temporary());
    const DraftPersistence drafts(unusable);
    const PendingSendPersistence sends(unusable);
    // Both files move to the temporary location together, and the fallback already shows in
    // fileURL before anything is saved.
    EXPECT_EQ(drafts.fileURL.toLocalFile(), temporary() + u"/Pelmar/Drafts.json"_s);
    EXPECT_EQ(sends.fileURL.toLocalFile(), temporary() + u"/Pelmar/PendingSends.json"_s);
    drafts.save({draft(u"t"_s)});
    EXPECT_EQ(drafts.load().size(), 1);
}

// A missing file is a normal first start and gives an empty list, unlike an existing file of zero
// bytes, which the next test treats as bad.
TEST_F(DraftPersistenceFiles, MissingFileIsEmpty)
{
    EXPECT_EQ(DraftPersistence(folder()).load(), QList<MailDraft>{});
    EXPECT_EQ(PendingSendPersistence(folder()).load(), QList<PendingSend>{});
}

TEST_F(DraftPersistenceFiles, BadFileIsSetAsideNotOverwritten)
{
    const DraftPersistence drafts(folder());
    const QString path = drafts.fileURL.toLocalFile();
    // Four ways to be bad: no JSON at all, JSON that is not an array, an array whose element lacks
    // required keys, and an empty file.
    const QList<QByteArray> badContents{"not json", "{\"an\":\"object\"}", "[{\"id\":\"no other keys\"}]", ""};
    for (const QByteArray &bad : badContents) {
        ASSERT_TRUE(QDir().mkpath(pelmar()));
        writeFile(path, bad);
        QString setAside;
        try {
            drafts.load();
            // FAIL returns from the test and throws nothing, so the handler below sees only errors
            // raised by load.
            FAIL() << "read as a list: " << bad.toStdString();
        } catch (const PersistenceFileError &error) {
            EXPECT_EQ(error.kind(), PersistenceFileError::Kind::setAside);
            setAside = error.setAsidePath();
            EXPECT_TRUE(error.message().contains(QFileInfo(setAside).fileName())) << error.message().toStdString();
        }
        EXPECT_TRUE(QFileInfo(setAside).fileName().startsWith(u"Drafts.json.unreadable-"_s));
        // The load itself moves the bad file away, which leaves the path free for the save that
        // follows.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(contentsOf(setAside), bad) << "nothing of the bad file is lost";

        drafts.save({draft(u"fresh"_s)});
        EXPECT_EQ(drafts.load().size(), 1);
        EXPECT_EQ(contentsOf(setAside), bad) << "the set-aside file survives the next save";
        // Removes only the fresh file. The set-aside copies stay, because they are counted after
        // the loop.
        QFile::remove(path);
    }
    // Every bad file has its own name, even within one second.
    EXPECT_EQ(QDir(pelmar()).entryList({u"Drafts.json.unreadable-*"_s}).size(), badContents.size());
}

// The app's folder is here a symbolic link to another folder. The save must throw and must not
// write through the link.
TEST_F(DraftPersistenceFiles, ForeignFolderIsRefused)
{
    ASSERT_TRUE(QDir().mkpath(m_root.filePath(u"elsewhere"_s)));
    ASSERT_TRUE(QDir().mkpath(data()));
    ASSERT_TRUE(QFile::link(m_root.filePath(u"elsewhere"_s), pelmar()));
    EXPECT_THROW(DraftPersistence(folder()).save({draft(u"x"_s)}), AppFolderError);
    EXPECT_TRUE(QDir(m_root.filePath(u"elsewhere"_s)).isEmpty());
}

TEST_F(DraftPersistenceFiles, UnmovableBadFileIsNeverWrittenOver)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "as root the folder's mode does not stop the move";
    ASSERT_TRUE(QDir().mkpath(pelmar()));
    const PersistenceFile file(pelmar() + u"/Unmovable.json"_s);
    // The mode 0500 set next allows the folder to be listed and entered but not changed, so the
    // file can be read but not renamed.
    writeFile(file.path(), "garbage");
    ::chmod(QFile::encodeName(pelmar()).constData(), 0500);
    try {
        file.loadList<MailDraft>();
        FAIL() << "read as a list";
    } catch (const PersistenceFileError &error) {
        // The kind is unreadable and not setAside, because the bad file is still at its path.
        EXPECT_EQ(error.kind(), PersistenceFileError::Kind::unreadable);
    }
    ::chmod(QFile::encodeName(pelmar()).constData(), 0700);
    // The folder is writable again at this point, yet the save is still refused: the content that
    // could not be read or moved would be lost.
    EXPECT_THROW(file.saveList(QList<MailDraft>{}), PersistenceFileError);
    EXPECT_EQ(contentsOf(file.path()), "garbage");

    // Moved away by hand: the next save starts a new file.
    ASSERT_TRUE(QFile::rename(file.path(), file.path() + u".mine"_s));
    EXPECT_NO_THROW(file.saveList(QList<MailDraft>{draft(u"kept"_s)}));
    EXPECT_EQ(file.loadList<MailDraft>().size(), 1);
    EXPECT_EQ(contentsOf(file.path() + u".mine"_s), "garbage");

    // Repaired by hand: once it has been read, saves go through again.
    writeFile(file.path(), "garbage");
    ::chmod(QFile::encodeName(pelmar()).constData(), 0500);
    EXPECT_THROW(file.loadList<MailDraft>(), PersistenceFileError);
    ::chmod(QFile::encodeName(pelmar()).constData(), 0700);
    // Restoring the folder's mode does not lift the refusal. It takes the successful load below,
    // after the content has been repaired.
    EXPECT_THROW(file.saveList(QList<MailDraft>{}), PersistenceFileError);
    writeFile(file.path(), "[]");
    EXPECT_EQ(file.loadList<MailDraft>(), QList<MailDraft>{});
    EXPECT_NO_THROW(file.saveList(QList<MailDraft>{draft(u"again"_s)}));
    EXPECT_EQ(file.loadList<MailDraft>().size(), 1);
}


// Plants something other than a plain file of this user at the path, then expects load to set it
// aside under a new name and the next save to work as usual.
TEST_F(DraftPersistenceFiles, OnlyARegularFileOfThisUserIsRead)
{
    const DraftPersistence drafts(folder());
    const QString path = drafts.fileURL.toLocalFile();
    const QString target = m_root.filePath(u"target.json"_s);
    struct Case {
        const char *name;
        // Puts the object at the path and returns false if that was not possible.
        std::function<bool()> plant;
    };
    const Case cases[] = {
        {"symbolic link", [&] {
             writeFile(target, "[]");
             return QFile::link(target, path);
         }},
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkdir(path); }},
        {"file without end", [&] {
             // Resizing makes the file one byte longer than the limit without writing its content.
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(PersistenceFile::maximumFileBytes + 1);
         }},
        {"another user's file", [&] {
             // Only root can give a file away, so for other users this returns false after the
             // file has been written; the loop then removes it.
             writeFile(path, "[]");
             return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(pelmar()));
        if (!c.plant()) {
            // Root must be able to plant every case, so a failure there fails the test; for other
            // users the case is passed over.
            EXPECT_EQ(::geteuid() == 0, false) << "could not plant the file";
            QFile::remove(path);
            continue;
        }
        try {
            drafts.load();
            FAIL() << "read";
        } catch (const PersistenceFileError &error) {
            EXPECT_EQ(error.kind(), PersistenceFileError::Kind::setAside);
            EXPECT_TRUE(QFileInfo(error.setAsidePath()).fileName().startsWith(u"Drafts.json.unreadable-"_s));
        }
        struct stat st {};
        // Uses lstat because an existence check that follows links would miss a link whose target
        // is gone.
        EXPECT_NE(::lstat(QFile::encodeName(path).constData(), &st), 0) << "nothing is left at the path";
        drafts.save({draft(u"fresh"_s)});
        EXPECT_EQ(drafts.load().size(), 1);
        // Clears the path for the next case, since making a link, fifo or folder fails where
        // something already exists.
        QFile::remove(path);
    }
    EXPECT_EQ(contentsOf(target), "[]") << "a link's target is never touched";
}

TEST_F(DraftPersistenceFiles, LoadChecksTheFolderAsSaveDoes)
{
    const QString elsewhere = m_root.filePath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(data()));
    // The linked folder holds a valid list, so a load that skipped the folder check would succeed.
    // The exception must therefore come from the folder and not from the file.
    writeFile(elsewhere + u"/PendingSends.json"_s, "[]");
    ASSERT_TRUE(QFile::link(elsewhere, pelmar()));
    EXPECT_THROW(PendingSendPersistence(folder()).load(), AppFolderError);
    EXPECT_THROW(DraftPersistence(folder()).load(), AppFolderError);
}

// Write permission for group and others is taken away and the rest stays: 0777 and 0775 both
// become 0755. Loading does this as well as saving.
TEST_F(DraftPersistenceFiles, FolderOthersCanWriteIsTightened)
{
    ASSERT_TRUE(QDir().mkpath(pelmar()));
    ::chmod(QFile::encodeName(pelmar()).constData(), 0777);
    EXPECT_EQ(PendingSendPersistence(folder()).load(), QList<PendingSend>{});
    EXPECT_EQ(modeOf(pelmar()), 0755u);

    ::chmod(QFile::encodeName(pelmar()).constData(), 0775);
    DraftPersistence(folder()).save({draft(u"x"_s)});
    EXPECT_EQ(modeOf(pelmar()), 0755u);
}

TEST_F(DraftPersistenceFiles, TemporariesOfInterruptedSavesAreRemoved)
{
    const DraftPersistence drafts(folder());
    drafts.save({draft(u"kept"_s)});
    // Names of this file's own temporaries: a dot, the file name, another dot and six letters or
    // digits.
    const QStringList leftovers{u".Drafts.json.a1B2c3"_s, u".Drafts.json.ZZZZZZ"_s};
    // Near misses that must survive: an ending of four characters, the temporary of a different
    // file, and a name without the leading dot.
    const QStringList others{u".Drafts.json.keep"_s, u".PendingSends.json.a1B2c3"_s, u"Drafts.json.a1B2c3"_s};
    // Run once before the load and once before the save, because each of the two must clear the
    // leftovers by itself.
    auto plant = [&] {
        for (const QString &name : leftovers + others)
            writeFile(pelmar() + u"/"_s + name, "[{\"half");
    };
    plant();
    // The half-written temporaries do not disturb the load, which still returns the saved draft.
    EXPECT_EQ(drafts.load().size(), 1);
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(pelmar() + u"/"_s + name)) << name.toStdString();
    for (const QString &name : others)
        EXPECT_TRUE(QFileInfo::exists(pelmar() + u"/"_s + name)) << name.toStdString();

    plant();
    drafts.save({});
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(pelmar() + u"/"_s + name)) << name.toStdString();
}

} // namespace
