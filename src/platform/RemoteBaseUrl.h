// The rule every remote service address obeys before a request carries a secret:
// HTTPS, or plain HTTP only to a loopback address (local test servers).
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace pelmar {

class InsecureBaseUrlError : public Error
{
public:
    InsecureBaseUrlError()
        : Error(QStringLiteral("This service address is not secure. Pelmar only connects to "
                               "HTTPS addresses.")) {}
};

class RemoteBaseUrl
{
public:
    // True for an absolute https URL with a host, or an http URL whose host is a
    // loopback address ("localhost", 127.0.0.0/8, ::1). Anything else (other schemes,
    // relative URLs, user info that could disguise the host) is refused.
    static bool isAllowed(const QUrl &url);
    // Throws InsecureBaseUrlError unless isAllowed(url).
    static void require(const QUrl &url);
    static bool isLoopbackHost(const QString &host);
};

} // namespace pelmar
