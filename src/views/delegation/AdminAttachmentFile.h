// Writing a downloaded attachment where the admin chose: all or nothing, through a
// temporary file in the target's folder that then replaces the target.
#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelmar {

class SerialWorker;

namespace AdminAttachmentFile {

// Blocking; false when any step failed, and then the target is as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes);
// The same on `worker`, so the window never waits on the disk.
QCoro::Task<bool> write(SerialWorker &worker, QString path, QByteArray bytes);

} // namespace AdminAttachmentFile
} // namespace pelmar
