// The place and the writing of "Drafts.json", the saved drafts as one JSON array.
#pragma once

#include "models/MailDraft.h"
#include "platform/AppFolder.h"

#include <QList>
#include <QUrl>

namespace pelmar {

class DraftPersistence
{
public:
    static constexpr const char *fileName = "Drafts.json";

    // "Drafts.json" in the app folder ("Pelmar" under the user's data location, or under
    // the private temporary folder when that cannot be had). The folder is not created.
    explicit DraftPersistence(const AppFolder &folder = AppFolder());

    QUrl fileURL;

    // Replaces the file's whole content with `drafts`, in their order (keys sorted, empty
    // optionals left out). Throws PersistenceFileError, AppFolderError or
    // json::EncodeError; a failed save leaves the previous file whole.
    void save(const QList<MailDraft> &drafts) const;

    // The saved drafts; none when there is no file. A file that cannot be read or decoded
    // is moved aside and reported (PersistenceFileError), never taken as an empty list.
    QList<MailDraft> load() const;
};

} // namespace pelmar
