// The contents of the new-mail and follow-up notifications.
// Texts are taken as they stand; the desktop layer keeps them from being read as markup.
#include "stores/NewMailNotifier.h"

namespace pelmar {

DesktopNotification NewMailNotifier::newMailContent(const MailMessage &message, const MailAccount &account)
{
    DesktopNotification content;
    content.identifier = QStringLiteral("new-mail-") + message.accountID + QLatin1Char('-') + message.id;
    content.title = message.sender;
    content.subtitle = account.email;
    content.body = message.subject;
    content.userInfo.insert(QStringLiteral("accountID"), message.accountID);
    content.userInfo.insert(QStringLiteral("messageID"), message.id);
    return content;
}

DesktopNotification NewMailNotifier::followUpContent(const MailMessage &message)
{
    DesktopNotification content;
    content.identifier = QStringLiteral("follow-up-") + message.accountID + QLatin1Char('-') + message.id;
    content.title = QStringLiteral("Follow up: ") + message.subject;
    content.body = QStringLiteral("Reminder for your conversation with ") + message.sender + QLatin1Char('.');
    return content;
}

void DesktopNewMailNotifier::post(const MailMessage &message, const MailAccount &account)
{
    m_desktop.post(newMailContent(message, account));
}

void DesktopNewMailNotifier::postFollowUp(const MailMessage &message)
{
    m_desktop.post(followUpContent(message));
}

} // namespace pelmar
