// Reading a file the user picked in a file dialog: only a regular file, its size checked
// before any byte is read, the read itself bounded and run off the GUI thread.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace pelmar {

class PickedFileError : public Error
{
public:
    enum class Kind { notRegularFile, tooLarge, unreadable };

    explicit PickedFileError(Kind kind) : Error(sentence(kind)), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }

private:
    static QString sentence(Kind kind)
    {
        switch (kind) {
        case Kind::notRegularFile:
            return QStringLiteral("That item is not a regular file.");
        case Kind::tooLarge:
            return QStringLiteral("That file is too large.");
        case Kind::unreadable:
            break;
        }
        return QStringLiteral("That file could not be read.");
    }

    Kind m_kind;
};

// The whole file at `path` when it is a regular file of at most `maximumBytes`; otherwise
// PickedFileError. A FIFO or device is refused without blocking on it. The file is read to
// its end whatever size it states, and refused as too large once it holds more.
QByteArray readPickedFileNow(const QString &path, qint64 maximumBytes);
// The same on a worker thread; the caller resumes on its own thread.
QCoro::Task<QByteArray> readPickedFile(QString path, qint64 maximumBytes);

} // namespace pelmar
