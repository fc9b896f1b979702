// Small keyed settings that outlive the process: one INI file read and written through
// QSettings, private to the user, with exact round trips for every value kind.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace pelmar {

class SettingsFile;

// Each value keeps its kind: asking for another kind than the one stored gives nothing.
// Every write reaches the file before the call returns. Safe to use from any thread;
// `changed` is emitted on the writing thread.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    // The application's settings file, "Pelmar/Pelmar.conf" under the user's
    // configuration location (e.g. ~/.config). Created on first use.
    static UserDefaults &standard();
    static QString standardFilePath();

    // The longest value kept, counted in characters of its stored form (the kind's tag
    // and the text; data in base64). A longer one is refused when written, and ignored
    // and dropped when the file holds one. The contact book is the largest value this
    // program writes, and it grows with every sender met: this holds some 50,000 of them.
    static constexpr qsizetype maximumValueLength = 8 * 1024 * 1024;

    // A settings file at `filePath`; its folder is created (0700) when missing and the
    // file is kept at mode 0600. Whatever stands at the path that is not a regular file
    // of the user's, or a link to one, is set aside and an empty file started (see
    // SettingsFile); opening never blocks.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const;

    bool contains(const QString &key) const;

    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;

    // False when the settings file could not be written (the value is then not kept).
    bool setData(const QString &key, const QByteArray &value);
    void setString(const QString &key, const QString &value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setBoolean(const QString &key, bool value);
    void remove(const QString &key);

signals:
    // After every set, and after removing a key that was present.
    void changed(const QString &key);

private:
    std::optional<QString> raw(const QString &key) const;
    bool write(const QString &key, const QString &encoded);
    // Applies `change` (to `storedKey`) and writes the settings to the file, holding its
    // lock; when the file cannot be written the key's old value is put back. Called with
    // m_mutex held.
    bool commit(const QString &storedKey, const std::function<void(QSettings &)> &change);
    // Settles the file and, when it is ready, makes sure m_settings reads it. False when
    // the file's place could not be made safe: m_settings then stands on no file at all.
    bool settle();
    void openSettings(bool onTheFile);
    void dropOversizedValues();

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    bool m_settingsOnTheFile = false;
    std::unique_ptr<SettingsFile> m_file;
    QString m_filePath;
};

} // namespace pelmar
