// What a new-mail or follow-up notification says and how it is identified; the store
// posts through this interface so that tests can record instead of notifying.
#pragma once

#include "models/MailAccount.h"
#include "models/MailMessage.h"
#include "platform/DesktopNotifications.h"

namespace pelmar {

class NewMailNotifier
{
public:
    virtual ~NewMailNotifier() = default;

    // Both return at once and report nothing.
    virtual void post(const MailMessage &message, const MailAccount &account) = 0;
    virtual void postFollowUp(const MailMessage &message) = 0;

    // Title the sender, subtitle the account's address, body the subject, identifier
    // "new-mail-" + account id + "-" + message id, user info "accountID" and "messageID".
    static DesktopNotification newMailContent(const MailMessage &message, const MailAccount &account);
    // Title "Follow up: " + subject, body "Reminder for your conversation with " + sender
    // + ".", identifier "follow-up-" + account id + "-" + message id, no subtitle or user info.
    static DesktopNotification followUpContent(const MailMessage &message);
};

// Posts through the desktop's notification service.
class DesktopNewMailNotifier final : public NewMailNotifier
{
public:
    // `desktop` must outlive the notifier.
    explicit DesktopNewMailNotifier(DesktopNotifications &desktop) : m_desktop(desktop) {}

    void post(const MailMessage &message, const MailAccount &account) override;
    void postFollowUp(const MailMessage &message) override;

private:
    DesktopNotifications &m_desktop;
};

} // namespace pelmar
