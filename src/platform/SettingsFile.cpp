// Looking at the settings file's place with lstat before anything opens it, setting aside
// what is not a settings file, copying the entries this program writes in one bounded
// pass, and writing the copy back to the same file.
#include "platform/SettingsFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <string_view>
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

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The private folder the working copy lives in: the user's runtime folder (private to the
// user, in memory) when there is one.
QString privateFolderTemplate()
{
    QString base = QDir::tempPath();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!runtime.isEmpty() && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        base = QFile::decodeName(runtime);
    return base + QStringLiteral("/pelmar-settings-XXXXXX");
}

// The tags UserDefaults gives every value it stores; QSettings reads a value so tagged as
// one text, never building another kind of object from it. A text holding a NUL character
// is written in QSettings' "@String(...)" form, which reads back as text too.
constexpr std::array<std::string_view, 5> valueTags{"data:", "text:", "int:", "double:", "bool:"};
constexpr std::string_view textForm = "@String(";
constexpr size_t longestTag = 7;

// One pass over the file that finds where each INI entry begins and ends the way QSettings'
// reader does (a line break ends an entry unless it is escaped or inside quotes; a line
// that starts with ";" is a comment), so that no entry QSettings would read is split, and
// judges each entry whole: a section line, or a key of bounded length, "=", and a value
// that is one tagged text. QSettings writes a text holding a comma in quotes, so a comma
// outside quotes makes a list, which this program never writes.
class EntryScanner
{
public:
    explicit EntryScanner(qint64 maximumEntryBytes) : m_maximumEntryBytes(maximumEntryBytes) {}

    // Byte ranges to leave out; an end of -1 reaches the end of the file.
    const std::vector<std::pair<qint64, qint64>> &drops() const { return m_drops; }
    bool stopped() const { return m_stopped; }

    void feed(const char *buffer, qsizetype n)
    {
        for (qsizetype i = 0; i < n && !m_stopped; ++i, ++m_offset) {
            if (m_offset >= SettingsFile::maximumScannedBytes) {
                m_drops.emplace_back(m_state == State::between ? m_offset : m_entryStart, -1);
                m_stopped = true;
                break;
            }
            take(buffer[i]);
        }
    }

    void finish()
    {
        if (!m_stopped && m_state != State::between)
            endEntry(m_offset);
    }

private:
    enum class State { between, entry, comment };

    void take(char c)
    {
        const bool lineBreak = c == '\n' || c == '\r';
        if (m_state == State::between) {
            if (c == ' ' || c == '\t' || lineBreak)
                return;
            m_entryStart = m_offset;
            if (c == ';') {
                m_state = State::comment;
                return;
            }
            m_state = State::entry;
            m_inQuotes = false;
            m_escape = 0;
            m_section = c == '[';
            m_sawEquals = false;
            m_foreignKey = false;
            m_keyBytes = 0;
            m_valueOpened = false;
            m_prefix.clear();
            m_list = false;
        } else if (m_state == State::comment) {
            if (lineBreak)
                endEntry(m_offset);
            return;
        }
        if (m_escape == 1) {
            m_escape = lineBreak ? 2 : 0;
            m_escapedBreak = c;
            return;
        }
        if (m_escape == 2) {
            m_escape = 0;
            if ((m_escapedBreak == '\n' && c == '\r') || (m_escapedBreak == '\r' && c == '\n'))
                return;
        }
        if (lineBreak && !m_inQuotes) {
            endEntry(m_offset);
            return;
        }
        judge(c);
        if (c == '\\')
            m_escape = 1;
        else if (c == '"')
            m_inQuotes = !m_inQuotes;
    }

