// The one JSON file behind each of the draft and pending-send lists: located in the app
// folder, replaced whole and atomically, private to the user, and never lost to a bad read.
#pragma once

#include "platform/AppFolder.h"
#include "platform/Error.h"
#include "platform/JsonCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

class PersistenceFileError : public Error
{
public:
    enum class Kind {
        // The file could not be read or decoded; it was moved aside, nothing deleted.
        setAside,
        // The file could not be read or decoded, nor moved aside; it will not be written over.
        unreadable,
        // Creating the folder, writing the new file or putting it in place failed; the
        // previous file is whole.
        writeFailed,
    };

    static PersistenceFileError setAside(const QString &fileName, const QString &setAsideName);
    static PersistenceFileError unreadable(const QString &fileName, const QString &reason);
    static PersistenceFileError writeFailed(const QString &fileName, const QString &reason);

    Kind kind() const noexcept { return m_kind; }
    // Where a set-aside file now is; empty for the other kinds.
    const QString &setAsidePath() const noexcept { return m_setAsidePath; }

private:
    PersistenceFileError(Kind kind, const QString &message, QString setAsidePath = {})
        : Error(message), m_kind(kind), m_setAsidePath(std::move(setAsidePath))
    {
    }

    Kind m_kind;
    QString m_setAsidePath;
};

class PersistenceFile
{
public:
    // Larger files are set aside unread: the lists hold drafts and queued messages, far
    // below this, and a file without end must not be read into memory.
    static constexpr qint64 maximumFileBytes = 256LL * 1024 * 1024;

    explicit PersistenceFile(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }

    // The file's bytes, or nothing when there is no file. The folder must be ours, as
    // for a write (AppFolderError otherwise). Only a regular file of this user, of at most
    // maximumFileBytes, is read, never through a symbolic link; anything else at the path,
    // or a file that cannot be read, is set aside (PersistenceFileError::setAside) or,
    // failing that, refused (unreadable). Temporary files a crash left behind are removed.
    std::optional<QByteArray> readExisting() const;

    // Moves the file to "<name>.unreadable-<UTC time>" beside it and throws setAside; throws
    // unreadable when it cannot be moved, after which writes to this path are refused until
    // the file is read successfully or is no longer there.
    [[noreturn]] void setAside(const QString &reason) const;

    // Creates the folder (0700) when missing, writes `bytes` to a new file that is 0600
    // from its creation, flushes it and renames it over the old one. Throws
    // PersistenceFileError::writeFailed, or AppFolderError for a folder that is not ours.
    void replaceContents(const QByteArray &bytes) const;

    // The records of the file; none when it does not exist. Anything else that is not a
    // JSON array of T is set aside rather than read as an empty list.
    template <class T>
    QList<T> loadList() const
    {
        const std::optional<QByteArray> bytes = readExisting();
        if (!bytes)
            return {};
        try {
            QList<T> values = json::decode<QList<T>>(*bytes);
            markReadable();
            return values;
        } catch (const json::DecodeError &error) {
            setAside(error.message());
        }
    }

    // The list as one compact JSON array with sorted keys, replacing the file whole.
    template <class T>
    void saveList(const QList<T> &values) const
    {
        replaceContents(json::encode(values));
    }

private:
    // The file has been read whole: writing over it loses nothing.
    void markReadable() const;
    // Removes the ".<name>.XXXXXX" files of interrupted writes.
    void removeLeftoverTemporaries() const;

    QString m_path;
};

} // namespace pelmar
