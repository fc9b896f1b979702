// Reading, setting aside and atomically replacing one private JSON file with POSIX calls,
// so the new file's mode is 0600 before it ever carries the name.
#include "support/files/PersistenceFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Paths whose unreadable file could not be moved aside: writing there would destroy it.
QMutex refusedMutex;
// The set lives outside the class because callers such as DraftPersistence build a new
// PersistenceFile for every call. It is keyed by the path as spelled and lasts only as long as the
// process. The three helpers below each take the mutex for one operation and must not call one
// another while holding it.
QSet<QString> refusedPaths;

bool isRefused(const QString &path)
{
    QMutexLocker locker(&refusedMutex);
    return refusedPaths.contains(path);
}

void refuse(const QString &path)
{
    QMutexLocker locker(&refusedMutex);
    refusedPaths.insert(path);
}

void forgive(const QString &path)
{
    QMutexLocker locker(&refusedMutex);
    refusedPaths.remove(path);
}

// lstat looks at the name itself, so a symbolic link whose target is missing still counts as
// present. An error other than ENOENT, such as a denied folder, also counts as not gone.
bool isGone(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

// One write may take fewer bytes than asked: if 10 are wanted and 4 go out, the loop continues
// with the remaining 6. On false, errno still holds the failed write's error for the caller to
// report.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// The caller answers nameTaken by trying another name, and failed by giving up.
enum class MoveResult { moved, nameTaken, failed };

// link() never replaces an existing name, unlike rename().
MoveResult moveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::link(from.constData(), to.constData()) == 0) {
        // Should the old name stay, it still holds the same file: nothing is lost.
        ::unlink(from.constData());
        return MoveResult::moved;
    }
    if (errno == EEXIST)
        return MoveResult::nameTaken;
    // File systems without hard links: check, then rename.
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        return MoveResult::nameTaken;
    // This errno comes from the lstat, not from the link: only ENOENT shows that the target name
    // is free.
    if (errno != ENOENT)
        return MoveResult::failed;
    return ::rename(from.constData(), to.constData()) == 0 ? MoveResult::moved : MoveResult::failed;
}

} // namespace

PersistenceFileError PersistenceFileError::setAside(const QString &fileName, const QString &setAsideName)
{
    // Both names go through one arg call, so a "%2" inside the first file name is not taken for a
    // placeholder.
    return PersistenceFileError(
        Kind::setAside,
        u"Pelmar could not read \u201C%1\u201D. It was kept as \u201C%2\u201D in the same folder, and a new "
        u"\u201C%1\u201D will be started."_s.arg(QFileInfo(fileName).fileName(), QFileInfo(setAsideName).fileName()),
        setAsideName);
}

PersistenceFileError PersistenceFileError::unreadable(const QString &fileName, const QString &reason)
{
    return PersistenceFileError(Kind::unreadable,
                                u"Pelmar could not read \u201C%1\u201D (%2). It will not be written over until "
                                u"it can be read or is moved away."_s.arg(QFileInfo(fileName).fileName(), reason));
}

PersistenceFileError PersistenceFileError::writeFailed(const QString &fileName, const QString &reason)
{
    return PersistenceFileError(Kind::writeFailed, u"\u201C%1\u201D could not be saved: %2."_s.arg(
                                                       QFileInfo(fileName).fileName(), reason));
}

// No value means there is no file, while an empty array means the file exists and is empty. Every
// other outcome leaves through setAside, which always throws, so the checks below need no return
// after it. A successful read does not lift an earlier refusal; markReadable does that.
std::optional<QByteArray> PersistenceFile::readExisting() const
{
    if (!AppFolder::checkPrivateFolder(QFileInfo(m_path).absolutePath())) {
        forgive(m_path);
        return std::nullopt;
    }
    removeLeftoverTemporaries();

    // Not following a link, and not waiting for a writer should the name be a FIFO.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // isGone makes a system call of its own that can overwrite errno, so the value from open
        // is kept first.
        const int error = errno;
        if (error == ENOENT && isGone(m_path)) {
            forgive(m_path);
            return std::nullopt;
        }
        setAside(error == ELOOP ? u"it is a symbolic link"_s : systemReason(error));
    }
    // Closes the descriptor on every way out, including the exceptions setAside throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the name is given to another one meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        setAside(systemReason(errno));
    if (!S_ISREG(st.st_mode))
        setAside(u"it is not a regular file"_s);
    if (st.st_uid != ::getuid())
        setAside(u"it belongs to another user"_s);
    if (st.st_size > maximumFileBytes)
        setAside(u"it is too large"_s);

    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            setAside(systemReason(errno));
        if (n == 0)
            break;
        // Checked again because the file can grow after fstat reported its size.
        if (bytes.size() + n > maximumFileBytes)
            setAside(u"it is too large"_s);
        bytes.append(chunk, qsizetype(n));
    }
    return bytes;
}

