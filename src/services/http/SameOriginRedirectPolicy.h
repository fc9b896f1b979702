// The one rule for following a redirect of a request that carries a secret: only to the same
// HTTPS origin as the task's first request, keeping that request's "Authorization".
#pragma once

#include <QNetworkRequest>
#include <QUrl>

#include <optional>

namespace pelmar {

class SameOriginRedirectPolicy
{
public:
    SameOriginRedirectPolicy() = delete;

    // Pure: both schemes exactly "https"; no user information in either; hosts both absent
    // or equal as text (letter case included); ports equal, an absent port counting as 443.
    // Every hop of a chain is compared with the first request, never with the hop before it.
    static bool allows(const QUrl &first, const QUrl &proposed);

    // The request to send for `proposed`: a copy of it whose "Authorization" is the one
    // `original` carried, or has none when `original` had none. Nothing when refused.
    static std::optional<QNetworkRequest> redirectedRequest(const QNetworkRequest &original,
                                                            const QNetworkRequest &proposed);
};

} // namespace pelmar
