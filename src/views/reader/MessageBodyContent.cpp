// The body panel's derived values.
#include "views/reader/MessageBodyContent.h"

#include "support/html/EmailHTMLTransformer.h"

namespace pelmar {

// Derives the body panel's texts, contact and remote-content answers from a message, without
// keeping state. Sender values share one trimmed address, and the banner builds on the
// remote-content check.
QString MessageBodyContent::senderToolTip(const MailMessage &message)
{
    return QStringLiteral("Start a new message or copy ") + trimmedSenderAddress(message);
}

QString MessageBodyContent::senderAccessibleName(const MailMessage &message)
{
    return QStringLiteral("Sender: ") + message.sender + QStringLiteral(", ") + trimmedSenderAddress(message);
}

MailContact MessageBodyContent::newMessageContact(const MailMessage &message)
{
    MailContact contact;
    contact.accountID = message.accountID;
    contact.name = message.sender;
    contact.email = trimmedSenderAddress(message);
    contact.lastUsedAt = message.receivedAt;
    return contact;
}

bool MessageBodyContent::remoteContentPresent(const MailMessage &message)
{
    // The optional is tested first, so a message without HTML is never dereferenced.
    return message.bodyHTML && EmailHTMLTransformer::containsRemoteContent(*message.bodyHTML);
}

bool MessageBodyContent::showsRemoteImagesBanner(const MailMessage &message, bool remoteImagesAllowed)
{
    // Once images are allowed, the HTML is not scanned at all.
    return !remoteImagesAllowed && remoteContentPresent(message);
}

QString MessageBodyContent::htmlViewIdentity(const MailMessage &message, bool remoteImagesAllowed)
{
    // Message "m1" gives "m1|remote-images:false", and allowing images changes the identity
    // although the message stays the same.
    return message.id + QStringLiteral("|remote-images:")
           + (remoteImagesAllowed ? QStringLiteral("true") : QStringLiteral("false"));
}

QString MessageBodyContent::receivedText(const Date &receivedAt, const QLocale &locale, const QTimeZone &zone)
{
    const QDateTime local = receivedAt.toQDateTime().toTimeZone(zone);
    // Month, day and year keep this order everywhere; the month's name and the time format follow
    // the locale.
    return locale.toString(local, QStringLiteral("MMM d, yyyy, ") + locale.timeFormat(QLocale::ShortFormat));
}

} // namespace pelmar
