// The body panel's derived values, without widgets: the sender texts, whether the body
// names remote content, whether remote images may load, the HTML view's identity and the
// received date as the sender block shows it.
#pragma once

#include "models/MailContact.h"
#include "models/MailMessage.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace pelmar {

struct MessageBodyContent
{
    static QString trimmedSenderAddress(const MailMessage &message) { return message.senderEmail.trimmed(); }
    static QString senderToolTip(const MailMessage &message);
    static QString senderAccessibleName(const MailMessage &message);
    static bool senderMenuEnabled(const MailMessage &message) { return !trimmedSenderAddress(message).isEmpty(); }
    // The contact "New Message" addresses: the trimmed address, named by the sender.
    static MailContact newMessageContact(const MailMessage &message);
    // Judged on the HTML as received; a plain-text body never has remote content.
    static bool remoteContentPresent(const MailMessage &message);
    static bool showsRemoteImagesBanner(const MailMessage &message, bool remoteImagesAllowed);
    static QString htmlViewIdentity(const MailMessage &message, bool remoteImagesAllowed);
    // Abbreviated month, day, year, hours and minutes in the user's locale and zone.
    static QString receivedText(const Date &receivedAt, const QLocale &locale = QLocale(),
                                const QTimeZone &zone = QTimeZone::systemTimeZone());
};

} // namespace pelmar
