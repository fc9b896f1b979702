// Atomic attachment writes: QSaveFile writes beside the target and renames over it on
// commit, so a failed or cut write never leaves half a file under the chosen name.
#include "views/delegation/AdminAttachmentFile.h"

#include "platform/SerialWorker.h"

#include <QSaveFile>

namespace pelmar::AdminAttachmentFile {

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Never a direct write into the target when the folder refuses a temporary file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QCoro::Task<bool> write(SerialWorker &worker, QString path, QByteArray bytes)
{
    QCoro::Task<bool> writing = worker.run([path, bytes] { return writeAtomically(path, bytes); });
    const bool written = co_await writing;
    co_return written;
}

} // namespace pelmar::AdminAttachmentFile
