// Resolving and securing Pelmar's folders. Every folder we write into is checked to be
// a real directory owned by this user, so another local user cannot plant one for us.
#include "platform/AppFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

AppFolderError::AppFolderError(QString path)
    : Error(QStringLiteral("The folder for Pelmar's files could not be used safely.")), m_path(std::move(path))
{
}

namespace {

enum class FolderState { missing, ours, foreign };

// lstat, so a symbolic link is seen as what it is rather than followed.
FolderState inspect(const QString &path, mode_t *modeOut = nullptr)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? FolderState::missing : FolderState::foreign;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return FolderState::foreign;
    if (modeOut)
        *modeOut = st.st_mode & 07777;
    return FolderState::ours;
}

// Takes group and world write access away from a folder of ours, through a descriptor
// opened without following links so that the folder checked is the folder changed.
bool withoutForeignWriteAccess(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (ok && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        ok = ::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) == 0;
    ::close(fd);
    return ok;
}

// Creates every missing folder of `path` with mode 0700. Folders that exist are taken
// as they are, except the last one, which the caller checks.
bool makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(current);
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

AppFolder::AppFolder(QString dataLocation, QString temporaryLocation)
    : m_dataLocation(std::move(dataLocation)), m_temporaryLocation(std::move(temporaryLocation))
{
}

QString AppFolder::path() const
{
    QString base = m_dataLocation;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!base.isEmpty() && makePrivatePath(base) && QFileInfo(base).isDir())
        return QDir(base).filePath(QLatin1String(folderName));

    QString temporary = m_temporaryLocation;
    if (temporary.isEmpty()) {
        try {
            temporary = privateTemporaryRoot();
        } catch (const AppFolderError &) {
            // A path no one can ever create, not even root, so ensureExists() refuses it;
            // any name in the shared temporary folder could be taken over by another user.
            temporary = QStringLiteral("/dev/null");
        }
    }
    return QDir(temporary).filePath(QLatin1String(folderName));
}

QString AppFolder::filePath(const QString &fileName) const { return QDir(path()).filePath(fileName); }

void AppFolder::ensurePrivateFolder(const QString &path)
{
    if (inspect(path) == FolderState::missing && !makePrivatePath(path))
        throw AppFolderError(path);
    if (inspect(path) != FolderState::ours || !withoutForeignWriteAccess(path))
        throw AppFolderError(path);
}

bool AppFolder::checkPrivateFolder(const QString &path)
{
    switch (inspect(path)) {
    case FolderState::missing:
        return false;
    case FolderState::ours:
        if (withoutForeignWriteAccess(path))
            return true;
        break;
    case FolderState::foreign:
        break;
    }
    throw AppFolderError(path);
}

QString AppFolder::ensureExists() const
{
    const QString folder = path();
    ensurePrivateFolder(folder);
    return folder;
}

QString AppFolder::ensureAttachmentsFolder() const
{
    const QString root = m_temporaryLocation.isEmpty() ? privateTemporaryRoot() : m_temporaryLocation;
    const QString folder = QDir(root).filePath(QLatin1String(attachmentsFolderName));
    ensurePrivateFolder(folder);
    return folder;
}

QString AppFolder::privateTemporaryRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    mode_t mode = 0;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && inspect(runtime, &mode) == FolderState::ours
        && (mode & 077) == 0)
        return runtime;

    static QMutex mutex;
    static QString madeForThisProcess;
    QMutexLocker locker(&mutex);
    if (!madeForThisProcess.isEmpty() && inspect(madeForThisProcess, &mode) == FolderState::ours && (mode & 077) == 0)
        return madeForThisProcess;
    // mkdtemp makes a fresh folder with mode 0700 under an unguessable name.
    QByteArray templ = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pelmar-XXXXXX"));
    if (!::mkdtemp(templ.data()))
        throw AppFolderError(QFile::decodeName(templ));
    madeForThisProcess = QFile::decodeName(templ);
    return madeForThisProcess;
}

} // namespace pelmar
