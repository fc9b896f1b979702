// Received attachments: opening one in the desktop's application from a private file,
// saving one where the user chooses, and the data URLs of a message's inline images.
#include "stores/MailStore.h"

#include "support/html/EmailHTMLTransformer.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmar {

namespace {

QString attachmentKey(const IncomingAttachment &attachment, const MailMessage &message)
{
    return message.accountID + QLatin1Char('|') + message.id + QLatin1Char('|') + attachment.id;
}

// One open or save of an attachment at a time: false while another is running.
bool claimAttachment(MailStore &store, const QString &key)
{
    if (store.openingAttachmentKeys().contains(key))
        return false;
    QSet<QString> opening = store.openingAttachmentKeys();
    opening.insert(key);
    store.setOpeningAttachmentKeys(opening);
    return true;
}

void releaseAttachment(MailStore &store, const QString &key)
{
    QSet<QString> opening = store.openingAttachmentKeys();
    opening.remove(key);
    store.setOpeningAttachmentKeys(opening);
}

// The bytes go to a fresh file that nothing else can have prepared: an existing file is
// unlinked first, then created exclusively, never through a link, readable by us only.
void writePrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode) || ::unlink(native.constData()) != 0)
            throw Error(QStringLiteral("The file could not be replaced."));
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Error(QStringLiteral("The file could not be created: ") + QString::fromLocal8Bit(std::strerror(errno)));
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(native.constData());
            throw Error(QStringLiteral("The file could not be written."));
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(native.constData());
        throw Error(QStringLiteral("The file could not be written."));
    }
}

void writeChosenFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(file.errorString());
}

// Runs `write` on the file worker; its failure comes back here as an Error with its sentence.
QCoro::Task<void> writeOnWorker(SerialWorker &worker, QString path, QByteArray bytes,
                                void (*write)(const QString &, const QByteArray &))
{
    auto writing = worker.run([path, bytes, write] {
        try {
            write(path, bytes);
            return std::optional<QString>();
        } catch (...) {
            return std::optional<QString>(userMessage(std::current_exception()));
        }
    });
    const std::optional<QString> writeFailure = co_await writing;
    if (writeFailure)
        throw Error(*writeFailure);
}

