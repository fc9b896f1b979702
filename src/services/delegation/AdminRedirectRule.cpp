// Which redirects a delegation request may follow: the bearer token rides along, so only
// to the same HTTPS origin as the call's first request.
#include "services/delegation/AdminRedirectRule.h"

namespace pelmar::AdminRedirectRule {

bool allows(const QUrl &first, const QUrl &target)
{
    const QLatin1StringView https("https");
    if (!first.isValid() || !target.isValid() || target.isRelative())
        return false;
    if (first.scheme() != https || target.scheme() != https)
        return false;
    if (!target.userInfo().isEmpty() || target.host().isEmpty())
        return false;
    return first.host().compare(target.host(), Qt::CaseInsensitive) == 0 && first.port(443) == target.port(443);
}

} // namespace pelmar::AdminRedirectRule
