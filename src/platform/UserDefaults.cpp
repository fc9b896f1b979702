// Keyed settings over one QSettings INI file. Values are stored as tagged text so each
// keeps its kind and its exact value through a reopen, which INI alone does not give.
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace {

const QString dataTag = QStringLiteral("data:");
const QString textTag = QStringLiteral("text:");
const QString integerTag = QStringLiteral("int:");
const QString doubleTag = QStringLiteral("double:");
const QString booleanTag = QStringLiteral("bool:");

// QSettings reads "/" and "\" in a key as group separators; keys here are flat.
QString settingsKey(const QString &key)
{
    QString escaped = key;
    escaped.replace(QLatin1Char('%'), QLatin1String("%25"));
    escaped.replace(QLatin1Char('/'), QLatin1String("%2F"));
    escaped.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return escaped;
}

std::optional<QString> payload(const std::optional<QString> &raw, const QString &tag)
{
    if (!raw || !raw->startsWith(tag))
        return std::nullopt;
    return raw->mid(tag.size());
}

void makeFolder(const QString &folder)
{
    QString current;
    for (const QString &part : QDir::cleanPath(QDir(folder).absolutePath()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        ::mkdir(QFile::encodeName(current).constData(), 0700);
    }
}

} // namespace

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Pelmar/Pelmar.conf");
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent) : QObject(parent), m_filePath(filePath)
{
    makeFolder(QFileInfo(filePath).absolutePath());
    // Created empty and private before QSettings ever writes it: its atomic writes keep
    // the mode of the file they replace, and would otherwise start from the umask.
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const { return m_filePath; }

std::optional<QString> UserDefaults::raw(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QVariant value = m_settings->value(settingsKey(key));
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

bool UserDefaults::write(const QString &key, const QString &encoded)
{
    bool written = true;
    {
        QMutexLocker locker(&m_mutex);
        // QSettings keeps its first error for good: after a failed write a fresh instance,
        // reading what the file really holds, takes the next one.
        if (m_settings->status() != QSettings::NoError)
            m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
        const QString storedKey = settingsKey(key);
        const std::optional<QVariant> previous =
            m_settings->contains(storedKey) ? std::optional<QVariant>(m_settings->value(storedKey)) : std::nullopt;
        m_settings->setValue(storedKey, encoded);
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) {
            qWarning("UserDefaults: the settings file could not be written.");
            written = false;
            // A write reported as failed must not be read back as if it had been kept.
            if (previous)
                m_settings->setValue(storedKey, *previous);
            else
                m_settings->remove(storedKey);
        }
        ::chmod(QFile::encodeName(m_filePath).constData(), 0600);
    }
    emit changed(key);
    return written;
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->contains(settingsKey(key));
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const auto text = payload(raw(key), dataTag);
    if (!text)
        return std::nullopt;
    return QByteArray::fromBase64(text->toLatin1());
}

std::optional<QString> UserDefaults::string(const QString &key) const { return payload(raw(key), textTag); }

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const auto text = payload(raw(key), integerTag);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const auto text = payload(raw(key), doubleTag);
    if (!text)
        return std::nullopt;
    const QByteArray bytes = text->toLatin1();
    double value = 0;
    const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    if (error != std::errc() || end != bytes.constData() + bytes.size())
        return std::nullopt;
    return value;
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    const auto text = payload(raw(key), booleanTag);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    return write(key, dataTag + QString::fromLatin1(value.toBase64()));
}

void UserDefaults::setString(const QString &key, const QString &value) { write(key, textTag + value); }

void UserDefaults::setInteger(const QString &key, qint64 value) { write(key, integerTag + QString::number(value)); }

void UserDefaults::setDouble(const QString &key, double value)
{
    // The shortest text that reads back as the same double; unlike QString::number it
    // keeps the sign of -0.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    write(key, doubleTag + QString::fromLatin1(buffer, result.ptr - buffer));
}

void UserDefaults::setBoolean(const QString &key, bool value)
{
    write(key, booleanTag + (value ? QStringLiteral("true") : QStringLiteral("false")));
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker locker(&m_mutex);
        const QString k = settingsKey(key);
        if (!m_settings->contains(k))
            return;
        m_settings->remove(k);
        m_settings->sync();
        ::chmod(QFile::encodeName(m_filePath).constData(), 0600);
    }
    emit changed(key);
}

} // namespace pelmar
