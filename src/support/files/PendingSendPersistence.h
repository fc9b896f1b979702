// The place and the writing of "PendingSends.json": the sends held during the undo delay or
// kept after a failed delivery, as one JSON array.
#pragma once

#include "models/PendingSend.h"
#include "platform/AppFolder.h"

#include <QList>
#include <QUrl>

namespace pelmar {

class PendingSendPersistence
{
public:
    static constexpr const char *fileName = "PendingSends.json";

    // "PendingSends.json" in the app folder ("Pelmar" under the user's data location, or under
    // the private temporary folder when that cannot be had). The folder is not created.
    explicit PendingSendPersistence(const AppFolder &folder = AppFolder());

    QUrl fileURL;

    // Replaces the file's whole content with `sends`, in their order (keys sorted, empty
    // optionals left out). Throws PersistenceFileError, AppFolderError or
    // json::EncodeError; a failed save leaves the previous file whole.
    void save(const QList<PendingSend> &sends) const;

    // The pending sends; none when there is no file. A file that cannot be read or decoded
    // is moved aside and reported (PersistenceFileError), never taken as an empty list.
    QList<PendingSend> load() const;
};

} // namespace pelmar
