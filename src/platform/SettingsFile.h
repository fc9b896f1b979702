// The settings file's place, made safe before anything reads or writes it: only a regular
// file of the user's, or a link to one, is used; QSettings works on a private copy of it,
// which holds only entries of the kinds this program writes, within bounds.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class QLockFile;

namespace pelmar {

class SettingsFile
{
public:
    // Bounds for a file another program (or a damaged disk) wrote: entries longer than
    // `maximumEntryBytes`, keys longer than `maximumKeyBytes`, and entries whose value is
    // not one text tagged with a kind this program writes are dropped; past
    // `maximumEntries` kept entries, `maximumKeptBytes` of them, or `maximumScannedBytes`
    // read, the rest of the file is dropped.
    static constexpr qint64 maximumKeptBytes = 64LL * 1024 * 1024;
    static constexpr qint64 maximumScannedBytes = 256LL * 1024 * 1024;
    static constexpr qint64 maximumEntries = 50'000;
    static constexpr qint64 maximumKeyBytes = 4096;
    // How long a write waits for another process's lock on the file before it fails.
    static constexpr int lockWaitMilliseconds = 250;

    SettingsFile(QString path, qint64 maximumEntryBytes);
    ~SettingsFile();

    // The private copy QSettings reads and writes; empty when no private folder could be
    // made (settle() then fails).
    QString workingPath() const;

    // Makes the place ready, without ever blocking: what stands there is looked at with
    // lstat before anything opens it, and every open is non-blocking.
    // - Missing: an empty file is created, 0600, and its missing folders, 0700.
    // - A FIFO, device, socket or folder, another user's file, or a symbolic link to
    //   anything but a regular file of the user's (a link to nothing included): moved to
    //   "<name>.unreadable-<UTC time>" beside it, and an empty file started in its place.
    // - Changed since the last call or publish(): read once more through the descriptor
    //   that was checked, into the working copy, without the entries outside the bounds.
    // The lock file beside it is checked likewise. False when the place could not be made
    // safe; QSettings must then not read the working copy.
    bool settle();

    // Whether settle() dropped entries that the file itself still holds.
    bool holdsDroppedEntries() const { return m_holdsDroppedEntries; }

    // Writes the working copy to the file settle() checked, as a new private file renamed
    // over the same name in the same folder: a name swapped for a link meanwhile is
    // replaced, never followed. For a link that may stay, the file it reaches is replaced.
    bool publish();

    // The lock other instances of the program honour too, taken within
    // lockWaitMilliseconds; nothing when it stays held (or its place is unsafe).
    std::unique_ptr<QLockFile> lock();

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNanoseconds = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    bool settleLockPlace();
    bool importEntries(int fd);

    QString m_path;
    qint64 m_maximumEntryBytes;
    QTemporaryDir m_private;
    // The file last checked: its own name (the link's target, for a link that stays), its
    // folder, held open so that a renamed path cannot move the write elsewhere, and what
    // it was when the working copy was made from it.
    QString m_resolvedName;
    int m_folder = -1;
    std::optional<Identity> m_seen;
    bool m_holdsDroppedEntries = false;
};

} // namespace pelmar