    // QSettings escapes every quote and "=" in the keys it writes.
    void judge(char c)
    {
        if (m_section)
            return;
        if (!m_sawEquals) {
            if (c == '=') {
                m_sawEquals = true;
                return;
            }
            ++m_keyBytes;
            if (c == '"')
                m_foreignKey = true;
            return;
        }
        if (c == ',' && !m_inQuotes)
            m_list = true;
        if (m_prefix.size() >= textForm.size() + longestTag)
            return;
        if (m_prefix.empty() && !m_valueOpened && (c == ' ' || c == '\t'))
            return;
        if (m_prefix.empty() && !m_valueOpened && c == '"') {
            m_valueOpened = true;
            return;
        }
        m_valueOpened = true;
        m_prefix.push_back(c);
    }

    bool acceptable(qint64 length) const
    {
        if (length > m_maximumEntryBytes)
            return false;
        if (m_section)
            return true;
        if (!m_sawEquals || m_foreignKey || m_list || m_keyBytes == 0 || m_keyBytes > SettingsFile::maximumKeyBytes)
            return false;
        std::string_view value(m_prefix);
        if (value.starts_with(textForm))
            value.remove_prefix(textForm.size());
        return std::any_of(valueTags.begin(), valueTags.end(),
                           [value](std::string_view tag) { return value.starts_with(tag); });
    }

    void endEntry(qint64 end)
    {
        const State was = m_state;
        m_state = State::between;
        const qint64 length = end - m_entryStart;
        if (was == State::entry && !acceptable(length)) {
            m_drops.emplace_back(m_entryStart, end);
            return;
        }
        if (was == State::comment && length > m_maximumEntryBytes) {
            m_drops.emplace_back(m_entryStart, end);
            return;
        }
        m_kept += length;
        if (was == State::entry && !m_section)
            ++m_entries;
        if (m_kept > SettingsFile::maximumKeptBytes || m_entries > SettingsFile::maximumEntries) {
            m_drops.emplace_back(m_entryStart, -1);
            m_stopped = true;
        }
    }

    const qint64 m_maximumEntryBytes;
    State m_state = State::between;
    bool m_inQuotes = false;
    // 1: the next byte is escaped; 2: an escaped line break was just read, and the other
    // half of a CR LF or LF CR pair belongs to it.
    int m_escape = 0;
    char m_escapedBreak = 0;
    qint64 m_entryStart = 0;
    qint64 m_offset = 0;
    qint64 m_kept = 0;
    qint64 m_entries = 0;
    bool m_stopped = false;
    std::vector<std::pair<qint64, qint64>> m_drops;
    // The entry being read.
    bool m_section = false;
    bool m_sawEquals = false;
    bool m_foreignKey = false;
    qint64 m_keyBytes = 0;
    bool m_valueOpened = false;
    std::string m_prefix;
    bool m_list = false;
};

} // namespace

SettingsFile::SettingsFile(QString path, qint64 maximumEntryBytes)
    : m_path(std::move(path)), m_maximumEntryBytes(maximumEntryBytes), m_private(privateFolderTemplate())
{
}

SettingsFile::~SettingsFile()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

QString SettingsFile::workingPath() const
{
    return m_private.isValid() ? m_private.filePath(QStringLiteral("Pelmar.conf")) : QString();
}

// QSettings-compatible lock readers open the lock file to read it when they find one: a
// FIFO there would block.
bool SettingsFile::settleLockPlace()
{
    const QString lock = m_path + QStringLiteral(".lock");
    const auto reason = unusableReason(QFile::encodeName(lock));
    return !reason || setAside(lock, *reason);
}

