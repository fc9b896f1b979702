// Which redirects a delegation request may follow: the bearer token rides along, so only
// to the same HTTPS origin as the call's first request.
#pragma once

#include <QUrl>

namespace pelmar::AdminRedirectRule {

// True when `target` uses "https" and has the host (ignoring case) and port (absent
// counts as 443) of `first`, and carries no user information. `first` must be https too.
bool allows(const QUrl &first, const QUrl &target);

} // namespace pelmar::AdminRedirectRule
