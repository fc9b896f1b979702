// Loading through the message body scheme, and the page's navigation and window decisions.
#include "views/reader/MessageBodyPage.h"

#include "views/reader/MessageBodyProfile.h"
#include "views/reader/MessageBodyRequestInterceptor.h"
#include "views/reader/MessageBodyRequestPolicy.h"

#include <QWebEngineNewWindowRequest>

namespace pelmar {

MessageBodyPage::MessageBodyPage(QObject *parent)
    : QWebEnginePage(MessageBodyProfile::shared().profile(), parent)
{
    m_interceptor = new MessageBodyRequestInterceptor(false, this);
    // Installed before the first load, so no request of this page escapes it.
    setUrlRequestInterceptor(m_interceptor);
    // "_blank" links: the URL goes outside when it may, and no window is ever made.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        const QUrl url = request.requestedUrl();
        if (MessageBodyRequestPolicy::decideNewWindow(url) == MessageBodyRequestPolicy::Navigation::openOutside)
            MessageLinkPolicy::open(m_opener, url);
    });
}

MessageBodyPage::~MessageBodyPage()
{
    withdrawDocument();
}

void MessageBodyPage::showDocument(const QString &document)
{
    withdrawDocument();
    m_document = MessageBodyProfile::shared().publish(document);
    load(m_document);
}

void MessageBodyPage::withdrawDocument()
{
    if (!m_document.isEmpty())
        MessageBodyProfile::shared().withdraw(m_document);
    m_document.clear();
}

void MessageBodyPage::setRemoteImagesAllowed(bool allowed)
{
    m_interceptor->setRemoteImagesAllowed(allowed);
}

bool MessageBodyPage::remoteImagesAllowed() const
{
    return m_interceptor->remoteImagesAllowed();
}

bool MessageBodyPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    switch (MessageBodyRequestPolicy::decideNavigation(url, type, isMainFrame, m_document)) {
    case MessageBodyRequestPolicy::Navigation::allow:
        return true;
    case MessageBodyRequestPolicy::Navigation::openOutside:
        MessageLinkPolicy::open(m_opener, url);
        return false;
    case MessageBodyRequestPolicy::Navigation::refuse:
        return false;
    }
    return false;
}

QWebEnginePage *MessageBodyPage::createWindow(WebWindowType)
{
    return nullptr;
}

} // namespace pelmar
