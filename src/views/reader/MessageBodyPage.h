// A web page on the message body profile that shows one document at a time through our
// scheme and never leaves it: its own request allow list, navigation and window decisions.
#pragma once

#include "views/reader/MessageLinkPolicy.h"

#include <QUrl>
#include <QWebEnginePage>

namespace pelmar {

class MessageBodyRequestInterceptor;

class MessageBodyPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit MessageBodyPage(QObject *parent = nullptr);
    ~MessageBodyPage() override;

    // Shows a complete HTML document of any size; the previous one is withdrawn.
    void showDocument(const QString &document);
    // The URL of the document shown, or empty before the first.
    QUrl documentUrl() const { return m_document; }

    // Takes effect for requests from now on; reload to apply it to the document shown.
    void setRemoteImagesAllowed(bool allowed);
    bool remoteImagesAllowed() const;

    // Receives the web and mail links the user clicks; the desktop by default.
    void setLinkOpener(LinkOpener opener) { m_opener = std::move(opener); }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void withdrawDocument();

    MessageBodyRequestInterceptor *m_interceptor = nullptr;
    LinkOpener m_opener = MessageLinkPolicy::desktopOpener();
    QUrl m_document;
};

} // namespace pelmar
