// libFuzzer target for the draft and pending-send loader: any file content is read as a
// list or set aside whole (nothing of it lost), and a list read saves and reads back the same.
#include "support/files/DraftPersistence.h"
#include "support/files/PendingSendPersistence.h"
#include "support/files/PersistenceFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace pelmar;

template <class Persistence>
void loadsOrSetsAside(const QString &root, const QByteArray &bytes)
{
    const AppFolder folder(root, root);
    const Persistence persistence(folder);
    const QString path = persistence.fileURL.toLocalFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    try {
        const auto list = persistence.load();
        persistence.save(list);
        if (!(persistence.load() == list))
            std::abort();
    } catch (const PersistenceFileError &error) {
        if (error.kind() != PersistenceFileError::Kind::setAside)
            std::abort();
        QFile kept(error.setAsidePath());
        if (!kept.open(QIODevice::ReadOnly) || kept.readAll() != bytes)
            std::abort();
    }
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir root;
    if (!root.isValid())
        std::abort();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    loadsOrSetsAside<DraftPersistence>(root.path(), bytes);
    loadsOrSetsAside<PendingSendPersistence>(root.path(), bytes);
    return 0;
}
