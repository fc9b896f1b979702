// What the provider router needs of the relay that delivers mail sent as a sending
// identity: one idempotent send per delivery identifier.
#pragma once

#include "models/MailAccount.h"
#include "models/OutgoingMessage.h"
#include "platform/Async.h"

#include <qcoro/qcorotask.h>

namespace pelmar {

// The relay service of sending identities implements this; the router is handed it at
// construction so that tests can put a recording fake in its place.
class MailRelay
{
public:
    virtual ~MailRelay() = default;

    // Delivers `message`, whose senderIdentity is set, as the saved sending identity of
    // `account` with that address (letter case ignored). At most once per delivery
    // identifier: one the relay has already accepted returns at once without sending
    // again. A normal return means the relay has accepted the message, now or earlier.
    // Throws IdentityError for the relay's own failures; key-store, network and answer
    // errors pass through unchanged.
    virtual QCoro::Task<void> send(OutgoingMessage message, MailAccount account, StopToken stop = {}) = 0;
};

} // namespace pelmar
