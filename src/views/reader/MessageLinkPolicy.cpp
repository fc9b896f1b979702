// The scheme allow list for links clicked in message bodies.
#include "views/reader/MessageLinkPolicy.h"

#include <QDesktopServices>

namespace pelmar {

// Decides from the URL's parts alone whether a link may go to the desktop, and open() applies that
// test before it calls the opener.
bool MessageLinkPolicy::opensExternally(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return false;
}

LinkOpener MessageLinkPolicy::desktopOpener()
{
    return [](const QUrl &url) { QDesktopServices::openUrl(url); };
}

bool MessageLinkPolicy::open(const LinkOpener &opener, const QUrl &url)
{
    // Calling an empty std::function would throw, so the opener is tested first.
    if (!opener || !opensExternally(url))
        return false;
    opener(url);
    return true;
}

} // namespace pelmar
