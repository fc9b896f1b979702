// The app folder and the private temporary folders: creation mode, ownership checks,
// symbolic links and the fallback when the data location cannot be used.
#include "platform/AppFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelmar;

namespace {

// Uses lstat so that a symbolic link reports itself and not its target. The mask drops the file
// type and keeps the permission and special bits. A failed lookup gives 0, which matches none of
// the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Sets a variable for one scope and puts the former state back in the destructor, so early exits
// from a test restore it too.
struct ScopedEnvironment
{
    QByteArray name;
    // Empty when the variable was not set at all; that differs from being set to an empty value
    // and decides between restoring and unsetting.
    std::optional<QByteArray> old;
    ScopedEnvironment(const char *n, const QByteArray &value) : name(n)
    {
        // The old value has to be read before the new one is put in place.
        if (qEnvironmentVariableIsSet(n))
            old = qgetenv(n);
        qputenv(n, value);
    }
    ~ScopedEnvironment()
    {
        if (old)
            qputenv(name.constData(), *old);
        else
            qunsetenv(name.constData());
    }
};

} // namespace

TEST(PlatformAppFolder, CreatesPelmarPrivatelyUnderTheDataLocation)
{
    QTemporaryDir root;
    // Two missing levels, so the whole chain of parent folders has to be created.
    const QString data = root.path() + QStringLiteral("/share/deeper");
    AppFolder folder(data, root.path() + QStringLiteral("/tmp"));

    EXPECT_EQ(folder.path(), data + QStringLiteral("/Pelmar"));
    EXPECT_EQ(folder.filePath(QStringLiteral("Drafts.json")), data + QStringLiteral("/Pelmar/Drafts.json"));
    // Resolving makes the missing data location (private), never "Pelmar" itself.
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_EQ(modeOf(data), 0700u);
    // Asking for a path must not create the app folder; that is left to ensureExists().
    EXPECT_FALSE(QFileInfo::exists(folder.path()));

    EXPECT_EQ(folder.ensureExists(), data + QStringLiteral("/Pelmar"));
    EXPECT_EQ(modeOf(folder.path()), 0700u);
    // Twice is fine.
    EXPECT_NO_THROW(folder.ensureExists());
}

TEST(PlatformAppFolder, AnExistingFolderKeepsItsMode)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Pelmar")));
    const QString pelmar = root.path() + QStringLiteral("/Pelmar");
    ::chmod(QFile::encodeName(pelmar).constData(), 0755);
    // The second argument is the temporary root used as the fallback. Here the data location is
    // usable, so it plays no part.
    AppFolder folder(root.path(), root.path());
    EXPECT_NO_THROW(folder.ensureExists());
    // 0755 gives others no write access, so the folder is accepted and its mode is not narrowed to
    // the 0700 used for new folders.
    EXPECT_EQ(modeOf(pelmar), 0755u);
}

TEST(PlatformAppFolder, AFolderOthersCanWriteLosesThoseRights)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Pelmar")));
    const QString pelmar = root.path() + QStringLiteral("/Pelmar");
    ::chmod(QFile::encodeName(pelmar).constData(), 0777);
    AppFolder folder(root.path(), root.path());
    EXPECT_NO_THROW(folder.ensureExists());
    // Only the write bits of group and others go: 0777 without 0022 is 0755. Read and search
    // rights stay.
    EXPECT_EQ(modeOf(pelmar), 0755u);

    ::chmod(QFile::encodeName(pelmar).constData(), 0770);
    // The check also repairs: it returns true after turning 0770 into 0750. For a missing folder
    // it returns false and creates nothing.
    EXPECT_TRUE(AppFolder::checkPrivateFolder(pelmar));
    EXPECT_EQ(modeOf(pelmar), 0750u);
    EXPECT_FALSE(AppFolder::checkPrivateFolder(root.path() + QStringLiteral("/Missing")));
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/Missing")));
}

TEST(PlatformAppFolder, RefusesASymbolicLinkOrAFile)
{
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    // The target is an ordinary folder of the same user, so the refusal must come from the link
    // itself.
    ASSERT_TRUE(QFile::link(elsewhere.path(), root.path() + QStringLiteral("/Pelmar")));
    AppFolder linked(root.path(), root.path());
    // A try block rather than EXPECT_THROW, because the path and message carried by the error are
    // examined.
    try {
        linked.ensureExists();
        FAIL() << "a symbolic link was accepted";
    } catch (const AppFolderError &error) {
        EXPECT_EQ(error.path(), root.path() + QStringLiteral("/Pelmar"));
        EXPECT_FALSE(error.message().isEmpty());
    }

    QTemporaryDir other;
    // A regular file that occupies the name must also raise the error, since no folder can be made
    // there.
    QFile file(other.path() + QStringLiteral("/Pelmar"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_THROW(AppFolder(other.path(), other.path()).ensureExists(), AppFolderError);
}

TEST(PlatformAppFolder, RefusesAFolderOfAnotherUser)
{
    // Changing a file's owner needs root, so the test is skipped for ordinary users.
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can make a folder owned by someone else";
    QTemporaryDir root;
    const QString pelmar = root.path() + QStringLiteral("/Pelmar");
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("Pelmar")));
    // Asserted because a failed chown would leave the folder owned by the current user, and the
    // refusal below would have nothing to detect.
    ASSERT_EQ(::chown(QFile::encodeName(pelmar).constData(), 65534, 65534), 0);
    EXPECT_THROW(AppFolder(root.path(), root.path()).ensureExists(), AppFolderError);
}

