// Picked files are read through one descriptor: the checks and the read see the same file,
// even when the name is replaced in between.
#include "views/settings/PickedFileReader.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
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

    // The stated size is only where reading starts: files of the process file system state
    // 0 bytes, and a file may grow while it is read. Everything up to the end counts, and
    // one byte past the limit refuses the file.
    constexpr qint64 minimumChunk = 64 * 1024;
    QByteArray data;
    data.resize(qsizetype(std::min<qint64>(std::max<qint64>(info.st_size + 1, minimumChunk), maximumBytes + 1)));
    qint64 filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (filled > maximumBytes)
                throw PickedFileError(PickedFileError::Kind::tooLarge);
            data.resize(qsizetype(std::min<qint64>(filled * 2, maximumBytes + 1)));
        }
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw PickedFileError(PickedFileError::Kind::unreadable);
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maximumBytes)
        throw PickedFileError(PickedFileError::Kind::tooLarge);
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
