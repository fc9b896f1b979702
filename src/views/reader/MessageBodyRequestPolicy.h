// What a message body page may load and where it may navigate: an allow list, decided
// from the request alone so it can be tested without a web engine.
#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>

namespace pelmar {

class MessageBodyRequestPolicy
{
public:
    MessageBodyRequestPolicy() = delete;

    // Allowed: the body document itself (our scheme, top frame only); data: images;
    // http and https images when remote images are allowed. Everything else — style
    // sheets, fonts, frames, media, prefetches, favicons, pings, any other scheme — is
    // refused.
    static bool allowsRequest(const QUrl &url, QWebEngineUrlRequestInfo::ResourceType type,
                              bool remoteImagesAllowed);

    enum class Navigation {
        allow,        // let the page load it
        openOutside,  // refuse, and hand the URL to the desktop
        refuse,
    };

    // `document` is the URL the page itself was told to load. Only that load (and
    // about: pages, which load nothing) may proceed; a clicked web or mail link goes to
    // the desktop; everything else — forms, redirects, refreshes, other schemes — is
    // refused. The page never leaves the message.
    static Navigation decideNavigation(const QUrl &url, QWebEnginePage::NavigationType type,
                                       bool isMainFrame, const QUrl &document);

    // A request for a new window ("_blank" links): only ever opened outside.
    static Navigation decideNewWindow(const QUrl &url);
};

} // namespace pelmar
