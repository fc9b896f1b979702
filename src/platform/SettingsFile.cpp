// Looking at the settings file's place with lstat before anything opens it, setting aside
// what is not a settings file, and dropping oversized INI entries in one bounded pass.
#include "platform/SettingsFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelmar {

namespace {

// Why what stands at `path` may not be read or written as settings; nothing when it may,
// or when nothing stands there. QSettings writes through a link to the link's target, so
// a link may stay only when that target is a regular file of the user's.
std::optional<const char *> unusableReason(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(path.constData(), &target) != 0)
            return "it is a symbolic link to nothing";
        if (!S_ISREG(target.st_mode))
            return "it is a symbolic link to something that is not a regular file";
        if (target.st_uid != ::getuid())
            return "it is a symbolic link to another user's file";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != ::getuid())
        return "it belongs to another user";
    return std::nullopt;
}

// Moves what stands at `path` (the name itself, never a link's target) to
// "<path>.unreadable-<UTC time>", never over a name that exists.
bool setAside(const QString &path, const char *reason)
{
    const QByteArray from = QFile::encodeName(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        QString target = path + QStringLiteral(".unreadable-") + stamp;
        if (attempt > 1)
            target += QLatin1Char('-') + QString::number(attempt);
        const QByteArray to = QFile::encodeName(target);
        bool moved = false;
        // link() never replaces a name; on Linux it takes a symbolic link as it is.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            moved = true;
        } else if (errno == EEXIST) {
            continue;
        } else {
            // Folders, and file systems without hard links: rename once the name is free.
            struct stat st {};
            if (::lstat(to.constData(), &st) == 0)
                continue;
            if (errno != ENOENT || ::rename(from.constData(), to.constData()) != 0)
                return false;
            moved = true;
        }
        qWarning("Settings: \"%s\" was set aside as \"%s\": %s.", from.constData(), to.constData(), reason);
        return moved;
    }
    return false;
}

// Creates the missing folders of `folder`, each 0700.
void makeFolder(const QString &folder)
{
    QString current;
    for (const QString &part : QDir::cleanPath(QDir(folder).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        ::mkdir(QFile::encodeName(current).constData(), 0700);
    }
}

bool createEmpty(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies bytes [from, to) of `in` (to -1: up to its end) to `out`.
bool copyRange(int in, int out, qint64 from, qint64 to)
{
    char buffer[64 * 1024];
    while (to < 0 || from < to) {
        const size_t wanted = to < 0 ? sizeof buffer : size_t(std::min<qint64>(qint64(sizeof buffer), to - from));
        const ssize_t n = ::pread(in, buffer, wanted, off_t(from));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return to < 0;
        if (!writeAll(out, buffer, n))
            return false;
        from += n;
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(QString path, qint64 maximumEntryBytes)
    : m_path(std::move(path)), m_maximumEntryBytes(maximumEntryBytes)
{
}

bool SettingsFile::settle()
{
    // QSettings opens its lock file for reading when it finds one: a FIFO there would block.
    const QString lock = m_path + QStringLiteral(".lock");
    if (const auto reason = unusableReason(QFile::encodeName(lock)); reason && !setAside(lock, *reason))
        return false;

    const QByteArray path = QFile::encodeName(m_path);
    if (const auto reason = unusableReason(path)) {
        if (!setAside(m_path, *reason))
            return false;
        m_seen.reset();
    }
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT) {
        makeFolder(QFileInfo(m_path).absolutePath());
        if (!createEmpty(path))
            return false;
    }
    if (unusableReason(path))
        return false; // Changed under our feet; better no settings than blocking on it.

    const std::optional<Identity> now = currentIdentity();
    if (!now || now == m_seen)
        return true;
    if (!dropOversizedEntries()) {
        if (!setAside(m_path, "it could not be read or trimmed to a sane size") || !createEmpty(path))
            return false;
    }
    m_seen = currentIdentity();
    return true;
}

void SettingsFile::noteWritten() { m_seen = currentIdentity(); }

void SettingsFile::makePrivate() const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid())
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

std::optional<SettingsFile::Identity> SettingsFile::currentIdentity() const
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return std::nullopt;
    return Identity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                    qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One pass over the file that finds where each INI entry begins and ends the way QSettings'
// reader does (a line break ends an entry unless it is escaped or inside quotes; a line
// that starts with ";" is a comment), so that no entry QSettings would read is split. An
// entry is dropped whole, and the file rewritten without it. False when the file cannot
// be read or rewritten.
bool SettingsFile::dropOversizedEntries()
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return false;

    enum class State { between, entry, comment };
    State state = State::between;
    bool inQuotes = false;
    // 1: the next byte is escaped; 2: an escaped line break was just read, and the other
    // half of a CR LF or LF CR pair belongs to it.
    int escape = 0;
    char escapedBreak = 0;
    qint64 entryStart = 0;
    qint64 kept = 0;
    qint64 offset = 0;
    // Byte ranges to leave out; an end of -1 reaches the end of the file.
    std::vector<std::pair<qint64, qint64>> drops;
    bool stopped = false;
    const auto endEntry = [&](qint64 end) {
        state = State::between;
        const qint64 length = end - entryStart;
        if (length > m_maximumEntryBytes) {
            drops.emplace_back(entryStart, end);
            return;
        }
        kept += length;
        if (kept > maximumKeptBytes) {
            drops.emplace_back(entryStart, -1);
            stopped = true;
        }
    };

    char buffer[64 * 1024];
    while (!stopped) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n && !stopped; ++i, ++offset) {
            if (offset >= maximumScannedBytes) {
                drops.emplace_back(state == State::between ? offset : entryStart, -1);
                stopped = true;
                break;
            }
            const char c = buffer[i];
            const bool lineBreak = c == '\n' || c == '\r';
            if (state == State::between) {
                if (c == ' ' || c == '\t' || lineBreak)
                    continue;
                entryStart = offset;
                if (c == ';') {
                    state = State::comment;
                    continue;
                }
                state = State::entry;
                inQuotes = false;
                escape = 0;
            } else if (state == State::comment) {
                if (lineBreak)
                    endEntry(offset);
                continue;
            }
            if (escape == 1) {
                escape = lineBreak ? 2 : 0;
                escapedBreak = c;
                continue;
            }
            if (escape == 2) {
                escape = 0;
                if ((escapedBreak == '\n' && c == '\r') || (escapedBreak == '\r' && c == '\n'))
                    continue;
            }
            if (c == '\\')
                escape = 1;
            else if (c == '"')
                inQuotes = !inQuotes;
            else if (lineBreak && !inQuotes)
                endEntry(offset);
        }
    }
    if (!stopped && state != State::between)
        endEntry(offset);
    if (drops.empty())
        return true;

    // Rewritten beside the file itself: for a link that may stay, beside its target.
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(m_path).constData(), resolved))
        return false;
    const QString real = QFile::decodeName(resolved);
    const QFileInfo info(real);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                             + QStringLiteral(".XXXXXX"));
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return false;
    bool ok = ::fchmod(out, S_IRUSR | S_IWUSR) == 0;
    qint64 position = 0;
    for (const auto &[from, to] : drops) {
        if (!ok)
            break;
        ok = copyRange(fd, out, position, from);
        position = to;
    }
    if (ok && position >= 0)
        ok = copyRange(fd, out, position, -1);
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.constData(), resolved) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    qWarning("Settings: entries too large to be settings were dropped from \"%s\".", resolved);
    return true;
}

} // namespace pelmar
