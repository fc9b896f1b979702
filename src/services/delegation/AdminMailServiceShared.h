// What copies of one delegation client share: its own network manager, the clock that
// times its requests and the TLS settings. Private to the client's implementation.
#pragma once

#include "services/delegation/AdminMailService.h"

#include <memory>

namespace pelmar {

struct AdminMailService::Shared
{
    explicit Shared(Transport transport);

    // Deleted from the event loop, never from inside one of its replies' signals.
    std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> network;
    Clock &clock;
    std::optional<QSslConfiguration> tls;
};

} // namespace pelmar
