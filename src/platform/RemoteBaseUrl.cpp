// The HTTPS-or-loopback rule for remote service addresses.
// Tokens and keys ride on every request, so a clear-text address is refused outright.
#include "platform/RemoteBaseUrl.h"

#include <QHostAddress>

namespace pelmar {

bool RemoteBaseUrl::isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool RemoteBaseUrl::isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    if (!url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

void RemoteBaseUrl::require(const QUrl &url)
{
    if (!isAllowed(url))
        throw InsecureBaseUrlError();
}

} // namespace pelmar
