// The one rule for following a redirect of a request that carries a secret: only to the same
// HTTPS origin as the task's first request, keeping that request's "Authorization".
#include "services/http/SameOriginRedirectPolicy.h"

namespace pelmar {

bool SameOriginRedirectPolicy::allows(const QUrl &first, const QUrl &proposed)
{
    if (!first.isValid() || !proposed.isValid() || first.isEmpty() || proposed.isEmpty())
        return false;
    if (first.scheme() != QLatin1String("https") || proposed.scheme() != QLatin1String("https"))
        return false;
    // User information could disguise the host the secret really goes to.
    if (!first.userInfo().isEmpty() || !proposed.userInfo().isEmpty())
        return false;
    const QString firstHost = first.host(QUrl::FullyEncoded);
    const QString proposedHost = proposed.host(QUrl::FullyEncoded);
    if (firstHost.isEmpty() != proposedHost.isEmpty())
        return false;
    if (firstHost != proposedHost)
        return false;
    return first.port(443) == proposed.port(443);
}

std::optional<QNetworkRequest> SameOriginRedirectPolicy::redirectedRequest(const QNetworkRequest &original,
                                                                           const QNetworkRequest &proposed)
{
    if (!allows(original.url(), proposed.url()))
        return std::nullopt;
    QNetworkRequest followed(proposed);
    static const QByteArray authorization = QByteArrayLiteral("Authorization");
    if (original.hasRawHeader(authorization))
        followed.setRawHeader(authorization, original.rawHeader(authorization));
    else
        followed.setRawHeader(authorization, QByteArray());
    return followed;
}

} // namespace pelmar