bool SettingsFile::settle()
{
    if (!m_private.isValid() || !settleLockPlace())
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

    // From here on every look is at what was opened: a name changed under our feet since
    // the look above fails this call (better no settings than following it), and a later
    // publish() writes into the folder held here, whatever its path leads to by then.
    char resolved[PATH_MAX];
    struct stat named {};
    if (!::realpath(path.constData(), resolved) || ::lstat(resolved, &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    Descriptor file{::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat opened {};
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::getuid())
        return false;
    struct stat viaPath {};
    if (::stat(path.constData(), &viaPath) != 0 || viaPath.st_dev != opened.st_dev || viaPath.st_ino != opened.st_ino)
        return false;
    const QFileInfo resolvedInfo(QFile::decodeName(resolved));
    Descriptor folder{::open(QFile::encodeName(resolvedInfo.absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat inFolder {};
    if (folder.fd < 0
        || ::fstatat(folder.fd, QFile::encodeName(resolvedInfo.fileName()).constData(), &inFolder, AT_SYMLINK_NOFOLLOW)
            != 0
        || inFolder.st_dev != opened.st_dev || inFolder.st_ino != opened.st_ino)
        return false;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = std::exchange(folder.fd, -1);
    m_resolvedName = resolvedInfo.fileName();

    const Identity now{quint64(opened.st_dev), quint64(opened.st_ino), qint64(opened.st_size),
                       qint64(opened.st_mtim.tv_sec) * 1'000'000'000 + opened.st_mtim.tv_nsec};
    if (now == m_seen && QFileInfo::exists(workingPath()))
        return true;
    if (!importEntries(file.fd)) {
        // A file that cannot be read is kept aside for the user; the settings start empty.
        if (!setAside(m_path, "it could not be read") || !createEmpty(path))
            return false;
        m_seen.reset();
        return settle();
    }
    m_seen = now;
    return true;
}

bool SettingsFile::importEntries(int fd)
{
    EntryScanner scanner(m_maximumEntryBytes);
    char buffer[64 * 1024];
    while (!scanner.stopped()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        scanner.feed(buffer, n);
    }
    scanner.finish();

    const QByteArray working = QFile::encodeName(workingPath());
    QByteArray temporary = working + ".XXXXXX";
    Descriptor out{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (out.fd < 0)
        return false;
    bool ok = ::fchmod(out.fd, S_IRUSR | S_IWUSR) == 0;
    qint64 position = 0;
    for (const auto &[from, to] : scanner.drops()) {
        if (!ok)
            break;
        ok = copyRange(fd, out.fd, position, from);
        position = to;
    }
    if (ok && position >= 0)
        ok = copyRange(fd, out.fd, position, -1);
    if (!ok || ::rename(temporary.constData(), working.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    m_holdsDroppedEntries = !scanner.drops().empty();
    if (m_holdsDroppedEntries)
        qWarning("Settings: entries that are not settings of this program, or too large to be, were dropped from "
                 "\"%s\".",
                 QFile::encodeName(m_path).constData());
    return true;
}

bool SettingsFile::publish()
{
    if (m_folder < 0)
        return false;
    Descriptor in{::open(QFile::encodeName(workingPath()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0)
        return false;
    const QByteArray name = QFile::encodeName(m_resolvedName);
    QByteArray temporary;
    Descriptor out{-1};
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        temporary = "." + name + "." + QByteArray::number(quint64(::getpid())) + "-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        out.fd = ::openat(m_folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST)
            return false;
    }
    if (out.fd < 0)
        return false;
    struct stat written {};
    bool ok = ::fchmod(out.fd, S_IRUSR | S_IWUSR) == 0 && copyRange(in.fd, out.fd, 0, -1) && ::fsync(out.fd) == 0
        && ::fstat(out.fd, &written) == 0;
    ok = ::close(std::exchange(out.fd, -1)) == 0 && ok;
    // A rename replaces the name itself: a link put there meanwhile is replaced, not followed.
    if (!ok || ::renameat(m_folder, temporary.constData(), m_folder, name.constData()) != 0) {
        ::unlinkat(m_folder, temporary.constData(), 0);
        return false;
    }
    m_seen = Identity{quint64(written.st_dev), quint64(written.st_ino), qint64(written.st_size),
                      qint64(written.st_mtim.tv_sec) * 1'000'000'000 + written.st_mtim.tv_nsec};
    m_holdsDroppedEntries = false;
    return true;
}

std::unique_ptr<QLockFile> SettingsFile::lock()
{
    makeFolder(QFileInfo(m_path).absolutePath());
    if (!settleLockPlace())
        return nullptr;
    auto lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    if (!lock->tryLock(lockWaitMilliseconds))
        return nullptr;
    return lock;
}

} // namespace pelmar
