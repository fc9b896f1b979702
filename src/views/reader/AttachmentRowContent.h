// The attachment row's texts and busy state without a widget: the caption, the job key
// the store marks busy attachments with, the size text and the tooltip.
#pragma once

#include "models/MailMessage.h"

#include <QLocale>
#include <QSet>
#include <QString>

namespace pelmar {

class AttachmentRowContent
{
public:
    AttachmentRowContent() = delete;

    // "1 Attachment" or "N Attachments".
    static QString caption(qsizetype count);
    // The message's account id, "|", the message's id, "|", the attachment's id.
    static QString jobKey(const MailMessage &message, const IncomingAttachment &attachment);
    static bool isBusy(const QSet<QString> &busyKeys, const MailMessage &message, const IncomingAttachment &attachment);
    // Decimal units as file sizes are shown ("1.2 MB"); empty for 0 or less.
    static QString sizeText(qint64 size, const QLocale &locale = QLocale());
    static QString toolTip(const QString &fileName);
};

} // namespace pelmar
