// The one rule both clients of the maker's services follow redirects by: which hops it
// allows, and which "Authorization" a followed hop carries.
#include "services/http/SameOriginRedirectPolicy.h"

#include <QNetworkRequest>
#include <gtest/gtest.h>

namespace pelmar {
namespace {

// Runs the redirect policy on addresses and requests built in memory, with no server involved. A
// table of address pairs goes through allows(), and whole requests go through redirectedRequest(),
// whose result is checked for its header or for being empty. The two have to agree: a hop to
// another host is turned down by both.
struct RedirectCase
{
    const char *first;
    const char *proposed;
    bool allowed;
};

TEST(SameOriginRedirectPolicy, OnlyTheFirstRequestsHttpsOriginIsAllowed)
{
    // Port 443 and no port count as equal, 443 being the default of https, while 8443 and no port
    // differ. An http address is refused even when both sides match, and so are a user name in the
    // address, a relative address and an empty one.
    const RedirectCase cases[] = {
        {"https://pelmar.example/api/a", "https://pelmar.example/api/b", true},
        {"https://pelmar.example/api/a", "https://pelmar.example:443/api/b", true},
        {"https://pelmar.example:443/a", "https://pelmar.example/b", true},
        {"https://pelmar.example:8443/a", "https://pelmar.example:8443/b", true},
        {"https://admin.example/a", "https://admin.example:443/b", true},
        {"https://admin.example:8443/api/delegation/session/login", "https://admin.example:8443/other", true},
        // Host names are case-insensitive and read in lower case.
        {"https://admin.example:8443/api/delegation/session/login", "https://ADMIN.example:8443/other?x=1", true},
        {"https://pelmar.example/a", "http://pelmar.example/b", false},
        {"http://pelmar.example/a", "http://pelmar.example/b", false},
        {"http://admin.example/a", "http://admin.example/b", false},
        {"https://pelmar.example/a", "https://other.example/b", false},
        {"https://pelmar.example/a", "https://pelmar.example:8443/b", false},
        {"https://admin.example:8443/a", "https://admin.example/other", false},
        {"https://admin.example:8443/a", "https://evil.example:8443/other", false},
        {"https://pelmar.example/a", "https://pelmar.example.evil/b", false},
        {"https://admin.example:8443/a", "https://x@admin.example:8443/other", false},
        {"https://admin.example:8443/a", "/relative", false},
        {"https://pelmar.example/a", "", false},
    };
    for (const RedirectCase &c : cases) {
        // Names the pair in a failure, since EXPECT_EQ lets the loop go on to the next one.
        SCOPED_TRACE(std::string(c.first) + " -> " + c.proposed);
        EXPECT_EQ(SameOriginRedirectPolicy::allows(QUrl(QString::fromLatin1(c.first)), QUrl(QString::fromLatin1(c.proposed))),
                  c.allowed);
    }
}

TEST(SameOriginRedirectPolicy, AFollowedHopCarriesTheFirstRequestsAuthorizationOrNone)
{
    QNetworkRequest original(QUrl(QStringLiteral("https://pelmar.example/a")));
    original.setRawHeader("Authorization", "Bearer first");
    QNetworkRequest proposed(QUrl(QStringLiteral("https://pelmar.example/b")));
    proposed.setRawHeader("Authorization", "Bearer other");
    // The hop came with a header of its own, so this shows the value is taken from the first
    // request.
    EXPECT_EQ(SameOriginRedirectPolicy::redirectedRequest(original, proposed)->rawHeader("Authorization"), "Bearer first");
    QNetworkRequest bare(QUrl(QStringLiteral("https://pelmar.example/a")));
    // With nothing to carry over, the hop's own header has to be removed, not left in place.
    EXPECT_FALSE(SameOriginRedirectPolicy::redirectedRequest(bare, proposed)->hasRawHeader("Authorization"));
    proposed.setUrl(QUrl(QStringLiteral("https://other.example/b")));
    // A refused hop gives an empty result rather than a request without the header.
    EXPECT_FALSE(SameOriginRedirectPolicy::redirectedRequest(original, proposed));
}

} // namespace
} // namespace pelmar
