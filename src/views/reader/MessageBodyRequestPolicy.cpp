// The allow lists behind the message body page's interceptor and navigation decisions.
#include "views/reader/MessageBodyRequestPolicy.h"

#include "views/reader/MessageBodyScheme.h"
#include "views/reader/MessageLinkPolicy.h"

namespace pelmar {

bool MessageBodyRequestPolicy::allowsRequest(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                                             bool remoteImagesAllowed)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QString::fromLatin1(messageBodyScheme()))
        return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    if (type != QWebEngineUrlRequestInfo::ResourceTypeImage)
        return false;
    // data: documents could otherwise be framed or navigated to; as an image they are inert.
    if (scheme == u"data")
        return true;
    if (scheme == u"http" || scheme == u"https")
        return remoteImagesAllowed && !url.host().isEmpty();
    return false;
}

MessageBodyRequestPolicy::Navigation MessageBodyRequestPolicy::decideNavigation(
    const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame, const QUrl &document)
{
    // The page's own empty first document; once a message is shown, an about: page could
    // only come from the message (a link or a refresh) and would blank it.
    if (url.scheme().compare(u"about", Qt::CaseInsensitive) == 0)
        return isMainFrame && document.isEmpty() ? Navigation::allow : Navigation::refuse;
    if (type == QWebEnginePage::NavigationTypeLinkClicked)
        return MessageLinkPolicy::opensExternally(url) ? Navigation::openOutside : Navigation::refuse;
    if (isMainFrame && type == QWebEnginePage::NavigationTypeTyped && !document.isEmpty() && url == document)
        return Navigation::allow;
    return Navigation::refuse;
}

MessageBodyRequestPolicy::Navigation MessageBodyRequestPolicy::decideNewWindow(const QUrl &url)
{
    return MessageLinkPolicy::opensExternally(url) ? Navigation::openOutside : Navigation::refuse;
}

} // namespace pelmar
