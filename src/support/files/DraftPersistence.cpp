// "Drafts.json": located once, written whole through the private persistence file.
#include "support/files/DraftPersistence.h"

#include "support/files/PersistenceFile.h"

namespace pelmar {

DraftPersistence::DraftPersistence(const AppFolder &folder)
    : fileURL(QUrl::fromLocalFile(folder.filePath(QLatin1String(fileName))))
{
}

void DraftPersistence::save(const QList<MailDraft> &drafts) const
{
    PersistenceFile(fileURL.toLocalFile()).saveList(drafts);
}

QList<MailDraft> DraftPersistence::load() const
{
    return PersistenceFile(fileURL.toLocalFile()).loadList<MailDraft>();
}

} // namespace pelmar
