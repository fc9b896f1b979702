// Picked files are read through one descriptor: the checks and the read see the same file,
// even when the name is replaced in between.
#include "views/settings/PickedFileReader.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

QByteArray readPickedFileNow(const QString &path, qint64 maximumBytes)
{
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw PickedFileError(PickedFileError::Kind::unreadable);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw PickedFileError(PickedFileError::Kind::unreadable);
    if (!S_ISREG(info.st_mode))
        throw PickedFileError(PickedFileError::Kind::notRegularFile);
    if (info.st_size > maximumBytes)
        throw PickedFileError(PickedFileError::Kind::tooLarge);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    QByteArray data;
    data.resize(qsizetype(info.st_size) + 1);
    qint64 filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw PickedFileError(PickedFileError::Kind::unreadable);
        }
        if (got == 0)
            break;
        filled += got;
        if (filled > maximumBytes)
            throw PickedFileError(PickedFileError::Kind::tooLarge);
    }
    data.truncate(qsizetype(filled));
    return data;
}

QCoro::Task<QByteArray> readPickedFile(QString path, qint64 maximumBytes)
{
    struct Outcome {
        QByteArray data;
        std::exception_ptr failure;
    };
    // QtConcurrent passes on only its own exception type; the failure travels as a value.
    QFuture<Outcome> future = QtConcurrent::run([path, maximumBytes] {
        Outcome outcome;
        try {
            outcome.data = readPickedFileNow(path, maximumBytes);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    // Resumes on this thread once the worker is done; the future is finished by then.
    Outcome outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(outcome.data);
}

} // namespace pelmar
