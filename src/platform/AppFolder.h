// Where Pelmar keeps its files: the "Pelmar" folder under the user's data location,
// private to the user, and the per-user private temporary folders.
#pragma once

#include "platform/Error.h"

#include <QString>

namespace pelmar {

// A folder that is not ours to use (another owner, a symbolic link, wrong mode) or that
// could not be created.
class AppFolderError : public Error
{
public:
    explicit AppFolderError(QString path);
    const QString &path() const noexcept { return m_path; }

private:
    QString m_path;
};

class AppFolder
{
public:
    static constexpr const char *folderName = "Pelmar";
    static constexpr const char *attachmentsFolderName = "Pelmar Attachments";

    // `dataLocation` is the folder that holds "Pelmar" (default: the user's generic data
    // location, e.g. ~/.local/share). `temporaryLocation` is the private temporary root
    // used as fallback and for attachments (default: privateTemporaryRoot()). Both are
    // injected by tests.
    explicit AppFolder(QString dataLocation = QString(), QString temporaryLocation = QString());

    // The path of "Pelmar": under the data location, or, when that cannot be resolved or
    // created, under the private temporary root. Creates only the data location itself
    // (mode 0700) when it is missing, never "Pelmar"; does not fail.
    QString path() const;
    // path() + "/" + fileName.
    QString filePath(const QString &fileName) const;

    // Makes sure the folder at `path` exists and is ours: a missing folder is created
    // with its missing parents, mode 0700; an existing one keeps its mode but must be a
    // real folder (not a symbolic link) owned by this user. One that others may write
    // into loses those write bits (another user could plant files in it). Throws
    // AppFolderError.
    static void ensurePrivateFolder(const QString &path);
    // The same checks for a folder that is only read from: false when it does not exist
    // (nothing is created), true when it is ours; throws AppFolderError otherwise.
    static bool checkPrivateFolder(const QString &path);
    // ensurePrivateFolder(path()), returning the path.
    QString ensureExists() const;

    // "Pelmar Attachments" under the private temporary root, ensured as above.
    QString ensureAttachmentsFolder() const;

    // The user's private temporary root: $XDG_RUNTIME_DIR when it is a folder owned by
    // this user with mode 0700; otherwise a folder made once per process with mkdtemp
    // under the system temporary folder. Never a shared, predictable path. Throws
    // AppFolderError when neither can be had.
    static QString privateTemporaryRoot();

private:
    QString m_dataLocation;
    QString m_temporaryLocation;
};

} // namespace pelmar