// "image/" and a subtype of token characters only: anything else could end the data URL's
// media type early and change what the body view makes of it.
bool isSafeImageType(const QString &mimeType)
{
    static const QRegularExpression pattern(QStringLiteral("^image/[A-Za-z0-9][A-Za-z0-9.+-]*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(mimeType).hasMatch();
}

} // namespace

namespace {

constexpr qsizetype fileNameByteLimit = 255;
// A longer "extension" is part of the name: cutting the name keeps only a real one.
constexpr qsizetype extensionByteLimit = 32;

// The longest start of `text` on a character boundary whose UTF-8 form fits `bytes`.
QString leftWithinBytes(const QString &text, qsizetype bytes)
{
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype fits = 0;
    qsizetype used = 0;
    qsizetype previous = 0;
    while (boundaries.toNextBoundary() != -1) {
        const qsizetype at = boundaries.position();
        used += QStringView(text).mid(previous, at - previous).toUtf8().size();
        if (used > bytes)
            break;
        fits = at;
        previous = at;
    }
    return text.left(fits);
}

// Document types the desktop opens in a viewer or an editor that runs nothing of the
// file's own; anything else, scripts, launchers, web pages and packages included, asks.
bool opensWithoutAsking(const QMimeType &type)
{
    static const QSet<QString> documents = {
        QStringLiteral("application/pdf"),
        QStringLiteral("text/plain"),
        QStringLiteral("text/csv"),
        QStringLiteral("application/rtf"),
        QStringLiteral("image/png"),
        QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"),
        QStringLiteral("image/webp"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/tiff"),
        QStringLiteral("image/heif"),
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/mp4"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/flac"),
        QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/vnd.wave"),
        QStringLiteral("video/mp4"),
        QStringLiteral("video/quicktime"),
        QStringLiteral("video/webm"),
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
    };
    return type.isValid() && documents.contains(type.name());
}

// What the file holds must be the type its name claims, or a plainer type that type is
// made of (a spreadsheet's text, an office document's zip): a desktop that opens files by
// their content would otherwise run a page, a launcher or a script behind a document's
// name. Content of no known type asks too; an empty file holds nothing to run.
bool contentIsClaimedType(const QMimeDatabase &types, const QMimeType &claimed, const QString &path)
{
    const QMimeType content = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (!content.isValid() || content.isDefault())
        return false;
    if (content.name() == QLatin1String("application/x-zerosize"))
        return true;
    return claimed.inherits(content.name());
}

// How far into a text file the markers below are looked for; a longer one asks.
constexpr qint64 textScanLimit = 64ll * 1024 * 1024;

// A text file that holds a page, a script or a launcher anywhere: the content check reads
// the start only, while a desktop that sniffs further (or a viewer that renders markup)
// would run what follows. NULs are dropped so that UTF-16 text is read as well.
bool textHoldsActiveContent(const QString &path)
{
    static const QByteArrayView markers[] = {
        "<html", "<!doctype", "<head", "<body", "<script", "<iframe", "<frameset", "<object", "<embed",
        "<svg", "<?xml", "<?php", "<meta", "<form", "<link", "<style", "<img", "[desktop entry]",
    };
    qsizetype longest = 0;
    for (const QByteArrayView marker : markers)
        longest = std::max(longest, marker.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    if (file.size() > textScanLimit)
        return true;
    QByteArray carried;
    for (;;) {
        const QByteArray chunk = file.read(1024 * 1024);
        if (chunk.isEmpty())
            return file.error() != QFileDevice::NoError;
        QByteArray text = carried;
        text.reserve(carried.size() + chunk.size());
        for (const char c : chunk) {
            if (c != '\0')
                text.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        }
        for (const QByteArrayView marker : markers) {
            if (text.contains(marker))
                return true;
        }
        // A marker split between two reads is found in the next.
        carried = text.right(longest - 1);
    }
}

} // namespace

QString MailStore::safeAttachmentFileName(const QString &fileName)
{
    QString name = fileName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.section(QLatin1Char('/'), -1);
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : std::as_const(name)) {
        // Control characters and NUL never reach a file name.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        safe.append(c);
    }
    // " .." must not become ".." once trimmed, nor ". .x" a hidden file.
    for (;;) {
        const QString before = safe;
        safe = safe.trimmed();
        while (safe.startsWith(QLatin1Char('.')))
            safe.remove(0, 1);
        if (safe == before)
            break;
    }
    if (safe.toUtf8().size() > fileNameByteLimit) {
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        QString extension;
        if (dot > 0 && safe.mid(dot).toUtf8().size() <= extensionByteLimit)
            extension = safe.mid(dot);
        const QString base = safe.left(safe.size() - extension.size());
        safe = leftWithinBytes(base, fileNameByteLimit - extension.toUtf8().size()).trimmed();
        safe = safe.isEmpty() ? QString() : safe + extension;
    }
    if (safe.isEmpty())
        return QStringLiteral("Attachment");
    return safe;
}

bool MailStore::needsOpenConfirmation(const QString &fileName, const QString &writtenPath)
{
    const QString name = safeAttachmentFileName(fileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without an extension may be a program: the desktop decides by its content.
    if (dot <= 0 || dot == name.size() - 1)
        return true;
    const QMimeDatabase types;
    const QMimeType claimed = types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!opensWithoutAsking(claimed))
        return true;
    if (writtenPath.isEmpty())
        return false;
    if (!contentIsClaimedType(types, claimed, writtenPath))
        return true;
    return claimed.inherits(QStringLiteral("text/plain")) && textHoldsActiveContent(writtenPath);
}

QString MailStore::attachmentFilePath(const IncomingAttachment &attachment, const MailMessage &message) const
{
    // A digest of the message id names the folder: ids are the provider's text and may
    // hold anything a path must not.
    const QString folder = m_appFolder.ensureAttachmentsFolder() + QLatin1Char('/')
                           + QString::fromLatin1(QCryptographicHash::hash(message.id.toUtf8(), QCryptographicHash::Sha256)
                                                     .toHex());
    AppFolder::ensurePrivateFolder(folder);
    return folder + QLatin1Char('/') + safeAttachmentFileName(attachment.fileName);
}

QCoro::Task<void> MailStore::openAttachment(IncomingAttachment attachment, MailMessage message)
{
    // Steps 1 and 2.
    const std::optional<MailAccount> owner = account(message);
    if (!owner)
        co_return;
    const QString key = attachmentKey(attachment, message);
    if (!claimAttachment(*this, key))
        co_return;

    QPointer<MailStore> self(this);
    std::exception_ptr failure;
    try {
        // Step 3.
        auto fetching = m_gmail->attachmentData(message.id, attachment, owner->id);
        const QByteArray bytes = co_await fetching;
        if (!self)
            co_return;
        // Steps 4 and 5.
        const QString path = attachmentFilePath(attachment, message);
        auto writing = writeOnWorker(m_fileWorker, path, bytes, writePrivateFile);
        co_await writing;
        if (!self)
            co_return;
        // Programs, scripts and launchers run only when the user says so. The written file
        // is read for its type on the file worker, off the GUI thread.
        auto checking = m_fileWorker.run([fileName = attachment.fileName, path] {
            return needsOpenConfirmation(fileName, path);
        });
        const bool asks = co_await checking;
        if (!self)
            co_return;
        bool allowed = true;
        if (asks) {
            allowed = false;
            if (m_openConfirmation) {
                auto asking = m_openConfirmation(attachment.fileName);
                allowed = co_await asking;
                if (!self)
                    co_return;
            }
        }
        // Step 6.
        if (allowed) {
            const bool opened = m_attachmentOpener ? m_attachmentOpener(path)
                                                   : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
            if (!opened)
                throw Error(QStringLiteral("No app is available to open ") + attachment.fileName + QLatin1Char('.'));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Step 7.
    if (failure)
        setErrorMessage(QStringLiteral("Could not open ") + attachment.fileName + QStringLiteral(": ")
                        + userMessage(failure));
    // Step 8.
    releaseAttachment(*this, key);
}

QCoro::Task<void> MailStore::saveAttachmentAs(IncomingAttachment attachment, MailMessage message)
{
    // Steps 1 and 2.
    const std::optional<MailAccount> owner = account(message);
    if (!owner)
        co_return;
    const QString key = attachmentKey(attachment, message);
    if (!claimAttachment(*this, key))
        co_return;
    QPointer<MailStore> self(this);

    // Steps 3 and 4.
    std::optional<QString> location;
    if (m_saveLocationChooser) {
        auto choosing = m_saveLocationChooser(safeAttachmentFileName(attachment.fileName));
        location = co_await choosing;
        if (!self)
            co_return;
    }
    if (!location || location->isEmpty()) {
        releaseAttachment(*this, key);
        co_return;
    }

    // Steps 6 to 8.
    try {
        auto fetching = m_gmail->attachmentData(message.id, attachment, owner->id);
        const QByteArray bytes = co_await fetching;
        if (!self)
            co_return;
        auto writing = writeOnWorker(m_fileWorker, *location, bytes, writeChosenFile);
        co_await writing;
        if (!self)
            co_return;
    } catch (...) {
        if (!self)
            co_return;
        setErrorMessage(QStringLiteral("Could not save ") + attachment.fileName + QStringLiteral(": ")
                        + userMessage(std::current_exception()));
    }
    // Step 9.
    releaseAttachment(*this, key);
}

QCoro::Task<QHash<QString, QString>> MailStore::inlineImageSources(MailMessage message, StopToken stop)
{
    // Step 1.
    const QString cacheKey = message.inlineImageLoadKey();
    if (const auto cached = m_inlineImageSourceCache.object(cacheKey))
        co_return cached->sources;

    // Steps 2 and 3.
    QList<IncomingAttachment> candidates;
    for (const IncomingAttachment &attachment : std::as_const(message.attachments)) {
        if (!attachment.mimeType.toLower().startsWith(QLatin1String("image/")))
            continue;
        if (attachment.contentID.value_or(QString()).isEmpty() && attachment.contentLocation.value_or(QString()).isEmpty())
            continue;
        // A type that could break out of the URL's media type is not inlined at all.
        if (!isSafeImageType(attachment.mimeType))
            continue;
        candidates.append(attachment);
    }
    if (candidates.isEmpty())
        co_return {};

    // Step 4.
    QPointer<MailStore> self(this);
    QHash<QString, QString> sources;
    bool complete = true;
    for (const IncomingAttachment &candidate : std::as_const(candidates)) {
        if (stop.stopRequested())
            co_return {};
        QByteArray bytes;
        try {
            auto fetching = m_gmail->attachmentData(message.id, candidate, message.accountID, stop);
            bytes = co_await fetching;
        } catch (...) {
            if (!self)
                co_return {};
            complete = false;
            continue;
        }
        if (!self)
            co_return {};
        const QString url = QStringLiteral("data:") + candidate.mimeType + QStringLiteral(";base64,")
                            + QString::fromLatin1(bytes.toBase64());
        for (const QString &reference :
             EmailHTMLTransformer::inlineImageReferences(candidate.contentID, candidate.contentLocation))
            sources.insert(reference, url);
    }

    // Step 5.
    if (stop.stopRequested())
        co_return {};
    if (complete) {
        qint64 cost = 0;
        for (const QString &url : std::as_const(sources))
            cost += url.toUtf8().size();
        auto box = std::make_shared<InlineImageSourceBox>();
        box->sources = sources;
        m_inlineImageSourceCache.insert(cacheKey, box, cost);
    }
    co_return sources;
}

} // namespace pelmar
