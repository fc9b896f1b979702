// Texts and busy keys of the attachment row.
#include "views/reader/AttachmentRowContent.h"

namespace pelmar {

QString AttachmentRowContent::caption(qsizetype count)
{
    // Zero takes the plural form: "0 Attachments".
    return count == 1 ? QStringLiteral("1 Attachment") : QStringLiteral("%1 Attachments").arg(count);
}

QString AttachmentRowContent::jobKey(const MailMessage &message, const IncomingAttachment &attachment)
{
    // Both the account and the message are part of the key, so an attachment id that recurs in
    // another message does not share its busy mark. isBusy finds a match only for keys joined in
    // this order.
    return message.accountID + QLatin1Char('|') + message.id + QLatin1Char('|') + attachment.id;
}

bool AttachmentRowContent::isBusy(const QSet<QString> &busyKeys, const MailMessage &message,
                                  const IncomingAttachment &attachment)
{
    return busyKeys.contains(jobKey(message, attachment));
}

QString AttachmentRowContent::sizeText(qint64 size, const QLocale &locale)
{
    if (size <= 0)
        return QString();
    // SI units step by 1000, not 1024, with one decimal: 1500 bytes reads "1.5 kB" in an English
    // locale.
    return locale.formattedDataSize(size, 1, QLocale::DataSizeSIFormat);
}

QString AttachmentRowContent::toolTip(const QString &fileName)
{
    return QStringLiteral("Click to open %1. Right-click to save it to a folder.").arg(fileName);
}

} // namespace pelmar
