// "PendingSends.json": located once, written whole through the private persistence file.
#include "support/files/PendingSendPersistence.h"

#include "support/files/PersistenceFile.h"

namespace pelmar {

PendingSendPersistence::PendingSendPersistence(const AppFolder &folder)
    : fileURL(QUrl::fromLocalFile(folder.filePath(QLatin1String(fileName))))
{
}

void PendingSendPersistence::save(const QList<PendingSend> &sends) const
{
    PersistenceFile(fileURL.toLocalFile()).saveList(sends);
}

QList<PendingSend> PendingSendPersistence::load() const
{
    return PersistenceFile(fileURL.toLocalFile()).loadList<PendingSend>();
}

} // namespace pelmar
