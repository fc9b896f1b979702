// Keyed settings over one QSettings INI file. Values are stored as tagged text so each
// keeps its kind and its exact value through a reopen, which INI alone does not give.
#include "platform/UserDefaults.h"

#include "platform/SettingsFile.h"

#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>

#include <charconv>
#include <functional>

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

// An INI entry is the key, "=" and the value escaped: at most four bytes for each character
// of the value (a control character as "\\x1f", a hex digit after one likewise), and keys
// far shorter than this allowance. A longer entry cannot hold a value that is kept.
constexpr qint64 maximumEntryBytes = 4 * qint64(UserDefaults::maximumValueLength) + 64 * 1024;

// A path no file can ever have, since /dev/null is no folder: reads there find nothing and
// writes fail, without anything being opened.
const QString nowhere = QStringLiteral("/dev/null/Pelmar.conf");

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

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent), m_file(std::make_unique<SettingsFile>(filePath, maximumEntryBytes)), m_filePath(filePath)
{
    // settle() creates the file empty and private, its folder too, and QSettings only ever
    // sees the checked private copy of it.
    QMutexLocker locker(&m_mutex);
    openSettings(m_file->settle());
    dropOversizedValues();
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePath() const { return m_filePath; }

void UserDefaults::openSettings(bool onTheFile)
{
    m_settings = std::make_unique<QSettings>(onTheFile ? m_file->workingPath() : nowhere, QSettings::IniFormat);
    m_settingsOnTheFile = onTheFile;
}

bool UserDefaults::settle()
{
    const bool ready = m_file->settle();
    // QSettings keeps its first error for good: after a failed write a fresh instance,
    // reading what the file really holds, takes the next one.
    if (ready != m_settingsOnTheFile || m_settings->status() != QSettings::NoError)
        openSettings(ready);
    else if (ready)
        m_settings->sync(); // The copy may have been made anew from the file.
    return ready;
}

// A value this large was not written by this program, and is not held in memory for the
// rest of the session either; the file loses it too, along with whatever settle() dropped.
void UserDefaults::dropOversizedValues()
{
    bool dropped = false;
    for (const QString &key : m_settings->allKeys()) {
        if (m_settings->value(key).toString().size() > maximumValueLength) {
            m_settings->remove(key);
            dropped = true;
        }
    }
    if (dropped)
        qWarning("UserDefaults: values too large to be settings were dropped.");
    if (!dropped && !m_file->holdsDroppedEntries())
        return;
    if (const auto lock = m_file->lock(); lock && m_settingsOnTheFile) {
        m_settings->sync();
        if (m_settings->status() == QSettings::NoError)
            m_file->publish();
    }
}

bool UserDefaults::commit(const QString &storedKey, const std::function<void(QSettings &)> &change)
{
    if (const auto lock = m_file->lock(); lock && settle()) {
        const std::optional<QVariant> previous =
            m_settings->contains(storedKey) ? std::optional<QVariant>(m_settings->value(storedKey)) : std::nullopt;
        change(*m_settings);
        m_settings->sync();
        if (m_settings->status() == QSettings::NoError && m_file->publish())
            return true;
        // A write reported as failed must not be read back as if it had been kept.
        if (previous)
            m_settings->setValue(storedKey, *previous);
        else
            m_settings->remove(storedKey);
        m_settings->sync();
    }
    qWarning("UserDefaults: the settings file could not be written.");
    return false;
}

std::optional<QString> UserDefaults::raw(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QVariant value = m_settings->value(settingsKey(key));
    if (!value.isValid())
        return std::nullopt;
    QString text = value.toString();
    if (text.size() > maximumValueLength)
        return std::nullopt;
    return text;
}

bool UserDefaults::write(const QString &key, const QString &encoded)
{
    if (encoded.size() > maximumValueLength) {
        qWarning("UserDefaults: a value too large to be a setting was not written.");
        return false;
    }
    bool written = false;
    {
        QMutexLocker locker(&m_mutex);
        const QString storedKey = settingsKey(key);
        if (!m_settings->contains(storedKey) && m_settings->allKeys().size() >= SettingsFile::maximumEntries) {
            qWarning("UserDefaults: the settings file holds as many settings as it may; a new one was not written.");
            return false;
        }
        written = commit(storedKey, [&](QSettings &settings) { settings.setValue(storedKey, encoded); });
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
        const QString storedKey = settingsKey(key);
        if (!m_settings->contains(storedKey))
            return;
        commit(storedKey, [&](QSettings &settings) { settings.remove(storedKey); });
    }
    emit changed(key);
}

} // namespace pelmar
