// The demo content's fixed values. The account id uses the reserved ".invalid" domain, so
// no real account can ever share it; the addresses are reserved example domains.
#include "support/mailbox/DemoContent.h"

namespace pelmar {

namespace {

using namespace Qt::StringLiterals;

// Fills in what the demo messages share, the account id and the recipient, from account(), so the
// messages always match the account they are installed with.
MailMessage demoMessage(const QString &id, const QString &threadID, const QString &sender, const QString &senderEmail,
                        const QString &subject, const QString &preview, const QString &body, double ageSeconds,
                        bool isUnread)
{
    // The call builds the account if nothing has asked for it yet, so messages() can be used
    // before account().
    const MailAccount &account = DemoContent::account();
    MailMessage message;
    message.id = id;
    message.threadID = threadID;
    message.accountID = account.id;
    message.sender = sender;
    message.senderEmail = senderEmail;
    message.recipients = {account.email};
    message.subject = subject;
    message.preview = preview;
    message.body = body;
    // The age is negated to count back from the moment of the call: 900 gives a message received
    // 15 minutes ago, 5400 one from 90 minutes ago and 86400 one from a day ago.
    message.receivedAt = Date::currentDate().addingSeconds(-ageSeconds);
    message.isUnread = isUnread;
    message.isStarred = false;
    return message;
}

} // namespace

const MailAccount &DemoContent::account()
{
    // A local static is initialised once, even when several threads make the first call together,
    // and the returned reference stays valid between calls.
    static const MailAccount demo{
        u"demo-account@pelmar.invalid"_s,
        u"you@example.com"_s,
        u"Demo Gmail"_s,
        2,
        true,
        MailProvider::google,
    };
    return demo;
}

const QList<MailMessage> &DemoContent::messages()
{
    // The entries run from newest to oldest, by ages of 900, 5400 and 86400 seconds; a message
    // added here needs its own id and an age that fits its place.
    static const QList<MailMessage> demo{
        demoMessage(u"demo-1"_s, u"thread-1"_s, u"Maya Chen"_s, u"maya.chen@example.com"_s, u"Weekend plans"_s,
                    u"I found a great trail just outside town\u2026"_s,
                    u"Hi!\n\nI found a great trail just outside town. Want to head out Saturday morning? The forecast "
                    u"looks perfect.\n\nMaya"_s,
                    900, true),
        demoMessage(u"demo-2"_s, u"thread-2"_s, u"The Daily Brief"_s, u"brief@example.com"_s,
                    u"Your Thursday roundup"_s, u"Five stories worth your time today\u2026"_s,
                    u"Good morning,\n\nHere are five stories worth your time today, selected for a calm start to your "
                    u"inbox."_s,
                    5400, true),
        demoMessage(u"demo-3"_s, u"thread-3"_s, u"Jordan Ellis"_s, u"jordan.ellis@example.org"_s,
                    u"Photos from the reunion"_s, u"Sharing the album while it\u2019s still fresh\u2026"_s,
                    u"Sharing the album while it\u2019s still fresh. It was so good to see everyone again!"_s, 86400,
                    false),
    };
    return demo;
}

} // namespace pelmar
