// The attached files and the size limit of the sending path: a choice is added whole or
// not at all, and the inline logo part counts toward the limit.
#include "views/composer/ComposerModel.h"

#include <QFileInfo>
#include <QMimeDatabase>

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
