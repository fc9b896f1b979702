// The attached files and the size limit of the sending path: a choice is added whole or
// not at all, and the inline logo part counts toward the limit.
#include "views/composer/ComposerModel.h"

#include "platform/SerialWorker.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

#include <variant>

namespace pelmar {

using namespace Qt::StringLiterals;

qint64 ComposerModel::attachmentBytes() const
{
    qint64 total = 0;
    for (const MailAttachment &attachment : m_attachments)
        total += attachment.data.size();
    for (const MailAttachment &part : signatureLogoAttachments())
        total += part.data.size();
    return total;
}

qint64 ComposerModel::attachmentLimit() const { return usesGmail() ? gmailAttachmentLimit : otherAttachmentLimit; }

QString ComposerModel::attachmentLimitMessage() const
{
    if (usesGmail())
        return u"Gmail allows up to 25 MB of attachments in total, including signature images. Upload larger files "
               u"to Google Drive and paste a sharing link instead. Pelmar does not upload files to Drive "
               u"automatically."_s;
    return u"Attachments must total 50 MB or less. Your sending provider may have a lower limit."_s;
}

bool ComposerModel::isOverAttachmentLimit() const { return attachmentBytes() > attachmentLimit(); }

std::optional<QString> ComposerModel::attachmentMessageLine() const
{
    if (isOverAttachmentLimit())
        return attachmentLimitMessage();
    return m_attachmentError;
}

bool ComposerModel::admitsAdditionalBytes(qint64 additionalBytes) const
{
    if (additionalBytes < 0)
        return false;
    const qint64 limit = attachmentLimit();
    const qint64 current = attachmentBytes();
    return current <= limit && additionalBytes <= limit - current;
}

bool ComposerModel::addAttachments(const QList<MailAttachment> &chosen)
{
    qint64 added = 0;
    for (const MailAttachment &attachment : chosen)
        added += attachment.data.size();
    if (!admitsAdditionalBytes(added)) {
        m_attachmentError = attachmentLimitMessage();
        emit changed();
        return false;
    }
    m_attachments.append(chosen);
    m_attachmentError.reset();
    emit changed();
    return true;
}

void ComposerModel::failAttachmentImport(const QString &description)
{
    m_attachmentError = u"Could not attach that file: "_s + description;
    emit changed();
}

void ComposerModel::removeAttachment(const QUuid &id)
{
    if (m_attachments.removeIf([&](const MailAttachment &attachment) { return attachment.id == id; }) > 0)
        emit changed();
}

namespace {

struct ReadFile
{
    QString fileName;
    QByteArray data;
};
struct ReadFailure
{
    QString description;
};
struct OverBudget
{
};
using ReadOutcome = std::variant<QList<ReadFile>, ReadFailure, OverBudget>;

// Runs on the worker: sizes first, then the reads, each bounded by what is left of the
// budget so a file that grows (or a device that never ends) cannot exhaust memory.
ReadOutcome readFiles(const QList<QString> &paths, qint64 budget)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            return ReadFailure{u"The file “"_s + info.fileName() + u"” doesn’t exist."_s};
        if (info.isDir())
            return ReadFailure{u"“"_s + info.fileName() + u"” is a folder."_s};
        total += info.size();
    }
    if (total > budget)
        return OverBudget{};

    QList<ReadFile> files;
    qint64 left = budget;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return ReadFailure{file.errorString()};
        QByteArray data = file.read(left + 1);
        if (file.error() != QFileDevice::NoError)
            return ReadFailure{file.errorString()};
        if (data.size() > left)
            return OverBudget{};
        left -= data.size();
        files.append({QFileInfo(path).fileName(), std::move(data)});
    }
    return files;
}

} // namespace

QCoro::Task<void> ComposerModel::importAttachments(QList<QString> filePaths, SerialWorker &worker)
{
    if (filePaths.isEmpty())
        co_return;
    const qint64 budget = std::max<qint64>(0, attachmentLimit() - attachmentBytes());
    QPointer<ComposerModel> self(this);
    // Counted until this coroutine ends, however it ends.
    struct InProgress
    {
        QPointer<ComposerModel> model;
        ~InProgress()
        {
            if (model)
                --model->m_importsInProgress;
        }
    };
    ++m_importsInProgress;
    const InProgress inProgress{self};
    auto reading = worker.run([filePaths, budget] { return readFiles(filePaths, budget); });
    const ReadOutcome outcome = co_await reading;
    // The composer may have closed while the files were read.
    if (!self)
        co_return;
    if (const auto *failure = std::get_if<ReadFailure>(&outcome)) {
        failAttachmentImport(failure->description);
        co_return;
    }
    if (std::holds_alternative<OverBudget>(outcome)) {
        m_attachmentError = attachmentLimitMessage();
        emit changed();
        co_return;
    }
    QList<MailAttachment> chosen;
    for (const ReadFile &file : std::get<QList<ReadFile>>(outcome)) {
        MailAttachment attachment;
        attachment.id = QUuid::createUuid();
        attachment.fileName = file.fileName;
        attachment.mimeType = mimeTypeForFileName(file.fileName);
        attachment.data = file.data;
        chosen.append(attachment);
    }
    // The path, the signature or the files may have changed while the files were read.
    addAttachments(chosen);
}

// By extension only: the file's content is not looked at, and a name the registry does not
// know stays generic.
QString ComposerModel::mimeTypeForFileName(const QString &fileName)
{
    static const QString generic = u"application/octet-stream"_s;
    if (QFileInfo(fileName).suffix().isEmpty())
        return generic;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().isEmpty())
        return generic;
    return type.name();
}

} // namespace pelmar
