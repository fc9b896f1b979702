// The demo account and its three messages, installed when no account is stored so that a
// new user sees mail before connecting a real account.
#pragma once

#include "models/MailAccount.h"
#include "models/MailMessage.h"

#include <QList>

namespace pelmar {

class DemoContent
{
public:
    DemoContent() = delete;

    // Built on first use and kept for the life of the process; the messages' times are
    // taken then and do not move afterwards.
    static const MailAccount &account();
    static const QList<MailMessage> &messages();
};

} // namespace pelmar