TEST(PlatformAppFolder, FallsBackToTheTemporaryRootWhenTheDataLocationIsUnusable)
{
    QTemporaryDir root;
    // A regular file used as a parent folder makes creation fail for root as well, which removing
    // permissions would not.
    QFile blocker(root.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString temporary = root.path() + QStringLiteral("/private-tmp");
    ASSERT_TRUE(QDir().mkdir(temporary));

    AppFolder folder(root.path() + QStringLiteral("/file/share"), temporary);
    // The choice of location already shows in path(), before ensureExists() creates anything
    // there.
    EXPECT_EQ(folder.path(), temporary + QStringLiteral("/Pelmar"));
    EXPECT_NO_THROW(folder.ensureExists());
    EXPECT_EQ(modeOf(temporary + QStringLiteral("/Pelmar")), 0700u);
}

TEST(PlatformAppFolder, AttachmentsGoToAPrivateTemporaryFolder)
{
    QTemporaryDir root;
    // The roots differ, so the expected path shows that attachments go under the temporary root
    // and not the data location.
    AppFolder folder(root.path() + QStringLiteral("/data"), root.path());
    const QString attachments = folder.ensureAttachmentsFolder();
    EXPECT_EQ(attachments, root.path() + QStringLiteral("/Pelmar Attachments"));
    EXPECT_EQ(modeOf(attachments), 0700u);
}

TEST(PlatformAppFolder, PrivateTemporaryRootUsesOnlyAPrivateRuntimeFolder)
{
    QTemporaryDir root;
    const QString runtime = root.path() + QStringLiteral("/runtime");
    ASSERT_TRUE(QDir().mkdir(runtime));

    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    {
        ScopedEnvironment env("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // A runtime folder with mode 0700 is returned as it is, with no subfolder added.
        EXPECT_EQ(AppFolder::privateTemporaryRoot(), runtime);
    }

    // Readable by others, relative, or missing: a fresh mkdtemp folder instead.
    ::chmod(QFile::encodeName(runtime).constData(), 0755);
    // Three ways to be unsuitable: mode 0755 lets others read, a relative path depends on the
    // working directory, and the last folder does not exist.
    for (const QByteArray &value : {QFile::encodeName(runtime), QByteArray("relative/dir"),
                                    QFile::encodeName(root.path() + QStringLiteral("/missing"))}) {
        ScopedEnvironment env("XDG_RUNTIME_DIR", value);
        const QString made = AppFolder::privateTemporaryRoot();
        EXPECT_NE(made, QFile::decodeName(value));
        EXPECT_TRUE(made.startsWith(QDir::tempPath() + QStringLiteral("/pelmar-"))) << made.toStdString();
        EXPECT_EQ(modeOf(made), 0700u);
        // Made once per process.
        EXPECT_EQ(AppFolder::privateTemporaryRoot(), made);
        // Removing the folder means the next round finds mode 0700 only if the function notices
        // that its folder has gone and makes another.
        QDir(made).removeRecursively();
    }
}

TEST(PlatformAppFolder, WithoutAnyPrivateFolderNothingSharedIsCreated)
{
    // Taken before TMPDIR is changed, because QDir::tempPath() reads that variable and the last
    // check needs the real shared folder.
    const QString sharedTmp = QDir::tempPath();
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", QByteArray());
    // A temporary folder in which nothing can be made.
    ScopedEnvironment tmp("TMPDIR", QByteArrayLiteral("/dev/null"));
    // If an earlier call in this process left a folder that can still be returned, the failure
    // cannot be provoked, so the test is skipped instead of failing.
    try {
        AppFolder::privateTemporaryRoot();
        GTEST_SKIP() << "this process already holds a private temporary folder";
    } catch (const AppFolderError &) {
    }
    // Neither the data location nor a private temporary root can be had.
    AppFolder folder(QStringLiteral("/dev/null/data"));
    // Constructing the object with no usable location does not throw; the error appears when the
    // folder is actually needed.
    EXPECT_THROW(folder.ensureExists(), AppFolderError);
    // Confirms that no folder with a fixed name was left in the temporary directory shared with
    // other users.
    EXPECT_FALSE(QFileInfo::exists(sharedTmp + QStringLiteral("/pelmar-unavailable")));
}
