// The settings file's place, made safe before QSettings may read or write it: only a
// regular file of the user's, or a link to one, is used; whatever else stands there is set
// aside, and entries far too large to be settings are dropped before anything reads them.
#pragma once

#include <QString>

#include <optional>

namespace pelmar {

class SettingsFile
{
public:
    // Bounds for a file another program (or a damaged disk) wrote: entries longer than
    // `maximumEntryBytes` are dropped; past `maximumKeptBytes` of kept entries, or
    // `maximumScannedBytes` read, the rest of the file is dropped.
    static constexpr qint64 maximumKeptBytes = 64LL * 1024 * 1024;
    static constexpr qint64 maximumScannedBytes = 256LL * 1024 * 1024;

    SettingsFile(QString path, qint64 maximumEntryBytes);

    // Makes the path ready for QSettings, without ever blocking: what stands there is
    // looked at with lstat before anything opens it, and every open is non-blocking.
    // - Missing: an empty file is created, 0600, and its missing folders, 0700.
    // - A FIFO, device, socket or folder, another user's file, or a symbolic link to
    //   anything but a regular file of the user's (a link to nothing included): moved to
    //   "<name>.unreadable-<UTC time>" beside it, and an empty file started in its place.
    // - Changed since the last call or noteWritten(): entries over the bounds dropped, the
    //   file rewritten whole (through the link, for a link that may stay).
    // The lock file QSettings keeps beside it while writing is checked likewise. False
    // when the place could not be made safe; QSettings must then not open it.
    bool settle();

    // QSettings has just written the file: what it wrote needs no second look.
    void noteWritten();

    // Gives group and world no access to the file, when it is a regular file of the user's.
    void makePrivate() const;

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    std::optional<Identity> currentIdentity() const;
    bool dropOversizedEntries();

    QString m_path;
    qint64 m_maximumEntryBytes;
    std::optional<Identity> m_seen;
};

} // namespace pelmar