void PersistenceFile::removeLeftoverTemporaries() const
{
    const QFileInfo info(m_path);
    // For "Drafts.json" the prefix is ".Drafts.json.", so ".Drafts.json.a1B2c3" is a candidate.
    // The leading dot is why the listing asks for hidden files.
    const QString prefix = u"."_s + info.fileName() + u"."_s;
    const QDir folder(info.absolutePath());
    const QStringList names = folder.entryList({prefix + u"??????"_s}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // Exactly the names mkostemp makes from our template, and only our regular files.
        const QStringView suffix = QStringView(name).sliced(prefix.size());
        // isLetterOrNumber accepts letters of every script, hence the ASCII limit.
        const bool generated = suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
            return c.unicode() < 0x80 && (c.isLetterOrNumber());
        });
        if (!generated)
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
            ::unlink(path.constData());
    }
}

// Never returns: it throws setAside once the file has its new name, or unreadable after recording
// the path as refused.
void PersistenceFile::setAside(const QString &reason) const
{
    const QByteArray from = QFile::encodeName(m_path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString target = m_path + u".unreadable-"_s + stamp;
        // The stamp counts whole seconds, so a name already taken gets "-2", then "-3", up to
        // "-100".
        if (attempt > 1)
            target += u"-"_s + QString::number(attempt);
        const MoveResult result = moveWithoutReplacing(from, QFile::encodeName(target));
        if (result == MoveResult::moved)
            throw PersistenceFileError::setAside(m_path, target);
        if (result == MoveResult::failed)
            break;
    }
    // Recorded before the throw, so that a later replaceContents will not overwrite the file still
    // standing there.
    refuse(m_path);
    throw PersistenceFileError::unreadable(m_path, reason);
}

void PersistenceFile::markReadable() const { forgive(m_path); }

// The old file stays untouched until the rename; each failure before that removes the temporary
// and throws.
void PersistenceFile::replaceContents(const QByteArray &bytes) const
{
    if (isRefused(m_path)) {
        // Moved away by hand since: nothing is left to destroy.
        if (!isGone(m_path))
            throw PersistenceFileError::unreadable(m_path, u"it could not be moved aside"_s);
        forgive(m_path);
    }
    // The temporary is made in the target's own folder because rename cannot cross file systems.
    const QString folder = QFileInfo(m_path).absolutePath();
    AppFolder::ensurePrivateFolder(folder);
    removeLeftoverTemporaries();

    QByteArray temporary = QFile::encodeName(folder + u"/."_s + QFileInfo(m_path).fileName() + u".XXXXXX"_s);
    // mkostemp creates the file with mode 0600; fchmod makes sure of it whatever the umask.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw PersistenceFileError::writeFailed(m_path, systemReason(errno));
    // The error arrives as an argument, read before close and unlink can change errno. The throw
    // also keeps the closed descriptor from being used again.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        throw PersistenceFileError::writeFailed(m_path, systemReason(error));
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        fail(errno);
    if (!writeAll(fd, bytes.constData(), bytes.size()))
        fail(errno);
    // The bytes must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0)
        fail(errno);
    // Handled apart from fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw PersistenceFileError::writeFailed(m_path, systemReason(error));
    }
    if (::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw PersistenceFileError::writeFailed(m_path, systemReason(error));
    }
    // The rename itself is durable once the folder is flushed.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or flushed is not reported, since the new content already
    // carries the name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace pelmar
