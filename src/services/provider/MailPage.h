// One page of a mailbox or label as a provider returns it: the messages in the
// provider's page order and the opaque token of the following page.
#pragma once

#include "models/MailMessage.h"

#include <QList>
#include <QString>

#include <optional>

namespace pelmar {

struct MailPage
{
    QList<MailMessage> messages;
    // Absent on the last page.
    std::optional<QString> nextPageToken;

    friend bool operator==(const MailPage &, const MailPage &) = default;
};

} // namespace pelmar
