// What a provider says about a message it delivered: the delivery itself succeeded, and
// something around it (the copy in the Sent folder) may not have.
#pragma once

#include <QString>

#include <optional>

namespace pelmar {

struct DeliveryReport
{
    // One sentence for the user, when something the user expects did not happen although
    // the message went out. Never a reason to send the message again.
    std::optional<QString> notice;
};

} // namespace pelmar
